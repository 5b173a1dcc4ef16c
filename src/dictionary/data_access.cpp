/*
 * Gives each thread its own record and memo buffers and its own open instance of four tables, and
 * turns engine errors into shell messages. A FileManager keeps one entry per thread, holding a use
 * count and an OpenTable that reads and writes that thread's buffers. RelationManager wraps
 * changes and deletes of the current record in a transaction on that same table. Managers must be
 * initialised before they are fetched, and a thread must open a file before working on it,
 * otherwise calls answer kFileNotOpen. Callers fill the record buffer first, then ask for the add
 * or update.
 */
#include "dictionary/data_access.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "shell/error_reporter.h"
#include "shell/globals.h"

namespace kalvo::dictionary {

namespace {

using tablefile::OpenTable;

// Message ids raised here.
constexpr int kMsgAccessDenied = 2;
constexpr int kMsgInsertError = 4;
constexpr int kMsgNotUpdatedChanged = 7;
constexpr int kMsgCreationError = 10;
constexpr int kMsgNotDeleted = 11;
constexpr int kMsgValueError = 15;
constexpr int kMsgTransactionCancelled = 21;
constexpr int kMsgFileAccessError = 23;
constexpr int kMsgFileBusy = 24;
constexpr int kMsgNotUpdated = 25;
constexpr int kMsgKeyNotBuilt = 26;
constexpr int kMsgInvalidKey = 27;
constexpr int kMsgDeleteError = 33;

// Seconds a change or delete waits for the table lock.
constexpr int kTransactionWait = 2;

// Windows-1251 spellings of the two answers of a statement.
constexpr char kDa[] = "\xE4\xE0";        // "да"
constexpr char kNet[] = "\xED\xE5\xF2";   // "нет"

void closeThreadInstances();

// Every thread's own buffers, cleared on first touch (module start-up of a
// thread). When the thread ends, its instances still open are closed, so no
// OpenTable outlives the buffers it points into.
struct ThreadBuffers {
  ProbelRecord probel;
  OtvetRecord otvet;
  VernoRecord verno;
  UchenikRecord uchenik;
  // One vector per file, one string per declared memo. OpenTable is given the vector's address, so
  // the contents may change but the vector itself must stay where it is.
  std::array<std::vector<std::string>, kFileCount> memos;

  ThreadBuffers() {
    for (int f = 0; f < kFileCount; ++f) clear(static_cast<FileId>(f));
  }
  // The destructor body runs before the members are destroyed, so the buffers still exist while
  // the tables close.
  ~ThreadBuffers() { closeThreadInstances(); }

  char* bytes(FileId file) {
    switch (file) {
      case FileId::kProbel: return reinterpret_cast<char*>(&probel);
      case FileId::kOtvet: return reinterpret_cast<char*>(&otvet);
      case FileId::kVerno: return reinterpret_cast<char*>(&verno);
      case FileId::kUchenik: return reinterpret_cast<char*>(&uchenik);
    }
    assert(false);
    return reinterpret_cast<char*>(&probel);
  }

  void clear(FileId file) {
    // Uses bytes() rather than recordBuffer(): the constructor calls clear(), and going through
    // buffers() would re-enter the initialisation of the thread_local object.
    clearRecord(file, bytes(file));
    auto& m = memos[static_cast<size_t>(file)];
    m.assign(tableDecl(file).memos.size(), std::string());
  }
};

ThreadBuffers& buffers() {
  thread_local ThreadBuffers b;
  return b;
}

WaitCursor* gWaitCursor = nullptr;  // set by the window layer before use

class NoCursor : public WaitCursor {
 public:
  void show() override {}
  void restore() override {}
};

// Falls back to a cursor that does nothing, so deleteRecord() can run without a window layer.
WaitCursor& waitCursor() {
  static NoCursor none;
  return gWaitCursor != nullptr ? *gWaitCursor : none;
}

// Members are destroyed in reverse order, so the relation managers go before the file managers
// they refer to.
struct Managers {
  std::array<std::unique_ptr<FileManager>, kFileCount> files;
  std::array<std::unique_ptr<RelationManager>, kFileCount> relations;
};

// Guards gManagers against a thread ending while start-up or shut-down
// replaces it.
std::mutex gManagersMutex;
std::unique_ptr<Managers> gManagers;  // guarded by gManagersMutex for writes

// Holds gManagersMutex throughout, so the managers cannot be swapped out halfway. closeThread()
// then takes each manager's own mutex, so code holding that one must not ask for gManagersMutex.
void closeThreadInstances() {
  std::lock_guard lock(gManagersMutex);
  if (!gManagers) return;
  for (auto& m : gManagers->files) {
    if (m) m->closeThread();
  }
}

}  // namespace

// --- Buffers ------------------------------------------------------------------

ProbelRecord& probelRecord() { return buffers().probel; }
OtvetRecord& otvetRecord() { return buffers().otvet; }
VernoRecord& vernoRecord() { return buffers().verno; }
UchenikRecord& uchenikRecord() { return buffers().uchenik; }
char* recordBuffer(FileId file) { return buffers().bytes(file); }

std::vector<std::string>& memoBuffers(FileId file) {
  return buffers().memos[static_cast<size_t>(file)];
}

std::string memoText(FileId file) {
  const auto& m = memoBuffers(file);
  return m.empty() ? std::string() : m.front();
}

// Does nothing for a file that declares no memos. The resize guarantees a first element before
// front() is used.
void setMemoText(FileId file, std::string_view text) {
  auto& m = memoBuffers(file);
  if (tableDecl(file).memos.empty()) return;
  m.resize(tableDecl(file).memos.size());
  m.front() = std::string(text);
}

void clearRecordBuffer(FileId file) { buffers().clear(file); }

// Clears the calling thread's buffers only.
void clearRecordBuffers() {
  for (int f = 0; f < kFileCount; ++f) clearRecordBuffer(static_cast<FileId>(f));
}

void setWaitCursor(WaitCursor* cursor) { gWaitCursor = cursor; }

// The parameter is a reference to the array, so sizeof gives 3, not the size of a pointer. "нет"
// fills all three bytes, while "да" takes two and matches only once the third is trimmed off. An
// empty answer is refused.
bool vernoAnswerValid(const char (&otvet)[3]) {
  const std::string value = trimmedText(otvet, sizeof otvet);
  return value == kDa || value == kNet;
}

// --- FileManager ----------------------------------------------------------------

FileManager::FileManager(FileId file, tablefile::TableDecl decl, tablefile::TableFileList* list)
    : file_(file), decl_(std::move(decl)), list_(list) {}

FileManager::~FileManager() { closeAll(); }

// Returns null when the thread has no entry. The pointer stays usable after the lock is released
// because map nodes do not move when other threads add or remove theirs; it ends when this
// thread's entry is erased or closeAll() runs.
FileManager::ThreadState* FileManager::state() const {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(std::this_thread::get_id());
  return it == threads_.end() ? nullptr : const_cast<ThreadState*>(&it->second);
}

// Creates the entry if it is missing, which is why a failed first open has to erase it again.
FileManager::ThreadState& FileManager::stateForOpen() {
  std::lock_guard lock(mutex_);
  return threads_[std::this_thread::get_id()];
}

// Without an entry the error is returned but not stored, so lastError() still says kOk after a
// call on a file this thread never opened.
Error FileManager::remember(Error e) const {
  if (ThreadState* s = state()) s->lastError = e;
  return e;
}

int FileManager::useCount() const {
  const ThreadState* s = state();
  return s ? s->useCount : 0;
}

bool FileManager::opened() const {
  const ThreadState* s = state();
  return s != nullptr && s->opened;
}

Error FileManager::lastError() const {
  const ThreadState* s = state();
  return s ? s->lastError : Error::kOk;
}

// Checks opened as well, because open() creates the OpenTable before it knows whether the engine
// can open it.
OpenTable* FileManager::table() const {
  const ThreadState* s = state();
  return s != nullptr && s->opened ? s->table.get() : nullptr;
}

// Only fills in the error reporter. The caller chooses the message id and raises it afterwards.
void FileManager::report(Error e, const OpenTable* table) const {
  shell::ErrorReporter& r = shell::errorReporter();
  r.setFileName(name());
  if (e == Error::kFileSystemError) {
    // An open table's error state names its check; a table whose open
    // failed keeps the check of that open.
    tablefile::Check check = tablefile::Check::kNone;
    if (table != nullptr) check = table->isOpen() ? table->errorCheck() : table->openCheck();
    const bool busy = check == tablefile::Check::kSlotOrWriterLock;
    r.setError(tablefile::code(e), tablefile::errorText(e),
               busy ? shell::kDriverBusyText : tablefile::kCorruptionText, static_cast<int>(check));
  } else {
    r.setError(tablefile::shownCode(e), tablefile::errorText(e));
  }
}

void FileManager::reportError(Error e) const { report(e, table()); }

// Opens nest per thread: open, open, close, close takes the count through 1, 2, 1, 0, and only the
// first and last reach the engine.
Error FileManager::open() {
  ThreadState& s = stateForOpen();
  if (s.opened) {
    ++s.useCount;
    return Error::kOk;
  }
  if (!s.table) {
    s.table = std::make_unique<OpenTable>(decl_, recordBuffer(file_), &memoBuffers(file_), list_);
  }
  const Error e = runOpenSequence(*s.table);
  std::lock_guard lock(mutex_);
  s.lastError = e;
  if (tablefile::ok(e)) {
    s.opened = true;
    ++s.useCount;
  } else if (s.useCount == 0) {
    // Reached only when a fatal message's exit hook returned (tests): the
    // use was not registered.
    threads_.erase(std::this_thread::get_id());
  }
  // The local e is returned because s no longer refers to anything once the entry has been erased.
  return e;
}

// Makes at most two attempts: the first may create the file, rebuild its keys or give up write
// access, and the second shows whether that helped. The mutex is held throughout, so two threads
// never repair the same file through this manager at once.
Error FileManager::runOpenSequence(OpenTable& t) {
  shell::ErrorReporter& r = shell::errorReporter();
  std::lock_guard lock(sequenceMutex_);

  Error e = Error::kOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    e = t.open(openMode_.load());
    // A single refusal does not cost the write right; the mode is lowered only after two refusals
    // in a row.
    if (e == Error::kAccessDenied) e = t.open(openMode_.load());
    switch (e) {
      case Error::kOk:
      // Already open counts as success and becomes kOk, so open() registers the use.
      case Error::kAlreadyOpen:
        return Error::kOk;
      case Error::kFileNotFound: {
        // Another copy may have made the file since the open failed: its
        // table is kept, never replaced.
        const Error c = t.createIfMissing();
        if (!tablefile::ok(c)) {
          report(c, &t);
          r.raise(kMsgCreationError);
          return c;
        }
        continue;
      }
      case Error::kInvalidKey: {
        report(e, &t);
        r.raise(kMsgInvalidKey);
        const Error b = rebuildKeys(t);
        if (!tablefile::ok(b)) {
          report(b, &t);
          r.raise(kMsgKeyNotBuilt);
          return b;
        }
        continue;
      }
      case Error::kAccessDenied: {
        const uint8_t mode = openMode_.load();
        if ((mode & 0x03) == tablefile::kAccessReadOnly) {
          report(e, &t);
          r.raise(kMsgFileAccessError);
          return e;
        }
        // Keep the sharing part, drop the write right: every later open of
        // this file, in any thread, is read only.
        openMode_.store(static_cast<uint8_t>(mode & ~0x03));
        report(e, &t);
        r.raise(kMsgAccessDenied);
        continue;
      }
      case Error::kFileSystemError:
        if (t.openCheck() == tablefile::Check::kSlotOrWriterLock) {
          // Other copies kept the file locked past the engine's wait: busy,
          // not damaged, and never the end of the program.
          report(e, &t);
          r.raise(kMsgFileBusy);
          return e;
        }
        report(e, &t);
        r.raise(kMsgFileAccessError);
        return e;
      default:
        report(e, &t);
        r.raise(kMsgFileAccessError);
        return e;
    }
  }
  // Reached when the second open failed with an error that leads to a repair and another try. e
  // still holds the error of that open, since the repairs keep their results in separate
  // variables.
  report(e, &t);
  r.raise(kMsgFileAccessError);
  return e;
}

// Leaves the table closed, so the next attempt in runOpenSequence() is a full open. A build error
// takes precedence over a close error.
Error FileManager::rebuildKeys(OpenTable& t) {
  // A closed table opens itself for the length of the build.
  if (!t.isOpen()) return t.buildKeys();
  const Error e = t.buildKeys();
  const Error c = t.close();
  return tablefile::ok(e) ? c : e;
}

Error FileManager::close() {
  ThreadState* s = state();
  if (s == nullptr || s->useCount == 0) return Error::kFileNotOpen;
  if (--s->useCount > 0) return Error::kOk;
  Error e = Error::kOk;
  if (s->table) e = s->table->close();
  // Declared outside the block so that the OpenTable is destroyed after mutex_ is released. The
  // entry goes even if the engine's close failed; that error reaches the caller only as the return
  // value.
  std::unique_ptr<OpenTable> gone;
  {
    std::lock_guard lock(mutex_);
    gone = std::move(s->table);
    threads_.erase(std::this_thread::get_id());
  }
  return e;
}

// Ignores the use count, because the thread is ending and its buffers are about to go. A thread
// with no entry here is simply skipped.
void FileManager::closeThread() {
  std::unique_ptr<OpenTable> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(std::this_thread::get_id());
    if (it == threads_.end()) return;
    gone = std::move(it->second.table);
    threads_.erase(it);
  }
  if (gone) (void)gone->close();
}

// Closes the instances of all threads from the calling thread, so no other thread may still be
// working with its table. After the swap, state() finds nothing.
void FileManager::closeAll() {
  std::map<std::thread::id, ThreadState> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  for (auto& [id, s] : all) {
    if (s.table) (void)s.table->close();
  }
}

// The order, movement and position calls that follow return and store their error but raise no
// message; that is left to the caller.
Error FileManager::setRecordOrder() {
  OpenTable* t = table();
  return remember(t ? t->setRecordOrder() : Error::kFileNotOpen);
}

Error FileManager::setKeyOrder(int key) {
  OpenTable* t = table();
  return remember(t ? t->setKeyOrder(key) : Error::kFileNotOpen);
}

Error FileManager::setKeyOrderFromValue(int key) {
  OpenTable* t = table();
  return remember(t ? t->setKeyOrderFromValue(key) : Error::kFileNotOpen);
}

Error FileManager::next() {
  OpenTable* t = table();
  return remember(t ? t->next() : Error::kFileNotOpen);
}

Error FileManager::previous() {
  OpenTable* t = table();
  return remember(t ? t->previous() : Error::kFileNotOpen);
}

Error FileManager::position(std::string* out, int key) {
  OpenTable* t = table();
  if (t == nullptr) return remember(Error::kFileNotOpen);
  // A negative key selects the form without a key. Zero is a real key number and goes to the keyed
  // form, as in reset() and reread().
  return remember(key < 0 ? t->position(out) : t->position(key, out));
}

Error FileManager::reset(std::string_view position, int key) {
  OpenTable* t = table();
  if (t == nullptr) return remember(Error::kFileNotOpen);
  return remember(key < 0 ? t->reset(position) : t->reset(key, position));
}

Error FileManager::reread(std::string_view position, int key) {
  OpenTable* t = table();
  if (t == nullptr) return remember(Error::kFileNotOpen);
  return remember(key < 0 ? t->reread(position) : t->reread(key, position));
}

void FileManager::watch() {
  if (OpenTable* t = table()) t->watch();
}

Error FileManager::recordCount(uint32_t* count) {
  OpenTable* t = table();
  return remember(t ? t->recordCount(count) : Error::kFileNotOpen);
}

// Checks the calling thread's buffer and raises its own message, so callers stop on false without
// raising another. Only kVerno has a rule.
bool FileManager::recordCheck() {
  if (file_ != FileId::kVerno) return true;
  if (vernoAnswerValid(vernoRecord().otvet)) return true;
  shell::ErrorReporter& r = shell::errorReporter();
  r.setFileName(name());
  r.setField("VER:otvet");
  r.raise(kMsgValueError, "'да','нет'");
  return false;
}

Answer FileManager::add() {
  OpenTable* t = table();
  if (t == nullptr) {
    report(remember(Error::kFileNotOpen), nullptr);
    shell::errorReporter().raise(kMsgInsertError);
    return Answer::kNotDone;
  }
  // Comes before the engine call, so a refused record never reaches the table; lastError() is left
  // unchanged.
  if (!recordCheck()) return Answer::kNotDone;
  const Error e = remember(t->add());
  if (!tablefile::ok(e)) {
    report(e, t);
    shell::errorReporter().raise(kMsgInsertError);
    return Answer::kNotDone;
  }
  return Answer::kDone;
}

Error FileManager::beginTransaction(int seconds) {
  OpenTable* t = table();
  return remember(t ? t->beginTransaction(seconds) : Error::kFileNotOpen);
}

Error FileManager::commitTransaction() {
  OpenTable* t = table();
  return remember(t ? t->commitTransaction() : Error::kFileNotOpen);
}

Error FileManager::rollbackTransaction() {
  OpenTable* t = table();
  return remember(t ? t->rollbackTransaction() : Error::kFileNotOpen);
}

// --- RelationManager -------------------------------------------------------------

Answer RelationManager::update() {
  shell::ErrorReporter& r = shell::errorReporter();
  OpenTable* t = file_.table();
  Error e = t ? t->beginTransaction(kTransactionWait) : Error::kFileNotOpen;
  if (!tablefile::ok(e)) {
    file_.reportError(e);
    r.raise(kMsgTransactionCancelled);
    return Answer::kNotDone;
  }
  // The transaction is already running here, so a refused record must roll it back before
  // returning.
  if (!file_.recordCheck()) {
    (void)t->rollbackTransaction();
    return Answer::kFailed;
  }
  // Taken before the put, so the record can be found again if it turns out to have changed. If
  // this fails, the put is skipped and the change is rolled back.
  std::string position;
  e = t->position(&position);
  if (tablefile::ok(e)) e = t->put();
  if (e == Error::kRecordChanged) {
    // Show the record as it now stands, so the user sees the other change.
    t->watch();
    (void)t->reread(position);
    (void)t->rollbackTransaction();
    // e still holds kRecordChanged, because the results of the reread and rollback were discarded.
    // The reread has replaced the caller's edits in the buffer, so they must be entered again.
    file_.reportError(e);
    r.raise(kMsgNotUpdatedChanged);
    return Answer::kNotDone;
  }
  if (tablefile::ok(e)) {
    e = t->commitTransaction();
    // A commit that did not reach the disk is a failed change, never done:
    // the engine has dropped its changes already.
    if (tablefile::ok(e)) return Answer::kDone;
  } else {
    (void)t->rollbackTransaction();
  }
  file_.reportError(e);
  r.raise(kMsgNotUpdated);
  return Answer::kFailed;
}

// Each pass is a complete try with its own transaction. The loop ends when the delete commits,
// when the transaction cannot begin, or when the answer to kMsgDeleteError is anything but
// kBenign, which means try again.
Answer RelationManager::deleteRecord() {
  shell::ErrorReporter& r = shell::errorReporter();
  for (;;) {
    WaitCursor& cursor = waitCursor();
    cursor.show();
    OpenTable* t = file_.table();
    std::string position;
    Error e = t ? t->position(&position) : Error::kFileNotOpen;
    if (t != nullptr) e = t->beginTransaction(kTransactionWait);
    if (!tablefile::ok(e)) {
      file_.reportError(e);
      r.raise(kMsgTransactionCancelled);
      cursor.restore();
      return Answer::kNotDone;
    }
    // Fetches the record again inside the transaction, so the delete follows a read made under the
    // lock.
    e = t->reread(position);
    if (tablefile::ok(e)) e = t->deleteRecord();
    if (tablefile::ok(e)) {
      e = t->commitTransaction();
      if (!tablefile::ok(e)) {
        file_.reportError(e);
        r.raise(kMsgNotDeleted);
      }
    } else {
      (void)t->rollbackTransaction();
      file_.reportError(e);
      r.raise(kMsgNotDeleted);
    }
    // Restored before the question is raised; another pass shows it again, so show and restore
    // stay paired.
    cursor.restore();
    if (tablefile::ok(e)) return Answer::kDone;
    if (r.raise(kMsgDeleteError) != shell::Level::kBenign) return Answer::kNotDone;
  }
}

// --- Start-up and shut-down -------------------------------------------------------

void initialiseManagers() { initialiseManagers(DataOptions{}); }

// Builds the complete new set first, then swaps it in under the lock. Any previous set is
// destroyed after the lock is released, which closes its files and invalidates references obtained
// from it.
void initialiseManagers(const DataOptions& options) {
  auto managers = std::make_unique<Managers>();
  constexpr std::array<FileId, kFileCount> order = {FileId::kProbel, FileId::kUchenik,
                                                     FileId::kOtvet, FileId::kVerno};
  for (FileId f : order) {
    tablefile::TableDecl decl = tableDecl(f);
    if (!options.directory.empty()) {
      std::string dir = options.directory;
      // Both "data" and "data/" give "data/" plus the file name. An empty directory leaves the
      // declared name as it is.
      if (dir.back() != '/') dir += '/';
      decl.fileName = dir + decl.fileName;
    }
    // Slots are indexed by file id, so the creation order does not affect lookups.
    const auto i = static_cast<size_t>(f);
    managers->files[i] = std::make_unique<FileManager>(f, std::move(decl), options.list);
    managers->relations[i] = std::make_unique<RelationManager>(*managers->files[i]);
  }
  std::unique_ptr<Managers> old;
  {
    std::lock_guard lock(gManagersMutex);
    old = std::move(gManagers);
    gManagers = std::move(managers);
  }
  if (old) {
    for (FileId f : {FileId::kVerno, FileId::kOtvet, FileId::kUchenik, FileId::kProbel}) {
      old->relations[static_cast<size_t>(f)].reset();
      old->files[static_cast<size_t>(f)].reset();
    }
  }
}

// A second call finds nothing and returns. References from fileManager() and relationManager()
// must not be used afterwards.
void disposeManagers() {
  std::unique_ptr<Managers> old;
  {
    std::lock_guard lock(gManagersMutex);
    old = std::move(gManagers);
  }
  if (!old) return;
  // Reverse order of creation: verno, otvet, uchenik, probel.
  for (FileId f : {FileId::kVerno, FileId::kOtvet, FileId::kUchenik, FileId::kProbel}) {
    old->relations[static_cast<size_t>(f)].reset();
    old->files[static_cast<size_t>(f)].reset();
  }
}

// Reads gManagers without the lock, so calls must not overlap with initialiseManagers() or
// disposeManagers().
FileManager& fileManager(FileId file) {
  assert(gManagers);
  return *gManagers->files[static_cast<size_t>(file)];
}

RelationManager& relationManager(FileId file) {
  assert(gManagers);
  return *gManagers->relations[static_cast<size_t>(file)];
}

}  // namespace kalvo::dictionary
