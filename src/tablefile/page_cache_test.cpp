#include "tablefile/page_cache.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>

#include "tablefile/engine_test_util.h"
#include "tablefile/page_format.h"
#include "tablefile/table_file.h"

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
  cache.renumber(PageNumber{-1}, PageNumber{107});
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

// A leaf of many records, most of them runs of one byte (they compress),
// and its bytes as written at its home.
std::unique_ptr<Page> filledPage(int32_t n) {
  auto p = page(n);
  for (int i = 0; i < 12; ++i) {
    p->insert(Record("key" + std::to_string(100 + i), std::string(900, static_cast<char>('a' + i % 3)) + "tail"));
  }
  return p;
}

std::string imageOf(const Page& p) {
  std::string bytes;
  Check c = Check::kNone;
  EXPECT_EQ(p.encode(&bytes, &c), Error::kOk);
  return bytes;
}

std::vector<std::string> recordsOf(const Page& p) {
  std::vector<std::string> out;
  for (size_t i = 0; i < p.count(); ++i) out.emplace_back(p.record(i).bytes);
  return out;
}

// Every page leaves the decoded budgets at once unless used since pin().
constexpr PageCache::Limits kNoDecodedPages{PageCache::kTrimFloor, PageCache::kTrimCeiling, 0, 0};

TEST(PageCacheTest, AnImageStandsInForTheDecodedPage) {
  PageCache cache(kNoDecodedPages);
  // Clean: the bytes read stay when the decoded form goes, and decode again
  // to the same page.
  const std::unique_ptr<Page> original = filledPage(3);
  const std::string disk = imageOf(*original);
  ASSERT_LT(disk.size(), size_t{4} * kUnit) << "the records compress";
  std::unique_ptr<Page> read;
  Check c = Check::kNone;
  ASSERT_EQ(Page::decode(disk, static_cast<uint32_t>(disk.size() / kUnit), PageNumber{3}, &read, &c), Error::kOk);
  cache.addClean(std::move(read), disk);
  cache.pin();
  cache.trim();
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{3}));
  EXPECT_TRUE(cache.holdsImage(PageNumber{3}));
  EXPECT_EQ(cache.cleanBytes(), disk.size());
  EXPECT_EQ(cache.decodedBytes(), 0u);
  Page* again = cache.find(PageNumber{3});
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(recordsOf(*again), recordsOf(*original));
  EXPECT_EQ(imageOf(*again), disk);
  EXPECT_EQ(cache.cleanBytes(), disk.size() + again->memoryUse());
  EXPECT_TRUE(cache.checkInvariants());

  // Dirty: encoded under pressure, decoded again on use; a change drops the
  // image, and the next pressure encodes the changed page.
  cache.addDirty(filledPage(-1));
  cache.pin();
  cache.trim();
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{-1}));
  EXPECT_EQ(cache.dirtyImageBytes(), disk.size());
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{3})) << "the clean page went back to its image";
  Page* dirty = cache.find(PageNumber{-1});
  ASSERT_NE(dirty, nullptr);
  EXPECT_EQ(recordsOf(*dirty), recordsOf(*original));
  EXPECT_TRUE(cache.holdsImage(PageNumber{-1})) << "reading keeps the image";
  cache.markDirty(dirty);
  EXPECT_FALSE(cache.holdsImage(PageNumber{-1}));
  dirty->insert(Record("key999", "new"));
  const std::vector<std::string> changed = recordsOf(*dirty);
  cache.pin();
  cache.trim();
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{-1}));
  EXPECT_EQ(recordsOf(*cache.find(PageNumber{-1})), changed);
  EXPECT_EQ(cache.dirtyCount(), 1u);
  EXPECT_TRUE(cache.checkInvariants());
}

// A page added as its image alone (read ahead with another) weighs its
// bytes, is decoded at its first find, and one whose image does not decode
// reports the check and stays as it was.
TEST(PageCacheTest, AnImageAddedAloneIsDecodedAtItsFirstFind) {
  PageCache cache;
  const std::unique_ptr<Page> original = filledPage(5);
  const std::string disk = imageOf(*original);
  cache.addImage(PageNumber{5}, disk);
  EXPECT_TRUE(cache.contains(PageNumber{5}));
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{5}));
  EXPECT_EQ(cache.cleanBytes(), disk.size());
  EXPECT_EQ(cache.cleanCount(), 1u);
  EXPECT_TRUE(cache.checkInvariants());
  Page* p = cache.find(PageNumber{5});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(recordsOf(*p), recordsOf(*original));
  EXPECT_EQ(cache.cleanBytes(), disk.size() + p->memoryUse());
  EXPECT_TRUE(cache.checkInvariants());

  std::string damaged = imageOf(*filledPage(6));
  damaged[20] = static_cast<char>(damaged[20] ^ 0x5A);
  damaged.replace(24, 32, 32, '\xFF');
  cache.addImage(PageNumber{6}, damaged);
  Check c = Check::kNone;
  EXPECT_EQ(cache.find(PageNumber{6}, &c), nullptr);
  EXPECT_NE(c, Check::kNone);
  EXPECT_TRUE(cache.holdsImage(PageNumber{6}));
  EXPECT_TRUE(cache.checkInvariants());
}

TEST(PageCacheTest, PagesUsedSinceThePinKeepTheirDecodedForm) {
  // No room for anything: only the pin keeps pages, and dirty pages stay
  // as images.
  PageCache cache({0, 0, 0, 0});
  for (int32_t n : {1, 2}) cache.addClean(filledPage(n), imageOf(*filledPage(n)));
  for (int32_t n : {-1, -2}) cache.addDirty(filledPage(n));
  cache.pin();
  Page* clean = cache.find(PageNumber{1});
  Page* dirty = cache.find(PageNumber{-1});
  cache.trim();
  EXPECT_EQ(cache.find(PageNumber{1}), clean) << "same page object: pointers stay valid";
  EXPECT_EQ(cache.find(PageNumber{-1}), dirty);
  EXPECT_FALSE(cache.contains(PageNumber{2}));
  EXPECT_TRUE(cache.contains(PageNumber{-2}));
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{-2}));
  // The next operation lets them go.
  cache.pin();
  cache.trim();
  EXPECT_FALSE(cache.contains(PageNumber{1}));
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{-1}));
  EXPECT_EQ(cache.dirtyCount(), 2u);
  EXPECT_TRUE(cache.checkInvariants());
}

TEST(PageCacheTest, TheCommitTakesTheImageMadeForTheSizeClass) {
  PageCache cache(kNoDecodedPages);
  cache.addDirty(filledPage(-1));
  uint32_t units = 0;
  Check c = Check::kNone;
  ASSERT_EQ(cache.encodeDirty(PageNumber{-1}, &units, &c), Error::kOk);
  const std::string image = imageOf(*filledPage(-1));
  EXPECT_EQ(units, image.size() / kUnit);
  // Placement moves it; its content does not change.
  cache.markMoved(PageNumber{-1});
  cache.renumber(PageNumber{-1}, PageNumber{40});
  cache.pin();
  cache.trim();
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{40}));
  std::string taken;
  ASSERT_EQ(cache.takeImage(PageNumber{40}, &taken, &c), Error::kOk);
  EXPECT_EQ(taken, imageOf(*filledPage(40))) << "the own offset is the final one";
  EXPECT_EQ(page_format::load32(taken.data()), pageOffset(PageNumber{40}).value);
  std::vector<std::string> written{taken};
  cache.settleDirty(&written);
  EXPECT_EQ(cache.dirtyCount(), 0u);
  EXPECT_EQ(cache.cleanBytes(), taken.size());
  EXPECT_EQ(imageOf(*cache.find(PageNumber{40})), taken);
  EXPECT_TRUE(cache.checkInvariants());
}

// The same changes through a cache with no room (every page decoded again
// from its image or the file, dirty pages encoded between operations) and
// through the default one write the same bytes.
TEST(PageCacheTest, CachePressureDoesNotChangeTheFileBytes) {
  testing::TempDir dir;
  struct Variant {
    const char* name;
    PageCache::Limits limits;
  };
  const Variant variants[] = {{"default", {}}, {"no decoded pages", kNoDecodedPages}, {"no room", {0, 0, 0, 0}}};
  std::vector<std::unique_ptr<TableFile>> tables;
  for (const Variant& v : variants) {
    TableFileOptions o;
    o.create = true;
    o.cache = v.limits;
    tables.push_back(testing::openTable(dir.path(std::string(v.name) + ".TPS"), o));
    ASSERT_TRUE(tables.back());
  }
  std::mt19937 rng(12);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<std::string> keys;
  for (int round = 0; round < 40; ++round) {
    // A long transaction now and then, else one operation of a few changes.
    const bool transaction = round % 8 == 3;
    const int changes = transaction ? 600 : 1 + static_cast<int>(below(12));
    std::vector<std::pair<int, Record>> ops;  // 0 insert, 1 remove, 2 replace, 3 replace at commit
    for (int i = 0; i < changes; ++i) {
      const uint32_t what = below(10);
      if (what < 6 || keys.size() < 20) {
        std::string key = "k" + std::to_string(rng() % 1000000);
        const uint32_t len = below(20) == 0 ? 6000 + below(6000) : below(1200);
        std::string bytes(len, static_cast<char>('a' + below(3)));
        for (uint32_t j = 0; j < len; j += 1 + below(64)) bytes[j] = static_cast<char>(rng());
        ops.push_back({0, Record(key, bytes)});
        keys.push_back(key);
      } else {
        const std::string key = keys[below(static_cast<uint32_t>(keys.size()))];
        ops.push_back({what < 8 ? 1 : what < 9 ? 2 : 3, Record(key, std::string(below(900), 'r'))});
      }
    }
    std::vector<Error> first;
    for (size_t t = 0; t < tables.size(); ++t) {
      SCOPED_TRACE(variants[t].name);
      TableFile& table = *tables[t];
      std::lock_guard<std::mutex> guard(table.mutex());
      ASSERT_EQ(transaction ? table.beginTransaction() : table.enterWriterMode(), Error::kOk);
      std::vector<Error> results;
      for (const auto& [kind, r] : ops) {
        switch (kind) {
          case 0: results.push_back(table.insert(r)); break;
          case 1: results.push_back(table.remove(r.key())); break;
          case 2: results.push_back(table.replace(r)); break;
          default: results.push_back(table.replaceAtCommit(r)); break;
        }
        // Reads between the changes, through pages dropped meanwhile.
        Record found;
        bool any = false;
        results.push_back(table.findNext(r.key(), &found, &any));
      }
      ASSERT_EQ(transaction ? table.commitTransaction() : table.endOperation(), Error::kOk);
      if (t == 0) {
        first = results;
      } else {
        ASSERT_EQ(results, first) << "round " << round;
      }
    }
    const std::string expected = testing::readBytes(dir.path("default.TPS"));
    for (size_t t = 1; t < tables.size(); ++t) {
      ASSERT_EQ(testing::readBytes(dir.path(std::string(variants[t].name) + ".TPS")), expected)
          << variants[t].name << ", round " << round;
    }
  }
  const auto records = testing::allRecords(*tables[0]);
  EXPECT_GT(records.size(), 1000u);
  for (size_t t = 1; t < tables.size(); ++t) EXPECT_EQ(testing::allRecords(*tables[t]), records) << variants[t].name;
}


// Pages of short records (key entries) count a quarter of their memory
// against the decoded budget and are decoded on use while a quarter of the
// budget is free; pages of long rows count whole and stay images.
TEST(PageCacheTest, PagesOfShortRecordsAreHeldDecodedCheaply) {
  auto keyPage = [](int32_t n) {
    auto p = page(n);
    for (int i = 0; i < 200; ++i) p->insert(Record("entry" + std::to_string(1000 + i + n * 1000), "d"));
    return p;
  };
  auto addRead = [](PageCache* cache, std::unique_ptr<Page> p) {
    const std::string image = imageOf(*p);
    return cache->addClean(std::move(p), image);
  };
  const size_t keyBytes = keyPage(0)->memoryUse();
  const size_t rowBytes = filledPage(0)->memoryUse();
  ASSERT_GT(rowBytes, 12 * 256u);
  // Room for four key pages at their weight.
  PageCache cache(PageCache::Limits{PageCache::kTrimFloor, PageCache::kTrimCeiling, keyBytes, 0});
  addRead(&cache, keyPage(1));
  EXPECT_EQ(cache.decodedBytes(), keyBytes / 4);
  addRead(&cache, filledPage(50));
  EXPECT_EQ(cache.decodedBytes(), keyBytes / 4 + rowBytes);
  for (int32_t n = 2; n <= 8; ++n) addRead(&cache, keyPage(n));
  cache.pin();
  cache.trim();
  // The row page went first (least recently used), then key pages down to
  // the budget: four stay decoded.
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{50}));
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{1}));
  EXPECT_TRUE(cache.holdsDecoded(PageNumber{8}));
  EXPECT_LE(cache.decodedBytes(), keyBytes);
  EXPECT_GT(cache.decodedBytes(), keyBytes / 4 * 3);
  ASSERT_TRUE(cache.checkInvariants());

  // A full budget: a key page is handed out as its image.
  Page* decoded = nullptr;
  std::string_view image;
  ASSERT_TRUE(cache.findForm(PageNumber{1}, &decoded, &image));
  EXPECT_EQ(decoded, nullptr);
  EXPECT_FALSE(image.empty());
  // Room to spare: decoded on use; a row page is not.
  for (int32_t n = 2; n <= 8; ++n) cache.erase(PageNumber{n});
  ASSERT_EQ(cache.decodedBytes(), 0u);
  ASSERT_TRUE(cache.findForm(PageNumber{50}, &decoded, &image));
  EXPECT_EQ(decoded, nullptr);
  ASSERT_TRUE(cache.findForm(PageNumber{1}, &decoded, &image));
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(decoded->count(), 200u);
  EXPECT_EQ(cache.decodedBytes(), decoded->memoryUse() / 4);
  EXPECT_TRUE(cache.checkInvariants());
}


// A sound image of a filled page read ahead as page 4 and the same with
// its first entry's flags damaged as page 6; returns the sound one.
std::string addSoundAndDamaged(PageCache* cache) {
  const std::string sound = imageOf(*filledPage(4));
  std::string damaged = sound;
  damaged[page_format::kPageHeaderSize + 1] ^= 0x40;  // the first entry's flags
  cache->addImage(PageNumber{4}, sound);
  cache->addImage(PageNumber{6}, damaged);
  return sound;
}

// Images read ahead (addImage) are not known to decode: findForm() leaves
// them to find(), which checks them, so a damaged one is reported with its
// check rather than searched as it stands.
TEST(PageCacheTest, ImagesReadAheadAreCheckedBeforeTheyAreSearched) {
  PageCache cache(kNoDecodedPages);
  const std::string sound = addSoundAndDamaged(&cache);
  Page* decoded = nullptr;
  std::string_view image;
  EXPECT_FALSE(cache.findForm(PageNumber{4}, &decoded, &image));
  EXPECT_FALSE(cache.findForm(PageNumber{6}, &decoded, &image));
  Check c = Check::kNone;
  EXPECT_EQ(cache.find(PageNumber{6}, &c), nullptr);
  EXPECT_NE(c, Check::kNone);
  EXPECT_FALSE(cache.findForm(PageNumber{6}, &decoded, &image));
  ASSERT_NE(cache.find(PageNumber{4}), nullptr);
  cache.pin();
  cache.trim();  // the decoded form goes, the image stays: now known to decode
  ASSERT_TRUE(cache.findForm(PageNumber{4}, &decoded, &image));
  EXPECT_EQ(decoded, nullptr);
  EXPECT_EQ(image, sound);
  EXPECT_TRUE(cache.checkInvariants());
}

// The map against a model: pages come and go under numbers that crowd a few
// slots (placed and unplaced, near each other), through its growth, erases
// in the middle of probe runs, renumbering and dropAll().
TEST(PageCacheTest, EveryPageIsFoundUnderItsNumberThroughGrowthAndErases) {
  PageCache cache;
  std::set<int32_t> model;
  std::mt19937 rng(12);
  auto randomNumber = [&] { return static_cast<int32_t>(rng() % 3000) - 1000; };
  auto anyCached = [&] {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    return *it;
  };
  for (int step = 0; step < 20000; ++step) {
    const int32_t n = randomNumber();
    const unsigned what = rng() % 10;
    if (what < 5 || model.empty()) {
      if (model.insert(n).second) {
        if (n >= 0 && what % 2 == 0) {
          cache.addImage(PageNumber{n}, imageOf(*page(n)));
        } else {
          cache.addClean(page(n));
        }
      }
    } else if (what < 8) {
      const int32_t gone = anyCached();
      cache.erase(PageNumber{gone});
      model.erase(gone);
    } else if (!model.count(n)) {
      const int32_t from = anyCached();
      cache.renumber(PageNumber{from}, PageNumber{n});
      model.erase(from);
      model.insert(n);
    }
    if (step % 5000 == 4999) {
      ASSERT_TRUE(cache.checkInvariants()) << "step " << step;
      for (int32_t m = -1000; m < 2000; ++m) ASSERT_EQ(cache.contains(PageNumber{m}), model.count(m) != 0) << m;
    }
    if (step == 12000) {
      cache.dropAll();
      model.clear();
    }
  }
  for (int32_t m : model) {
    if (cache.holdsDecoded(PageNumber{m})) {
      EXPECT_EQ(cache.find(PageNumber{m})->number(), PageNumber{m});
    }
  }
  EXPECT_EQ(cache.cleanCount(), model.size());
  EXPECT_TRUE(cache.checkInvariants());
}

// What one operation was handed (a page, an image, a short one too) stays
// where it was while other pages come and go around it: the map grows
// several times and erases shift entries through the cells of its run.
TEST(PageCacheTest, PagesAndImagesHandedOutStayPutWhileTheMapChanges) {
  PageCache cache;
  struct Held {
    int32_t number;
    std::string bytes;  // empty: a decoded page
    Page* page = nullptr;
    std::string_view image = {};
  };
  std::vector<Held> held = {{3, ""}, {5, imageOf(*filledPage(5))}, {7, "short"}, {-2, ""}};
  cache.pin();
  for (Held& h : held) {
    if (h.bytes.empty()) {
      h.page = h.number < 0 ? cache.addDirty(page(h.number)) : cache.addClean(page(h.number));
    } else {
      cache.addImage(PageNumber{h.number}, h.bytes, /*checked=*/true);
      ASSERT_TRUE(cache.findForm(PageNumber{h.number}, &h.page, &h.image));
      ASSERT_EQ(h.page, nullptr);
    }
  }
  // Numbers crowding the held ones' homes, added and erased in turns.
  for (int32_t n = 8; n < 3000; ++n) {
    cache.addClean(page(n));
    if (n % 3 == 0 && n >= 12) cache.erase(PageNumber{n - 4});
  }
  for (int32_t n = 8; n < 3000; n += 2) cache.erase(PageNumber{n});
  cache.renumber(PageNumber{-2}, PageNumber{-9});
  ASSERT_TRUE(cache.checkInvariants());
  for (const Held& h : held) {
    SCOPED_TRACE(h.number);
    if (h.bytes.empty()) {
      EXPECT_EQ(cache.find(PageNumber{h.number == -2 ? -9 : h.number}), h.page);
    } else {
      EXPECT_EQ(h.image, h.bytes);
      Page* p = nullptr;
      std::string_view now;
      ASSERT_TRUE(cache.findForm(PageNumber{h.number}, &p, &now));
      EXPECT_EQ(now.data(), h.image.data());
    }
  }
}

// findChecked() checks an image read ahead of a leaf of long records by a
// walk of its image: a sound one is handed out as its image, known to
// decode from then on; a damaged one gives the check decoding gives and
// stays as it was.
TEST(PageCacheTest, ImagesOfLongRecordLeavesAreCheckedWithoutDecoding) {
  PageCache cache;
  const std::string sound = addSoundAndDamaged(&cache);
  Page* decoded = nullptr;
  std::string_view image;
  Check c = Check::kNone;
  ASSERT_TRUE(cache.findChecked(PageNumber{4}, &decoded, &image, &c));
  EXPECT_EQ(decoded, nullptr);
  EXPECT_EQ(image, sound);
  EXPECT_EQ(c, Check::kNone);
  EXPECT_FALSE(cache.holdsDecoded(PageNumber{4}));
  ASSERT_TRUE(cache.findForm(PageNumber{4}, &decoded, &image));
  EXPECT_EQ(image, sound);

  EXPECT_FALSE(cache.findChecked(PageNumber{6}, &decoded, &image, &c));
  Check byDecoding = Check::kNone;
  EXPECT_EQ(cache.find(PageNumber{6}, &byDecoding), nullptr);
  EXPECT_NE(c, Check::kNone);
  EXPECT_EQ(c, byDecoding);
  EXPECT_TRUE(cache.holdsImage(PageNumber{6}));
  EXPECT_FALSE(cache.findForm(PageNumber{6}, &decoded, &image));
  EXPECT_TRUE(cache.checkInvariants());
}

// The first use of a leaf of long records read ahead checks its image and
// keeps it while such leaves come back only after many others (their
// decoded forms would be dropped before the next use), and decodes it once
// most uses come soon after the one before. Later uses take the form held.
TEST(PageCacheTest, ALongRecordLeafIsDecodedAtItsFirstUseOnlyWhileLeavesComeBackSoon) {
  PageCache cache;
  const size_t leafBytes = filledPage(0)->memoryUse();
  const int far = static_cast<int>(4 * PageCache::kDecodedBudget / leafBytes);
  for (int32_t n = 1; n <= far; ++n) cache.addImage(PageNumber{n}, imageOf(*filledPage(n)));
  Page* decoded = nullptr;
  std::string_view image;
  Check c = Check::kNone;
  auto use = [&](int32_t n) {
    cache.pin();
    cache.trim();
    EXPECT_TRUE(cache.findChecked(PageNumber{n}, &decoded, &image, &c));
    return decoded != nullptr;
  };
  for (int round = 0; round < 3; ++round) {
    for (int32_t n = 1; n <= far; ++n) ASSERT_FALSE(use(n)) << "round " << round << ", page " << n;
  }
  EXPECT_EQ(cache.decodedBytes(), 0u);
  const int32_t first = far + 1;
  cache.addImage(PageNumber{first}, imageOf(*filledPage(first)));
  EXPECT_FALSE(use(first));

  // A few leaves in turns; they stay images, and the next leaf read is
  // decoded at its first use.
  for (int round = 0; round < 8; ++round) {
    for (int32_t n = 1; n <= 8; ++n) ASSERT_FALSE(use(n));
  }
  const int32_t next = far + 2;
  const std::unique_ptr<Page> original = filledPage(next);
  cache.addImage(PageNumber{next}, imageOf(*original));
  ASSERT_TRUE(use(next));
  EXPECT_EQ(recordsOf(*decoded), recordsOf(*original));
  EXPECT_TRUE(cache.checkInvariants());
}

}  // namespace
}  // namespace kalvo::tablefile
