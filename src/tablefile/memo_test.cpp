/*
 * Checks how memo contents are cut into stored pieces, rewritten, read back and removed, against a
 * MemoryRecordStore, so that no table file is needed. Contents normally go in through writeMemo()
 * and come back through readMemo() or readMemos(); where a test needs stored bytes that
 * writeMemo() would not produce, it inserts pieces under memoKey() itself. Expectations cover
 * piece sizes, stored bytes and the store's call counts besides the content read, because a wrong
 * cut or a needless write could still read back correctly.
 */
#include "tablefile/memo.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tablefile/memory_record_store.h"
#include "tablefile/record_kinds.h"
#include "tablefile/records_test_util.h"

namespace kalvo::tablefile {
namespace {

using testing::toHex;

constexpr TableNumber kTable{1};
constexpr RecordNumber kRecord{2};

// The declared size of 1000 is no multiple of 256, so a full text ends in a short piece (3 * 256 +
// 232). kBlob also carries kMemoBinary, so its content stays unconverted even where the tests pass
// oem as true.
const MemoDecl kText{std::nullopt, "T:TEXT", 1000, 0};
const MemoDecl kBinaryText{std::nullopt, "T:RAW", 1000, kMemoBinary};
const MemoDecl kBlob{std::nullopt, "T:BLOB", 1000, kMemoBlob | kMemoBinary};

// The alphabet repeats every 26 bytes and 256 % 26 is 22, so neighbouring pieces begin with
// different letters ('a', then 'w') and pieces joined in the wrong order would show.
std::string letters(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

// Follows the store's key order, so for a single memo element 0 is piece 0.
std::vector<Record> piecesIn(const MemoryRecordStore& store) {
  std::vector<Record> out;
  for (const Record& r : store.all())
    if (parseKey(r.key()).kind == RecordKind::kMemoPiece) out.push_back(r);
  return out;
}

TEST(Memo, PiecesOfTextAndBlobs) {
  struct Case {
    const char* name;
    const MemoDecl& memo;
    std::string content;
    std::vector<size_t> sizes;
  };
  // For a blob the 4 length bytes come on top of the first 256 bytes of content: 300 bytes are
  // stored as 304, cut into 260 and 44. "ab  " gives 4 + 4 = 8, its spaces included.
  const Case cases[] = {
      {"300 characters and spaces", kText, letters(300) + std::string(700, ' '), {256, 44}},
      {"exactly 256", kText, letters(256), {256}},
      {"all blank", kText, std::string(1000, ' '), {}},
      {"empty", kText, "", {}},
      {"inner spaces kept", kText, "a  b   ", {4}},
      {"cut to the declared size", kText, letters(1200), {256, 256, 256, 232}},
      {"blob of 300", kBlob, letters(300), {260, 44}},
      {"blob keeps trailing spaces", kBlob, "ab  ", {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> pieces = memoPieces(c.memo, true, c.content);
    std::vector<size_t> sizes;
    for (const std::string& p : pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.sizes);
  }
  // 300 is 0x12C, stored low byte first as 2C 01 00 00; 61 is the 'a' that begins the content.
  EXPECT_EQ(toHex(memoPieces(kBlob, true, letters(300))[0].substr(0, 5)), "2C 01 00 00 61");
}

TEST(Memo, ReadBack) {
  const std::string cyr = platform::utf8ToAnsi("Вопрос");
  struct Case {
    const char* name;
    const MemoDecl& memo;
    std::string content;
    std::string expected;  // what reading gives
    std::string firstPieceStart;  // first stored bytes, hex
  };
  // The Cyrillic word takes 6 bytes in ANSI, hence 994 spaces up to 1000. The blob strings are
  // given an explicit length of 5, since the embedded zero byte would otherwise end them after
  // "a".
  const Case cases[] = {
      {"text filled to its size", kText, "abc", "abc" + std::string(997, ' '), "61 62 63"},
      {"text converted to OEM", kText, cyr, cyr + std::string(994, ' '), "82 AE AF E0 AE E1"},
      {"binary text not converted", kBinaryText, cyr, cyr + std::string(994, ' '),
       testing::toHex(cyr)},
      {"blob exact", kBlob, std::string("a\0b  ", 5), std::string("a\0b  ", 5),
       "05 00 00 00 61 00"},
      {"blank text", kText, "   ", std::string(1000, ' '), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecordStore store;
    ASSERT_EQ(writeMemo(store, kTable, kRecord, 0, c.memo, true, c.content), Error::kOk);
    const std::vector<Record> pieces = piecesIn(store);
    const std::string first = pieces.empty() ? "" : toHex(pieces[0].data());
    EXPECT_EQ(first.substr(0, c.firstPieceStart.size()), c.firstPieceStart);
    std::string back;
    ASSERT_EQ(readMemo(store, kTable, kRecord, 0, c.memo, true, &back), Error::kOk);
    EXPECT_EQ(back, c.expected);
  }
}

// The stored length of a binary large object is believed only as far as
// bytes were actually stored.
TEST(Memo, BlobLengthBeyondStoredBytes) {
  MemoryRecordStore store;
  // The length reads as 0x7FFFFFFF while 3 content bytes follow. The literal is split because a, b
  // and c are hex digits and would be taken into the \x7F escape.
  ASSERT_EQ(store.insert(Record(memoKey(kTable, kRecord, 0, 0), std::string("\xFF\xFF\xFF\x7F" "abc", 7))),
            Error::kOk);
  std::string back;
  ASSERT_EQ(readMemo(store, kTable, kRecord, 0, kBlob, true, &back), Error::kOk);
  EXPECT_EQ(back, "abc");
}

// Rewriting touches only the pieces that change.
TEST(Memo, RewriteLeavesEqualPiecesAlone) {
  const std::string old = letters(600);  // pieces of 256, 256, 88
  std::string middle = old;
  middle[300] = 'X';
  struct Case {
    const char* name;
    std::string content;
    int replaces, removes;
  };
  // With old pieces of 256, 256 and 88, byte 300 lies in piece 1, so "middle" replaces that one
  // alone. "shorter" cuts piece 1 to 44 bytes and drops piece 2; "one piece more" grows piece 2 to
  // 256 and adds piece 3 with 132.
  const Case cases[] = {
      {"same content", old, 0, 0},
      {"one piece changed", middle, 1, 0},
      {"shorter", old.substr(0, 300), 1, 1},
      {"exactly two pieces", old.substr(0, 512), 0, 1},
      {"longer", old + letters(100, 'A'), 1, 0},
      {"one piece more", old + letters(300, 'A'), 2, 0},
      {"blank", "", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecordStore store;
    ASSERT_EQ(writeMemo(store, kTable, kRecord, 0, kText, false, old), Error::kOk);
    // Another record's and another memo's pieces stay as they are.
    ASSERT_EQ(writeMemo(store, kTable, RecordNumber{3}, 0, kText, false, old), Error::kOk);
    ASSERT_EQ(writeMemo(store, kTable, kRecord, 1, kText, false, old), Error::kOk);
    // Forgets the calls of the three setup writes, so the counts below belong to the rewrite
    // alone.
    store.calls = {};
    ASSERT_EQ(writeMemo(store, kTable, kRecord, 0, kText, false, c.content), Error::kOk);
    EXPECT_EQ(store.calls.replaces, c.replaces);
    EXPECT_EQ(store.calls.removes, c.removes);
    // writeMemo() adds a missing piece through replace() too, so even a longer content makes no
    // insert.
    EXPECT_EQ(store.calls.inserts, 0);
    std::string back;
    ASSERT_EQ(readMemo(store, kTable, kRecord, 0, kText, false, &back), Error::kOk);
    EXPECT_EQ(back, (c.content + std::string(1000, ' ')).substr(0, 1000));
    // The 6 are the three pieces of record 3 and the three of memo 1, which the rewrite must not
    // touch.
    EXPECT_EQ(piecesIn(store).size(), memoPieces(kText, false, c.content).size() + 6);
  }
}

TEST(Memo, ReadAllAndRemoveAll) {
  TableDecl decl;
  decl.memos = {kText, kBlob};
  MemoryRecordStore store;
  ASSERT_EQ(writeMemo(store, kTable, kRecord, 0, kText, true, letters(400)), Error::kOk);
  ASSERT_EQ(writeMemo(store, kTable, kRecord, 1, kBlob, true, letters(300, 'A')), Error::kOk);
  ASSERT_EQ(writeMemo(store, kTable, RecordNumber{3}, 0, kText, true, "other"), Error::kOk);
  std::vector<std::string> memos;
  ASSERT_EQ(readMemos(store, kTable, kRecord, decl, true, &memos), Error::kOk);
  ASSERT_EQ(memos.size(), 2u);
  EXPECT_EQ(memos[0], letters(400) + std::string(600, ' '));
  EXPECT_EQ(memos[1], letters(300, 'A'));

  ASSERT_EQ(removeMemos(store, kTable, kRecord), Error::kOk);
  const std::vector<Record> left = piecesIn(store);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(parseKey(left[0].key()).record.value, 3u);
  // With no pieces left, a text memo still reads as 1000 spaces and a blob as empty, and nothing
  // of the earlier contents in memos may remain.
  ASSERT_EQ(readMemos(store, kTable, kRecord, decl, true, &memos), Error::kOk);
  EXPECT_EQ(memos[0], std::string(1000, ' '));
  EXPECT_EQ(memos[1], "");
}

// One caller reading the memos of many records into the same contents and
// pieces, filled to the declared size or as stored: each read gives that
// record's memos alone, after a record with more pieces or memos and after
// one with none; a text stored longer than its declared size is cut to it.
TEST(Memo, ReadAllIntoReusedBuffers) {
  TableDecl decl;
  decl.memos = {kText, kBlob, kBinaryText};
  const std::string cyr = platform::utf8ToAnsi("Съешь ещё этих мягких булок, ёЁ");
  std::string longText;
  while (longText.size() < 600) longText += cyr;
  struct Case {
    uint32_t record;
    std::vector<std::string> memos;  // as written (and read back unfilled)
  };
  // Record 2 comes twice so that a long read also follows a short one; writing it again finds
  // equal pieces and changes nothing.
  const std::vector<Case> cases = {
      {2, {longText, letters(300, 'A'), cyr}},
      {3, {"", "", ""}},
      {4, {letters(1000), "ab", ""}},  // stored as 1280 bytes, read as its 1000
      {5, {"x", "", "raw  y"}},
      {2, {longText, letters(300, 'A'), cyr}},
  };
  MemoryRecordStore store;
  for (const Case& c : cases) {
    for (uint8_t m = 0; m < 3; ++m) {
      // writeMemo() would cut this text to 1000 bytes, so its five oversize pieces are inserted
      // directly below.
      if (c.record == 4 && m == 0) continue;
      ASSERT_EQ(writeMemo(store, kTable, RecordNumber{c.record}, m, decl.memos[m], true, c.memos[m]), Error::kOk);
    }
  }
  for (uint16_t piece = 0; piece < 5; ++piece) {
    ASSERT_EQ(store.insert(Record(memoKey(kTable, RecordNumber{4}, 0, piece), letters(256, static_cast<char>('a' + piece)))),
              Error::kOk);
  }
  std::string stored4;
  // Four of the five pieces give 1024 bytes, enough for the 1000 that are compared.
  for (char first = 'a'; first < 'a' + 4; ++first) stored4 += letters(256, first);
  for (const bool pad : {true, false}) {
    SCOPED_TRACE(pad ? "filled" : "as stored");
    // Declared outside the record loop on purpose: *pieces may still hold records of an earlier,
    // larger read, and readMemos() must use only the first count of them.
    std::vector<std::string> contents;
    std::vector<Record> pieces;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.record);
      ASSERT_EQ(readMemos(store, kTable, RecordNumber{c.record}, decl, true, &contents, &pieces, pad), Error::kOk);
      ASSERT_EQ(contents.size(), 3u);
      for (size_t m = 0; m < 3; ++m) {
        std::string expected = c.record == 4 && m == 0 ? stored4.substr(0, 1000) : c.memos[m];
        // Memo 1 is the blob, which is never filled with spaces, whatever pad says.
        if (pad && m != 1) expected.resize(1000, ' ');
        EXPECT_EQ(contents[m], expected) << m;
      }
    }
  }
}

}  // namespace
}  // namespace kalvo::tablefile
