/*
 * Runs the catalog functions on a MemoryRecordStore and checks both what they return and the
 * records they leave. addRecord() fills tables with key entries, data, counts and memos, so that
 * replacing, emptying and removing have more to clear than the catalog's own records. The first
 * test compares the whole store with a listed example; the later ones cover replacement,
 * enumeration, which stored values win at loading, damaged records and refused declarations.
 */
#include "tablefile/table_catalog.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tablefile/definition.h"
#include "tablefile/key_encoding.h"
#include "tablefile/memo.h"
#include "tablefile/memory_record_store.h"
#include "tablefile/record_image.h"
#include "tablefile/record_kinds.h"
#include "tablefile/records_test_util.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {
namespace {

using testing::hex;
using testing::toHex;
using testing::vernoDecl;

// Adds one record the way the add operation does: number, key entries, data
// record, statistics, memos.
RecordNumber addRecord(RecordStore& store, TableNumber table, const TableDecl& decl,
                       std::string_view image, const std::vector<std::string>& memos) {
  uint32_t n = 0;
  // EXPECT rather than ASSERT throughout, because ASSERT macros return without a value and this
  // function returns a RecordNumber.
  EXPECT_EQ(store.nextRecordNumber(&n), Error::kOk);
  const RecordNumber rn{n};
  const Collation c = defaultCollation();
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    // A key that gets no entry gets no count either, so the key statistics match the entries
    // stored.
    if (!hasKeyEntry(decl, k, image)) continue;
    EXPECT_EQ(store.insert(buildKeyEntry(table, decl, k, c, decl.oem, image, rn)), Error::kOk);
    EXPECT_EQ(adjustCount(store, table, static_cast<uint8_t>(k), 1), Error::kOk);
  }
  EXPECT_EQ(store.insert(Record(dataKey(table, rn), storedImage(decl, decl.oem, image))),
            Error::kOk);
  EXPECT_EQ(adjustCount(store, table, kDataStatisticsIndex, 1), Error::kOk);
  // Memo texts are taken by position, so memos needs at least one element for each declared memo.
  for (size_t m = 0; m < decl.memos.size(); ++m)
    EXPECT_EQ(writeMemo(store, table, rn, static_cast<uint8_t>(m), decl.memos[m], decl.oem,
                        memos[m]),
              Error::kOk);
  return rn;
}

// Source literals are UTF-8, with two bytes for a Cyrillic letter; the record image needs the ANSI
// form, with one.
std::string ansi(std::string_view utf8) { return platform::utf8ToAnsi(utf8); }

TEST(TableCatalog, VernoExampleGivesExactlyTheListedRecords) {
  MemoryRecordStore store;
  const TableDecl decl = vernoDecl();
  TableNumber table;
  ASSERT_EQ(createTable(store, kUnnamedTable, decl, &table), Error::kOk);
  EXPECT_EQ(table.value, 1u);

  // Two leading bytes, two ANSI letters, a blank and a final byte make the 6 checked below.
  std::string image = "\x03\x07" + ansi("Да") + " " + "\x01";
  ASSERT_EQ(image.size(), 6u);
  // Four ANSI bytes, then letters chosen by position ('e' at 4, 'z' at 25, 'a' at 26) up to 300,
  // then blanks up to 1000.
  std::string memo = ansi("Да, ");
  while (memo.size() < 300) memo.push_back(static_cast<char>('a' + memo.size() % 26));
  memo.resize(1000, ' ');
  const RecordNumber rn = addRecord(store, table, decl, image, {memo});
  EXPECT_EQ(rn.value, 2u);

  const std::string oemMemo = platform::ansiToOem(memo.substr(0, 300));
  // Checks the code page conversion on its own first, so that a wrong OEM result shows here and
  // not as a mismatch in the records.
  ASSERT_EQ(toHex(oemMemo.substr(0, 2)), "84 A0");
  const std::vector<std::pair<std::string, std::string>> expected = testing::vernoExampleRecords(memo);
  const std::vector<Record> all = store.all();
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(toHex(expected[i].first));
    EXPECT_EQ(toHex(all[i].key()), toHex(expected[i].first));
    EXPECT_EQ(toHex(all[i].data()), toHex(expected[i].second));
  }
  EXPECT_EQ(expected[7].second.size(), 44u);

  // Before the add, the statistics read as zero (written by create).
  // After it, the record reads back in ANSI with its memo.
  LoadedTable loaded;
  // The table was created as UNNAMED; the lower-case name must find the same record.
  ASSERT_EQ(loadTable(store, "unnamed", decl, &loaded), Error::kOk);
  EXPECT_EQ(loaded.table.value, 1u);
  EXPECT_TRUE(loaded.oem);
  std::vector<std::string> memos;
  ASSERT_EQ(readMemos(store, table, rn, decl, loaded.oem, &memos), Error::kOk);
  EXPECT_EQ(memos, std::vector<std::string>{memo});
  // all[1] is the data record, stored in OEM and turned back to the caller's ANSI bytes.
  EXPECT_EQ(callerImage(decl, true, all[1].data()), image);

  // A record with both key components zero gets no entry in the optional key.
  const std::string blank = std::string(2, '\0') + ansi("нет") + "\x01";
  addRecord(store, table, decl, blank, {std::string(1000, ' ')});
  Statistics key;
  ASSERT_EQ(readStatistics(store, table, 0, &key), Error::kOk);
  // Still 1 for the key after the second add, while the data count goes to 2.
  EXPECT_EQ(key.count, 1u);
  ASSERT_EQ(readStatistics(store, table, kDataStatisticsIndex, &key), Error::kOk);
  EXPECT_EQ(key.count, 2u);
}

TEST(TableCatalog, CreateReplacesEmptyKeepsRemoveDrops) {
  MemoryRecordStore store;
  const TableDecl decl = vernoDecl();
  TableNumber first, other;
  ASSERT_EQ(createTable(store, "UNNAMED", decl, &first), Error::kOk);
  ASSERT_EQ(createTable(store, "Other", decl, &other), Error::kOk);
  // The length is given because the image ends in a zero byte, and the literal is split because d
  // and a are hex digits that would extend the \x01 escape.
  addRecord(store, first, decl, std::string("\x01\x01" "da \x00", 6), {"text"});

  // Creating again under the same name drops every record of the old table.
  TableNumber second;
  ASSERT_EQ(createTable(store, "unnamed", decl, &second), Error::kOk);
  EXPECT_GT(second.value, first.value);
  for (const Record& r : store.all()) EXPECT_FALSE(hasPrefix(r.key(), tablePrefix(first)));
  std::vector<std::string> names;
  ASSERT_EQ(listTables(store, &names), Error::kOk);
  EXPECT_EQ(names, (std::vector<std::string>{"OTHER", "UNNAMED"}));

  // Emptying keeps the name and the number, writes definition and statistics,
  // and no collation record.
  addRecord(store, second, decl, std::string("\x01\x01" "da \x00", 6), {"text"});
  ASSERT_EQ(emptyTable(store, second, decl), Error::kOk);
  TableNumber found;
  bool have = false;
  ASSERT_EQ(findTable(store, "UNNAMED", &found, &have), Error::kOk);
  EXPECT_TRUE(have);
  EXPECT_EQ(found, second);
  size_t ofTable = 0;
  for (const Record& r : store.all()) {
    if (!hasPrefix(r.key(), tablePrefix(second))) continue;
    ++ofTable;
    const ParsedKey p = parseKey(r.key());
    EXPECT_TRUE(p.kind == RecordKind::kDefinitionChunk || p.kind == RecordKind::kStatistics)
        << toHex(r.key());
    if (p.kind == RecordKind::kStatistics) {
      // Zero again, although a record was counted before the table was emptied.
      EXPECT_EQ(r.data(), std::string(8, '\0'));
    }
  }
  EXPECT_EQ(ofTable, 3u);  // one chunk, two statistics records
  LoadedTable loaded;
  ASSERT_EQ(loadTable(store, "UNNAMED", decl, &loaded), Error::kOk);
  EXPECT_FALSE(loaded.hasCollationRecord);
  EXPECT_TRUE(loaded.oem);  // from the declaration when no record says otherwise

  ASSERT_EQ(removeTable(store, "UNNAMED"), Error::kOk);
  EXPECT_EQ(removeTable(store, "UNNAMED"), Error::kFileNotFound);
  ASSERT_EQ(listTables(store, &names), Error::kOk);
  EXPECT_EQ(names, std::vector<std::string>{"OTHER"});
  for (const Record& r : store.all()) EXPECT_FALSE(hasPrefix(r.key(), tablePrefix(second)));
}

TEST(TableCatalog, NextTableNameEnumerates) {
  MemoryRecordStore store;
  TableNumber t;
  // Created out of order, so the sorted result comes from the keys.
  for (const char* name : {"B", "A", "C"}) ASSERT_EQ(createTable(store, name, vernoDecl(), &t), Error::kOk);
  std::vector<std::string> seen;
  std::string name;
  bool found = true;
  for (;;) {
    // name is both the start and the result; this works because nextTableName() builds its search
    // key from after before it assigns *name.
    ASSERT_EQ(nextTableName(store, name, &name, &found), Error::kOk);
    if (!found) break;
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(TableCatalog, LoadTableOutcomes) {
  const Collation reversed = [] {
    Collation c = defaultCollation();
    // Weights run backwards, from 255 for byte 0 to 0 for byte 255, so that a match after loading
    // points to the stored record.
    for (size_t i = 0; i < 256; ++i) c.bytes[kAnsiWeights + i] = static_cast<uint8_t>(255 - i);
    return c;
  }();
  struct Case {
    const char* name;
    bool storedOem;
    bool declaredOem;
    bool changeDecl;
    Error expected;
  };
  const Case cases[] = {
      {"stored OEM flag off wins over the declaration", false, true, false, Error::kOk},
      {"stored OEM flag on wins over the declaration", true, false, false, Error::kOk},
      {"different declaration", true, true, true, Error::kInvalidDeclaration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecordStore store;
    TableDecl decl = vernoDecl();
    decl.oem = c.storedOem;
    TableNumber t;
    ASSERT_EQ(createTable(store, "UNNAMED", decl, &t, reversed), Error::kOk);
    decl.oem = c.declaredOem;
    // Only the record length differs in this case, as both OEM flags are true.
    if (c.changeDecl) decl.recordLength = 7;
    LoadedTable loaded;
    ASSERT_EQ(loadTable(store, "UNNAMED", decl, &loaded), c.expected);
    if (!ok(c.expected)) continue;
    EXPECT_EQ(loaded.oem, c.storedOem);
    EXPECT_TRUE(loaded.collation == reversed);
  }
  MemoryRecordStore empty;
  LoadedTable loaded;
  EXPECT_EQ(loadTable(empty, "UNNAMED", vernoDecl(), &loaded), Error::kFileNotFound);
}

TEST(TableCatalog, DamagedCatalogRecordsGiveInvalidDataFile) {
  MemoryRecordStore store;
  TableNumber t;
  ASSERT_EQ(createTable(store, "UNNAMED", vernoDecl(), &t), Error::kOk);
  LoadedTable loaded;
  ASSERT_EQ(store.replace(Record(collationKey(t), "\x01short")), Error::kOk);
  EXPECT_EQ(loadTable(store, "UNNAMED", vernoDecl(), &loaded), Error::kInvalidDataFile);
  // loadTable() reads the name record before the collation record, so this error comes from
  // findTable() although the collation record is still damaged.
  ASSERT_EQ(store.replace(Record(tableNameKey("UNNAMED"), "\x00\x01")), Error::kOk);
  EXPECT_EQ(loadTable(store, "UNNAMED", vernoDecl(), &loaded), Error::kInvalidDataFile);
}

TEST(TableCatalog, CreateChecksTheDeclarationFirst) {
  MemoryRecordStore store;
  TableDecl decl = vernoDecl();
  // One more than the 64000 a memo may declare.
  decl.memos[0].size = 64001;
  TableNumber t;
  EXPECT_EQ(createTable(store, "UNNAMED", decl, &t), Error::kInvalidDeclaration);
  EXPECT_TRUE(store.all().empty());
  // No number was drawn either: the check comes before nextRecordNumber().
  EXPECT_EQ(store.counter(), 0u);
}

}  // namespace
}  // namespace kalvo::tablefile
