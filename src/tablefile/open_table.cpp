// OpenTable's life cycle: construction, open, create, close, empty, remove,
// the reported name and the driver options. The other operations live in the
// open_table_*.cpp files named in open_table_internal.h.
#include "tablefile/open_table.h"

#include <cstdlib>

#include "tablefile/collation.h"
#include "tablefile/definition.h"
#include "tablefile/open_table_internal.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {
namespace {

std::string upperAscii(std::string_view s) { return upperCase(s); }

}  // namespace

OpenTable::OpenTable(const TableDecl& decl, char* record, std::vector<std::string>* memos,
                     TableFileList* list)
    : decl_(decl),
      record_(record),
      memos_(memos),
      list_(list != nullptr ? list : &TableFileList::instance()),
      state_(std::make_unique<State>(*this)) {
  // A name that cannot be split is no failure here; the error is kept, and open, create and remove
  // return it later.
  state_->nameError = splitTableName(decl_.fileName, &state_->name);
}

OpenTable::~OpenTable() {
  // A destructor cannot report an error, so callers who need the result of the commit must call
  // close() themselves.
  if (isOpen()) (void)close();
}

bool OpenTable::isOpen() const { return state_->file != nullptr; }
TableNumber OpenTable::tableNumber() const { return state_->loaded.table; }
bool OpenTable::held() const { return state_->held; }
bool OpenTable::watched() const { return state_->watched; }
RecordNumber OpenTable::pointer() const { return RecordNumber{state_->current}; }
Check OpenTable::errorCheck() const { return state_->errorCheck; }
Check OpenTable::openCheck() const { return state_->openCheck; }
bool OpenTable::inTransaction() const { return state_->transaction; }

std::string OpenTable::name() const {
  if (!ok(state_->nameError)) return decl_.fileName;
  return state_->name.reported();
}

// --- Open, create, close, remove -------------------------------------------

Error OpenTable::open(uint8_t accessMode) { return state_->openWith(accessMode, true); }

// Acquires the shared file, loads and checks the table in one store operation, and fills the state
// only when all of that worked. With checkMarks false a table opens in spite of rebuild marks on
// its keys.
Error OpenTable::State::openWith(uint8_t mode, bool checkMarks) {
  if (file != nullptr) return Error::kAlreadyOpen;
  // Cleared for each attempt, so that openCheck() never shows the check of an earlier open.
  openCheck = Check::kNone;
  if (!ok(nameError)) return nameError;
  TableFileOptions options;
  if (Error e = decodeAccessMode(mode, false, &options); !ok(e)) return e;
  SharedFile* shared = nullptr;
  if (Error e = table.list_->acquire(name.fileName, options, &shared); !ok(e)) {
    // A table file opens in spite of damage inside; 90 here is a file whose
    // locks other processes kept past the wait.
    if (e == Error::kFileSystemError) openCheck = Check::kSlotOrWriterLock;
    // Refused because of another process's sharing mode: "Access Denied".
    return e == Error::kFileAlreadyLocked ? Error::kAccessDenied : e;
  }
  // Loaded into a local, so that a failed open leaves the state as it was.
  LoadedTable found;
  Error e = withFile(*shared, [&](RecordStore& st) {
    Error r = loadTable(st, name.tableName, decl, &found);
    // A key whose rebuild mark is set lacks entries: the key is invalid
    // until it is built again.
    for (size_t k = 0; ok(r) && checkMarks && k < decl.keys.size(); ++k) {
      // A rebuild mark on an index does not stop the open.
      if (isIndex(decl.keys[k])) continue;
      Statistics stats;
      r = readStatistics(st, found.table, static_cast<uint8_t>(k), &stats);
      if (ok(r) && stats.rebuildMark != 0) r = Error::kInvalidKey;
    }
    // Read before endOperation() runs, so that the check named is the one that stopped the load.
    // The error of the end counts only when the load itself succeeded.
    if (r == Error::kFileSystemError) openCheck = st.lastCheck();
    Error end = st.endOperation();
    if (ok(r)) r = end;
    if (r == Error::kFileSystemError && openCheck == Check::kNone) openCheck = st.lastCheck();
    // A name given by send("TCF=...") before the open reaches the shared file here; an empty one
    // leaves the file's name alone.
    if (ok(r) && !tcf.empty()) shared->transactionControlFile = tcf;
    return r;
  });
  if (!ok(e)) {
    (void)table.list_->release(shared);
    return e;
  }
  // A fresh open: no current record, record order from either end.
  resetFields();
  // This makes isOpen() true, so every failure above leaves the table closed.
  file = shared;
  accessMode = mode;
  loaded = found;
  if (table.memos_ != nullptr) table.memos_->resize(decl.memos.size());
  return Error::kOk;
}

Error OpenTable::create() { return createTable(/*keepExisting=*/false); }

Error OpenTable::createIfMissing() { return createTable(/*keepExisting=*/true); }

// Serves create() and createIfMissing(). The file is acquired for the length of this call only and
// state_->file stays null, so the table is closed before and after.
Error OpenTable::createTable(bool keepExisting) {
  State& s = *state_;
  if (!decl_.create) return Error::kNoCreateAttribute;
  if (isOpen()) return Error::kAlreadyOpen;
  if (!ok(s.nameError)) return s.nameError;
  if (Error e = checkDeclaration(decl_); !ok(e)) return e;
  TableFileOptions options;
  options.create = true;
  SharedFile* file = nullptr;
  if (Error e = list_->acquire(s.name.fileName, options, &file); !ok(e)) return e;
  Error e = State::withFile(*file, [&](RecordStore& st) {
    Error r = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
    TableNumber table;
    bool exists = false;
    // The lookup comes after enterWriterMode() and in the same operation as the creation, so no
    // other writer can add the table between the two. For create() it is skipped, exists stays
    // false, and a table of that name is replaced.
    if (ok(r) && keepExisting) r = findTable(st, s.name.tableName, &table, &exists);
    if (ok(r) && !exists)
      r = tablefile::createTable(st, s.name.tableName, decl_, &table, currentCollation());
    if (ok(r)) return st.endOperation();
    // In a transaction the pending changes are not this call's alone; dropping them would also
    // lose what was done earlier in it.
    if (!st.inTransaction()) st.dropChanges();
    (void)st.endOperation();
    return r;
  });
  // Released whether or not the creation worked; the creation's error takes precedence over this
  // one.
  Error r = list_->release(file);
  return ok(e) ? r : e;
}

// Ends the operation on the store, gives up the locks, then releases the shared file and resets
// the fields. The last two steps run even after an error, so the table ends up closed in any case
// and the first error is returned.
Error OpenTable::close() {
  State& s = *state_;
  SharedFile* file = s.file;
  Error e = s.run(OpKind::kEnd, [&] {
    RecordStore& st = s.store();
    Error r = Error::kOk;
    if (s.errorCheck != Check::kNone) {
      // Error state: no commit, no truncation; unlock everything.
      if (s.transaction) st.rollbackTransaction();
      if (!st.inTransaction()) st.dropChanges();
    } else {
      if (s.transaction) {
        // A transaction not committed before close is not committed by it.
        st.rollbackTransaction();
        s.transaction = false;
      }
      // With the own transaction rolled back, this commits what is left. Truncation follows only
      // when the file is in no transaction, and its error is reported only when the commit had
      // none.
      r = s.noteFailure(st.endOperation());
      if (!st.inTransaction()) {
        Error t = s.noteFailure(st.truncate());
        if (ok(r)) r = t;
      }
    }
    // Reached from both branches, so a table in its error state gives up its locks as well.
    file->releaseAll(s.owner());
    return r;
  });
  if (file == nullptr) return e;  // was not open: 37
  Error r = list_->release(file);
  s.resetFields();
  return ok(e) ? r : e;
}

Error OpenTable::empty() {
  State& s = *state_;
  return s.run(OpKind::kChange, [&] {
    RecordStore& st = s.store();
    // Tested before any state is touched: a refused empty() keeps the hold and the current record.
    Error e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
    if (!ok(e)) return e;
    s.releaseHold();
    // No record is left to be current, held or watched.
    s.current = 0;
    s.watched = false;
    s.mutated = true;
    return emptyTable(st, s.tn(), decl_);
  });
}

// Closes the table if need be, then acquires the file afresh, removes the table in one writer
// operation, and deletes the file if that left it without tables or other users.
Error OpenTable::remove() {
  State& s = *state_;
  if (s.errorCheck != Check::kNone) return Error::kFileSystemError;
  if (!ok(s.nameError)) return s.nameError;
  if (isOpen())
    if (Error e = close(); !ok(e)) return e;
  TableFileOptions options;
  SharedFile* file = nullptr;
  if (Error e = list_->acquire(s.name.fileName, options, &file); !ok(e)) return e;
  bool lastTable = false;
  Error e = State::withFile(*file, [&](RecordStore& st) {
    Error r = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
    if (ok(r)) r = removeTable(st, s.name.tableName);
    std::vector<std::string> names;
    if (ok(r)) r = listTables(st, &names);
    // Stays false when the listing failed, so a file whose contents are unknown is not deleted.
    lastTable = ok(r) && names.empty();
    if (ok(r)) return st.endOperation();
    if (!st.inTransaction()) st.dropChanges();
    (void)st.endOperation();
    return r;
  });
  // Must be read before the release, while this call's own use still counts: 1 means nobody else,
  // 2 that another OpenTable has the file and it must stay.
  const bool alone = list_->useCount(s.name.fileName) == 1;
  Error r = list_->release(file);
  if (ok(e) && ok(r) && lastTable && alone) r = list_->removeFile(s.name.fileName);
  return ok(e) ? r : e;
}

// --- Options -------------------------------------------------------------------------

std::string OpenTable::send(std::string_view option, std::vector<std::string>* queue) {
  State& s = *state_;
  const size_t eq = option.find('=');
  // Without "=" eq is npos and substr() takes the whole option. "tcf=Ab" gives the name "TCF" and
  // the value "Ab", whose case is kept; "TCF=" still counts as an assignment, of an empty value.
  const std::string name = upperAscii(option.substr(0, eq));
  const bool assign = eq != std::string_view::npos;
  const std::string value = assign ? std::string(option.substr(eq + 1)) : std::string();
  if (s.errorCheck != Check::kNone) return {};

  if (name == "FULLBUILD") {
    // The answer is the setting before the call. A value other than ON or OFF changes nothing.
    const std::string before = s.fullBuild ? "ON" : "OFF";
    const std::string v = upperAscii(value);
    if (assign && v == "ON") s.fullBuild = true;
    if (assign && v == "OFF") s.fullBuild = false;
    return before;
  }
  if (name == "FLAGS") {
    std::string before;
    (void)s.run(assign ? OpKind::kChange : OpKind::kRead, [&] {
      RecordStore& st = s.store();
      Statistics stats;
      Error e = readStatistics(st, s.tn(), kDataStatisticsIndex, &stats);
      if (!ok(e)) return e;
      // The number lives in the rebuildMark field of the data statistics. It is noted before the
      // write, so the old value is returned even when the write is refused.
      before = std::to_string(stats.rebuildMark);
      if (!assign) return e;
      char* end = nullptr;
      const unsigned long v = std::strtoul(value.c_str(), &end, 10);
      e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
      if (!ok(e)) return e;
      stats.rebuildMark = static_cast<uint32_t>(v);
      s.mutated = true;
      return writeStatistics(st, s.tn(), kDataStatisticsIndex, stats);
    });
    return before;
  }
  if (name == "PNM" && assign) {
    std::string next;
    bool found = false;
    // The name found counts even when the end of the operation fails.
    (void)s.run(OpKind::kRead, [&] {
      Error e = nextTableName(s.store(), upperAscii(value), &next, &found);
      if (!ok(e)) found = false;
      return e;
    });
    return found ? next : std::string();
  }
  if (name == "PNMQ" && assign) {
    if (queue == nullptr || !ok(s.nameError)) return {};
    // Works on a closed table too: the file is then acquired read only just for the listing, and
    // s.file stays null, so the table does not become open.
    SharedFile* file = s.file;
    bool acquired = false;
    if (file == nullptr) {
      TableFileOptions options;
      options.readOnly = true;
      if (!ok(list_->acquire(s.name.fileName, options, &file))) return {};
      acquired = true;
    }
    (void)State::withFile(*file, [&](RecordStore& st) {
      std::vector<std::string> names;
      if (ok(listTables(st, &names))) queue->insert(queue->end(), names.begin(), names.end());
      return st.endOperation();
    });
    if (acquired) (void)list_->release(file);
    return {};
  }
  if (name == "TCF") {
    std::string before;
    // While the table is open the name belongs to the shared file, so every OpenTable on that file
    // sees the change; while closed there is only the own copy.
    if (s.file != nullptr) {
      (void)s.run(OpKind::kControl, [&] {
        before = s.file->transactionControlFile;
        if (assign) s.file->transactionControlFile = value;
        return Error::kOk;
      });
    } else {
      before = s.tcf;
    }
    // The copy openWith() hands to the shared file.
    if (assign) s.tcf = value;
    return before;
  }
  return {};  // other options have no effect
}

}  // namespace kalvo::tablefile
