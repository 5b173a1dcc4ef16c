/*
 * Tests how table definitions are split into chunks, compared, limited, read back and refused when
 * damaged, all against an in-memory store. Most tests start from richDecl(), write it with
 * writeDefinition(), then change either the declaration or the stored bytes and check the answer.
 * The case tables refer to fields, memos and keys of richDecl() by index, so a change to that
 * declaration must be carried into them. declOfLength() serves the tests where only the length of
 * the stream matters.
 */
#include "tablefile/definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tablefile/memory_record_store.h"
#include "tablefile/record_kinds.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::field;
using testing::toHex;
using testing::vernoDecl;

constexpr TableNumber kTable{1};

// The verno table with a decimal field, a second (binary large object) memo
// and external names, so that every kind of item is present.
TableDecl richDecl() {
  // Index 4 is the decimal field added here, memo 1 the blob and key 1 the key with an external
  // name; the cases below rely on these positions.
  TableDecl d = vernoDecl();
  // The decimal field starts at 6 and takes 2 bytes. A shorter record would make readDefinition()
  // refuse it, as a field must end inside the record.
  d.recordLength = 8;
  FieldDecl dec = field(FieldType::kDecimal, 6, "VER:SUM", 2);
  dec.decimals = 1;
  d.fields.push_back(dec);
  d.fields[2].picture = "@s3";
  // This memo makes the stream version 2 and is the one whose size may differ in a comparison.
  d.memos.push_back(MemoDecl{"BLOBFILE", "VER:PICTURE", 5000, kMemoBlob});
  // The single component is descending and names field 4, so this key depends on the decimal
  // field.
  d.keys.push_back(KeyDecl{"EXT", "VER:SUM_KEY", 0, {{4, true}}});
  return d;
}

std::vector<Record> chunksOf(const MemoryRecordStore& store) {
  std::vector<Record> out;
  for (const Record& r : store.all())
    if (parseKey(r.key()).kind == RecordKind::kDefinitionChunk) out.push_back(r);
  return out;
}

// A declaration whose stream is exactly `length` bytes (one field whose name
// is stretched to fit).
TableDecl declOfLength(size_t length) {
  // length must not be below the size with the short name, or the subtraction wraps around. It
  // must also keep the name within the 4096 characters a reader accepts.
  TableDecl d;
  d.recordLength = 3;
  d.fields = {field(FieldType::kString, 0, "T:X", 3)};
  const size_t base = encodeDefinition(d).size();
  // Each added letter lengthens the stream by one byte. Spaces would not do, since they are
  // trimmed from the end of a name when it is encoded.
  d.fields[0].name.append(length - base, 'N');
  EXPECT_EQ(encodeDefinition(d).size(), length);
  return d;
}

TEST(Definition, ChunksOfFiveHundredTwelveBytes) {
  struct Case {
    size_t length;
    std::vector<size_t> chunks;
  };
  // The lengths lie around the chunk border: 512 must not leave an empty second chunk, and 513
  // must put one byte into it.
  const Case cases[] = {{511, {511}}, {512, {512}}, {513, {512, 1}}, {1100, {512, 512, 76}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    MemoryRecordStore store;
    const TableDecl d = declOfLength(c.length);
    ASSERT_EQ(writeDefinition(store, kTable, d), Error::kOk);
    const std::vector<Record> chunks = chunksOf(store);
    ASSERT_EQ(chunks.size(), c.chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Expects the chunks in the order of their numbers. Key order gives this only below 256
      // chunks, because the number is little-endian in the key.
      EXPECT_EQ(toHex(chunks[i].key()), toHex(definitionKey(kTable, static_cast<uint16_t>(i))));
      EXPECT_EQ(chunks[i].data().size(), c.chunks[i]);
    }
    EXPECT_EQ(compareDefinition(store, kTable, d), Error::kOk);
  }
  // Writing a shorter stream removes the chunks beyond its last one.
  MemoryRecordStore store;
  ASSERT_EQ(writeDefinition(store, kTable, declOfLength(1100)), Error::kOk);
  // The 100 bytes replace chunk 0; chunks 1 and 2 of the longer stream must go.
  ASSERT_EQ(writeDefinition(store, kTable, declOfLength(100)), Error::kOk);
  EXPECT_EQ(chunksOf(store).size(), 1u);
}

TEST(Definition, CompareFindsEveryDifferenceButTheThreeExceptions) {
  using Change = std::function<void(TableDecl&)>;
  struct Case {
    const char* name;
    Change change;
    Error expected;
  };
  // "version" clears the blob flag, so the header differs and not just the flags. "memo flags"
  // changes memo 0 while memo 1 keeps the version at 2. "field count" also drops key 1, whose
  // component names the removed field. The cases expecting kUnsupportedDataType, and those above a
  // limit, are answered by checkDeclaration() before the store is read.
  const Case cases[] = {
      {"unchanged", [](TableDecl&) {}, Error::kOk},
      {"blob memo size", [](TableDecl& d) { d.memos[1].size = 60000; }, Error::kOk},
      {"memo flags", [](TableDecl& d) { d.memos[0].flags = kMemoBinary | 0x08; }, Error::kOk},
      {"key flag bit 4", [](TableDecl& d) { d.keys[0].flags |= 0x10; }, Error::kOk},
      {"trailing spaces of names", [](TableDecl& d) { d.fields[0].name += "  "; }, Error::kOk},
      {"version", [](TableDecl& d) { d.memos[1].flags = 0; }, Error::kInvalidDeclaration},
      {"record length", [](TableDecl& d) { d.recordLength = 9; }, Error::kInvalidDeclaration},
      {"field count", [](TableDecl& d) { d.fields.pop_back(); d.keys.pop_back(); },
       Error::kInvalidDeclaration},
      {"memo count", [](TableDecl& d) { d.memos.pop_back(); }, Error::kInvalidDeclaration},
      {"key count", [](TableDecl& d) { d.keys.pop_back(); }, Error::kInvalidDeclaration},
      {"field type", [](TableDecl& d) { d.fields[3].type = FieldType::kShort; },
       Error::kInvalidDeclaration},
      {"field offset", [](TableDecl& d) { d.fields[3].offset = 4; }, Error::kInvalidDeclaration},
      {"field name", [](TableDecl& d) { d.fields[0].name = "VER:NUMGR2"; },
       Error::kInvalidDeclaration},
      {"field name case", [](TableDecl& d) { d.fields[0].name = "ver:numgr"; },
       Error::kInvalidDeclaration},
      {"field elements", [](TableDecl& d) { d.fields[2].elements = 3; },
       Error::kInvalidDeclaration},
      {"field size", [](TableDecl& d) { d.fields[2].size = 2; }, Error::kInvalidDeclaration},
      {"field overlay", [](TableDecl& d) { d.fields[3].overlay = true; },
       Error::kInvalidDeclaration},
      {"field order", [](TableDecl& d) { std::swap(d.fields[0], d.fields[1]); },
       Error::kInvalidDeclaration},
      {"decimal places", [](TableDecl& d) { d.fields[4].decimals = 2; },
       Error::kInvalidDeclaration},
      {"decimal length", [](TableDecl& d) { d.fields[4].elementSize = 1; },
       Error::kInvalidDeclaration},
      {"string length", [](TableDecl& d) { d.fields[2].elementSize = 1; },
       Error::kInvalidDeclaration},
      {"picture", [](TableDecl& d) { d.fields[2].picture = "@s2"; }, Error::kInvalidDeclaration},
      {"picture removed", [](TableDecl& d) { d.fields[2].picture = ""; },
       Error::kInvalidDeclaration},
      {"memo external name null vs empty", [](TableDecl& d) { d.memos[0].externalName = ""; },
       Error::kInvalidDeclaration},
      {"memo name", [](TableDecl& d) { d.memos[0].name = "VER:Q"; }, Error::kInvalidDeclaration},
      {"text memo size", [](TableDecl& d) { d.memos[0].size = 999; }, Error::kInvalidDeclaration},
      {"key external name", [](TableDecl& d) { d.keys[1].externalName = std::nullopt; },
       Error::kInvalidDeclaration},
      {"key name", [](TableDecl& d) { d.keys[0].name = "VER:K"; }, Error::kInvalidDeclaration},
      {"key flag duplicates", [](TableDecl& d) { d.keys[0].flags &= ~kKeyDuplicates; },
       Error::kInvalidDeclaration},
      {"key flag bit 3", [](TableDecl& d) { d.keys[0].flags |= 0x08; },
       Error::kInvalidDeclaration},
      {"component count", [](TableDecl& d) { d.keys[0].components.pop_back(); },
       Error::kInvalidDeclaration},
      {"component field", [](TableDecl& d) { d.keys[0].components[1].field = 3; },
       Error::kInvalidDeclaration},
      {"component direction", [](TableDecl& d) { d.keys[0].components[0].descending = true; },
       Error::kInvalidDeclaration},
      {"unsupported plain type", [](TableDecl& d) { d.fields[3].type = static_cast<FieldType>(12); },
       Error::kUnsupportedDataType},
      {"PDECIMAL plain", [](TableDecl& d) { d.fields[4].type = FieldType::kPdecimal; },
       Error::kUnsupportedDataType},
      {"memo above 64000", [](TableDecl& d) { d.memos[1].size = 64001; },
       Error::kInvalidDeclaration},
      {"record above 15000", [](TableDecl& d) { d.recordLength = 15001; },
       Error::kInvalidDeclaration},
      {"241 keys", [](TableDecl& d) { d.keys.resize(241, d.keys[0]); }, Error::kInvalidDeclaration},
  };
  MemoryRecordStore store;
  // Written once for all cases: comparing does not change the store, and each case alters its own
  // fresh copy of the declaration.
  ASSERT_EQ(writeDefinition(store, kTable, richDecl()), Error::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableDecl d = richDecl();
    c.change(d);
    EXPECT_EQ(compareDefinition(store, kTable, d), c.expected);
  }
}

TEST(Definition, DeclarationLimits) {
  struct Case {
    const char* name;
    std::function<void(TableDecl&)> change;
    Error expected;
  };
  // Mostly the largest values still allowed. Type 12 and PDECIMAL are refused as plain fields in
  // the test above and pass here because the field is an overlay.
  const Case cases[] = {
      {"240 keys", [](TableDecl& d) { d.keys.resize(240, d.keys[0]); }, Error::kOk},
      {"241 keys", [](TableDecl& d) { d.keys.resize(241, d.keys[0]); }, Error::kInvalidDeclaration},
      {"record of 15000", [](TableDecl& d) { d.recordLength = 15000; }, Error::kOk},
      {"memo of 64000", [](TableDecl& d) { d.memos[0].size = 64000; }, Error::kOk},
      {"unsupported type as overlay",
       [](TableDecl& d) {
         d.fields[3].type = static_cast<FieldType>(12);
         d.fields[3].overlay = true;
       },
       Error::kOk},
      {"PDECIMAL as overlay",
       [](TableDecl& d) {
         d.fields[4].type = FieldType::kPdecimal;
         d.fields[4].overlay = true;
       },
       Error::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableDecl d = richDecl();
    c.change(d);
    EXPECT_EQ(checkDeclaration(d), c.expected);
    // Only accepted declarations go on to the store. The one with 240 keys needs at least 7 bytes
    // for each key, so its stream of more than 1680 bytes also exercises several chunks.
    if (!ok(c.expected)) continue;
    // What passes the check is stored and compares equal to itself.
    MemoryRecordStore store;
    ASSERT_EQ(writeDefinition(store, kTable, d), Error::kOk);
    EXPECT_EQ(compareDefinition(store, kTable, d), Error::kOk);
  }
}

TEST(Definition, ReadBackGivesTheSameStream) {
  // The declaration of 1100 bytes has a name that runs over a chunk border, so a string is read
  // from more than one chunk.
  for (const TableDecl& d : {richDecl(), vernoDecl(), declOfLength(1100)}) {
    MemoryRecordStore store;
    ASSERT_EQ(writeDefinition(store, kTable, d), Error::kOk);
    TableDecl back;
    ASSERT_EQ(readDefinition(store, kTable, &back), Error::kOk);
    // Streams are compared instead of declarations, because writing drops trailing spaces of names
    // and a declaration need not come back character for character.
    EXPECT_EQ(toHex(encodeDefinition(back)), toHex(encodeDefinition(d)));
    EXPECT_EQ(back.keys.size(), d.keys.size());
  }
}

TEST(Definition, DamagedStreamsGiveAnErrorNeverACrash) {
  const TableDecl d = richDecl();
  const std::string stream = encodeDefinition(d);
  struct Case {
    const char* name;
    std::function<void(MemoryRecordStore&)> damage;
  };
  // Each case starts from an intact definition. Removing chunk 0 leaves zeros, hence version 0.
  // Cutting it to 7 bytes keeps the field count but turns the key count into 0, and the first
  // field then has an empty name.
  const Case cases[] = {
      {"no chunk at all", [](MemoryRecordStore& s) { (void)s.remove(definitionKey(kTable, 0)); }},
      {"chunk cut short",
       [&](MemoryRecordStore& s) { (void)s.replace(Record(definitionKey(kTable, 0), stream.substr(0, 7))); }},
      {"huge counts",
       [&](MemoryRecordStore& s) {
         std::string bad = stream;
         // Bytes 4 to 7 are the field count and the memo count, both set to 65535 here; the reader
         // must stop at the first item that does not hold.
         bad[4] = bad[5] = bad[6] = bad[7] = '\xFF';
         (void)s.replace(Record(definitionKey(kTable, 0), bad));
       }},
      {"endless string",
       [](MemoryRecordStore& s) {
         // A header of 10 bytes, then type 1 and offset 0, so the name starts at byte 13 and the
         // 499 letters fill the chunk. The version is 1 while richDecl() has 2, so comparing stops
         // at the header and only readDefinition() gets to the string.
         std::string head = std::string("\x01\0\x08\0\x05\0\x02\0\x02\0\x01\0\0", 13);
         (void)s.replace(Record(definitionKey(kTable, 0), head + std::string(499, 'A')));
         // Chunks 0 to 7 hold 4083 letters of the name, so the limit of 4096 is passed in chunk 8,
         // well before the letters end.
         for (uint16_t i = 1; i < 20; ++i)
           (void)s.replace(Record(definitionKey(kTable, i), std::string(512, 'A')));
       }},
      {"bad null marker",
       [&](MemoryRecordStore& s) {
         std::string bad = stream;
         // Finds the null external name (00 01) directly before the name of memo 0; the explicit
         // length keeps the leading NUL in the search string.
         const size_t at = bad.find(std::string("\0\x01VER:VOPROS", 12));
         ASSERT_NE(at, std::string::npos);
         // After a first 00 only 00 and 01 are valid, so 07 must count as damage and not as a
         // string.
         bad[at + 1] = '\x07';
         (void)s.replace(Record(definitionKey(kTable, 0), bad));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecordStore store;
    ASSERT_EQ(writeDefinition(store, kTable, d), Error::kOk);
    c.damage(store);
    EXPECT_EQ(compareDefinition(store, kTable, d), Error::kInvalidDeclaration);
    TableDecl back;
    const Error e = readDefinition(store, kTable, &back);
    EXPECT_EQ(e, Error::kInvalidDeclaration);
  }

  // Random byte changes: compare answers 0 or 47, and reading stays bounded.
  std::mt19937 random(7);
  // The fixed seed repeats the same 300 streams on every run, so a failing round can be
  // reproduced.
  for (int round = 0; round < 300; ++round) {
    MemoryRecordStore store;
    std::string bad = stream;
    for (int n = 0; n < 3; ++n)
      bad[random() % bad.size()] = static_cast<char>(random() % 256);
    // About one stream in four is also cut, possibly to nothing; the reader sees zeros for the
    // lost tail.
    if (random() % 4 == 0) bad.resize(random() % bad.size());
    ASSERT_EQ(store.replace(Record(definitionKey(kTable, 0), bad)), Error::kOk);
    const Error e = compareDefinition(store, kTable, d);
    // kOk is possible because a change may hit a part that is not compared, such as the size of
    // the blob, or write the byte that was there. kUnsupportedDataType is not, since the
    // declaration itself is valid.
    EXPECT_TRUE(e == Error::kOk || e == Error::kInvalidDeclaration) << code(e);
    TableDecl back;
    (void)readDefinition(store, kTable, &back);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
