// OpenTable's saved states: saveState() records the open, stream, lock,
// buffer, position and hold/watch state; restoreState() re-creates it through
// the other public operations.
#include <algorithm>
#include <cstring>

#include "tablefile/open_table_internal.h"

namespace kalvo::tablefile {

// --- Saved states -----------------------------------------------------------------

Error OpenTable::saveState(SavedTableState* out) {
  State& s = *state_;
  SavedTableState st;
  st.valid = true;
  st.open = isOpen();
  st.accessMode = s.accessMode;
  if (st.open) {
    // Returns before *out is assigned, so a caller's earlier saved state survives when the table
    // is in its error state.
    if (s.errorCheck != Check::kNone) return Error::kFileSystemError;
    st.stream = s.streaming;
    // A lock that beginTransaction() took for itself is left out, because it ends with the
    // transaction.
    st.locked = s.tableLocked && !s.lockForTransaction;
    st.lockSeconds = s.lockSeconds;
    st.startMode = static_cast<int>(s.mode);
    // Once a read has succeeded, mode is kNone and the order in use is in orderKey; before that it
    // is still in startKey.
    st.startKey = s.mode == StartMode::kNone ? s.orderKey : s.startKey;
    st.startNumber = s.startNumber;
    st.startValue = s.startValue;
    st.pending = s.mode != StartMode::kNone;
    st.lastWasSequential = s.lastSequential;
    st.positionKey = s.orderKey;
    if (s.current != 0) {
      st.position = be32(s.current);
      // Same layout as position(): four big-endian bytes of the record number, then the key value,
      // so reset() and reread() accept it.
      if (s.orderKey >= 0) st.position += s.valueOf(s.orderKey, s.savedAnsiImage());
    }
    st.record.assign(record_, decl_.recordLength);
    st.held = s.held;
    st.holdSeconds = s.holdSeconds;
    st.watched = s.watched;
  }
  *out = std::move(st);
  return Error::kOk;
}

Error OpenTable::restoreState(const SavedTableState& saved) {
  State& s = *state_;
  if (!saved.valid) return Error::kOk;
  if (!saved.open) return isOpen() ? close() : Error::kOk;
  if (!isOpen())
    if (Error e = open(saved.accessMode); !ok(e)) return e;
  if (Error e = s.admit(); !ok(e)) return e;
  if (saved.stream && !s.streaming)
    if (Error e = stream(); !ok(e)) return e;
  if (saved.locked && !s.tableLocked)
    if (Error e = lock(saved.lockSeconds); !ok(e)) return e;
  std::memcpy(record_, saved.record.data(),
              std::min<size_t>(saved.record.size(), decl_.recordLength));
  if (!saved.position.empty()) {
    const uint32_t n = getBE32(saved.position, 0);
    // Both are one-shot requests taken by the next read, so they must precede it.
    if (saved.watched) watch();
    if (saved.held) hold(saved.holdSeconds);
    Error e;
    if (saved.lastWasSequential) {
      e = saved.positionKey >= 0 ? reset(saved.positionKey, saved.position) : reset(saved.position);
      if (ok(e)) e = next();
      // reset() by key goes on with the nearest entry when the record is gone: a vanished record 2
      // could yield 3, which the number comparison turns into kRecordNotFound.
      if (ok(e) && s.current != n) e = Error::kRecordNotFound;
    } else {
      e = reread(saved.position);
    }
    if (!ok(e)) return e;
  }
  // Must come last, since a successful next() above sets mode to kNone and would wipe out the
  // pending start.
  if (saved.pending) {
    s.mode = static_cast<StartMode>(saved.startMode);
    s.startKey = saved.startKey;
    s.startNumber = saved.startNumber;
    s.startValue = saved.startValue;
  }
  return Error::kOk;
}

void OpenTable::freeState(SavedTableState* state) { *state = SavedTableState(); }

}  // namespace kalvo::tablefile
