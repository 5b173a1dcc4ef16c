// OpenTable's deferred and grouped commits: stream mode and its flush, and
// the transactions (begin, commit, roll back) that hold the table lock and keep
// the file's changes in memory until they end.
#include "tablefile/open_table_internal.h"

namespace kalvo::tablefile {

// --- Stream, transactions ------------------------------------------------------

Error OpenTable::stream() {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    s.streaming = true;
    s.deferred = 0;
    return Error::kOk;
  });
}

// Leaves stream mode first, so that the end rule commits what was deferred.
Error OpenTable::flush() {
  State& s = *state_;
  return s.run(OpKind::kRead, [&] {
    s.streaming = false;
    s.deferred = 0;
    return Error::kOk;
  });
}

// The table lock is taken (waiting, in runs of its own) before the
// transaction begins in a run of its own.
Error OpenTable::beginTransaction(int lockSeconds) {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    if (s.transaction) return Error::kUnableToLogTransaction;
    const bool hadLock = s.tableLocked;
    if (!hadLock && !ok(lock(lockSeconds))) return Error::kUnableToLogTransaction;
    return s.run(OpKind::kControl, [&] {
      RecordStore& st = s.store();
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
    });
  });
}

Error OpenTable::commitTransaction() {
  State& s = *state_;
  return s.run(OpKind::kControl, [&] {
    if (!s.transaction) return Error::kOk;
    RecordStore& st = s.store();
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
  });
}

// Runs in the error state too: the transaction's changes are dropped, and
// the answer is then the precondition of the ordinary operations.
Error OpenTable::rollbackTransaction() {
  State& s = *state_;
  return s.run(OpKind::kEnd, [&] {
    if (!s.transaction) return s.admit();
    s.store().rollbackTransaction();
    s.transaction = false;
    if (s.lockForTransaction) {
      s.file->releaseNumber(s.tn().value, s.owner());
      s.tableLocked = false;
      s.lockForTransaction = false;
    }
    // The current record may have been dropped with the changes.
    return s.admit();
  });
}

}  // namespace kalvo::tablefile
