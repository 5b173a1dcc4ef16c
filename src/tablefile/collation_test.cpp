/*
 * Checks the default table and the round trip of a collation record through a MemoryRecordStore.
 * The round trip runs in order on one store: load with no record, store and load under each flag,
 * then load a record of the wrong length.
 */
#include "tablefile/collation.h"

#include <gtest/gtest.h>

#include "tablefile/memory_record_store.h"
#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {
namespace {

TEST(Collation, DefaultTable) {
  const Collation c = defaultCollation();
  struct Case {
    uint8_t byte;
    uint8_t partner;
    uint8_t flags;
  };
  // '@' (64) and '[' (91) border 'A' to 'Z', so a letter loop running one too far fails here.
  const Case cases[] = {{'A', 'a', kClassUpper}, {'Z', 'z', kClassUpper}, {'a', 'A', kClassLower},
                        {'z', 'Z', kClassLower}, {'0', 0, kClassDigit},   {'9', 0, kClassDigit},
                        {'@', 0, 0},             {'[', 0, 0},             {0xC0, 0, 0},
                        {0xE0, 0, 0},            {0xFF, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.byte));
    EXPECT_EQ(c.casePartner(k.byte), k.partner);
    EXPECT_EQ(c.classFlags(k.byte), k.flags);
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(c.ansiWeight(static_cast<uint8_t>(b)), b);
    EXPECT_EQ(c.oemWeight(static_cast<uint8_t>(b)), b);
  }
  for (size_t i = kExpansions; i < kCollationSize; ++i) EXPECT_EQ(c.bytes[i], 0) << i;
  EXPECT_FALSE(c.hasExpansions());
  EXPECT_TRUE(currentCollation() == c);
}

TEST(Collation, RecordRoundTrip) {
  Collation c = defaultCollation();
  // A weight unlike the default 98 shows that the stored table comes back, not a default one.
  c.bytes[kAnsiWeights + 'b'] = 1;
  MemoryRecordStore store;
  Collation back;
  // found starts true so that the load must clear it.
  bool oem = false, found = true;
  ASSERT_EQ(loadCollation(store, TableNumber{3}, &back, &oem, &found), Error::kOk);
  EXPECT_FALSE(found);
  // The second pass replaces the first one's record.
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(storeCollation(store, TableNumber{3}, c, flag), Error::kOk);
    ASSERT_EQ(loadCollation(store, TableNumber{3}, &back, &oem, &found), Error::kOk);
    EXPECT_TRUE(found);
    EXPECT_EQ(oem, flag);
    EXPECT_TRUE(back == c);
  }
  // One byte short of the 1153 that loadCollation accepts.
  ASSERT_EQ(store.replace(Record(collationKey(TableNumber{3}), std::string(1152, '\0'))),
            Error::kOk);
  EXPECT_EQ(loadCollation(store, TableNumber{3}, &back, &oem, &found), Error::kInvalidDataFile);
}

}  // namespace
}  // namespace kalvo::tablefile
