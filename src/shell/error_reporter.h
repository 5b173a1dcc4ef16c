// The error reporter: the one object through which every message of the
// program is shown. It owns the message table (id, level, title, text), fills
// the placeholders of a message, shows it through a MessagePresenter with the
// buttons and icon of its level, keeps the procedure-name stack, and ends the
// program after a fatal message.
//
// Invariants:
//  1. The message table is constant; every id the program raises is in it.
//     An id that is not in it is our own bug; it is still shown, as a notice
//     captioned "Message <id>" with the extra text, so nothing is lost.
//  2. A message is formatted as: placeholders filled (title and text), then
//     trailing spaces removed, then every "|" turned into a line break ('\n').
//     The presenter never sees a "|".
//  3. Level decides the box and the answer:
//       0 benign   nothing shown                         -> Level::kBenign
//       1 user     Yes/No, default Yes, question icon    -> Yes: kBenign, No: kCancel
//       4 cancel   as user
//       5 notify   OK, default OK, exclamation icon      -> kNotify
//       2 program, 3 fatal and anything above 5: the fatal path:
//         text + "  Press OK to end this application", OK, exclamation icon;
//         then a box captioned "Halt" whose text is the message's title, OK;
//         then the program ends with status 0 (cleanup handlers, std::_Exit).
//         Only a fatal-exit hook set by a test may return instead: raise()
//         then answers Level::kFatal.
//  4. %File, %Field and the error text are pending texts of the calling
//     thread: one thread's setFileName/setField/setError never changes what
//     another thread's next message shows. They stay until replaced, and are
//     forgotten when the thread pops its last procedure name.
//  5. The procedure-name stack is one list of (thread, name) entries; a
//     thread sees (%Procedure) and pops only its own entries.
//  6. The default fatal exit runs at most once per process; a second thread
//     that reaches it meanwhile waits there for the process to end.
//  7. Every text in and out (table, placeholders, boxes) is UTF-8.
//
// Thread rules: every member may be called from any thread. mutex_ guards
// the pending texts, the procedure stack, the presenter pointer, the exit
// hook and the cleanup handlers. The presenter is called without the mutex
// held and on the raising thread, which waits for the answer; two threads may
// have boxes open at once. The presenter must outlive its use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kalvo::shell {

// Message levels; the numbers are also the answers of Raise.
enum class Level : int {
  kBenign = 0,
  kUser = 1,
  kProgram = 2,
  kFatal = 3,
  kCancel = 4,
  kNotify = 5,
};

// Buttons of a message box, usable as a bit set.
enum class Button : unsigned {
  kNone = 0,
  kOk = 1,
  kYes = 2,
  kNo = 4,
  kCancel = 8,
};
using Buttons = unsigned;  // bit set of Button values
constexpr Buttons operator|(Button a, Button b) {
  return static_cast<Buttons>(a) | static_cast<Buttons>(b);
}
constexpr Buttons operator|(Buttons a, Button b) { return a | static_cast<Buttons>(b); }
constexpr bool has(Buttons set, Button b) { return (set & static_cast<Buttons>(b)) != 0; }

enum class Icon { kNone, kQuestion, kExclamation };

// What the presenter is asked to show: a modal box that blocks the calling
// thread until a button is pressed. text uses '\n' for line breaks.
struct MessageBoxRequest {
  std::string caption;
  std::string text;
  Buttons buttons = static_cast<Buttons>(Button::kOk);
  Button defaultButton = Button::kOk;
  Icon icon = Icon::kNone;
};

// Shows message boxes. The GUI supplies the real box; tests record requests.
class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows the box on behalf of the calling thread and returns the button
  // pressed (a button of request.buttons; kCancel or kNo when the box was
  // closed without a button, whichever it has, else defaultButton).
  virtual Button show(const MessageBoxRequest& request) = 0;
};

// One row of the message table.
struct Message {
  int id;
  Level level;
  const char* title;
  const char* text;
};

// The whole message table, in id order.
const std::vector<Message>& messageTable();
// The row of id, or nullptr.
const Message* findMessage(int id);

// Texts appended and captions used on the fatal path.
inline constexpr const char* kFatalSuffix = "  Press OK to end this application";
inline constexpr const char* kHaltCaption = "Halt";
// The driver's own text for error 90 when the raiser hands none.
inline constexpr const char* kDriverCorruptionText = "Possible data corruption in file";
// The driver's text for error 90 when the failed check is a lock that other
// processes kept past the wait (check 1013): busy, not damaged.
inline constexpr const char* kDriverBusyText = "File locked by another process";
inline constexpr int kDriverErrorCode = 90;
// The fatal message shown when memory runs out (no message id of its own).
inline constexpr const char* kOutOfMemoryTitle = "Out of Memory";
inline constexpr const char* kOutOfMemoryText = "There is not enough memory to go on.";

// Formats %ErrorText from a file-layer error: "text (code)"; for code 90 the
// driver's text and its own code (the check number) instead:
// "driverText (driverCode)" (driverText defaults to kDriverCorruptionText).
std::string formatErrorText(int code, std::string_view text, std::string_view driverText = {},
                            int driverCode = 0);

// The placeholder values of one message.
struct Placeholders {
  std::string file;       // %File
  std::string errorText;  // %ErrorText
  std::string field;      // %Field
  std::string message;    // %Message
  std::string procedure;  // %Procedure
};

// Fills every placeholder of pattern, removes trailing spaces and turns "|"
// into '\n' (invariant 2). Pure; exposed for tests and for the fatal path.
std::string formatMessageText(std::string_view pattern, const Placeholders& values);

class ErrorReporter {
 public:
  // A reporter over the program's message table.
  ErrorReporter();
  // A reporter over another table (tests exercise every level with it).
  explicit ErrorReporter(std::vector<Message> table);
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;
  ~ErrorReporter();

  // Start-up and shut-down. init makes the reporter ready (empty stack, no
  // pending texts); close forgets the stack and every pending text. The
  // presenter and the exit hook are kept across init/close.
  void init();
  void close();

  // Replaces the presenter (nullptr: messages are not shown, every box
  // answers its default button). Requires: presenter outlives its use.
  void setPresenter(MessagePresenter* presenter);

  // Replaces what happens at the end of the fatal path (tests). When the
  // hook returns, the raising call answers Level::kFatal and the program
  // goes on. An empty function restores the default: runCleanupHandlers(),
  // then std::_Exit(0), so no static destructor runs while other threads
  // still work.
  void setFatalExitHook(std::function<void()> hook);

  // Registers a handler run by the default fatal exit before the process
  // ends (the data layer closes its files here). Handlers run on the fatal
  // thread, in reverse order of registration, while other threads may still
  // run: each handler takes its own locks. Returns an id for removal.
  int addCleanupHandler(std::function<void()> handler);
  void removeCleanupHandler(int id);
  // Runs the cleanup handlers once (later calls do nothing).
  void runCleanupHandlers();

  // Pending texts of the calling thread, used by its next messages.
  void setFileName(std::string name);  // %File
  void setField(std::string name);     // %Field
  // %ErrorText from a file-layer error (see formatErrorText).
  void setError(int code, std::string_view text, std::string_view driverText = {},
                int driverCode = 0);
  // %ErrorText exactly as given.
  void setErrorText(std::string text);

  // Shows message id by its level and returns the answer of the level
  // (kBenign, kCancel or kNotify). A fatal message ends the program (it
  // answers kFatal only under a test's returning exit hook).
  Level raise(int id);
  // As raise(id), with %Message = extra.
  Level raise(int id, std::string_view extra);

  // Runs the fatal path for a failure that has no message of its own (the
  // program ran out of memory): caption title, text text.
  Level raiseFatal(std::string_view title, std::string_view text);

  // Shows message id with the given buttons, the question icon and the
  // given default; returns the button pressed. The level is not used.
  // Requires: buttons is not empty and contains defaultButton.
  Button ask(int id, Buttons buttons, Button defaultButton);

  // The procedure-name stack of the calling thread.
  void pushProcedureName(std::string name);
  // Removes the calling thread's last entry; nothing when it has none.
  void popProcedureName();
  // The calling thread's top entry, "" when it has none (%Procedure).
  std::string currentProcedure() const;
  // The calling thread's entries, oldest first (for tests and diagnostics).
  std::vector<std::string> procedureNames() const;

  // The caption and text message id would show now on the calling thread
  // (placeholders filled, with %Message = extra). nullopt for an unknown id.
  std::optional<MessageBoxRequest> compose(int id, std::string_view extra = {}) const;

 private:
  struct Pending {
    std::string file;
    std::string field;
    std::string errorText;
  };

  const Message* find(int id) const;
  Placeholders placeholders(std::string_view extra) const;  // Requires: mutex_ not held.
  Button present(const MessageBoxRequest& request);
  void fatal(const MessageBoxRequest& request, const std::string& title);

  const std::vector<Message> table_;  // constant after construction
  mutable std::mutex mutex_;
  std::map<std::thread::id, Pending> pending_;                          // guarded by mutex_
  std::vector<std::pair<std::thread::id, std::string>> procedures_;    // guarded by mutex_
  MessagePresenter* presenter_ = nullptr;                              // guarded by mutex_
  std::function<void()> exitHook_;                                     // guarded by mutex_
  std::vector<std::pair<int, std::function<void()>>> cleanup_;         // guarded by mutex_
  int nextCleanupId_ = 1;                                              // guarded by mutex_
  bool cleanupDone_ = false;                                           // guarded by mutex_
  std::once_flag exitOnce_;
};

}  // namespace kalvo::shell
