// OpenTable's reads: the sequence position (set*, reset), next, previous,
// skip and the end test, the direct reads (get, reread), positions and the
// record counts; and State's locating of entries, the retrying read frame
// that takes a hold, and the taking of a record into the caller's buffers.
#include <cstring>
#include <thread>

#include "tablefile/memo.h"
#include "tablefile/open_table_internal.h"
#include "tablefile/record_image.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {
namespace {

// How often a read waiting for a held record tries again.
constexpr auto kHoldRetry = std::chrono::milliseconds(50);

// The smallest key greater than every key that starts with prefix.
std::string prefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xFF) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\xFF');  // not reached: prefixes start below 0xFE
}

}  // namespace

// From an entry of order orderKey found at *rec, the data record it names;
// skips entries whose data record is gone (in direction d).
Error OpenTable::State::resolveEntry(int orderKey, Direction d, Record* rec, bool found,
                                     LocatedEntry* out, bool* ok_) {
  RecordStore& st = store();
  *ok_ = false;
  while (found) {
    if (orderKey < 0) {
      out->posKey.assign(rec->key());
      out->number = getBE32(rec->key(), 5);
      std::swap(out->data, *rec);
      *ok_ = true;
      return Error::kOk;
    }
    const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(orderKey)]);
    const uint32_t n = keyEntryRecordNumber(*rec, dups).value;
    bool have = false;
    Error e = st.findExact(dataKey(tn(), RecordNumber{n}), &out->data, &have);
    if (!ok(e)) return e;
    if (have) {
      out->posKey.assign(rec->key());
      out->number = n;
      *ok_ = true;
      return Error::kOk;
    }
    // An entry left without its record: go on past it.
    const std::string key(rec->key());
    e = seek(st, key, prefixOf(orderKey), d, false, rec, &found);
    if (!ok(e)) return e;
  }
  return Error::kOk;
}

// The entry a next()/previous() would read, without changing anything.
// *found false: none (33 for the caller). *order gets the order it is in.
Error OpenTable::State::locate(Direction d, LocatedEntry* out, bool* found, int* order) {
  RecordStore& st = store();
  Record& rec = entryScratch;
  bool have = false;
  *found = false;
  Error e = Error::kOk;
  const bool fwd = d == Direction::kForward;
  switch (mode) {
    case StartMode::kNone: {
      *order = orderKey;
      e = seek(st, posKey, prefixOf(orderKey), d, false, &rec, &have);
      break;
    }
    case StartMode::kRecordEnds: {
      *order = -1;
      const std::string p = dataPrefix(tn());
      e = fwd ? seek(st, p, p, d, false, &rec, &have)
              : seek(st, prefixEnd(p), p, d, false, &rec, &have);
      break;
    }
    case StartMode::kRecordNumber:
    case StartMode::kRecordExact: {
      *order = -1;
      e = seek(st, dataKey(tn(), RecordNumber{startNumber}), dataPrefix(tn()), d, true, &rec,
               &have);
      break;
    }
    case StartMode::kKeyEnds: {
      *order = startKey;
      const std::string p = prefixOf(startKey);
      e = fwd ? seek(st, p, p, d, false, &rec, &have)
              : seek(st, prefixEnd(p), p, d, false, &rec, &have);
      break;
    }
    case StartMode::kRecordByKey:
    case StartMode::kKeyValue: {
      *order = startKey;
      const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(startKey)]);
      std::string k = prefixOf(startKey) + startValue;
      if (dups) k += be32(fwd ? 0 : 0xFFFFFFFFu);
      // With duplicates the probe names no record (numbers 0 and
      // 0xFFFFFFFF are never drawn): no exact lookup first.
      e = seek(st, k, prefixOf(startKey), d, !dups, &rec, &have);
      break;
    }
    case StartMode::kKeyValueNumber: {
      *order = startKey;
      const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(startKey)]);
      std::string k = prefixOf(startKey) + startValue;
      if (dups) k += be32(startNumber);
      e = seek(st, k, prefixOf(startKey), d, true, &rec, &have);
      break;
    }
    case StartMode::kKeyRecord: {
      *order = startKey;
      Record data;
      bool exists = false;
      e = st.findExact(dataKey(tn(), RecordNumber{startNumber}), &data, &exists);
      if (!ok(e) || !exists) return e;
      const std::string img = callerImage(decl, oem(), data.data());
      if (!hasKeyEntry(decl, static_cast<size_t>(startKey), img)) return Error::kOk;
      const Record entry = entryOf(startKey, img, startNumber);
      e = seek(st, entry.key(), prefixOf(startKey), d, true, &rec, &have);
      break;
    }
  }
  if (!ok(e)) return e;
  e = resolveEntry(*order, d, &rec, have, out, found);
  if (!ok(e) || !*found) return e;
  if (mode == StartMode::kRecordByKey) {
    // Located through the key; the sequence continues in record order.
    *order = -1;
    out->posKey = std::string(out->data.key());
  }
  return Error::kOk;
}

// The memos the read of the located record needs (none unless they are
// read or watched).
Error OpenTable::State::memosOf(const LocatedEntry& loc, std::vector<std::string>* contents) {
  if (decl.memos.empty() || (askNoMemo && !askWatch)) {
    contents->clear();
    return Error::kOk;
  }
  return readMemos(store(), tn(), RecordNumber{loc.number}, decl, oem() && !textAsStored, contents, &pieceScratch,
                   /*pad=*/!textAsStored);
}

// Takes the located record as the current one: hold (already taken by the
// caller), buffer, saved copy, watch, memos (as memosOf() read them).
void OpenTable::State::takeRecord(const LocatedEntry& loc, std::vector<std::string>&& contents) {
  // One copy into the caller's buffer, converted there; the saved copy is
  // taken from it.
  const std::string_view stored = loc.data.data();
  const size_t n = std::min<size_t>(stored.size(), decl.recordLength);
  std::memcpy(table.record_, stored.data(), n);
  std::memset(table.record_ + n, 0, decl.recordLength - n);
  if (oem() && !textAsStored) imageOemToAnsi(decl, table.record_, n);
  savedImage.assign(table.record_, decl.recordLength);
  savedAsStored = oem() && textAsStored;
  current = loc.number;
  watched = false;
  watchedMemos.clear();
  const bool readMemo = !askNoMemo && !decl.memos.empty();
  if (askWatch) {
    watched = true;
    watchedStored = std::string(loc.data.data());
    watchedMemos = contents;
  }
  // The caller's old buffers come back for the next read to reuse.
  if (readMemo && table.memos_ != nullptr) std::swap(*table.memos_, contents);
  memosNotRead = askNoMemo;
  askHold = askWatch = askNoMemo = false;
}

// One attempt at a read, in one run: locate with find, hold, take.
// *retry: the record is held elsewhere and the caller should wait.
template <class Find>
Error OpenTable::State::readOnce(Find&& find, bool sequential, bool* retry) {
  *retry = false;
  LocatedEntry& loc = readEntry;
  int order = -1;
  std::vector<std::string>& contents = memoScratch;
  // The store may answer from its cache without the reader slot; the finds
  // then run again (once, under the slot) when the state moved between
  // them, so they change nothing here.
  store().mayRestartReads();
  Error e = Error::kStateMoved;
  for (int run = 0; run < 2 && e == Error::kStateMoved; ++run) {
    e = find(&loc, &order);
    if (ok(e)) e = memosOf(loc, &contents);
  }
  if (ok(e) && askHold) {
    if (!(held && current == loc.number)) {
      const LockResult r = file->holdNumber(loc.number, owner());
      if (r == LockResult::kConflict) {
        *retry = true;
        e = Error::kRecordHeld;
      } else if (r == LockResult::kError) {
        e = Error::kFileSystemError;
      }
      if (ok(e)) {
        releaseHold();
        held = true;
      }
    }
  } else if (ok(e)) {
    releaseHold();
  }
  if (ok(e)) {
    takeRecord(loc, std::move(contents));
    if (sequential) {
      posKey = loc.posKey;
      orderKey = order;
      mode = StartMode::kNone;
      lastSequential = true;
    } else {
      lastSequential = false;
    }
  }
  return e;
}

// Runs readOnce as operation op, again while the record is held elsewhere,
// up to the hold timeout (without one: until it is free); the wait is
// between runs, without the mutex. A read that gives up after it ran ends
// the one-shot requests; one refused by the precondition leaves them.
template <class Find>
Error OpenTable::State::read(const Operation& op, Find&& find, bool sequential) {
  const auto deadline =
      holdSeconds ? Clock::now() + std::chrono::seconds(*holdSeconds) : Clock::time_point::max();
  for (;;) {
    bool giveUp = true;
    Error e = run(op, [&] {
      bool retry = false;
      Error r = readOnce(find, sequential, &retry);
      giveUp = !retry || Clock::now() >= deadline;
      if (!ok(r) && giveUp) askHold = askWatch = askNoMemo = false;
      return r;
    });
    if (giveUp) return e;
    std::this_thread::sleep_for(kHoldRetry);
  }
}

Error OpenTable::State::sequential(Direction d) {
  return read(
      OpKind::kRead,
      [&](LocatedEntry* loc, int* order) {
        bool found = false;
        Error e = locate(d, loc, &found, order);
        if (ok(e) && !found) e = Error::kRecordNotAvailable;
        return e;
      },
      true);
}

// Finds the data record with number n (35 when none).
Error OpenTable::State::findData(uint32_t n, LocatedEntry* loc) {
  bool found = false;
  Error e = store().findExact(dataKey(tn(), RecordNumber{n}), &loc->data, &found);
  if (!ok(e)) return e;
  if (!found || n == 0) return Error::kRecordNotFound;
  loc->number = n;
  loc->posKey.assign(loc->data.key());
  return Error::kOk;
}

// The first record with the key's value (lowest record number for
// duplicates), skipping entries without a record.
Error OpenTable::State::findByValue(int key, const std::string& value, LocatedEntry* loc) {
  RecordStore& st = store();
  const bool dups = hasDuplicates(decl.keys[static_cast<size_t>(key)]);
  const std::string prefix = prefixOf(key);
  std::string probe = prefix + value;
  if (dups) probe += be32(0);  // record number 0 is never drawn
  Record& rec = entryScratch;
  bool found = false;
  Error e = seek(st, probe, prefix, Direction::kForward, !dups, &rec, &found);
  while (ok(e) && found && keyEntryValue(rec, dups) == value) {
    const uint32_t n = keyEntryRecordNumber(rec, dups).value;
    e = findData(n, loc);
    if (ok(e)) return e;
    if (e != Error::kRecordNotFound) return e;
    const std::string k(rec.key());
    e = seek(st, k, prefix, Direction::kForward, false, &rec, &found);
  }
  return ok(e) ? Error::kRecordNotFound : e;
}

// ---------------------------------------------------------------------------

// --- Sequence position ------------------------------------------------------

Error OpenTable::setRecordOrder() {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    s.mode = StartMode::kRecordEnds;
    s.startKey = -1;
    return Error::kOk;
  });
}

Error OpenTable::setRecordOrder(RecordNumber n) {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    s.mode = StartMode::kRecordNumber;
    s.startKey = -1;
    s.startNumber = n.value;
    return Error::kOk;
  });
}

Error OpenTable::setRecordOrderByKey(int key) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    s.mode = StartMode::kRecordByKey;
    s.startKey = key;
    s.startValue = s.valueOf(key, s.image());
    return Error::kOk;
  });
}

Error OpenTable::setKeyOrder(int key) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    s.mode = StartMode::kKeyEnds;
    s.startKey = key;
    return Error::kOk;
  });
}

Error OpenTable::setKeyOrderFromValue(int key) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    s.mode = StartMode::kKeyValue;
    s.startKey = key;
    s.startValue = s.valueOf(key, s.image());
    return Error::kOk;
  });
}

Error OpenTable::setKeyOrderFromValue(int key, RecordNumber n) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    s.mode = StartMode::kKeyValueNumber;
    s.startKey = key;
    s.startNumber = n.value;
    s.startValue = s.valueOf(key, s.image());
    return Error::kOk;
  });
}

Error OpenTable::setKeyOrderFromRecord(int key, RecordNumber n) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    s.mode = StartMode::kKeyRecord;
    s.startKey = key;
    s.startNumber = n.value;
    return Error::kOk;
  });
}

Error OpenTable::next() { return state_->sequential(Direction::kForward); }
Error OpenTable::previous() { return state_->sequential(Direction::kBackward); }

Error OpenTable::skip(int count) {
  State& s = *state_;
  return s.run(OpKind::kRead, [&] {
    const Direction d = count < 0 ? Direction::kBackward : Direction::kForward;
    for (int i = 0, n = count < 0 ? -count : count; i < n; ++i) {
      LocatedEntry loc;
      bool found = false;
      int order = -1;
      if (Error e = s.locate(d, &loc, &found, &order); !ok(e)) return e;
      if (!found) return Error::kRecordNotAvailable;
      s.posKey = loc.posKey;
      s.orderKey = order;
      s.mode = StartMode::kNone;
    }
    return Error::kOk;
  });
}

Error OpenTable::endTest(Direction direction, bool* found) {
  State& s = *state_;
  *found = false;
  return s.run(OpKind::kRead, [&] {
    LocatedEntry loc;
    int order = -1;
    return s.locate(direction, &loc, found, &order);
  });
}

// --- Direct reads -------------------------------------------------------------

Error OpenTable::get(int key) {
  State& s = *state_;
  return s.read(
      {OpKind::kRead, key},
      [&](LocatedEntry* loc, int*) { return s.findByValue(key, s.valueOf(key, s.image()), loc); },
      false);
}

Error OpenTable::get(RecordNumber n) {
  State& s = *state_;
  return s.read(
      OpKind::kRead, [&](LocatedEntry* loc, int*) { return s.findData(n.value, loc); }, false);
}

Error OpenTable::position(std::string* out) {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    if (s.current == 0) return Error::kRecordNotAvailable;
    *out = be32(s.current);
    return Error::kOk;
  });
}

Error OpenTable::position(int key, std::string* out) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    if (s.current == 0) return Error::kRecordNotAvailable;
    *out = be32(s.current) + s.valueOf(key, s.savedAnsiImage());
    return Error::kOk;
  });
}

Error OpenTable::reset(std::string_view position) {
  State& s = *state_;
  return s.run(OpKind::kLocal, [&] {
    if (position.size() < 4) return Error::kRecordNotFound;
    s.mode = StartMode::kRecordExact;
    s.startKey = -1;
    s.startNumber = getBE32(position, 0);
    return Error::kOk;
  });
}

Error OpenTable::reset(int key, std::string_view position) {
  State& s = *state_;
  return s.run({OpKind::kLocal, key}, [&] {
    if (position.size() != 4 + keyValueLength(decl_, static_cast<size_t>(key)))
      return Error::kRecordNotFound;
    s.mode = StartMode::kKeyValueNumber;
    s.startKey = key;
    s.startNumber = getBE32(position, 0);
    s.startValue = std::string(position.substr(4));
    return Error::kOk;
  });
}

Error OpenTable::reread(std::string_view position) {
  State& s = *state_;
  if (position.size() < 4) return s.run(OpKind::kLocal, [] { return Error::kRecordNotFound; });
  const uint32_t n = getBE32(position, 0);
  return s.read(
      OpKind::kRead, [&](LocatedEntry* loc, int*) { return s.findData(n, loc); }, false);
}

Error OpenTable::reread(int key, std::string_view position) {
  return state_->run({OpKind::kLocal, key}, [&] { return reread(position); });
}

// --- Counts ------------------------------------------------------------------

Error OpenTable::recordCount(uint32_t* count) {
  State& s = *state_;
  return s.run(OpKind::kRead, [&] {
    Statistics stats;
    Error e = readStatistics(s.store(), s.tn(), kDataStatisticsIndex, &stats);
    if (ok(e)) *count = stats.count;
    return e;
  });
}

Error OpenTable::recordCount(int key, uint32_t* count) {
  State& s = *state_;
  return s.run({OpKind::kRead, key}, [&] {
    Statistics stats;
    Error e = readStatistics(s.store(), s.tn(), static_cast<uint8_t>(key), &stats);
    if (ok(e)) *count = stats.count;
    return e;
  });
}

}  // namespace kalvo::tablefile
