/*
 * Builds a sound table file, damages copies of its bytes in known ways, and checks that the
 * verifier names each damage; a second test compares the records handed to the visitor with those
 * read through the table. SetUp leaves the file on disk, its bytes and its decoded header for the
 * tests to start from. Damage inside a page goes through rewrite, which decodes and encodes the
 * page so that only the intended part is wrong, while other cases change raw bytes or the header.
 */
#include "tablefile/verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {
namespace {

// A two-level file: a root over several leaves.
class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("V.TPS");
    auto t = testing::createTable(path_);
    for (int i = 0; i < 80; ++i) {
      char k[8];
      std::snprintf(k, sizeof k, "k%03d", i);
      ASSERT_EQ(testing::putRecord(*t, Record(k, std::string(150, 'a' + i % 7))), Error::kOk);
    }
    // The table is closed before its bytes are read, so bytes_ holds what a finished session
    // leaves on disk.
    ASSERT_EQ(t->close(), Error::kOk);
    bytes_ = testing::readBytes(path_);
    header_ = testing::headerOf(bytes_);
  }

  // Decodes page p of bytes, lets change alter it, and writes it back.
  static void rewrite(std::string* bytes, int32_t p, const std::function<void(Page*)>& change) {
    const FileHeader h = testing::headerOf(*bytes);
    const uint32_t units = h.areas.areaOf(PageNumber{p});
    const uint64_t at = pageOffset(PageNumber{p}).value;
    std::unique_ptr<Page> page;
    Check c = Check::kNone;
    // The ASSERT macros return from this helper only; the calling test goes on and is marked as
    // failed.
    ASSERT_EQ(Page::decode(std::string_view(*bytes).substr(at, units * kUnit), units, PageNumber{p}, &page, &c),
              Error::kOk);
    change(page.get());
    std::string out;
    ASSERT_EQ(page->encode(&out, &c), Error::kOk);
    // A page of another size would no longer fit its area, and putting it back would shift the
    // pages behind it.
    ASSERT_EQ(out.size(), units * kUnit) << "the change keeps the size class";
    bytes->replace(at, out.size(), out);
  }

  testing::TempDir dir_;
  std::string path_;
  std::string bytes_;
  FileHeader header_;
};

TEST_F(VerifierTest, NamesWhatIsWrong) {
  // The untouched file must come out sound first, or a problem it already had could pass for the
  // effect of a damage.
  ASSERT_EQ(testing::joinProblems(verifyTableFile(path_)), "");
  const int32_t root = header_.root;
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* expected;  // a part of one problem line
  };
  // In the level case the root goes from level 1 to 2 and so expects children of level 1, while
  // its leaves are at level 0. Cutting 256 bytes takes one unit off the end of the file.
  const Case cases[] = {
      {"children swapped",
       [&](std::string* b) {
         rewrite(b, root, [](Page* p) {
           const PageNumber c1 = p->child(1);
           p->setChild(1, p->child(2));
           p->setChild(2, c1);
         });
       },
       "out of key order"},
      {"separator changed",
       [&](std::string* b) {
         rewrite(b, root, [](Page* p) {
           const PageNumber c = p->child(2);
           std::string key(p->record(2).key());
           // Lowering the last character, as from "k024" to "k023", changes the separator while
           // the child keeps its first key.
           key.back() = static_cast<char>(key.back() - 1);
           p->erase(2);
           p->insert(Record(key, {}), c);
         });
       },
       "separator 2 differs from the first key"},
      {"one child twice", [&](std::string* b) { rewrite(b, root, [](Page* p) { p->setChild(2, p->child(1)); }); },
       "is reached twice"},
      {"a page left out", [&](std::string* b) { rewrite(b, root, [](Page* p) { p->erase(p->count() - 1); }); },
       "is not in the tree"},
      {"root level raised", [&](std::string* b) { (*b)[pageOffset(PageNumber{root}).value + 12] += 1; },
       "its parent says 1"},
      {"stored estimate changed", [&](std::string* b) { (*b)[pageOffset(PageNumber{root}).value + 8] += 1; },
       "stored size estimate is wrong"},
      {"own offset changed", [&](std::string* b) { (*b)[pageOffset(PageNumber{root}).value + 1] += 1; },
       "own offset differs"},
      {"file cut short", [](std::string* b) { b->resize(b->size() - 256); }, "short of its logical end"},
      {"area map not compact",
       [](std::string* b) {
         FileHeader h = testing::headerOf(*b);
         h.areas.start[1] = 0;  // keep area 1; open a gap under an empty top area
         for (int i = 2; i < 60; ++i) {
           if (h.areas.start[i] == h.areas.end[i]) h.areas.start[i] = h.areas.end[i] = h.areas.end[i] + 1;
         }
         b->replace(0, 512, h.encode());
       },
       "leaves a gap below it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sound bytes, so damages do not add up.
    std::string bytes = bytes_;
    c.damage(&bytes);
    testing::writeBytes(path_, bytes);
    const std::string problems = testing::joinProblems(verifyTableFile(path_));
    // Looks for a part of the text because one damage can cause several lines: linking child 1
    // twice also leaves the old child 2 outside the tree.
    EXPECT_NE(problems.find(c.expected), std::string::npos) << problems;
  }
}

// The walk hands over every record once, in key order, as find-next reads
// them: also after commits that replaced, removed and moved records.
TEST_F(VerifierTest, HandsEveryRecordToTheVisitorInKeyOrder) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      auto t = testing::openTable(path_);
      // Of the 27 keys touched, the 14 even ones are removed and the 13 odd ones get a longer
      // value: k000 goes, k003 grows, k006 goes. With "a" added below, 80 - 14 + 1 = 67 keys
      // remain.
      for (int i = 0; i < 80; i += 3) {
        char k[8];
        std::snprintf(k, sizeof k, "k%03d", i);
        ASSERT_EQ(i % 2 == 0 ? testing::removeRecord(*t, k)
                             : testing::putRecord(*t, Record(k, std::string(400, 'z')), /*replace=*/true),
                  Error::kOk);
      }
      // "a" sorts before every "k" key, so this record has to come right after the empty one.
      ASSERT_EQ(testing::putRecord(*t, Record("a", "first")), Error::kOk);
      ASSERT_EQ(t->close(), Error::kOk);
    }
    std::vector<std::pair<std::string, std::string>> seen;
    const auto problems = verifyTableFile(path_, [&](const RecordView& r) {
      // The key and bytes are copied because the view is valid only during the call.
      seen.emplace_back(std::string(r.key()), std::string(r.bytes));
    });
    ASSERT_EQ(testing::joinProblems(problems), "");
    auto t = testing::openTable(path_);
    const std::map<std::string, std::string> all = testing::allRecords(*t);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, "") << "the empty record first";
    // The records read through the table do not include the empty one, so it is taken out before
    // the comparison.
    seen.erase(seen.begin());
    // A std::map iterates in key order, so comparing the vectors also catches a wrong order or a
    // record seen twice.
    const std::vector<std::pair<std::string, std::string>> expected(all.begin(), all.end());
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(t->close(), Error::kOk);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
