// OpenTable's changes: add, append, put and delete with their key entries,
// memos and statistics counts, the duplicate tests, and key building; each
// finds collisions before it changes anything, so a refused change leaves the
// file as it was.
#include <algorithm>

#include "tablefile/definition.h"
#include "tablefile/memo.h"
#include "tablefile/open_table_internal.h"
#include "tablefile/record_image.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {
namespace {

// Key building commits its work every so many dirty pages.
constexpr int kBuildDirtyPages = 400;

size_t trimmedLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

// The memo contents of the caller's buffers (empty for missing ones).
std::string_view OpenTable::State::memoContent(size_t i) const {
  if (table.memos_ == nullptr || i >= table.memos_->size()) return {};
  return (*table.memos_)[i];
}

Error OpenTable::State::checkMemoSizes() const {
  for (size_t i = 0; i < decl.memos.size(); ++i) {
    const MemoDecl& m = decl.memos[i];
    const std::string_view c = memoContent(i);
    const size_t len = (m.flags & kMemoBlob) != 0 ? c.size() : trimmedLength(c);
    if (len > m.size || len > kMaxMemoSize) return Error::kInvalidDeclaration;
  }
  return Error::kOk;
}

Error OpenTable::State::writeMemos(uint32_t n, bool fresh) {
  for (size_t i = 0; i < decl.memos.size(); ++i) {
    auto write = fresh ? insertMemo : writeMemo;
    Error e = write(store(), tn(), RecordNumber{n}, static_cast<uint8_t>(i), decl.memos[i], oem(),
                    memoContent(i));
    if (!ok(e)) return e;
  }
  return Error::kOk;
}

// Whether a no-duplicates key already has this entry's value for another
// record than self.
Error OpenTable::State::collides(int key, const Record& entry, uint32_t self, bool* collision) {
  *collision = false;
  Record found;
  bool have = false;
  Error e = store().findExact(entry.key(), &found, &have);
  if (!ok(e)) return e;
  *collision = have && keyEntryRecordNumber(found, false).value != self;
  (void)key;
  return Error::kOk;
}

Error OpenTable::State::addRecord(bool appendOnly) {
  return run(OpKind::kChange, [&] { return addLocked(appendOnly); });
}

Error OpenTable::State::addLocked(bool appendOnly) {
  RecordStore& st = store();
  // A buffer of text as stored is never stored as ANSI.
  if (st.readOnly() || textAsStored) return Error::kAccessDenied;
  Error e = st.enterWriterMode();
  if (!ok(e)) return e;
  releaseHold();
  current = 0;
  watched = false;
  if (e = checkMemoSizes(); !ok(e)) return e;
  const std::string_view img = image();
  // Collisions are found before anything changes, so a refused add leaves
  // the file as it was.
  const bool entries = !appendOnly;
  if (entries) {
    for (size_t k = 0; k < decl.keys.size(); ++k) {
      const KeyDecl& key = decl.keys[k];
      if (isIndex(key) || hasDuplicates(key) || !hasKeyEntry(decl, k, img)) continue;
      bool collision = false;
      e = collides(static_cast<int>(k), entryOf(static_cast<int>(k), img, 0), 0, &collision);
      if (!ok(e)) return e;
      if (collision) return Error::kDuplicateKey;
    }
  }
  uint32_t n = 0;
  mutated = true;
  if (e = st.nextRecordNumber(&n); !ok(e)) return e;
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    const KeyDecl& key = decl.keys[k];
    if (!entries || isIndex(key)) {
      e = lowerRebuildMark(st, tn(), static_cast<uint8_t>(k), RecordNumber{n});
    } else if (hasKeyEntry(decl, k, img)) {
      e = st.insert(entryOf(static_cast<int>(k), img, n));
      if (ok(e)) e = adjustCount(st, tn(), static_cast<uint8_t>(k), +1);
    }
    if (!ok(e)) return e;
  }
  {
    // The stored image converted in place behind its key.
    Record data(dataKey(tn(), RecordNumber{n}), img);
    if (oem()) imageAnsiToOem(decl, data.bytes.data() + data.keyLength, img.size());
    e = st.insert(data);
  }
  if (ok(e)) e = adjustCount(st, tn(), kDataStatisticsIndex, +1);
  if (ok(e)) e = writeMemos(n, /*fresh=*/true);
  if (!ok(e)) return e;
  current = n;
  savedImage = std::string(img);
  savedAsStored = false;
  memosNotRead = false;
  return Error::kOk;
}

// Updates the key entries of record n from the old to the new image.
// Collisions are checked first; nothing changes on 40.
Error OpenTable::State::updateKeys(uint32_t n, std::string_view oldImg, std::string_view newImg) {
  RecordStore& st = store();
  struct Change {
    size_t key;
    bool hadOld, hasNew;
    Record oldEntry, newEntry;
  };
  std::vector<Change> changes;
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    if (isIndex(decl.keys[k])) continue;
    Change c{k, hasKeyEntry(decl, k, oldImg), hasKeyEntry(decl, k, newImg), {}, {}};
    if (c.hadOld) c.oldEntry = entryOf(static_cast<int>(k), oldImg, n);
    if (c.hasNew) c.newEntry = entryOf(static_cast<int>(k), newImg, n);
    if (c.hadOld == c.hasNew && (!c.hadOld || c.oldEntry == c.newEntry)) continue;
    if (c.hasNew && !hasDuplicates(decl.keys[k])) {
      bool collision = false;
      Error e = collides(static_cast<int>(k), c.newEntry, n, &collision);
      if (!ok(e)) return e;
      if (collision) return Error::kDuplicateKey;
    }
    changes.push_back(std::move(c));
  }
  for (const Change& c : changes) {
    const auto keyNo = static_cast<uint8_t>(c.key);
    int delta = 0;
    if (c.hadOld) {
      bool have = false;
      Record found;
      Error e = st.findExact(c.oldEntry.key(), &found, &have);
      if (!ok(e)) return e;
      // An entry may be missing (appended record, key not yet built).
      if (have && keyEntryRecordNumber(found, hasDuplicates(decl.keys[c.key])).value == n) {
        if (e = st.remove(c.oldEntry.key()); !ok(e)) return e;
        --delta;
      }
    }
    if (c.hasNew) {
      if (Error e = st.insert(c.newEntry); !ok(e)) return e;
      ++delta;
    }
    if (delta != 0)
      if (Error e = adjustCount(st, tn(), keyNo, delta); !ok(e)) return e;
  }
  return Error::kOk;
}

// The common start of put and delete: writer mode, a current record, its
// lock byte for the length of the change unless it is held (taken
// elsewhere: busy), and the stored record read again (gone: 33).
Error OpenTable::State::startChange(Error busy, bool* tookLock, LocatedEntry* loc) {
  RecordStore& st = store();
  if (st.readOnly()) return Error::kAccessDenied;
  Error e = st.enterWriterMode();
  if (!ok(e)) return e;
  if (current == 0) return Error::kRecordNotAvailable;
  if (!held) {
    const LockResult r = file->holdNumber(current, owner());
    if (r == LockResult::kConflict) return busy;
    if (r == LockResult::kError) return Error::kFileSystemError;
    *tookLock = true;
  }
  e = findData(current, loc);
  if (e == Error::kRecordNotFound) return Error::kRecordNotAvailable;
  return e;
}

Error OpenTable::State::putLocked(bool* tookLock) {
  RecordStore& st = store();
  if (textAsStored) return Error::kAccessDenied;
  LocatedEntry loc;
  Error e = startChange(Error::kAccessDenied, tookLock, &loc);
  if (!ok(e)) return e;
  if (watched) {
    if (loc.data.data() != watchedStored) return Error::kRecordChanged;
    if (!decl.memos.empty()) {
      std::vector<std::string> now;
      e = readMemos(st, tn(), RecordNumber{current}, decl, oem(), &now);
      if (!ok(e)) return e;
      if (now != watchedMemos) return Error::kRecordChanged;
    }
  }
  if (!memosNotRead)
    if (e = checkMemoSizes(); !ok(e)) return e;
  const std::string_view img = image();
  const std::string stored = storedImage(decl, oem(), img);
  if (stored != loc.data.data()) {
    const std::string oldImg = callerImage(decl, oem(), loc.data.data());
    mutated = true;
    if (e = updateKeys(current, oldImg, img); !ok(e)) return e;
    if (e = st.replace(Record(loc.data.key(), stored)); !ok(e)) return e;
  }
  mutated = true;
  if (!memosNotRead)
    if (e = writeMemos(current); !ok(e)) return e;
  savedImage = std::string(img);
  savedAsStored = false;
  return Error::kOk;
}

Error OpenTable::State::put() {
  bool tookLock = false;
  return run(
      OpKind::kChange, [&] { return putLocked(&tookLock); },
      [&](Error e) {
        // The record is no longer held or watched, whatever the outcome.
        if (tookLock) file->releaseNumber(current, owner());
        releaseHold();
        watched = false;
        watchedMemos.clear();
        return e;
      });
}

Error OpenTable::State::deleteLocked(bool* tookLock) {
  RecordStore& st = store();
  LocatedEntry loc;
  Error e = startChange(Error::kRecordNotAvailable, tookLock, &loc);
  if (!ok(e)) return e;
  const std::string oldImg = callerImage(decl, oem(), loc.data.data());
  mutated = true;
  if (e = st.remove(loc.data.key()); !ok(e)) return e;
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    if (isIndex(decl.keys[k]) || !hasKeyEntry(decl, k, oldImg)) continue;
    const Record entry = entryOf(static_cast<int>(k), oldImg, current);
    Record found;
    bool have = false;
    if (e = st.findExact(entry.key(), &found, &have); !ok(e)) return e;
    if (!have || keyEntryRecordNumber(found, hasDuplicates(decl.keys[k])).value != current)
      continue;
    if (e = st.remove(entry.key()); !ok(e)) return e;
    if (e = adjustCount(st, tn(), static_cast<uint8_t>(k), -1); !ok(e)) return e;
  }
  if (e = adjustCount(st, tn(), kDataStatisticsIndex, -1); !ok(e)) return e;
  return removeMemos(st, tn(), RecordNumber{current});
}

Error OpenTable::State::deleteRecord() {
  bool tookLock = false;
  bool deleted = false;
  return run(
      OpKind::kChange,
      [&] {
        Error e = deleteLocked(&tookLock);
        deleted = ok(e);
        return e;
      },
      [&](Error e) {
        if (tookLock) file->releaseNumber(current, owner());
        if (deleted) {
          releaseHold();
          watched = false;
          current = 0;
        }
        return e;
      });
}

Error OpenTable::State::buildKey(size_t k) {
  RecordStore& st = store();
  const KeyDecl& key = decl.keys[k];
  const auto keyNo = static_cast<uint8_t>(k);
  const bool dups = hasDuplicates(key);
  Statistics stats;
  Error e = readStatistics(st, tn(), keyNo, &stats);
  if (!ok(e)) return e;
  const bool full = fullBuild || isIndex(key);
  if (!full && stats.rebuildMark == 0) return Error::kOk;
  const uint32_t start = full ? 0 : stats.rebuildMark;
  const std::string prefix = prefixOf(static_cast<int>(k));
  if (full) {
    if (e = removePrefix(st, prefix); !ok(e)) return e;
  }
  // Entries of the records from start on, sorted.
  std::vector<Record> entries;
  const std::string dp = dataPrefix(tn());
  Record rec;
  bool found = false;
  e = seek(st, dataKey(tn(), RecordNumber{start}), dp, Direction::kForward, true, &rec, &found);
  while (ok(e) && found) {
    const uint32_t n = getBE32(rec.key(), 5);
    const std::string img = callerImage(decl, oem(), rec.data());
    if (hasKeyEntry(decl, k, img)) entries.push_back(entryOf(static_cast<int>(k), img, n));
    const std::string at(rec.key());
    e = seek(st, at, dp, Direction::kForward, false, &rec, &found);
  }
  if (!ok(e)) return e;
  std::stable_sort(entries.begin(), entries.end(), [](const Record& a, const Record& b) {
    return compareKeys(a.key(), b.key()) < 0;
  });
  uint32_t collided = 0;
  for (const Record& entry : entries) {
    Record have;
    bool exists = false;
    if (e = st.findExact(entry.key(), &have, &exists); !ok(e)) return e;
    if (exists) {
      const uint32_t mine = keyEntryRecordNumber(entry, dups).value;
      if (!dups && keyEntryRecordNumber(have, dups).value != mine) {
        const uint32_t other = keyEntryRecordNumber(have, dups).value;
        const uint32_t low = std::min(mine, other);
        if (collided == 0 || low < collided) collided = low;
      }
      continue;  // entry already there (or a collision, left out)
    }
    if (e = st.insert(entry); !ok(e)) return e;
    if (!st.inTransaction() && st.dirtyPageCount() >= kBuildDirtyPages) {
      if (e = st.commit(); !ok(e)) return e;
      if (e = st.enterWriterMode(); !ok(e)) return e;
    }
  }
  // The key's entry count, counted from the entries themselves.
  uint32_t count = 0;
  e = seek(st, prefix, prefix, Direction::kForward, false, &rec, &found);
  while (ok(e) && found) {
    ++count;
    const std::string at(rec.key());
    e = seek(st, at, prefix, Direction::kForward, false, &rec, &found);
  }
  if (!ok(e)) return e;
  stats.count = count;
  stats.rebuildMark = collided;
  if (e = writeStatistics(st, tn(), keyNo, stats); !ok(e)) return e;
  return collided != 0 ? Error::kDuplicateKey : Error::kOk;
}

// only: a key number, or Operation::kNoKey for every key that is not an
// index.
Error OpenTable::State::buildKeys(int only) {
  return run(
      {OpKind::kBuild, only},
      [&] {
        RecordStore& st = store();
        Error e = st.readOnly() ? Error::kAccessDenied : st.enterWriterMode();
        Error collision = Error::kOk;
        mutated = true;
        for (size_t k = 0; ok(e) && k < decl.keys.size(); ++k) {
          if (only >= 0 ? static_cast<int>(k) != only : isIndex(decl.keys[k])) continue;
          e = buildKey(k);
          if (e == Error::kDuplicateKey) {
            collision = e;
            e = Error::kOk;
          }
        }
        fullBuild = false;
        return ok(e) ? collision : e;
      },
      [&](Error e) {
        RecordStore& st = store();
        if (errorCheck == Check::kNone && !st.inTransaction() && !streaming) {
          Error t = noteFailure(st.truncate());
          if (ok(e)) e = t;
        }
        return e;
      });
}

// ---------------------------------------------------------------------------

// --- Changes ------------------------------------------------------------------

Error OpenTable::add() { return state_->addRecord(false); }
Error OpenTable::append() { return state_->addRecord(true); }
Error OpenTable::put() { return state_->put(); }
Error OpenTable::deleteRecord() { return state_->deleteRecord(); }

// --- Duplicate tests ---------------------------------------------------------

// A key that cannot collide (duplicates allowed, an index, a blank optional
// value) is answered without reading the file.
Error OpenTable::duplicateTest(int key, bool* duplicate) {
  State& s = *state_;
  *duplicate = false;
  return s.run({OpKind::kLocal, key}, [&] {
    const KeyDecl& k = decl_.keys[static_cast<size_t>(key)];
    if (hasDuplicates(k) || isIndex(k) || !hasKeyEntry(decl_, static_cast<size_t>(key), s.image()))
      return Error::kOk;
    return s.run(OpKind::kRead,
                 [&] { return s.collides(key, s.entryOf(key, s.image(), 0), 0, duplicate); });
  });
}

Error OpenTable::duplicateTest(bool* duplicate) {
  *duplicate = false;
  return state_->run(OpKind::kLocal, [&] {
    for (size_t k = 0; k < decl_.keys.size(); ++k) {
      Error e = duplicateTest(static_cast<int>(k), duplicate);
      if (!ok(e) || *duplicate) return e;
    }
    return Error::kOk;
  });
}

// --- Key building ---------------------------------------------------------------

// On a closed table the build opens it for its own length (an open refused
// with 46 for a key that needs building is what leads callers here).
Error OpenTable::buildKeys() { return buildKeys(-1); }
Error OpenTable::buildKeys(int key) {
  if (key < -1) return Error::kInvalidKey;
  if (isOpen()) return state_->buildKeys(key);
  if (state_->errorCheck != Check::kNone) return Error::kFileSystemError;
  if (Error e = state_->openWith(kAccessReadWrite | kDenyNone, false); !ok(e)) return e;
  Error e = state_->buildKeys(key);
  Error c = close();
  return ok(e) ? c : e;
}

}  // namespace kalvo::tablefile
