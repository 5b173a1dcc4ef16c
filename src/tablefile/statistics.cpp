/*
 * Keeps a count and a rebuild mark per table index as one small record in the store. Reads decode
 * that record, and changes go through replaceAtCommit() or, for a count the store already holds
 * until the commit, straight into the held bytes. Both ways have to produce the same bytes, so a
 * change to the layout must be made in statisticsData(), readByKey() and adjustCount() together.
 */
#include "tablefile/statistics.h"

#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

namespace {

std::string statisticsData(const Statistics& s) {
  std::string out;
  putLE32(&out, s.count);
  putLE32(&out, s.rebuildMark);
  return out;
}

// On a failed find neither *out nor *found is touched. found may be null, as adjustCount() passes
// it.
Error readByKey(RecordStore& store, std::string_view key, Statistics* out, bool* found) {
  Record rec;
  bool have = false;
  if (Error e = store.findExact(key, &rec, &have); !ok(e)) return e;
  if (found) *found = have;
  *out = Statistics{};
  if (have) {
    out->count = getLE32(rec.data(), 0);
    out->rebuildMark = getLE32(rec.data(), 4);
  }
  return Error::kOk;
}

// Stores both fields, so a caller that changes one must pass the other as it was read.
Error writeByKey(RecordStore& store, std::string_view key, const Statistics& stats) {
  return store.replaceAtCommit(Record(key, statisticsData(stats)));
}

}  // namespace

Error readStatistics(RecordStore& store, TableNumber table, uint8_t index, Statistics* out,
                     bool* found) {
  return readByKey(store, statisticsKey(table, index), out, found);
}

Error writeStatistics(RecordStore& store, TableNumber table, uint8_t index,
                      const Statistics& stats) {
  return writeByKey(store, statisticsKey(table, index), stats);
}

// The key built once for the read and the write.
Error adjustCount(RecordStore& store, TableNumber table, uint8_t index, int32_t delta) {
  const std::string key = statisticsKey(table, index);
  // A count the store holds for the commit changes in place, as writeByKey()
  // would replace it (same key, the same 8 bytes of data).
  Record* held = nullptr;
  if (Error e = store.heldAtCommit(key, &held); !ok(e)) return e;
  // Only a full record can be patched without changing its length; a shorter one takes the path
  // below, which stores all 8 bytes.
  if (held != nullptr && held->data().size() == 8) {
    // The sum is taken in 64 bits so that it cannot wrap before the clamp: 0 - 1 gives 0, and
    // 0xFFFFFFFF + 1 stays 0xFFFFFFFF.
    const int64_t count = static_cast<int64_t>(getLE32(held->data(), 0)) + delta;
    const uint32_t c = count < 0 ? 0 : count > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(count);
    char* at = held->bytes.data() + held->keyLength;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(c >> (8 * i));
    return Error::kOk;
  }
  Statistics s;
  if (Error e = readByKey(store, key, &s, nullptr); !ok(e)) return e;
  const int64_t count = static_cast<int64_t>(s.count) + delta;
  s.count = count < 0 ? 0 : count > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(count);
  return writeByKey(store, key, s);
}

Error lowerRebuildMark(RecordStore& store, TableNumber table, uint8_t keyNumber,
                       RecordNumber record) {
  Statistics s;
  if (Error e = readStatistics(store, table, keyNumber, &s); !ok(e)) return e;
  // 0 means no mark, so it must not pass for the lowest number. Mark 5 with record 9 stays 5 and
  // writes nothing; mark 9 with record 5 becomes 5.
  if (s.rebuildMark != 0 && s.rebuildMark <= record.value) return Error::kOk;
  s.rebuildMark = record.value;
  return writeStatistics(store, table, keyNumber, s);
}

Error writeInitialStatistics(RecordStore& store, TableNumber table, const TableDecl& decl) {
  if (Error e = writeStatistics(store, table, kDataStatisticsIndex, Statistics{}); !ok(e)) return e;
  for (size_t k = 0; k < decl.keys.size() && k < kMaxKeys; ++k) {
    if (Error e = writeStatistics(store, table, static_cast<uint8_t>(k), Statistics{}); !ok(e))
      return e;
  }
  return Error::kOk;
}

}  // namespace kalvo::tablefile
