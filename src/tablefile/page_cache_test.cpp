#include "tablefile/page_cache.h"

#include <gtest/gtest.h>

namespace kalvo::tablefile {
namespace {

std::unique_ptr<Page> page(int32_t n) { return std::make_unique<Page>(PageNumber{n}, 0); }

std::unique_ptr<Page> bigPage(int32_t n) {
  auto p = page(n);
  p->insert(Record("k", std::string(4000, 'x')));
  return p;
}

// Limits of 20 and 100 empty pages, so that the cases read in pages.
PageCache::Limits inEmptyPages(size_t floor, size_t ceiling) {
  const size_t unit = page(0)->memoryUse();
  return {floor * unit, ceiling * unit};
}

TEST(PageCacheTest, TrimmingFollowsTheCleanRingRule) {
  struct Case {
    const char* name;
    int clean;       // pages loaded once, in order
    int dirty;       // dirty pages besides
    bool pinAll;     // all loaded after pin()
    size_t atMost;   // clean pages left by one trim()
    size_t atLeast;
  };
  const Case cases[] = {
      {"below the floor nothing goes", 19, 0, false, 19, 19},
      {"one-shot pages go down to the floor", 60, 0, false, 19, 19},
      {"the ceiling applies whatever the age", 150, 0, false, 99, 19},
      {"dirty pages stay", 30, 150, false, 19, 19},
      {"pages of the current operation stay", 150, 0, true, 150, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageCache cache(inEmptyPages(20, 100));
    for (int i = 0; i < c.dirty; ++i) cache.addDirty(page(-1 - i));
    if (c.pinAll) cache.pin();
    for (int i = 0; i < c.clean; ++i) cache.addClean(page(i));
    cache.trim();
    EXPECT_LE(cache.cleanCount(), c.atMost);
    EXPECT_GE(cache.cleanCount(), c.atLeast);
    EXPECT_EQ(cache.dirtyCount(), static_cast<size_t>(c.dirty));
    EXPECT_TRUE(cache.checkInvariants());
  }
}

TEST(PageCacheTest, TheLimitsCountBytesNotPages) {
  // Ten big pages are far fewer than the floor of the rule above in pages,
  // yet they weigh more than the floor and ceiling here, set in big pages.
  const size_t big = bigPage(0)->memoryUse();
  ASSERT_GT(big, 10 * page(0)->memoryUse());
  // The ceiling takes them down to 7, the age rule for one-shot pages on
  // to the floor.
  PageCache cache({5 * big, 8 * big});
  for (int i = 0; i < 10; ++i) cache.addClean(bigPage(i));
  EXPECT_EQ(cache.cleanBytes(), 10 * big);
  cache.trim();
  EXPECT_EQ(cache.cleanCount(), 4u);
  EXPECT_EQ(cache.cleanBytes(), 4 * big);
  EXPECT_FALSE(cache.contains(PageNumber{5})) << "the least recently used went first";
  EXPECT_TRUE(cache.contains(PageNumber{6}));
  EXPECT_TRUE(cache.checkInvariants());
}

TEST(PageCacheTest, APageInSteadyUseOutlivesOneShotPages) {
  PageCache cache(inEmptyPages(20, 100));
  cache.addClean(page(1000));
  for (int i = 0; i < 200; ++i) {
    cache.trim();
    ASSERT_NE(cache.find(PageNumber{1000}), nullptr) << i;
    cache.trim();
    cache.addClean(page(i));
  }
  EXPECT_FALSE(cache.contains(PageNumber{0})) << "the least recently used one-shot page went first";
  EXPECT_LT(cache.cleanCount(), 100u);
  EXPECT_TRUE(cache.checkInvariants());
}

TEST(PageCacheTest, DirtyListKeepsOrderThroughRenumbering) {
  PageCache cache;
  Page* a = cache.addClean(page(7));
  Page* b = cache.addDirty(page(-1));
  cache.markDirty(a);
  cache.renumber(PageNumber{-1}, PageNumber{107});  // same bucket as 7
  EXPECT_EQ(b->number(), PageNumber{107});
  EXPECT_EQ(cache.find(PageNumber{-1}), nullptr);
  EXPECT_EQ(cache.find(PageNumber{107}), b);
  // Walking the list sees pages made dirty during the walk.
  std::vector<int32_t> seen;
  for (Page* p = cache.nextDirty(nullptr); p; p = cache.nextDirty(p)) {
    seen.push_back(p->number().value);
    if (seen.size() == 1) cache.addDirty(page(-5));
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{107, 7, -5}));
  cache.erase(PageNumber{7});
  EXPECT_EQ(cache.dirtyCount(), 2u);
  // A completed commit leaves its pages clean, in dirty order, under the
  // numbers they were written with.
  cache.renumber(PageNumber{-5}, PageNumber{3});
  cache.settleDirty();
  EXPECT_EQ(cache.dirtyCount(), 0u);
  EXPECT_EQ(cache.cleanCount(), 2u);
  EXPECT_EQ(cache.find(PageNumber{3})->number(), PageNumber{3});
  EXPECT_TRUE(cache.checkInvariants());
  EXPECT_TRUE(cache.checkInvariants());
  cache.dropAll();
  EXPECT_EQ(cache.dirtyCount() + cache.cleanCount(), 0u);
}

}  // namespace
}  // namespace kalvo::tablefile
