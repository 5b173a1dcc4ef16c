#include "tablefile/page.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tablefile/page_format.h"

namespace kalvo::tablefile {
namespace {

namespace fmt = page_format;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

Record rec(std::string_view key, std::string_view data = {}) { return Record(key, data); }

std::unique_ptr<Page> makePage(uint8_t level, const std::vector<Record>& records,
                               PageNumber number = PageNumber{0}) {
  auto page = std::make_unique<Page>(number, level);
  int32_t child = 100;
  for (const Record& r : records) page->insert(r, PageNumber{child++});
  return page;
}

std::string encodeOk(const Page& page) {
  std::string out;
  Check failed = Check::kNone;
  EXPECT_EQ(page.encode(&out, &failed), Error::kOk);
  EXPECT_EQ(failed, Check::kNone);
  return out;
}

// Decodes, expecting success; the result is null on failure.
std::unique_ptr<Page> decodeOk(std::string_view image, PageNumber number = PageNumber{0}) {
  std::unique_ptr<Page> page;
  Check failed = Check::kNone;
  EXPECT_EQ(Page::decode(image, static_cast<uint32_t>(image.size() / kUnit), number, &page, &failed),
            Error::kOk);
  EXPECT_EQ(failed, Check::kNone);
  return page;
}

Check decodeCheck(std::string_view image, uint32_t units) {
  std::unique_ptr<Page> page;
  Check failed = Check::kNone;
  const Error e = Page::decode(image, units, PageNumber{0}, &page, &failed);
  EXPECT_EQ(e == Error::kOk, failed == Check::kNone);
  if (e == Error::kOk) {
    EXPECT_TRUE(page && page->checkInvariants());
  }
  if (e != Error::kOk) {
    EXPECT_EQ(e, Error::kFileSystemError);
  }
  return failed;
}

uint16_t field16(const std::string& image, size_t at) { return fmt::load16(image.data() + at); }

std::string set16Of(std::string image, size_t at, int value) {
  fmt::store16(image.data() + at, static_cast<uint16_t>(value));
  return image;
}

void expectSamePage(const Page& a, const Page& b) {
  ASSERT_EQ(a.count(), b.count());
  EXPECT_EQ(a.level(), b.level());
  EXPECT_EQ(a.sizeEstimate(), b.sizeEstimate());
  for (size_t i = 0; i < a.count(); ++i) {
    ASSERT_EQ(a.record(i), b.record(i)) << "record " << i;
    if (!a.isLeaf()) {
      ASSERT_EQ(a.child(i), b.child(i)) << "child " << i;
    }
  }
}

// Decodes image and checks the page comes back equal to page and encodes to
// the same bytes again.
void expectRoundTrip(const Page& page, const std::string& image) {
  auto back = decodeOk(image, page.number());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->checkInvariants());
  expectSamePage(page, *back);
  EXPECT_EQ(encodeOk(*back), image);
}

TEST(PageEncode, EmptyRecordAloneIsOneUnit) {
  Page page(PageNumber{0}, 0);
  page.insert(Record());
  EXPECT_EQ(page.sizeEstimate(), 18u);
  const std::string image = encodeOk(page);
  const std::string expected = bytes({0x00, 0x02, 0x00, 0x00,  // own offset 0x200
                                      0x12, 0x00, 0x12, 0x00,  // stored, uncompressed: 18
                                      0x12, 0x00,              // estimate 18
                                      0x01, 0x00, 0x00,        // one record, leaf
                                      0xC0, 0x00, 0x00, 0x00, 0x00}) +
                               std::string(256 - 18, '\xB0');
  EXPECT_EQ(image, expected);
  EXPECT_EQ(page.encodedUnits(), 1u);
  expectRoundTrip(page, image);
}

TEST(PageEncode, EntryFieldsAndPrefixSharing) {
  const std::string k70(70, 'k');
  const struct {
    const char* name;
    Record first;
    Record second;
    std::string entry;  // the second record's entry
  } cases[] = {
      {"equal length and key length carry no fields", rec("ab", "xy"), rec("ac", "xy"),
       bytes({0x01, 'c', 'x', 'y'})},
      {"other length only", rec("ab", "x"), rec("ac", "xyz"), bytes({0x81, 5, 0, 'c', 'x', 'y', 'z'})},
      {"other key length only, all bytes shared", rec("ab", "cd"), rec("abc", "d"), bytes({0x44, 3, 0})},
      {"other length, nothing shared", rec("a"), rec("b", "zz"), bytes({0x80, 3, 0, 'b', 'z', 'z'})},
      {"both differ", rec("a"), rec("bc", "z"), bytes({0xC0, 3, 0, 2, 0, 'b', 'c', 'z'})},
      {"sharing stops at the shorter record", rec("abc"), rec("abcd"), bytes({0xC3, 4, 0, 4, 0, 'd'})},
      {"shorter record after a longer one", rec("ab", "zz"), rec("abc"), bytes({0xC2, 3, 0, 3, 0, 'c'})},
      {"sharing is capped at 63", rec(k70 + "a"), rec(k70 + "b"),
       bytes({0x3F}) + std::string(7, 'k') + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = makePage(0, {c.first, c.second});
    const std::string image = encodeOk(*page);
    const size_t firstEntry = 5 + c.first.length();
    const std::string expectedEntries =
        bytes({0xC0, static_cast<int>(c.first.length()), 0, c.first.keyLength, 0}) + c.first.bytes + c.entry;
    EXPECT_EQ(image.substr(fmt::kPageHeaderSize, firstEntry + c.entry.size()), expectedEntries);
    EXPECT_EQ(field16(image, fmt::kStoredSize), fmt::kPageHeaderSize + expectedEntries.size());
    EXPECT_EQ(field16(image, fmt::kUncompressedSize), field16(image, fmt::kStoredSize));
    expectRoundTrip(*page, image);
  }
}

TEST(PageEncode, OwnOffsetFollowsThePageNumber) {
  for (int32_t n : {0, 1, 5, 1000, -1, -7}) {
    SCOPED_TRACE(n);
    auto page = makePage(0, {Record()}, PageNumber{n});
    const std::string image = encodeOk(*page);
    EXPECT_EQ(fmt::load32(image.data()), static_cast<uint32_t>(pageOffset(PageNumber{n}).value));
  }
  EXPECT_EQ(fmt::load32(encodeOk(*makePage(0, {Record()}, PageNumber{5})).data()), 0x700u);
}

TEST(PageEncode, NonLeafLayout) {
  auto page = makePage(1, {rec(""), rec("m")});
  page->setChild(0, PageNumber{7});
  page->setChild(1, PageNumber{-2});
  EXPECT_EQ(page->sizeEstimate(), 13u + 9 + 10);
  const std::string image = encodeOk(*page);
  const std::string expected = bytes({0x00, 0x02, 0x00, 0x00, 32, 0, 32, 0, 32, 0, 2, 0, 1,  // header
                                      7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,                      // children
                                      0xC0, 0, 0, 0, 0,                                        // ""
                                      0xC0, 1, 0, 1, 0, 'm'}) +                                // "m"
                               std::string(256 - 32, '\xB0');
  EXPECT_EQ(image, expected);
  expectRoundTrip(*page, image);
}

// The child array is stored as it is, in front of the compressed entries.
TEST(PageEncode, ChildArrayIsNeverCompressed) {
  std::vector<Record> seps;
  for (int i = 0; i < 100; ++i) seps.push_back(rec(bytes({i / 10, i % 10}) + std::string(40, 'x')));
  auto page = makePage(1, seps);
  for (size_t i = 0; i < page->count(); ++i) page->setChild(i, PageNumber{0});
  const std::string image = encodeOk(*page);
  EXPECT_LT(field16(image, fmt::kStoredSize), field16(image, fmt::kUncompressedSize));
  EXPECT_EQ(image.substr(fmt::kPageHeaderSize, 400), std::string(400, '\0'));
  expectRoundTrip(*page, image);
}

TEST(PageEncode, CompressedOnlyWhenAUnitIsSaved) {
  std::string noRuns;
  for (int i = 0; i < 2000; ++i) noRuns.push_back(static_cast<char>('a' + i % 13));
  const struct {
    const char* name;
    std::vector<Record> records;
    bool compressed;
    uint32_t units;
  } cases[] = {
      {"long run", {rec("k", std::string(3000, 'x'))}, true, 1},
      {"saving less than a unit", {rec("k", noRuns.substr(0, 290) + std::string(10, 'x'))}, false, 2},
      {"one unit is never compressed", {rec("k", std::string(200, 'x'))}, false, 1},
      {"no run at all", {rec("k", noRuns)}, false, 8},
      {"plain form beyond the largest page", {rec("a", std::string(10000, 'x')), rec("b", std::string(10000, 'y'))},
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = makePage(0, c.records);
    const std::string image = encodeOk(*page);
    const uint16_t stored = field16(image, fmt::kStoredSize);
    const uint16_t plain = field16(image, fmt::kUncompressedSize);
    EXPECT_EQ(stored < plain, c.compressed);
    if (!c.compressed) {
      EXPECT_EQ(stored, plain);
    }
    EXPECT_EQ(image.size(), c.units * kUnit);
    EXPECT_EQ(page->encodedUnits(), c.units);
    EXPECT_EQ(image.substr(stored), std::string(image.size() - stored, '\xB0'));
    expectRoundTrip(*page, image);
  }
}

TEST(PageEncode, TooLargeIsRefused) {
  std::mt19937 rng(3);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  const struct {
    const char* name;
    std::vector<Record> records;
  } cases[] = {
      {"incompressible beyond 59 units", {rec("a", noise(5100)), rec("b", noise(5100)), rec("c", noise(5100))}},
      {"estimate beyond 16 bits", {rec("a", std::string(15000, 'x')), rec("b", std::string(15000, 'x')),
                                   rec("c", std::string(15000, 'x')), rec("d", std::string(15000, 'x')),
                                   rec("e", std::string(15000, 'x'))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = makePage(0, c.records);
    std::string out = "stale";
    Check failed = Check::kNone;
    EXPECT_EQ(page->encode(&out, &failed), Error::kFileSystemError);
    EXPECT_EQ(failed, Check::kPageTooLarge);
    EXPECT_EQ(page->encodedUnits(), 0u);
  }
}

TEST(PageStructure, EstimateFollowsEveryChange) {
  Page page(PageNumber{-1}, 0);
  page.insert(Record());
  page.insert(rec("abc", "defghij"));  // 10 bytes
  EXPECT_EQ(page.sizeEstimate(), 13u + 5 + 15);
  page.erase(1);
  EXPECT_EQ(page.sizeEstimate(), 18u);
  page.insert(rec("k1"));
  page.insert(rec("k2"));
  page.setLevel(2);
  EXPECT_EQ(page.sizeEstimate(), 13u + 9 + 11 + 11);
  auto upper = page.splitOff(1, PageNumber{-5});
  EXPECT_EQ(upper->number(), PageNumber{-5});
  EXPECT_EQ(upper->level(), 2);
  EXPECT_EQ(page.sizeEstimate(), 13u + 9);
  EXPECT_EQ(upper->sizeEstimate(), 13u + 22);
  auto all = upper->moveAllTo(PageNumber{-6});
  EXPECT_EQ(upper->count(), 0u);
  EXPECT_EQ(upper->sizeEstimate(), 13u);
  EXPECT_EQ(all->sizeEstimate(), 13u + 22);
  all->setLevel(0);
  EXPECT_EQ(all->sizeEstimate(), 13u + 14);
  for (const Page* p : {&page, upper.get(), all.get()}) EXPECT_TRUE(p->checkInvariants());
}

// A page grows by random records; each time its size class changes it must
// encode, decode to the same records and encode to the same bytes, so pages
// of every size from 1 to 59 units are checked, plain and compressed, leaf
// and non-leaf.
TEST(PageRoundTrip, RandomPagesOfEverySize) {
  struct Variant {
    const char* name;
    uint8_t level;
    int runShare;  // percent of data bytes that come in long runs
  };
  for (const Variant v : {Variant{"plain leaf", 0, 0}, Variant{"mixed leaf", 0, 50}, Variant{"packed leaf", 0, 95},
                          Variant{"plain separators", 1, 0}, Variant{"mixed separators", 3, 50}}) {
    SCOPED_TRACE(v.name);
    std::mt19937 rng(static_cast<unsigned>(v.level * 100 + v.runShare));
    auto piece = [&](size_t n) {
      std::string s;
      while (s.size() < n) {
        if (static_cast<int>(rng() % 100) < v.runShare) {
          s.append(std::min<size_t>(n - s.size(), 4 + rng() % 60), static_cast<char>(rng() % 3));
        } else {
          s.push_back(static_cast<char>(rng()));
        }
      }
      return s;
    };
    Page page(PageNumber{static_cast<int32_t>(rng() % 1000)}, v.level);
    page.insert(Record(), PageNumber{1});
    std::set<uint32_t> unitsSeen;
    std::set<bool> formsSeen;
    uint32_t lastUnits = 0;
    for (int step = 0; step < 20000; ++step) {
      // Keys share prefixes often: a small alphabet for the first bytes.
      std::string key;
      const size_t keyLen = 1 + rng() % 12;
      for (size_t i = 0; i < keyLen; ++i) key.push_back(static_cast<char>('a' + rng() % (i < 3 ? 3 : 26)));
      if (v.level > 0) key += piece(rng() % 120);
      if (page.find(key) != Page::npos) continue;
      Record r(key, v.level > 0 ? std::string() : piece(rng() % 150));
      if (page.sizeEstimate() + r.length() + 9 > 0xFFFF) break;
      page.insert(r, PageNumber{static_cast<int32_t>(rng())});
      const uint32_t units = page.encodedUnits();
      if (units == 0) break;  // grew past the largest page
      if (units == lastUnits) continue;
      lastUnits = units;
      SCOPED_TRACE(units);
      const std::string image = encodeOk(page);
      ASSERT_EQ(image.size(), units * kUnit);
      const uint16_t stored = field16(image, fmt::kStoredSize);
      const uint16_t plain = field16(image, fmt::kUncompressedSize);
      EXPECT_LE(plain, page.sizeEstimate());
      EXPECT_EQ(field16(image, fmt::kSizeEstimate), page.sizeEstimate());
      if (stored < plain) {
        EXPECT_LT(fmt::roundUpToUnit(stored), fmt::roundUpToUnit(plain));
      }
      unitsSeen.insert(units);
      formsSeen.insert(stored < plain);
      expectRoundTrip(page, image);
      if (HasFatalFailure()) return;
    }
    if (v.runShare == 0) {
      EXPECT_EQ(unitsSeen.size(), kMaxUnits) << "every size class from 1 to 59";
    } else {
      EXPECT_TRUE(formsSeen.count(true));
    }
  }
}

// A fixed compressed page: one record of 3000 'x', all key. Its entries are
// C0 B8 0B B8 0B 'x'... and pack to 06 C0 B8 0B B8 0B 78 B7 17 00.
std::string packedImage() {
  const std::string image = encodeOk(*makePage(0, {rec(std::string(3000, 'x'))}));
  EXPECT_EQ(image.substr(fmt::kPageHeaderSize, 10), bytes({6, 0xC0, 0xB8, 0x0B, 0xB8, 0x0B, 'x', 0xB7, 0x17, 0}));
  return image;
}

TEST(PageDecode, DamageIsReportedWithItsCheck) {
  const std::string leaf = encodeOk(*makePage(0, {rec("b", "1"), rec("c", "2")}));
  // Entries at 13: C0 02 00 01 00 'b' '1' | 00 'c' '2'
  const std::string nonLeaf = encodeOk(*makePage(1, {rec(""), rec("m")}));
  // Children at 13..20; entries at 21: C0 0 0 0 0 | C0 01 00 01 00 'm'
  const std::string packed = packedImage();
  const std::string sharing = encodeOk(*makePage(0, {rec("ab", "1"), rec("ac", "2")}));
  // Entries at 13: C0 03 00 02 00 'a' 'b' '1' | 01 'c' '2' (shares "a")
  // The second record as "ac2" with key "a" (41 01 00 'c' '2'): before "ab".
  std::string shortKey = sharing.substr(0, 21) + bytes({0x41, 1, 0, 'c', '2'});
  shortKey.resize(kUnit, '\xB0');
  fmt::store16(shortKey.data() + 4, 26);
  fmt::store16(shortKey.data() + 6, 26);
  auto set16 = [](std::string s, size_t at, int v) {
    fmt::store16(s.data() + at, static_cast<uint16_t>(v));
    return s;
  };
  auto setByte = [](std::string s, size_t at, int v) {
    s[at] = static_cast<char>(v);
    return s;
  };
  const struct {
    const char* name;
    std::string image;
    uint32_t units;
    Check expected;
  } cases[] = {
      {"stored size of two units in one", set16(leaf, 4, 300), 1, Check::kPageSizeMismatch},
      {"stored size zero", set16(set16(leaf, 4, 0), 6, 0), 1, Check::kPageSizeMismatch},
      {"area of another size", leaf, 2, Check::kPageSizeMismatch},
      {"area size zero", leaf, 0, Check::kPageSizeMismatch},
      {"area beyond the largest page", std::string(60 * 256, '\0'), 60, Check::kPageSizeMismatch},
      {"shorter than a header", leaf.substr(0, 12), 1, Check::kEntriesOverrun},
      {"stored size past the bytes", leaf.substr(0, 20), 1, Check::kEntriesOverrun},
      {"stored size below the header", set16(set16(leaf, 4, 12), 6, 12), 1, Check::kEntriesOverrun},
      {"entries end early", set16(set16(leaf, 4, 24), 6, 24), 1, Check::kEntriesOverrun},
      {"entries end late", set16(set16(leaf, 4, 22), 6, 22), 1, Check::kEntriesOverrun},
      {"one record more", set16(leaf, 10, 3), 1, Check::kEntriesOverrun},
      {"one record less", set16(leaf, 10, 1), 1, Check::kEntriesOverrun},
      {"shares more than the previous record", setByte(leaf, 20, 0x03), 1, Check::kEntriesOverrun},
      {"first record shares bytes", setByte(leaf, 13, 0xC1), 1, Check::kEntriesOverrun},
      {"key longer than the record", setByte(leaf, 16, 3), 1, Check::kEntriesOverrun},
      {"keys out of order", setByte(leaf, 21, 'a'), 1, Check::kEntriesOverrun},
      {"key repeated", setByte(leaf, 21, 'b'), 1, Check::kEntriesOverrun},
      {"keys out of order behind a shared prefix", setByte(sharing, 22, 'a'), 1, Check::kEntriesOverrun},
      {"key repeated through its shared prefix", setByte(sharing, 22, 'b'), 1, Check::kEntriesOverrun},
      {"key ending inside the prefix it shares", shortKey, 1, Check::kEntriesOverrun},
      {"separator with data", setByte(nonLeaf, 29, 0), 1, Check::kEntriesOverrun},
      {"child array past the stored size", set16(nonLeaf, 10, 200), 1, Check::kEntriesOverrun},
      {"literal past the plain size", set16(setByte(packed, 13, 0x7F), 6, 13 + 100), 1, Check::kLiteralOverrun},
      {"repeat past the plain size", set16(packed, 6, 13 + 100), 1, Check::kRepeatOverrun},
      {"key longer than the record ahead of a repeat past the plain size",
       set16(setByte(packed, 17, 0xB9), 6, 13 + 100), 1, Check::kRepeatOverrun},
      {"packed bytes end early", set16(packed, 4, 13 + 7), 1, Check::kEntriesOverrun},
      {"packed bytes too few for the plain size", set16(packed, 6, 13 + 3006), 1, Check::kEntriesOverrun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeCheck(c.image, c.units), c.expected);
  }
}

// Random damage never crashes or reads out of bounds (the sanitizer build
// watches); whatever decodes is a sound page that encodes again.
TEST(PageDecode, RandomDamageNeverCrashes) {
  std::vector<std::string> bases = {
      encodeOk(*makePage(0, {Record(), rec("a", "xyz"), rec("ab", "xyz"), rec("b", std::string(300, 'q'))})),
      packedImage(),
      encodeOk(*makePage(2, {rec(""), rec("m"), rec("mn"), rec("x")})),
  };
  std::mt19937 rng(5);
  int decoded = 0;
  for (int iter = 0; iter < 30000; ++iter) {
    std::string image = bases[iter % bases.size()];
    switch (rng() % 4) {
      case 0:  // flip a few bytes, mostly in the header and the first entries
        for (int k = 1 + rng() % 3; k > 0; --k) image[rng() % std::min<size_t>(image.size(), 64)] ^= 1 << rng() % 8;
        break;
      case 1:  // flip anywhere
        image[rng() % image.size()] = static_cast<char>(rng());
        break;
      case 2:  // cut short
        image.resize(rng() % image.size());
        break;
      default:  // noise behind a plausible header
        for (size_t i = 13; i < image.size(); ++i) image[i] = static_cast<char>(rng() % 8 == 0 ? rng() : rng() % 4);
        break;
    }
    const uint32_t units = 1 + rng() % 3;
    std::unique_ptr<Page> page;
    Check failed = Check::kNone;
    if (!ok(Page::decode(image, units, PageNumber{3}, &page, &failed))) {
      ASSERT_NE(failed, Check::kNone);
      continue;
    }
    ++decoded;
    ASSERT_TRUE(page->checkInvariants());
    std::string again;
    if (ok(page->encode(&again, &failed))) {
      auto back = decodeOk(again, PageNumber{3});
      ASSERT_NE(back, nullptr);
      expectSamePage(*page, *back);
    } else {
      ASSERT_EQ(failed, Check::kPageTooLarge);
    }
  }
  EXPECT_GT(decoded, 0);
}

// The buffer layout: records whose bytes all differ (key and data), so that a
// record moved to a wrong place or cut at a wrong offset shows.
Record distinct(int i, size_t dataLength) {
  std::string key = "k" + std::to_string(1000 + i);
  std::string data;
  for (size_t j = 0; j < dataLength; ++j) data.push_back(static_cast<char>(i * 31 + j * 7));
  return Record(key, data);
}

// The page holds exactly the model's records and children, in key order,
// and encodes to the bytes of a page built afresh from them.
void expectHolds(const Page& page, const std::map<std::string, std::pair<Record, PageNumber>>& model) {
  ASSERT_TRUE(page.checkInvariants());
  ASSERT_EQ(page.count(), model.size());
  Page fresh(page.number(), page.level());
  size_t i = 0;
  for (const auto& [key, value] : model) {
    ASSERT_EQ(page.record(i), value.first) << "record " << i;
    ASSERT_EQ(page.child(i), value.second) << "child " << i;
    fresh.insert(value.first, value.second);
    ++i;
  }
  EXPECT_EQ(page.sizeEstimate(), fresh.sizeEstimate());
  EXPECT_EQ(encodeOk(page), encodeOk(fresh));
}

using Model = std::map<std::string, std::pair<Record, PageNumber>>;

Model modelOf(const std::vector<Record>& records, int32_t firstChild = 100) {
  Model m;
  for (const Record& r : records) m.emplace(std::string(r.key()), std::make_pair(r, PageNumber{firstChild++}));
  return m;
}

// Inserts and erases at the front, in the middle and at the end move the
// bytes behind them; every record keeps its bytes and the page its encoding.
TEST(PageLayout, MovesAtFrontMiddleAndEnd) {
  const struct {
    const char* name;
    std::vector<int> order;  // records inserted in this order (key order is i)
  } cases[] = {
      {"appended at the end", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"put at the front", {7, 6, 5, 4, 3, 2, 1, 0}},
      {"put in the middle", {0, 7, 3, 4, 2, 5, 1, 6}},
  };
  for (const uint8_t level : {uint8_t{0}, uint8_t{1}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (level ? ", separators" : ", leaf"));
      Page page(PageNumber{3}, level);
      Model model;
      for (int i : c.order) {
        // Lengths 0 to 700 so that some moves cross a growth of the buffer.
        const Record r = distinct(i, level ? 0 : static_cast<size_t>(i % 3) * 350);
        const PageNumber child{i};
        model.emplace(std::string(r.key()), std::make_pair(r, child));
        ASSERT_EQ(page.insert(r, child), static_cast<size_t>(std::distance(model.begin(), model.find(std::string(r.key())))));
        expectHolds(page, model);
        if (HasFatalFailure()) return;
      }
      // Erase from the front, the end and the middle in turn.
      for (int step = 0; !model.empty(); ++step) {
        const size_t at = step % 3 == 0 ? 0 : step % 3 == 1 ? model.size() - 1 : model.size() / 2;
        page.erase(at);
        model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(at)));
        expectHolds(page, model);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A split at every index of a small page, and a move of everything: both
// parts hold their records, encode as pages built afresh, and take further
// inserts and erases.
TEST(PageLayout, SplitAtEveryIndex) {
  for (const uint8_t level : {uint8_t{0}, uint8_t{2}}) {
    for (const int n : {0, 1, 2, 5, 9}) {
      for (int from = 0; from <= n + 1; ++from) {
        const bool all = from == n + 1;  // the last round: moveAllTo
        SCOPED_TRACE(testing::Message() << "level " << int{level} << ", " << n << " records, "
                                        << (all ? "all moved" : "split at " + std::to_string(from)));
        std::vector<Record> records;
        for (int i = 0; i < n; ++i) records.push_back(distinct(i, level ? 0 : 100 + 90 * i));
        Model lower = modelOf(records);
        auto page = makePage(level, records);
        std::unique_ptr<Page> upperPage = all ? page->moveAllTo(PageNumber{-4}) : page->splitOff(from, PageNumber{-4});
        ASSERT_EQ(upperPage->number(), PageNumber{-4});
        ASSERT_EQ(upperPage->level(), level);
        auto mid = std::next(lower.begin(), all ? 0 : from);
        Model upper(mid, lower.end());
        lower.erase(mid, lower.end());
        expectHolds(*page, lower);
        expectHolds(*upperPage, upper);
        if (HasFatalFailure()) return;
        // Both parts go on working: a record in front, one at the end, and
        // one erased again.
        for (auto [p, m] : {std::pair{page.get(), &lower}, std::pair{upperPage.get(), &upper}}) {
          for (const Record& r : {rec("a", std::string(level ? 0 : 50, 'f')), distinct(99, level ? 0 : 500)}) {
            m->emplace(std::string(r.key()), std::make_pair(r, PageNumber{7}));
            p->insert(r, PageNumber{7});
          }
          p->erase(p->count() / 2);
          m->erase(std::next(m->begin(), static_cast<std::ptrdiff_t>(m->size() / 2)));
          expectHolds(*p, *m);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Erased down to nothing, a page is an empty page again and gives its room
// back; filled again it equals a page filled afresh.
TEST(PageLayout, EraseToEmptyAndRefill) {
  std::vector<Record> records;
  for (int i = 0; i < 40; ++i) records.push_back(distinct(i, 300));
  const std::string emptyImage = encodeOk(Page(PageNumber{2}, 0));
  for (const char* order : {"front first", "end first", "middle first"}) {
    SCOPED_TRACE(order);
    auto page = makePage(0, records, PageNumber{2});
    Model model = modelOf(records);
    for (int round = 0; round < 2; ++round) {
      while (page->count() > 0) {
        const size_t n = page->count();
        const size_t at = order[0] == 'f' ? 0 : order[0] == 'e' ? n - 1 : n / 2;
        page->erase(at);
        model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(at)));
      }
      expectHolds(*page, model);
      EXPECT_EQ(page->sizeEstimate(), 13u);
      EXPECT_EQ(encodeOk(*page), emptyImage);
      EXPECT_LE(page->memoryUse(), sizeof(Page) + 2048) << "an empty page keeps little room";
      model = modelOf(records);
      for (const auto& [key, value] : model) page->insert(value.first, value.second);
      expectHolds(*page, model);
      if (HasFatalFailure()) return;
    }
  }
}

// A record may be inserted from the page's own bytes (a key part taken from
// one of its records), also when the buffer has to grow for it.
TEST(PageLayout, InsertFromItsOwnBytes) {
  auto page = makePage(0, {rec("abcdef", std::string(200, 'x')), rec("b", "yy")});
  Model model = modelOf({rec("abcdef", std::string(200, 'x')), rec("b", "yy")});
  for (const size_t keep : {5u, 3u, 1u}) {
    const RecordView from = page->record(0);
    const RecordView part(from.bytes.substr(0, keep + 100), static_cast<uint16_t>(keep));
    const Record expected(part);
    model.emplace(std::string(expected.key()), std::make_pair(expected, PageNumber{5}));
    ASSERT_EQ(page->insert(part, PageNumber{5}), 0u);
    expectHolds(*page, model);
    if (HasFatalFailure()) return;
  }
}

// What the page holds follows its records: a decoded page holds its record
// bytes and a slot table, nothing per record besides; after many changes
// the room kept stays within a small factor of the content.
TEST(PageLayout, MemoryFollowsTheContent) {
  auto recordBytes = [](const Page& p) {
    size_t n = 0;
    for (size_t i = 0; i < p.count(); ++i) n += p.record(i).length();
    return n;
  };
  // A leaf of records of 1089 bytes, mostly one repeated byte.
  Page full(PageNumber{1}, 0);
  for (int i = 0; i < 13; ++i) {
    Record r = distinct(i, 1084);
    std::fill(r.bytes.begin() + 60, r.bytes.end(), 'q');
    full.insert(r);
  }
  auto decoded = decodeOk(encodeOk(full), PageNumber{1});
  ASSERT_NE(decoded, nullptr);
  EXPECT_GE(decoded->memoryUse(), sizeof(Page) + recordBytes(*decoded));
  EXPECT_LE(decoded->memoryUse(), sizeof(Page) + recordBytes(*decoded) + 16 * decoded->count());
  EXPECT_LE(full.memoryUse(), sizeof(Page) + recordBytes(full) * 5 / 4 + 16 * 2 * full.count());

  std::mt19937 rng(9);
  Page page(PageNumber{1}, 0);
  Model model;
  for (int step = 0; step < 20000; ++step) {
    // Phases that grow the page to up to 400 records and shrink it again.
    const bool growing = (step / 2000) % 2 == 0;
    if (rng() % 100 < (growing ? 70u : 30u)) {
      const Record r = distinct(static_cast<int>(rng() % 400), rng() % 200);
      if (model.count(std::string(r.key()))) continue;
      model.emplace(std::string(r.key()), std::make_pair(r, PageNumber{0}));
      page.insert(r);
    } else if (!model.empty()) {
      const size_t at = rng() % model.size();
      page.erase(at);
      model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(at)));
    }
    if (step % 250 == 0) {
      const size_t bytes = recordBytes(page);
      ASSERT_GE(page.memoryUse(), sizeof(Page) + bytes);
      ASSERT_LE(page.memoryUse(), sizeof(Page) + std::max<size_t>(1024, 4 * bytes + 4) +
                                       16 * std::max<size_t>(64, 4 * page.count()))
          << "step " << step << ", " << page.count() << " records of " << bytes << " bytes";
    }
  }
  expectHolds(page, model);
}

// The in-page order-statistics structure against std::map (whose string
// order is the same unsigned byte order with shorter keys first).
TEST(PageStructure, MatchesOrderedMap) {
  std::mt19937 rng(1);
  auto randomKey = [&] {
    std::string k;
    for (size_t n = rng() % 5; n > 0; --n) k.push_back(static_cast<char>("\x00\x01" "ab\xFF"[rng() % 5]));
    return k;
  };
  using Model = std::map<std::string, std::pair<Record, PageNumber>>;
  Model model;
  auto page = std::make_unique<Page>(PageNumber{0}, 0);
  auto expectSame = [&] {
    ASSERT_EQ(page->count(), model.size());
    ASSERT_TRUE(page->checkInvariants());
    size_t i = 0;
    for (const auto& [key, value] : model) {
      ASSERT_EQ(page->record(i), value.first);
      ASSERT_EQ(page->child(i), value.second);
      ++i;
    }
  };
  auto indexOf = [&](Model::const_iterator it) {
    return it == model.end() ? Page::npos : static_cast<size_t>(std::distance(model.cbegin(), it));
  };
  for (int step = 0; step < 60000; ++step) {
    const unsigned op = rng() % 100;
    if (op < 45) {
      const std::string key = randomKey();
      if (model.count(key)) continue;
      Record r(key, std::string(rng() % 4, 'd'));
      const PageNumber child{static_cast<int32_t>(rng() % 50) - 10};
      model.emplace(key, std::make_pair(r, child));
      ASSERT_EQ(page->insert(r, child), indexOf(model.find(key)));
    } else if (op < 75) {
      if (model.empty()) continue;
      const size_t i = rng() % model.size();
      page->erase(i);
      model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(i)));
    } else if (op < 97) {
      const std::string key = randomKey();
      ASSERT_EQ(page->find(key), indexOf(model.find(key)));
      const auto upper = model.upper_bound(key);
      const auto lower = model.lower_bound(key);
      ASSERT_EQ(page->firstAfter(key), indexOf(upper));
      ASSERT_EQ(page->lastAtOrBefore(key), upper == model.begin() ? Page::npos : indexOf(std::prev(upper)));
      ASSERT_EQ(page->lastBefore(key), lower == model.begin() ? Page::npos : indexOf(std::prev(lower)));
      if (!model.empty()) {
        const size_t i = rng() % model.size();
        const PageNumber child{static_cast<int32_t>(rng() % 1000)};
        page->setChild(i, child);
        std::next(model.begin(), static_cast<std::ptrdiff_t>(i))->second.second = child;
      }
    } else {
      // Split at a random index and keep one half (or move everything).
      const size_t from = model.empty() ? 0 : rng() % (model.size() + 1);
      const bool keepUpper = rng() % 2;
      std::unique_ptr<Page> upper =
          rng() % 4 == 0 ? page->moveAllTo(PageNumber{-1}) : page->splitOff(from, PageNumber{-1});
      const size_t cut = page->count();
      ASSERT_TRUE(page->checkInvariants());
      ASSERT_TRUE(upper->checkInvariants());
      ASSERT_EQ(cut + upper->count(), model.size());
      auto mid = std::next(model.begin(), static_cast<std::ptrdiff_t>(cut));
      if (keepUpper) {
        model.erase(model.begin(), mid);
        page = std::move(upper);
      } else {
        model.erase(mid, model.end());
      }
    }
    if (step % 500 == 0) {
      expectSame();
      if (HasFatalFailure()) return;
    }
  }
  expectSame();
}


// --- Searches answered from the image -----------------------------------

// What decode() and a search of the decoded page give, in the form
// searchImage() reports it.
struct Answer {
  Check check = Check::kNone;
  bool found = false;
  Record record;
  bool operator==(const Answer&) const = default;
};

Answer byDecoding(std::string_view image, uint32_t units, std::string_view key, Page::Search how) {
  Answer a;
  std::unique_ptr<Page> page;
  if (!ok(Page::decode(image, units, PageNumber{4}, &page, &a.check))) return a;
  const size_t i = how == Page::Search::kExact        ? page->find(key)
                   : how == Page::Search::kFirstAfter ? page->firstAfter(key)
                                                      : page->lastBefore(key);
  if (i != Page::npos) {
    a.found = true;
    a.record = Record(page->record(i));
  }
  return a;
}

Answer bySearching(std::string_view image, uint32_t units, std::string_view key, Page::Search how,
                   Page::Walk walk) {
  Answer a;
  // What the buffer held before stays unless a record is found.
  a.record = rec("held", "before");
  const Error e = Page::searchImage(image, units, key, how, walk, &a.record, &a.found, &a.check);
  EXPECT_EQ(e == Error::kOk, a.check == Check::kNone);
  if (!a.found) {
    EXPECT_EQ(a.record, rec("held", "before"));
    a.record = Record();
  }
  if (!ok(e)) {
    EXPECT_FALSE(a.found);
  }
  return a;
}

// Keys to search for around the records of a page: each key, a prefix of
// it, the key with a byte more, its last byte one up and one down, and the
// keys below and above all.
std::vector<std::string> probesAround(const Page& page) {
  std::vector<std::string> probes = {"", std::string(1, '\0'), std::string(70, '\xFF')};
  for (size_t i = 0; i < page.count(); ++i) {
    const std::string k(page.record(i).key());
    probes.push_back(k);
    probes.push_back(k + '\0');
    if (!k.empty()) {
      probes.push_back(k.substr(0, k.size() - 1));
      std::string up = k, down = k;
      up.back() = static_cast<char>(up.back() + 1);
      down.back() = static_cast<char>(down.back() - 1);
      probes.push_back(up);
      probes.push_back(down);
    }
  }
  return probes;
}

constexpr Page::Search kSearches[] = {Page::Search::kExact, Page::Search::kFirstAfter, Page::Search::kLastBefore};

// Pages of every shape the searches must walk: plain and packed, runs in
// keys and in data, shares of up to and past 63 bytes, keys that are
// prefixes of others, records that share bytes beyond their key, separators.
TEST(PageImageSearch, AnswersAsTheDecodedPage) {
  struct Shape {
    const char* name;
    uint8_t level;
    size_t prefix;    // bytes every key starts with
    int runPercent;   // data bytes that come in long runs
    size_t maxData;
  };
  const Shape shapes[] = {
      {"plain leaf", 0, 0, 0, 40},
      {"long runs of data (as rows of a table)", 0, 5, 98, 1200},
      {"runs inside the keys (as key entries)", 0, 8, 60, 0},
      {"keys sharing more than 63 bytes", 0, 90, 50, 100},
      {"separators", 2, 3, 50, 0},
  };
  std::mt19937 rng(42);
  int pages = 0, packed = 0, found = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 40; ++round) {
      const std::string common(shape.prefix, static_cast<char>('p' + round % 3));
      auto piece = [&](size_t n, int runs) {
        std::string s;
        while (s.size() < n) {
          if (static_cast<int>(rng() % 100) < runs) {
            s.append(std::min<size_t>(n - s.size(), 4 + rng() % 200), rng() % 2 ? ' ' : static_cast<char>(rng() % 3));
          } else {
            s.push_back(static_cast<char>("ab\x00\xFF"[rng() % 4] + rng() % 3));
          }
        }
        return s;
      };
      Page page(PageNumber{4}, shape.level);
      if (round % 2 == 0) page.insert(Record(), PageNumber{1});
      const int records = 1 + static_cast<int>(rng() % (round % 5 == 0 ? 400 : 30));
      std::vector<Record> batch;
      for (int r = 0; r < records; ++r) {
        const std::string key = common + piece(rng() % 12, shape.runPercent);
        const std::string data = shape.level > 0 ? "" : piece(rng() % (shape.maxData + 1), shape.runPercent);
        batch.emplace_back(key, data);
        // Now and then a key that goes on with the data of the one before:
        // the two records share bytes past the shorter key.
        if (shape.level == 0 && !data.empty() && rng() % 6 == 0) {
          batch.emplace_back(key + data.substr(0, 1 + rng() % std::min<size_t>(data.size(), 80)), "z");
        }
      }
      for (const Record& r : batch) {
        if (page.find(r.key()) != Page::npos) continue;
        if (page.sizeEstimate() + r.length() + 9 > kMaxPageBytes) break;
        page.insert(r, PageNumber{static_cast<int32_t>(rng() % 1000)});
      }
      std::string image;
      Check failed = Check::kNone;
      if (!ok(page.encode(&image, &failed))) continue;
      ++pages;
      if (field16(image, fmt::kStoredSize) < field16(image, fmt::kUncompressedSize)) ++packed;
      const auto units = static_cast<uint32_t>(image.size() / kUnit);
      for (const std::string& key : probesAround(page)) {
        for (const Page::Search how : kSearches) {
          const Answer expected = byDecoding(image, units, key, how);
          ASSERT_EQ(expected.check, Check::kNone);
          found += expected.found;
          for (const Page::Walk walk : {Page::Walk::kWhole, Page::Walk::kToAnswer}) {
            ASSERT_EQ(bySearching(image, units, key, how, walk), expected)
                << "search " << static_cast<int>(how) << " walk " << static_cast<int>(walk) << " for a key of "
                << key.size() << " bytes";
          }
        }
      }
    }
  }
  EXPECT_GT(pages, 150);
  EXPECT_GT(packed, 60);
  EXPECT_GT(found, 10000);
}

// The same records written with shares shorter than the longest (a page
// may be written so; encode() shares as much as it may): a record that
// shares less with the one before than that one had in common with the key
// searched for may still start with the key's next byte.
std::string withShares(const Page& page, size_t shorter) {
  std::string image = encodeOk(page);
  std::string entries;
  std::string_view prev;
  for (size_t i = 0; i < page.count(); ++i) {
    const RecordView r = page.record(i);
    size_t share = 0;
    while (share < std::min({prev.size(), r.bytes.size(), fmt::kMaxShared}) && prev[share] == r.bytes[share]) {
      ++share;
    }
    share -= std::min(share, shorter);
    entries.push_back(static_cast<char>(fmt::kHasLength | fmt::kHasKeyLength | share));
    entries += bytes({static_cast<int>(r.bytes.size() & 0xFF), static_cast<int>(r.bytes.size() >> 8),
                      r.keyLength & 0xFF, r.keyLength >> 8});
    entries += r.bytes.substr(share);
    prev = r.bytes;
  }
  std::string out = image.substr(0, fmt::kPageHeaderSize) + entries;
  fmt::store16(out.data() + fmt::kStoredSize, static_cast<uint16_t>(out.size()));
  fmt::store16(out.data() + fmt::kUncompressedSize, static_cast<uint16_t>(out.size()));
  out.resize((out.size() + kUnit - 1) / kUnit * kUnit, '\xB0');
  return out;
}

TEST(PageImageSearch, SharesShorterThanTheLongest) {
  std::vector<Record> rows;
  for (int i = 0; i < 13; ++i) {
    const std::string n = std::to_string(1000 + i);
    rows.push_back(rec(std::string("\0\0\0\1\xF3", 5) + n + std::string(7, static_cast<char>('a' + i)), "data"));
  }
  const auto page = makePage(0, rows);
  for (const size_t shorter : {size_t{1}, size_t{2}, size_t{63}}) {
    SCOPED_TRACE(shorter);
    const std::string image = withShares(*page, shorter);
    const auto units = static_cast<uint32_t>(image.size() / kUnit);
    for (const std::string& key : probesAround(*page)) {
      for (const Page::Search how : kSearches) {
        const Answer expected = byDecoding(image, units, key, how);
        ASSERT_EQ(expected.check, Check::kNone);
        for (const Page::Walk walk : {Page::Walk::kWhole, Page::Walk::kToAnswer}) {
          EXPECT_EQ(bySearching(image, units, key, how, walk), expected)
              << "search " << static_cast<int>(how) << " walk " << static_cast<int>(walk) << " for " << key;
        }
      }
    }
  }
}

// A damaged image: a whole walk reports the check decode() reports, with
// nothing found; a walk to the answer never reads outside the image (the
// sanitizer build watches) and answers as decode() where the image decodes.
TEST(PageImageSearch, DamagedImagesFailAsDecodingDoes) {
  std::vector<std::string> bases = {
      encodeOk(*makePage(0, {Record(), rec("a", "xyz"), rec("ab", "xyz"), rec("b", std::string(300, 'q'))})),
      packedImage(),
      encodeOk(*makePage(2, {rec(""), rec("m"), rec("mn"), rec("x")})),
  };
  {
    // Rows of repeated bytes that share their first bytes.
    std::vector<Record> rows;
    for (int i = 0; i < 12; ++i) {
      rows.push_back(rec("row" + std::to_string(10 + i), "date" + std::string(40, ' ') + std::string(900, '\1')));
    }
    bases.push_back(encodeOk(*makePage(0, rows)));
  }
  // An entry that claims a key longer than its record, ahead of a repeat
  // count past the plain size: decode() expands first, so it reports 530.
  {
    std::string keyTooLong = set16Of(packedImage(), 6, 13 + 100);
    keyTooLong[17] = static_cast<char>(0xB9);
    bases.push_back(keyTooLong);
  }
  std::mt19937 rng(8);
  int failed = 0, answered = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::string image = bases[iter % bases.size()];
    switch (rng() % 4) {
      case 0:
        for (int k = 1 + rng() % 3; k > 0; --k) image[rng() % std::min<size_t>(image.size(), 64)] ^= 1 << rng() % 8;
        break;
      case 1:
        image[rng() % image.size()] = static_cast<char>(rng());
        break;
      case 2:
        image.resize(rng() % image.size());
        break;
      default:
        if (iter % bases.size() == bases.size() - 1) break;  // as it stands
        for (size_t i = 13; i < image.size(); ++i) image[i] = static_cast<char>(rng() % 8 == 0 ? rng() : rng() % 4);
        break;
    }
    const uint32_t units = 1 + rng() % 4;
    const std::string keys[] = {"", "a", "ab", "b", "m", "row15", "x", std::string(1, static_cast<char>(rng()))};
    for (const std::string& key : keys) {
      for (const Page::Search how : kSearches) {
        SCOPED_TRACE(iter);
        const Answer expected = byDecoding(image, units, key, how);
        ASSERT_EQ(bySearching(image, units, key, how, Page::Walk::kWhole), expected);
        const Answer quick = bySearching(image, units, key, how, Page::Walk::kToAnswer);
        if (expected.check == Check::kNone) {
          ASSERT_EQ(quick, expected);
          ++answered;
        } else {
          ++failed;
        }
      }
    }
  }
  EXPECT_GT(failed, 100000);
  EXPECT_GT(answered, 10000);
}

}  // namespace
}  // namespace kalvo::tablefile
