// OpenTable's deferred and grouped commits: stream mode and its flush, and
// the transactions (begin, commit, roll back) that hold the table lock and keep
// the file's changes in memory until they end.
#include <mutex>

#include "tablefile/open_table_internal.h"

namespace kalvo::tablefile {

// --- Stream, transactions ------------------------------------------------------

Error OpenTable::stream() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  s.streaming = true;
  s.deferred = 0;
  return Error::kOk;
}

Error OpenTable::flush() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  s.streaming = false;
  s.deferred = 0;
  return s.finish(Error::kOk, false);
}

Error OpenTable::beginTransaction(int lockSeconds) {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (s.transaction) return Error::kUnableToLogTransaction;
  const bool hadLock = s.tableLocked;
  if (!hadLock && !ok(lock(lockSeconds))) return Error::kUnableToLogTransaction;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = st.inTransaction() ? Error::kUnableToLogTransaction : st.beginTransaction();
  if (ok(e)) e = st.enterWriterMode();
  if (!ok(e)) {
    (void)s.noteFailure(e);
    if (st.inTransaction()) st.rollbackTransaction();
    if (!hadLock) {
      s.file->releaseNumber(s.tn().value, s.owner());
      s.tableLocked = false;
    }
    return e == Error::kFileSystemError ? e : Error::kUnableToLogTransaction;
  }
  s.transaction = true;
  s.lockForTransaction = !hadLock;
  return Error::kOk;
}

Error OpenTable::commitTransaction() {
  State& s = *state_;
  if (Error e = s.admit(); !ok(e)) return e;
  if (!s.transaction) return Error::kOk;
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  Error e = s.noteFailure(st.commitTransaction());
  // A commit that failed leaves nothing half done: its changes are dropped.
  if (st.inTransaction()) st.rollbackTransaction();
  if (!ok(e)) st.dropChanges();
  Error end = s.noteFailure(st.endOperation());
  if (ok(e)) e = end;
  s.transaction = false;
  if (s.lockForTransaction) {
    s.file->releaseNumber(s.tn().value, s.owner());
    s.tableLocked = false;
    s.lockForTransaction = false;
  }
  return e;
}

Error OpenTable::rollbackTransaction() {
  State& s = *state_;
  if (!isOpen()) return Error::kFileNotOpen;
  if (!s.transaction) return s.admit();
  RecordStore& st = s.store();
  std::lock_guard<std::recursive_mutex> guard(st.mutex());
  st.rollbackTransaction();
  s.transaction = false;
  if (s.lockForTransaction) {
    s.file->releaseNumber(s.tn().value, s.owner());
    s.tableLocked = false;
    s.lockForTransaction = false;
  }
  // The current record may have been dropped with the changes.
  return s.admit();
}

}  // namespace kalvo::tablefile
