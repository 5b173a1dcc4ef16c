/*
 * Turns numbered messages into message boxes and tells the caller how to go on. A thread first
 * stores its file, field and error texts; raise then looks up the id, fills the texts into the
 * pattern, shows the box through the presenter and returns a level. Fatal messages show two boxes
 * and then call the exit hook or, without one, run the cleanup handlers and end the process.
 * mutex_ guards the state shared by threads and is released before the presenter, the hook or a
 * cleanup handler is called.
 */
#include "shell/error_reporter.h"

#include <algorithm>
#include <cstdlib>

namespace kalvo::shell {

namespace {

// The level decides what raise does with a message. In titles and texts a '|' becomes a line break
// and the % names are filled in by formatMessageText. Lookups take the first entry with an id, so
// a second entry with the same id would not be found.
const std::vector<Message> kMessages = {
    {1, Level::kNotify, "Record Retrieval Error",
     "Error: (%ErrorText) attempting to access a record from the %File file.  Returning to "
     "previous window."},
    {2, Level::kNotify, "Access Denied", "Could not get write access to %File so trying read-only."},
    {4, Level::kNotify, "Record Insert Error",
     "An error was experienced during the creation of a record.|File: %File|Error: %ErrorText."},
    {7, Level::kNotify, "Record Was Not Updated",
     "This record was changed by another station. Those changes will now be displayed. Use the "
     "Ditto Button or Ctrl+' to recall your changes."},
    {10, Level::kFatal, "File Creation Error", "Error: (%ErrorText) creating %File."},
    {11, Level::kNotify, "Record was not deleted",
     "An error (%ErrorText) was experienced when deleting a record from the %File file."},
    {15, Level::kNotify, "Value Error", "The value of %Field must be in the list : %Message."},
    {21, Level::kNotify, "Transaction cancelled",
     "Error: (%ErrorText) attempting to frame the transaction on %File."},
    {23, Level::kFatal, "File Access Error", "File %File could not be opened.  Error: %ErrorText."},
    // A file that other copies of the program kept locked past the wait is
    // busy, not damaged: it is said so, and the program goes on.
    {24, Level::kNotify, "File Busy",
     "File %File is in use by another copy of the program and stayed locked, so it could not be "
     "opened.  Error: %ErrorText.|Please try again in a moment."},
    {25, Level::kNotify, "Record was not updated",
     "An error (%ErrorText) was experienced when making changes to the %File file."},
    {26, Level::kFatal, "Key was not built", "Error: (%ErrorText) repairing key for %File."},
    {27, Level::kNotify, "Invalid Key", "%File key file is invalid. Key must be rebuilt."},
    {33, Level::kUser, "Record Delete Error",
     "An error was experienced deleting this record. Do you want to try to delete it again?"},
    {34, Level::kUser, "Record Update Error",
     "An error was experienced changing this record. Do you want to try to save again?"},
    {40, Level::kNotify, "View Open Error",
     "Error: (%ErrorText) attempting to open the current VIEW. Filter and Range Limits ignored."},
};

// The first button of set, in the order OK, Yes, No, Cancel.
Button firstOf(Buttons set) {
  for (Button b : {Button::kOk, Button::kYes, Button::kNo, Button::kCancel}) {
    if (has(set, b)) return b;
  }
  // Reached when the set holds none of the four buttons.
  return Button::kOk;
}

}  // namespace

const std::vector<Message>& messageTable() { return kMessages; }

// Searches the built-in table, not the one a reporter may have been given. The pointer leads into
// that table and is null for an unknown id.
const Message* findMessage(int id) {
  auto it = std::find_if(kMessages.begin(), kMessages.end(),
                         [id](const Message& m) { return m.id == id; });
  return it == kMessages.end() ? nullptr : &*it;
}

// The code goes in brackets after the text: code 5 with text "Locked" gives "Locked (5)". For
// kDriverErrorCode the driver's own text and code are used instead, and an empty driver text is
// replaced by kDriverCorruptionText.
std::string formatErrorText(int code, std::string_view text, std::string_view driverText,
                            int driverCode) {
  if (code == kDriverErrorCode) {
    std::string own(driverText.empty() ? std::string_view(kDriverCorruptionText) : driverText);
    return own + " (" + std::to_string(driverCode) + ")";
  }
  return std::string(text) + " (" + std::to_string(code) + ")";
}

// With file "A.DAT" and error text "Locked (5)", the pattern "File: %File|Error: %ErrorText."
// gives two lines, "File: A.DAT" and "Error: Locked (5).". A name whose value is empty simply
// vanishes from the text.
std::string formatMessageText(std::string_view pattern, const Placeholders& values) {
  // Longest names first where one is a prefix of another's start ("%Fi").
  const std::pair<std::string_view, const std::string*> names[] = {
      {"%ErrorText", &values.errorText}, {"%Procedure", &values.procedure},
      {"%Message", &values.message},     {"%Field", &values.field},
      {"%File", &values.file},
  };
  std::string out;
  // The extra 64 bytes only save regrowth; longer values still fit.
  out.reserve(pattern.size() + 64);
  size_t i = 0;
  while (i < pattern.size()) {
    bool replaced = false;
    if (pattern[i] == '%') {
      for (const auto& [name, value] : names) {
        if (pattern.substr(i, name.size()) == name) {
          out += *value;  // a value is never scanned again for placeholders
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    // An unknown name such as %Foo stays in the text: its '%' is copied like any other character
    // and the scan goes on at the 'F'.
    if (!replaced) out += pattern[i++];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // This runs after the values are filled in, so a '|' inside a value breaks the line too.
  std::replace(out.begin(), out.end(), '|', '\n');
  return out;
}

ErrorReporter::ErrorReporter() : table_(kMessages) {}
ErrorReporter::ErrorReporter(std::vector<Message> table) : table_(std::move(table)) {}
ErrorReporter::~ErrorReporter() = default;

// No function here changes table_ after construction, so the search takes no lock and the pointer
// can be used after the call.
const Message* ErrorReporter::find(int id) const {
  auto it = std::find_if(table_.begin(), table_.end(), [id](const Message& m) { return m.id == id; });
  return it == table_.end() ? nullptr : &*it;
}

// Forgets the texts and procedure names of all threads, not just the caller's. The presenter, exit
// hook and cleanup handlers stay.
void ErrorReporter::init() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  procedures_.clear();
}

void ErrorReporter::close() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  procedures_.clear();
}

// The reporter does not own the presenter, which must outlive any message still being shown. Null
// is allowed: messages are then answered with their default button.
void ErrorReporter::setPresenter(MessagePresenter* presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = presenter;
}

// While a hook is set, a fatal message calls it and returns instead of ending the process.
void ErrorReporter::setFatalExitHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  exitHook_ = std::move(hook);
}

int ErrorReporter::addCleanupHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Numbers only count up, so the id of a removed handler does not come to mean another one.
  int id = nextCleanupId_++;
  cleanup_.emplace_back(id, std::move(handler));
  return id;
}

// An unknown id is ignored. Once runCleanupHandlers has taken the list, removing a handler no
// longer stops it.
void ErrorReporter::removeCleanupHandler(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(cleanup_, [id](const auto& entry) { return entry.first == id; });
}

void ErrorReporter::runCleanupHandlers() {
  std::vector<std::pair<int, std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    // The flag is set before the handlers run, so a second caller returns at once, possibly while
    // the first is still running them.
    if (cleanupDone_) return;
    cleanupDone_ = true;
    handlers.swap(cleanup_);
  }
  // Run without the mutex: a handler may raise nothing, but it may take the
  // data layer's locks, which other threads hold while they raise.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    // Handlers run last added first, so one that relies on something set up earlier runs before
    // that is taken down. An empty function is skipped, as calling it would throw.
    if (it->second) it->second();
  }
}

// Pending texts are kept per calling thread (keyed by thread id), so two
// threads that prepare and raise messages at the same time never mix their
// %File, %Field or error texts.
void ErrorReporter::setFileName(std::string name) {
  std::lock_guard lock(mutex_);
  // The name stays after a message is raised, so a later message on this thread shows it too
  // unless it is set again.
  pending_[std::this_thread::get_id()].file = std::move(name);
}

void ErrorReporter::setField(std::string name) {
  std::lock_guard lock(mutex_);
  pending_[std::this_thread::get_id()].field = std::move(name);
}

void ErrorReporter::setError(int code, std::string_view text, std::string_view driverText,
                             int driverCode) {
  // The text is built at once, so the views need not outlive the call. The lock is left to
  // setErrorText, which takes mutex_ itself.
  setErrorText(formatErrorText(code, text, driverText, driverCode));
}

void ErrorReporter::setErrorText(std::string text) {
  std::lock_guard lock(mutex_);
  pending_[std::this_thread::get_id()].errorText = std::move(text);
}

void ErrorReporter::pushProcedureName(std::string name) {
  std::lock_guard lock(mutex_);
  // One list serves all threads. Each entry carries its thread's id, and the entries of one
  // thread, in order, form its call stack.
  procedures_.emplace_back(std::this_thread::get_id(), std::move(name));
}

void ErrorReporter::popProcedureName() {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  // Searching from the back finds the caller's innermost procedure even when other threads pushed
  // later. With A:Main, A:Form, B:List in the list, a pop on A removes Form.
  auto it = std::find_if(procedures_.rbegin(), procedures_.rend(),
                         [self](const auto& entry) { return entry.first == self; });
  if (it == procedures_.rend()) return;
  // The base of a reverse iterator points one past its element, so it is advanced first to erase
  // the entry that was found.
  procedures_.erase(std::next(it).base());
  // A thread without procedures has finished its work: forget its pending
  // texts, so a later thread that reuses the id starts clean.
  bool more = std::any_of(procedures_.begin(), procedures_.end(),
                          [self](const auto& entry) { return entry.first == self; });
  if (!more) pending_.erase(self);
}

std::string ErrorReporter::currentProcedure() const {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  for (auto it = procedures_.rbegin(); it != procedures_.rend(); ++it) {
    if (it->first == self) return it->second;
  }
  return {};
}

// Lists the caller's procedures from the outermost to the innermost.
std::vector<std::string> ErrorReporter::procedureNames() const {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  std::vector<std::string> names;
  for (const auto& [thread, name] : procedures_) {
    if (thread == self) names.push_back(name);
  }
  return names;
}

Placeholders ErrorReporter::placeholders(std::string_view extra) const {
  Placeholders values;
  values.message = std::string(extra);
  // currentProcedure takes mutex_ itself, so it must be called before the lock below; locking a
  // plain mutex twice on one thread would deadlock.
  values.procedure = currentProcedure();
  std::lock_guard lock(mutex_);
  // find is used because operator[] would add an entry, which a const method cannot do. A thread
  // that has set nothing gets empty texts.
  auto it = pending_.find(std::this_thread::get_id());
  if (it != pending_.end()) {
    values.file = it->second.file;
    values.field = it->second.field;
    values.errorText = it->second.errorText;
  }
  return values;
}

// Fills only caption and text; buttons and icon are left to the caller. An unknown id gives
// nullopt.
std::optional<MessageBoxRequest> ErrorReporter::compose(int id, std::string_view extra) const {
  const Message* message = find(id);
  if (message == nullptr) return std::nullopt;
  Placeholders values = placeholders(extra);
  MessageBoxRequest request;
  request.caption = formatMessageText(message->title, values);
  request.text = formatMessageText(message->text, values);
  return request;
}

Button ErrorReporter::present(const MessageBoxRequest& request) {
  MessagePresenter* presenter;
  {
    std::lock_guard lock(mutex_);
    // The pointer is copied so that the box is shown without the mutex; otherwise other threads
    // could not even store their texts until the user answers.
    presenter = presenter_;
  }
  // With nobody to ask, the default counts as the answer, so raise treats a kUser question as
  // answered Yes.
  if (presenter == nullptr) return request.defaultButton;
  return presenter->show(request);
}

Level ErrorReporter::raise(int id) { return raise(id, {}); }

// Returns kBenign when the caller may go on, kCancel when the user declined, kNotify after a plain
// notice, and kFatal only if an exit hook let the program continue.
Level ErrorReporter::raise(int id, std::string_view extra) {
  const Message* message = find(id);
  // An unknown id does not end the program. The extra text becomes the pattern of the box, so %
  // names in it are filled in as well.
  if (message == nullptr) {
    MessageBoxRequest request;
    request.caption = "Message " + std::to_string(id);
    request.text = formatMessageText(extra, placeholders(extra));
    request.icon = Icon::kExclamation;
    present(request);
    return Level::kNotify;
  }
  // compose has a value here, since the same id was found just above.
  MessageBoxRequest request = *compose(id, extra);
  switch (message->level) {
    case Level::kBenign:
      return Level::kBenign;
    case Level::kUser:
    case Level::kCancel:
      request.buttons = Button::kYes | Button::kNo;
      request.defaultButton = Button::kYes;
      request.icon = Icon::kQuestion;
      // Yes means try again: for message 33 it returns kBenign, and the caller can repeat the
      // delete. Any other answer is kCancel.
      return present(request) == Button::kYes ? Level::kBenign : Level::kCancel;
    case Level::kNotify:
      request.buttons = static_cast<Buttons>(Button::kOk);
      request.defaultButton = Button::kOk;
      request.icon = Icon::kExclamation;
      present(request);
      return Level::kNotify;
    default:
      break;  // program, fatal and any level above notify end the program
  }
  std::string title = request.caption;
  fatal(request, title);
  return Level::kFatal;
}

// Uses no pending texts, so % names known to formatMessageText are replaced by nothing, while '|'
// still breaks the line.
Level ErrorReporter::raiseFatal(std::string_view title, std::string_view text) {
  MessageBoxRequest request;
  request.caption = formatMessageText(title, {});
  request.text = formatMessageText(text, {});
  std::string caption = request.caption;
  fatal(request, caption);
  return Level::kFatal;
}

Button ErrorReporter::ask(int id, Buttons buttons, Button defaultButton) {
  // An empty set becomes OK first, so the check of the default below has a button to choose. With
  // Yes and No offered and OK as default, the default becomes Yes.
  if (buttons == 0) buttons = static_cast<Buttons>(Button::kOk);
  if (!has(buttons, defaultButton)) defaultButton = firstOf(buttons);
  std::optional<MessageBoxRequest> composed = compose(id);
  MessageBoxRequest request;
  if (composed) {
    request = std::move(*composed);
  } else {
    // An unknown id is still asked, with its number as the caption and no text.
    request.caption = "Message " + std::to_string(id);
  }
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  request.icon = Icon::kQuestion;
  return present(request);
}

void ErrorReporter::fatal(const MessageBoxRequest& message, const std::string& title) {
  MessageBoxRequest notice = message;
  // The suffix is added after formatting, so it appears exactly as defined.
  notice.text += kFatalSuffix;
  notice.buttons = static_cast<Buttons>(Button::kOk);
  notice.defaultButton = Button::kOk;
  notice.icon = Icon::kExclamation;
  present(notice);

  MessageBoxRequest halt;
  halt.caption = kHaltCaption;
  // The second box repeats only the title of the message as its text.
  halt.text = title;
  halt.buttons = static_cast<Buttons>(Button::kOk);
  halt.defaultButton = Button::kOk;
  halt.icon = Icon::kNone;
  present(halt);

  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied and called without the mutex, so it may use the reporter itself.
    hook = exitHook_;
  }
  if (hook) {
    hook();  // a test's hook; when it returns, so does raise()
    return;
  }
  // Only one thread ends the process; a second fatal message that gets here
  // meanwhile waits inside call_once until the process is gone.
  std::call_once(exitOnce_, [this] {
    // std::_Exit skips atexit handlers and static destructors, so work that must be finished
    // before the end has to be in a cleanup handler, and these must run first.
    runCleanupHandlers();
    std::_Exit(0);
  });
  std::_Exit(0);
}

}  // namespace kalvo::shell
