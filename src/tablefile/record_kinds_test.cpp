/*
 * Checks the exact bytes of each kind of key and what they parse back to, the byte-order helpers,
 * and prefix removal on an in-memory store. Keys are compared as hex text, so a change of layout
 * fails here even when builder and parser change together and still agree with each other.
 */
#include "tablefile/record_kinds.h"

#include <gtest/gtest.h>

#include "tablefile/memory_record_store.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::hex;
using testing::toHex;

TEST(RecordKinds, BuildAndParse) {
  // The bytes within each number all differ, so a wrong byte order shows up in the expected hex.
  const TableNumber t{0x01020304};
  const RecordNumber r{0x0A0B0C0D};
  struct Case {
    const char* name;
    std::string key;
    std::string expected;
    RecordKind kind;
  };
  // Key number 239 (EF) is the highest that parses as a key entry, and F0 is the first byte past
  // it. The short data key has 6 bytes where 9 are required.
  const Case cases[] = {
      {"table name", tableNameKey("Unnamed"), "FE 55 4E 4E 41 4D 45 44", RecordKind::kTableName},
      {"transaction marker", transactionMarkerKey(), "FF", RecordKind::kTransactionMarker},
      {"data", dataKey(t, r), "01 02 03 04 F3 0A 0B 0C 0D", RecordKind::kData},
      {"memo", memoKey(t, r, 5, 0x0102), "01 02 03 04 FC 0A 0B 0C 0D 05 01 02",
       RecordKind::kMemoPiece},
      {"definition", definitionKey(t, 0x0102), "01 02 03 04 FA 02 01",
       RecordKind::kDefinitionChunk},
      {"statistics", statisticsKey(t, 7), "01 02 03 04 F6 07", RecordKind::kStatistics},
      {"collation", collationKey(t), "01 02 03 04 FB 01", RecordKind::kCollation},
      {"key entry", keyPrefix(t, 239) + "ab", "01 02 03 04 EF 61 62", RecordKind::kKeyEntry},
      {"empty", "", "", RecordKind::kEmpty},
      {"data too short", hex("01 02 03 04 F3 00"), "01 02 03 04 F3 00", RecordKind::kUnknown},
      {"kind F0", hex("01 02 03 04 F0 00"), "01 02 03 04 F0 00", RecordKind::kUnknown},
      {"prefix only", hex("01 02 03"), "01 02 03", RecordKind::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(c.key), c.expected);
    const ParsedKey p = parseKey(c.key);
    EXPECT_EQ(p.kind, c.kind);
    if (p.kind == RecordKind::kData || p.kind == RecordKind::kMemoPiece) {
      EXPECT_EQ(p.table, t);
      EXPECT_EQ(p.record, r);
    }
  }
  const ParsedKey memo = parseKey(memoKey(t, r, 5, 0x0102));
  EXPECT_EQ(memo.memoNumber, 5);
  EXPECT_EQ(memo.piece, 0x0102);
  EXPECT_EQ(parseKey(definitionKey(t, 0x0102)).chunk, 0x0102);
  EXPECT_EQ(parseKey(statisticsKey(t, 7)).index, 7);
  EXPECT_EQ(parseKey(tableNameKey("abc")).name, "ABC");
  EXPECT_EQ(parseKey(keyPrefix(t, 3) + "xy").rest, "xy");
}

TEST(RecordKinds, ByteOrderHelpersReadZeroBeyondTheEnd) {
  std::string s;
  putBE32(&s, 0x01020304);
  putLE16(&s, 0x0506);
  EXPECT_EQ(toHex(s), "01 02 03 04 06 05");
  EXPECT_EQ(getBE32(s, 0), 0x01020304u);
  EXPECT_EQ(getLE16(s, 4), 0x0506);
  // Only 06 05 are left at position 4; the two missing bytes read as zero and form the high half.
  EXPECT_EQ(getLE32(s, 4), 0x0506u);
  EXPECT_EQ(getBE16(s, 10), 0);
}

TEST(RecordKinds, RemovePrefixTakesOnlyThatPrefix) {
  MemoryRecordStore store;
  // The keys surround the prefix: 00 FF sorts just before it, 02 just after, and 00 01 FF contains
  // 01 but does not start with it.
  for (const char* k : {"01", "01 01", "01 02 03", "02", "00 01 FF", "00 FF"})
    ASSERT_EQ(store.insert(Record(hex(k), "d")), Error::kOk);
  size_t removed = 0;
  ASSERT_EQ(removePrefix(store, hex("01"), &removed), Error::kOk);
  EXPECT_EQ(removed, 3u);
  std::vector<std::string> left;
  for (const Record& r : store.all()) left.push_back(toHex(r.key()));
  // Listed in key order, not in the order of insertion, where 02 came before both others.
  EXPECT_EQ(left, (std::vector<std::string>{"00 01 FF", "00 FF", "02"}));
  ASSERT_EQ(removePrefix(store, "", &removed), Error::kOk);  // never the whole store
  EXPECT_EQ(store.all().size(), 3u);
}

}  // namespace
}  // namespace kalvo::tablefile
