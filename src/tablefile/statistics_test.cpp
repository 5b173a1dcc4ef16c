/*
 * Checks the exact bytes that statistics updates leave in a record, and how missing or short
 * records read. One table of cases runs twice: on a store in memory, then on a real table file
 * inside a transaction, where the result is read before the commit and again after reopening. The
 * second run matters because adjustCount() may there change a held record in place instead of
 * replacing it.
 */
#include "tablefile/statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "tablefile/engine_test_util.h"
#include "tablefile/memory_record_store.h"
#include "tablefile/record_kinds.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::hex;
using testing::toHex;

constexpr TableNumber kTable{1};

TEST(Statistics, UpdatesKeepTheirBytes) {
  struct Case {
    const char* name;
    Statistics before;
    bool exists;
    std::function<Error(RecordStore&)> update;
    std::string after;  // data part, hex
  };
  // The expected bytes are little-endian, count first: 0x0102 - 1 = 0x0101 shows as 01 01 00 00,
  // followed by the untouched mark 7.
  const Case cases[] = {
      {"count +1 on a missing record", {}, false,
       [](RecordStore& s) { return adjustCount(s, kTable, kDataStatisticsIndex, 1); },
       "01 00 00 00 00 00 00 00"},
      {"count -1 keeps the mark", {0x0102, 7}, true,
       [](RecordStore& s) { return adjustCount(s, kTable, kDataStatisticsIndex, -1); },
       "01 01 00 00 07 00 00 00"},
      {"count never below zero", {0, 0}, true,
       [](RecordStore& s) { return adjustCount(s, kTable, kDataStatisticsIndex, -1); },
       "00 00 00 00 00 00 00 00"},
      {"count never above 2^32 - 1", {0xFFFFFFFF, 4}, true,
       [](RecordStore& s) { return adjustCount(s, kTable, kDataStatisticsIndex, 1); },
       "FF FF FF FF 04 00 00 00"},
      {"two counts in one change", {0x00FFFFFF, 0}, true,
       [](RecordStore& s) {
         // The first step carries through three bytes, 0x00FFFFFF to 0x01000000, and the second
         // gives 0x01000001, so all four bytes of the count have to be rewritten.
         Error e = adjustCount(s, kTable, kDataStatisticsIndex, 1);
         return ok(e) ? adjustCount(s, kTable, kDataStatisticsIndex, 1) : e;
       },
       "01 00 00 01 00 00 00 00"},
      {"mark lowered from none", {3, 0}, true,
       [](RecordStore& s) { return lowerRebuildMark(s, kTable, kDataStatisticsIndex, RecordNumber{9}); },
       "03 00 00 00 09 00 00 00"},
      {"mark lowered", {3, 9}, true,
       [](RecordStore& s) { return lowerRebuildMark(s, kTable, kDataStatisticsIndex, RecordNumber{5}); },
       "03 00 00 00 05 00 00 00"},
      {"mark not raised", {3, 5}, true,
       [](RecordStore& s) { return lowerRebuildMark(s, kTable, kDataStatisticsIndex, RecordNumber{9}); },
       "03 00 00 00 05 00 00 00"},
  };
  // Reads the raw record instead of calling readStatistics(), so a mistake made alike in encoding
  // and decoding would still show.
  auto readBack = [](RecordStore& store) {
    Record r;
    bool found = false;
    EXPECT_EQ(store.findExact(statisticsKey(kTable, kDataStatisticsIndex), &r, &found), Error::kOk);
    EXPECT_TRUE(found);
    return toHex(r.data());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecordStore store;
    if (c.exists) {
      ASSERT_EQ(writeStatistics(store, kTable, kDataStatisticsIndex, c.before), Error::kOk);
    }
    ASSERT_EQ(c.update(store), Error::kOk);
    EXPECT_EQ(readBack(store), c.after);
  }
  // A table file holds a count written in the same commit and changes it in
  // place: the same bytes, before the commit and after it.
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("table file: ") + c.name);
    const std::string path = dir.path("STATS.TPS");
    std::filesystem::remove(path);
    auto t = testing::createTable(path);
    ASSERT_TRUE(t);
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      // The transaction suppresses the commit until commitTransaction(), so the starting record,
      // the update and the first read back all belong to one uncommitted change.
      ASSERT_EQ(t->beginTransaction(), Error::kOk);
      if (c.exists) {
        ASSERT_EQ(writeStatistics(*t, kTable, kDataStatisticsIndex, c.before), Error::kOk);
      }
      ASSERT_EQ(c.update(*t), Error::kOk);
      EXPECT_EQ(readBack(*t), c.after);
      ASSERT_EQ(t->commitTransaction(), Error::kOk);
    }
    ASSERT_EQ(t->close(), Error::kOk);
    // A newly opened table has to take the count from the file, which shows that the commit stored
    // the held record.
    t = testing::openTable(path);
    ASSERT_TRUE(t);
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      EXPECT_EQ(readBack(*t), c.after);
      ASSERT_EQ(t->endOperation(), Error::kOk);
    }
    ASSERT_EQ(t->close(), Error::kOk);
  }
}

TEST(Statistics, MissingOrShortRecordsReadAsZero) {
  MemoryRecordStore store;
  // Starts from values that are wrong for a missing record, so an output left unset fails the
  // test.
  Statistics s{5, 5};
  bool found = true;
  ASSERT_EQ(readStatistics(store, kTable, 0, &s, &found), Error::kOk);
  EXPECT_FALSE(found);
  EXPECT_EQ(s, Statistics{});
  // Five bytes hold the whole count, 2, but just the lowest byte of the mark; its three absent
  // bytes read as zero, which gives 1.
  ASSERT_EQ(store.insert(Record(statisticsKey(kTable, 0), hex("02 00 00 00 01"))), Error::kOk);
  ASSERT_EQ(readStatistics(store, kTable, 0, &s, &found), Error::kOk);
  EXPECT_TRUE(found);
  EXPECT_EQ(s, (Statistics{2, 1}));
}

}  // namespace
}  // namespace kalvo::tablefile
