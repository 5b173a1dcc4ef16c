/*
 * Pins down the header's byte layout, the area map's answers and the change counter's arithmetic.
 * The layout is compared with literal bytes as well as by a round trip, because a mistake shared
 * by encode and decode would survive the round trip alone. The map tests start from small maps
 * made by mapOf and list their expectations in tables.
 */
#include "tablefile/file_header.h"

#include <gtest/gtest.h>

#include <functional>

namespace kalvo::tablefile {
namespace {

TEST(FileHeaderTest, EncodesEveryFieldAtItsOffset) {
  // The multi-byte values mostly have differing bytes, so a wrong byte order shows. The map is not
  // a sound one, which is fine here because neither encode nor decode checks it.
  FileHeader h;
  h.logStart = 0x01020304;
  h.logEnd = 0x05060708;
  h.lastNumber = {0xFD, 0x00, 0x00, 0x2A};
  h.changeCounter = -3;
  h.root = 0x11223344;
  h.areas.start[1] = 0;
  h.areas.end[1] = 5;
  h.areas.start[59] = 0xA1B2C3D4;
  h.areas.end[59] = 0x01;
  const std::string b = h.encode();
  ASSERT_EQ(b.size(), 512u);
  struct Field {
    size_t offset;
    std::string bytes;
  };
  // Values containing zero bytes need the explicit length, since a plain literal would end at the
  // first zero and compare too little.
  const Field fields[] = {
      {0x00, std::string("\x00\x00\x00\x00", 4)}, {0x04, std::string("\x00\x02", 2)},
      {0x06, "\x04\x03\x02\x01"},                 {0x0A, "\x08\x07\x06\x05"},
      {0x0E, "\x74\x4F\x70\x53"},                 {0x12, std::string("\x00\x00", 2)},
      {0x14, std::string("\xFD\x00\x00\x2A", 4)}, {0x18, "\xFD\xFF\xFF\xFF"},
      {0x1C, "\x44\x33\x22\x11"},                 {0x20 + 4, std::string("\x00\x00\x00\x00", 4)},
      {0x110 + 4, std::string("\x05\x00\x00\x00", 4)}, {0x20 + 4 * 59, "\xD4\xC3\xB2\xA1"},
      {0x110 + 4 * 59, std::string("\x01\x00\x00\x00", 4)},
  };
  for (const Field& f : fields) EXPECT_EQ(b.substr(f.offset, f.bytes.size()), f.bytes) << f.offset;
  FileHeader back;
  ASSERT_EQ(FileHeader::decode(b, &back), Error::kOk);
  EXPECT_EQ(back, h);
  EXPECT_EQ(back.lastNumberValue(), 0xFD00002Au);

  EXPECT_EQ(FileHeader::decode(b.substr(0, 511), &back), Error::kInvalidDataFile);
  std::string wrong = b;
  // Offset 0x11 holds the last magic byte, so this shows that all four are compared.
  wrong[0x11] = 0x54;
  EXPECT_EQ(FileHeader::decode(wrong, &back), Error::kInvalidDataFile);
  // The search starts at 0x12, just past the magic, so the block size and the magic themselves are
  // not looked at.
  const std::string empty = FileHeader::newEmpty().encode();
  EXPECT_EQ(empty.find_first_not_of('\0', 0x12), std::string::npos) << "all zero but size and magic";
}

// Builds a map from "i:start-end" settings; unnamed areas above the last
// named one sit at its end.
AreaMap mapOf(std::initializer_list<std::array<uint32_t, 3>> areas) {
  AreaMap a;
  for (const auto& [i, s, e] : areas) {
    a.start[i] = s;
    a.end[i] = e;
    // Overwrites all areas above i, so settings must be listed in ascending order. The areas
    // between two named ones stay empty at the lower one's end, which puts a gap directly below
    // the next named area.
    for (uint32_t k = i + 1; k < 60; ++k) a.start[k] = a.end[k] = e;
  }
  return a;
}

TEST(FileHeaderTest, AreaMapFindsPagesAndTheLogicalEnd) {
  // Area 1 has pages 0, 1 and 2, area 2 has pages 3 and 5, unit 7 is free, and area 5 has pages 8
  // and 13.
  const AreaMap a = mapOf({{1, 0, 3}, {2, 3, 7}, {5, 8, 18}});
  struct Case {
    int32_t page;
    uint32_t area;
  };
  // Pages 4 and 17 fall inside a page, 7 lies in the gap, 18 is just past the last area and -1 is
  // not placed; all five give 0.
  const Case cases[] = {{0, 1}, {2, 1}, {3, 2}, {4, 0}, {5, 2}, {7, 0}, {8, 5}, {13, 5}, {17, 0}, {18, 0}, {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(a.areaOf(PageNumber{c.page}), c.area) << c.page;
  EXPECT_EQ(a.logicalEnd(), 18u * 256 + 512);
  EXPECT_EQ(AreaMap{}.logicalEnd(), 512u);
  EXPECT_EQ(mapOf({{1, 0, 1}}).logicalEnd(), 768u);
  EXPECT_EQ(a.pageCount(5), 2u);
  // Area 4 is empty at 7 and area 5 starts at 8.
  EXPECT_EQ(a.gap(4), 1);
}

TEST(FileHeaderTest, AreaMapNamesItsFirstBrokenInvariant) {
  struct Case {
    const char* name;
    std::function<void(AreaMap*)> damage;
    const char* problem;
    const char* compaction;
  };
  // Each damage passes the checks that run before the one it aims at. The end of area 59 moves by
  // a multiple of 59, so it is still whole pages, but 8850007 is above kMaxPageNumber, 8388606.
  const Case cases[] = {
      {"sound and compact", [](AreaMap*) {}, "", ""},
      {"area 0 not at page 0", [](AreaMap* a) { a->start[0] = a->end[0] = 1; }, "area 0 is not empty at page 0", ""},
      {"start after end", [](AreaMap* a) { a->start[2] = 8; }, "area 2 starts after its end", ""},
      {"part of a page", [](AreaMap* a) { a->end[3] = 8; }, "area 3 is not a whole number of pages", ""},
      {"overlap", [](AreaMap* a) { a->start[2] = 1; }, "area 2 overlaps the area below it", ""},
      {"into the lock regions", [](AreaMap* a) { a->end[59] = 7 + 59u * 150000; },
       "area 59 reaches into the lock regions", ""},
      {"gap under a single page", [](AreaMap* a) { *a = mapOf({{1, 0, 3}, {2, 3, 7}, {3, 8, 11}}); },
       "", "area 3 leaves a gap below it"},
      {"a page would fit below", [](AreaMap* a) { *a = mapOf({{1, 0, 3}, {2, 5, 9}}); },
       "", "area 2 is not compact"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map for each case, so damage does not carry over.
    AreaMap a = mapOf({{1, 0, 3}, {2, 3, 7}, {3, 7, 7}});
    c.damage(&a);
    EXPECT_EQ(a.problem(), c.problem);
    // Compaction is defined for sound maps, so the expected text of the broken ones is not
    // compared.
    if (a.problem().empty()) {
      EXPECT_EQ(a.compactionProblem(), c.compaction);
    }
  }
}

TEST(FileHeaderTest, ChangeCounterWrapsInOrderAndSkipsZero) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  EXPECT_EQ(FileHeader::nextCounter(1), 2);
  EXPECT_EQ(FileHeader::nextCounter(kMax), kMin);
  EXPECT_EQ(FileHeader::nextCounter(-1), 1);
  struct Case {
    int32_t a, b;
    bool newer;
  };
  // The last pair lies 5 steps apart across the wrap. For 1 and -1 the difference is 2, although
  // nextCounter gets there in one step, and the order still holds.
  for (const Case& c : {Case{5, 3, true}, Case{3, 5, false}, Case{4, 4, false}, Case{kMin, kMax, true},
                        Case{kMax, kMin, false}, Case{1, -1, true}, Case{-1, 1, false}, Case{kMin + 2, kMax - 2, true}}) {
    EXPECT_EQ(FileHeader::counterNewer(c.a, c.b), c.newer) << c.a << " after " << c.b;
  }
}

}  // namespace
}  // namespace kalvo::tablefile
