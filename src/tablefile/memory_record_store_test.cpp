/*
 * Exercises the in-memory record store directly, without a table on top. The first test checks the
 * neighbour and exact lookups around two records, the second the upper end of the record numbers,
 * the third what survives a rollback or a drop. A refused operation returns kFileSystemError, and
 * the first two tests then read lastCheck() to see which check refused it.
 */
#include "tablefile/memory_record_store.h"

#include <gtest/gtest.h>

namespace kalvo::tablefile {
namespace {

TEST(MemoryRecordStore, FindsSkipTheEmptyRecord) {
  MemoryRecordStore s;
  Record r;
  bool found = true;
  ASSERT_EQ(s.findPrevious("a", &r, &found), Error::kOk);
  EXPECT_FALSE(found);
  ASSERT_EQ(s.insert(Record("b", "1")), Error::kOk);
  ASSERT_EQ(s.insert(Record("d", "2")), Error::kOk);
  struct Case {
    const char* name;
    int direction;  // -1 previous, 0 exact, 1 next
    std::string key;
    bool found;
    std::string foundKey;
  };
  // With only "b" and "d" stored, "c" falls between them, while "b" and "d" themselves show that
  // next and previous are strict: neither returns the key it was given.
  const Case cases[] = {
      {"next from empty", 1, "", true, "b"},  {"next between", 1, "c", true, "d"},
      {"next at end", 1, "d", false, ""},     {"previous between", -1, "c", true, "b"},
      {"previous at start", -1, "b", false, ""}, {"exact", 0, "d", true, "d"},
      {"exact empty key", 0, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.direction < 0   ? s.findPrevious(c.key, &r, &found)
              : c.direction > 0 ? s.findNext(c.key, &r, &found)
                                : s.findExact(c.key, &r, &found);
    ASSERT_EQ(e, Error::kOk);
    EXPECT_EQ(found, c.found);
    if (found) {
      EXPECT_EQ(r.key(), c.foundKey);
    }
  }
  EXPECT_EQ(s.insert(Record("b", "x")), Error::kFileSystemError);
  EXPECT_EQ(s.lastCheck(), Check::kDuplicateInsert);
  EXPECT_EQ(s.remove("zz"), Error::kFileSystemError);
}

TEST(MemoryRecordStore, NumbersStopBelowFE) {
  MemoryRecordStore s;
  uint32_t n = 0;
  ASSERT_EQ(s.nextRecordNumber(&n), Error::kOk);
  EXPECT_EQ(n, 1u);
  // One below the last number: the next call yields 0xFDFFFFFF, and the one after fails without
  // moving the counter.
  s.setCounter(0xFDFFFFFE);
  ASSERT_EQ(s.nextRecordNumber(&n), Error::kOk);
  EXPECT_EQ(n, 0xFDFFFFFFu);
  EXPECT_EQ(s.nextRecordNumber(&n), Error::kFileSystemError);
  EXPECT_EQ(s.lastCheck(), Check::kNumbersExhausted);
  EXPECT_EQ(s.counter(), 0xFDFFFFFFu);
}

TEST(MemoryRecordStore, RollbackAndDropRestoreTheCommittedState) {
  MemoryRecordStore s;
  ASSERT_EQ(s.insert(Record("a", "1")), Error::kOk);
  ASSERT_EQ(s.endOperation(), Error::kOk);
  ASSERT_EQ(s.beginTransaction(), Error::kOk);
  uint32_t n = 0;
  ASSERT_EQ(s.nextRecordNumber(&n), Error::kOk);
  ASSERT_EQ(s.insert(Record("b", "2")), Error::kOk);
  ASSERT_EQ(s.endOperation(), Error::kOk);  // suppressed inside the transaction
  EXPECT_EQ(s.dirtyPageCount(), 1);
  s.rollbackTransaction();
  EXPECT_FALSE(s.inTransaction());
  EXPECT_EQ(s.all().size(), 1u);
  // The number handed out inside the transaction is taken back too.
  EXPECT_EQ(s.counter(), 0u);

  // No endOperation() follows, so dropChanges() returns to the committed "1".
  ASSERT_EQ(s.replace(Record("a", "3")), Error::kOk);
  s.dropChanges();
  EXPECT_EQ(s.all()[0].data(), "1");
}

}  // namespace
}  // namespace kalvo::tablefile
