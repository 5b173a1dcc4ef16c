#include "windows/record_form.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "dictionary/data_access.h"
#include "platform/gui/wait_cursor.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "windows/procedure.h"

namespace kalvo::windows {

namespace {

constexpr int kMsgRecordUpdateError = 34;

std::mutex historyMutex;
std::array<std::optional<std::string>, dictionary::kFileCount> histories;  // guarded by historyMutex

// A cleared record of file, made in the calling thread's buffer and put
// back (buffer and memo as they were).
std::string clearedRecord(dictionary::FileId file) {
  char* buffer = dictionary::recordBuffer(file);
  const size_t n = dictionary::recordLength(file);
  const std::string saved(buffer, n);
  const std::vector<std::string> memos = dictionary::memoBuffers(file);
  dictionary::clearRecordBuffer(file);
  std::string cleared(buffer, n);
  std::memcpy(buffer, saved.data(), n);
  dictionary::memoBuffers(file) = memos;
  return cleared;
}

std::string& historyOf(dictionary::FileId file) {  // Requires: historyMutex held.
  auto& h = histories[static_cast<size_t>(file)];
  if (!h) h = clearedRecord(file);
  return *h;
}

// Where var lies in the record buffer of file: offset and size; false when
// it is not inside it.
bool fieldRange(dictionary::FileId file, const gui::VarRef& var, size_t* offset, size_t* size) {
  const char* begin = dictionary::recordBuffer(file);
  const char* end = begin + dictionary::recordLength(file);
  const char* p = nullptr;
  size_t n = 0;
  if (const auto* v = std::get_if<uint8_t*>(&var)) { p = reinterpret_cast<const char*>(*v); n = 1; }
  if (const auto* v = std::get_if<uint16_t*>(&var)) { p = reinterpret_cast<const char*>(*v); n = 2; }
  if (const auto* v = std::get_if<uint32_t*>(&var)) { p = reinterpret_cast<const char*>(*v); n = 4; }
  if (const auto* v = std::get_if<int32_t*>(&var)) { p = reinterpret_cast<const char*>(*v); n = 4; }
  if (const auto* v = std::get_if<gui::FixedText>(&var)) { p = v->data; n = v->size; }
  // gui::Date has the record's DATE layout (day, month, year little-endian).
  static_assert(sizeof(gui::Date) == sizeof(dictionary::Date));
  if (const auto* v = std::get_if<gui::Date*>(&var)) { p = reinterpret_cast<const char*>(*v); n = 4; }
  if (p == nullptr || p < begin || p + n > end) return false;
  *offset = static_cast<size_t>(p - begin);
  *size = n;
  return true;
}

void trimTrailingBlanks(std::string& s) {
  const size_t end = s.find_last_not_of(' ');
  s.resize(end == std::string::npos ? 0 : end + 1);
}

struct Snapshot {
  std::string record;
  std::vector<std::string> memos;
  static Snapshot take(dictionary::FileId file) {
    return Snapshot{std::string(dictionary::recordBuffer(file), dictionary::recordLength(file)),
                    dictionary::memoBuffers(file)};
  }
  void restore(dictionary::FileId file) const {
    std::memcpy(dictionary::recordBuffer(file), record.data(), record.size());
    dictionary::memoBuffers(file) = memos;
  }
  bool operator==(const Snapshot&) const = default;
};

class FormBody : public ProcedureBody {
 public:
  explicit FormBody(const FormSetup& setup) : setup_(setup) {}

  bool prepare(uint8_t request) override {
    request_ = request == shell::kInsertRecord ? request : request == shell::kDeleteRecord ? request
                                                                                           : shell::kChangeRecord;
    { std::lock_guard lock(historyMutex); (void)historyOf(setup_.file); }
    if (request_ == shell::kDeleteRecord) {
      const auto a = dictionary::relationManager(setup_.file).deleteRecord();
      response = a == dictionary::Answer::kDone ? shell::kResponseCompleted : shell::kResponseCancelled;
      return false;
    }
    // Memos come from the file blank-padded to their size and are stored
    // without trailing blanks: the form shows and compares them without.
    for (std::string& m : dictionary::memoBuffers(setup_.file)) trimTrailingBlanks(m);
    snapshot_ = Snapshot::take(setup_.file);
    return true;
  }

  gui::WindowDef window() override { return setup_.window; }

  bool opened(gui::Window& w) override {
    // A control bound to one of the file's memos is bound to a copy the form
    // owns: reads replace the memo buffers, and with them any pointer into
    // them. memosIn() and memosOut() keep the two in step.
    auto& memos = dictionary::memoBuffers(setup_.file);
    proxies_.reserve(setup_.fields.size());
    for (const FormField& f : setup_.fields) {
      gui::VarRef var = f.var;
      if (auto* const* p = std::get_if<std::string*>(&f.var)) {
        for (size_t i = 0; i < memos.size(); ++i) {
          if (*p == &memos[i]) {
            proxies_.push_back(MemoProxy{i, {}});
            var = &proxies_.back().value;
          }
        }
      }
      w.bind(f.label, var, f.picture);
    }
    memosIn();
    w.display();
    w.setFocus(setup_.firstField);
    if (setup_.onOpened) setup_.onOpened(w);
    // The title last: once it reads "Добавить запись" or "Изменить запись",
    // every control shows the record (a sign the tests wait for, too).
    w.setTitle(request_ == shell::kInsertRecord ? setup_.insertTitle : setup_.changeTitle);
    return true;
  }

  bool handle(gui::Window& w, const gui::Event& e) override {
    if (e.kind == gui::EventKind::kCloseRequested ||
        (e.kind == gui::EventKind::kPressed && e.label == setup_.cancelLabel)) {
      response = shell::kResponseCancelled;
      return false;
    }
    if (e.kind == gui::EventKind::kPressed && e.label == setup_.okLabel) return !ok(w);
    if (e.kind == gui::EventKind::kKey && e.key == gui::Key::kDitto) {
      // The key may come from a control inside the bound one (a radio
      // button of an option group: "?VER:OTVET:RADIO1").
      for (const FormField& f : setup_.fields) {
        const bool inside = e.label.size() > f.label.size() && e.label.compare(0, f.label.size(), f.label) == 0 &&
                            e.label[f.label.size()] == ':';
        if ((f.label == e.label || inside) && dittoField(setup_.file, f.var)) w.display(f.label);
      }
      return true;
    }
    if (setup_.onEvent && !setup_.onEvent(w, e)) {
      response = shell::kResponseCancelled;
      return false;
    }
    return true;
  }

 private:
  // OK; true when the form closes.
  bool ok(gui::Window& w) {
    if (!w.update()) return false;  // a refused entry: the field says why
    memosOut();
    if (setup_.beforeSave) setup_.beforeSave(w);
    saveHistory(setup_.file);
    if (request_ == shell::kInsertRecord) {
      const Snapshot typed = Snapshot::take(setup_.file);
      if (dictionary::fileManager(setup_.file).add() == dictionary::Answer::kDone) {
        response = shell::kResponseCompleted;
        return true;
      }
      // Whatever the failed add left in the buffer, the form keeps what was
      // typed, so that OK can be pressed again.
      typed.restore(setup_.file);
      memosIn();
      w.display();
      w.setFocus(setup_.firstField);
      return false;
    }
    if (Snapshot::take(setup_.file) == snapshot_) {
      response = shell::kResponseCompleted;
      return true;
    }
    for (;;) {
      dictionary::Answer a;
      {
        gui::WaitCursor wait;
        a = dictionary::relationManager(setup_.file).update();
      }
      if (a == dictionary::Answer::kDone) {
        response = shell::kResponseCompleted;
        return true;
      }
      if (a == dictionary::Answer::kNotDone) {
        memosIn();
        w.display();  // the record as it now stands
        w.setFocus(setup_.firstField);
        return false;
      }
      const shell::Button b = shell::errorReporter().ask(
          kMsgRecordUpdateError, shell::Button::kYes | shell::Button::kNo | shell::Button::kCancel,
          shell::Button::kCancel);
      if (b == shell::Button::kYes) continue;
      if (b == shell::Button::kNo) {
        response = shell::kResponseCancelled;
        return true;
      }
      w.setFocus(setup_.firstField);
      return false;
    }
  }

  struct MemoProxy {
    size_t index;       // which memo of the file
    std::string value;  // what the control is bound to
  };
  void memosIn() {
    const auto& memos = dictionary::memoBuffers(setup_.file);
    for (MemoProxy& m : proxies_) {
      m.value = m.index < memos.size() ? memos[m.index] : std::string();
      trimTrailingBlanks(m.value);
    }
  }
  void memosOut() {
    auto& memos = dictionary::memoBuffers(setup_.file);
    for (const MemoProxy& m : proxies_) {
      if (m.index >= memos.size()) memos.resize(m.index + 1);
      memos[m.index] = m.value;
    }
  }

  const FormSetup& setup_;
  uint8_t request_ = shell::kChangeRecord;
  Snapshot snapshot_;
  std::vector<MemoProxy> proxies_;  // reserved before use: never reallocated
};

}  // namespace

std::string historyRecord(dictionary::FileId file) {
  std::lock_guard lock(historyMutex);
  return historyOf(file);
}

void saveHistory(dictionary::FileId file) {
  std::lock_guard lock(historyMutex);
  historyOf(file).assign(dictionary::recordBuffer(file), dictionary::recordLength(file));
}

bool dittoField(dictionary::FileId file, const gui::VarRef& var) {
  size_t offset = 0;
  size_t size = 0;
  if (!fieldRange(file, var, &offset, &size)) return false;
  std::lock_guard lock(historyMutex);
  std::memcpy(dictionary::recordBuffer(file) + offset, historyOf(file).data() + offset, size);
  return true;
}

void clearHistories() {
  std::lock_guard lock(historyMutex);
  for (auto& h : histories) h.reset();
}

uint8_t runForm(const FormSetup& setup) {
  FormBody body(setup);
  return runProcedure(setup.procedure, setup.files.empty() ? std::vector{setup.file} : setup.files, body);
}

}  // namespace kalvo::windows
