// A randomised differential test of the whole engine against std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "tablefile/btree.h"
#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {
namespace {

using Model = std::map<std::string, std::string, decltype([](const std::string& a, const std::string& b) {
                         return compareKeys(a, b) < 0;
                       })>;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  uint32_t between(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }

  std::string key() {
    // A small alphabet so that neighbouring keys share prefixes.
    std::string k(between(1, 10), 'a');
    for (auto& c : k) c = static_cast<char>(below(8) == 0 ? below(256) : 'a' + below(6));
    return k;
  }

  // Record length, biased so that every page size class appears, with the
  // limits around the longest records among them.
  uint32_t length() {
    const uint32_t r = below(100);
    if (r < 30) return below(41);
    if (r < 55) return between(41, 400);
    if (r < 75) return between(401, 4000);
    if (r < 90) return between(4001, 12000);
    if (r < 97) return between(12001, kMaxPlainRecordLength);
    const uint32_t edges[] = {kMaxPlainRecordLength, kMaxPlainRecordLength + 1, kMaxRecordLength,
                              kMaxRecordLength + 1};
    return edges[below(4)];
  }

  std::string bytes(size_t n) {
    std::string s(n, '\0');
    if (below(2)) {
      for (auto& c : s) c = static_cast<char>(rng_());
    } else {
      for (size_t i = 0; i < n;) {
        const size_t run = std::min<size_t>(n - i, between(1, 40));
        s.replace(i, run, run, static_cast<char>('A' + below(4)));
        i += run;
      }
    }
    return s;
  }

  Record record(const std::string& key) {
    const size_t len = std::max<size_t>(length(), key.size());
    return Record(key, bytes(len - key.size()));
  }

 private:
  std::mt19937 rng_;
};

void expectSameRecords(TableFile& t, const Model& model) {
  Error e = Error::kOk;
  const auto seen = testing::allRecords(t, &e);
  ASSERT_EQ(e, Error::kOk);
  ASSERT_EQ(seen.size(), model.size());
  auto it = model.begin();
  for (const auto& [key, bytes] : seen) {
    ASSERT_EQ(key, it->first);
    ASSERT_EQ(bytes, it->second) << "record " << key;
    ++it;
  }
}

// 6000 short rows of random keys, in one operation left open.
void fillWithShortRows(TableFile& t, Generator& gen, Model* model) {
  for (int i = 0; i < 6000; ++i) {
    const std::string key = gen.key();
    if (model->count(key) || key.empty()) continue;
    const Record r(key, std::string(gen.below(60), 'x'));
    ASSERT_EQ(t.insert(r), Error::kOk);
    model->emplace(key, r.bytes);
  }
}

// One key removed, replaced at commit (what 0) or inserted; committed when
// what is 2.
void changeOneKey(TableFile& t, Generator& gen, Model* model, uint32_t what) {
  ASSERT_EQ(t.enterWriterMode(), Error::kOk);
  const std::string key = gen.key();
  if (model->count(key)) {
    ASSERT_EQ(t.remove(key), Error::kOk);
    model->erase(key);
  } else if (!key.empty()) {
    const Record r(key, "new");
    ASSERT_EQ(what == 0 ? t.replaceAtCommit(r) : t.insert(r), Error::kOk);
    (*model)[key] = r.bytes;
  }
  if (what == 2) {
    ASSERT_EQ(t.endOperation(), Error::kOk);
  }
}

// The find-next (forward) or find-previous of at is the model's.
void expectNeighbour(TableFile& t, const Model& model, const std::string& at, bool forward, int step, Record* r,
                     bool* found) {
  if (forward) {
    ASSERT_EQ(t.findNext(at, r, found), Error::kOk);
    auto it = model.upper_bound(at);
    ASSERT_EQ(*found, it != model.end()) << "next after step " << step;
    if (*found) {
      ASSERT_EQ(r->bytes, it->second);
    }
  } else {
    ASSERT_EQ(t.findPrevious(at, r, found), Error::kOk);
    auto it = model.lower_bound(at);
    ASSERT_EQ(*found, it != model.begin()) << "previous after step " << step;
    if (*found) {
      ASSERT_EQ(r->bytes, std::prev(it)->second);
    }
  }
}

TEST(TableFileRandomTest, MatchesAnOrderedMapThroughCommitsAndReopens) {
  testing::TempDir dir;
  const std::string path = dir.path("RANDOM.TPS");
  Generator gen(20240501);
  Model model;
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  constexpr int kOperations = 100000;
  constexpr size_t kTarget = 600;  // live records the mix hovers around
  std::set<uint32_t> classesSeen;
  int refusedTooLong = 0, acceptedLongest = 0, acceptedLongestPlain = 0;
  auto noteClasses = [&] {
    const FileHeader h = testing::headerOf(testing::readBytes(path));
    for (uint32_t i = 1; i < 60; ++i) {
      if (h.areas.start[i] != h.areas.end[i]) classesSeen.insert(i);
    }
  };

  int done = 0;
  while (done < kOperations) {
    const uint32_t group = gen.between(1, 6);
    std::unique_lock<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    for (uint32_t g = 0; g < group; ++g, ++done) {
      const uint32_t what = gen.below(100);
      const bool grow = model.size() < kTarget;
      if (what < (grow ? 60u : 40u)) {
        std::string key = gen.key();
        if (gen.below(4) == 0 && !model.empty()) key = model.begin()->first;  // a duplicate
        const Record r = gen.record(key);
        const Error e = t->insert(r);
        if (r.length() > kMaxRecordLength || !BTree::storable(r)) {
          ASSERT_EQ(e, Error::kFileSystemError);
          ASSERT_EQ(t->lastCheck(), Check::kRecordTooLong);
          ++refusedTooLong;
        } else if (model.count(key)) {
          ASSERT_EQ(e, Error::kFileSystemError);
          ASSERT_EQ(t->lastCheck(), Check::kDuplicateInsert);
        } else {
          ASSERT_EQ(e, Error::kOk) << "insert of " << r.length() << " bytes, check "
                                   << static_cast<int>(t->lastCheck());
          model.emplace(key, r.bytes);
          if (r.length() == kMaxRecordLength) ++acceptedLongest;
          if (r.length() == kMaxPlainRecordLength) ++acceptedLongestPlain;
        }
      } else if (what < 90 && !model.empty()) {
        auto it = model.lower_bound(gen.key());
        if (it == model.end()) it = model.begin();
        ASSERT_EQ(t->remove(it->first), Error::kOk);
        model.erase(it);
      } else if (what < 95 && !model.empty()) {
        auto it = model.lower_bound(gen.key());
        if (it == model.end()) it = model.begin();
        const Record r = gen.record(it->first);
        const Error e = t->replace(r);
        if (BTree::storable(r)) {
          ASSERT_EQ(e, Error::kOk);
          it->second = r.bytes;
        } else {
          ASSERT_EQ(t->lastCheck(), Check::kRecordTooLong);
        }
      } else {
        const std::string key = gen.key();
        ASSERT_EQ(t->remove(key), model.count(key) ? Error::kOk : Error::kRecordNotFound);
        model.erase(key);
      }
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->dirtyPageCount(), 0);

    // Neighbour searches at a random key.
    const std::string probe = gen.key();
    Record r;
    bool found = false;
    ASSERT_EQ(t->findNext(probe, &r, &found), Error::kOk);
    auto next = model.upper_bound(probe);
    ASSERT_EQ(found, next != model.end());
    if (found) {
      ASSERT_EQ(r.bytes, next->second);
    }
    ASSERT_EQ(t->findPrevious(probe, &r, &found), Error::kOk);
    auto prev = model.lower_bound(probe);
    ASSERT_EQ(found, prev != model.begin());
    if (found) {
      ASSERT_EQ(r.bytes, std::prev(prev)->second);
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
    guard.unlock();

    if (gen.below(40) == 0) noteClasses();
    if (gen.below(400) == 0 || done >= kOperations) {
      ASSERT_EQ(t->close(), Error::kOk);
      ASSERT_EQ(testing::joinProblems(verifyTableFile(path)), "") << "after " << done << " operations";
      t = testing::openTable(path);
      ASSERT_TRUE(t);
      expectSameRecords(*t, model);
    }
  }
  EXPECT_GT(refusedTooLong, 0);
  EXPECT_GT(acceptedLongest, 0);
  EXPECT_GT(acceptedLongestPlain, 0);
  EXPECT_EQ(classesSeen.size(), 59u) << "page size classes seen";
}

// Walks that step within a leaf against the model: find-next and
// find-previous from the last answer or from a random key, in both
// directions, with changes in between (plain, and held for the commit like
// the statistics counts), over a tree of many leaves.
TEST(TableFileRandomTest, NeighbourWalksMatchAnOrderedMapBetweenChanges) {
  testing::TempDir dir;
  const std::string path = dir.path("WALKS.TPS");
  Generator gen(20261221);
  Model model;
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  std::unique_lock<std::mutex> guard(t->mutex());
  ASSERT_NO_FATAL_FAILURE(fillWithShortRows(*t, gen, &model));
  ASSERT_EQ(t->endOperation(), Error::kOk);
  ASSERT_GT(testing::headerOf(testing::readBytes(path)).areas.logicalEnd(), 100u * 256u);

  std::string at;  // where the walk stands
  bool forward = true;
  for (int step = 0; step < 40000; ++step) {
    const uint32_t what = gen.below(1000);
    if (what < 3) {
      // A change between two steps.
      ASSERT_NO_FATAL_FAILURE(changeOneKey(*t, gen, &model, what));
    } else if (what < 20) {
      at = gen.key();
    } else if (what < 25) {
      forward = !forward;
    }
    Record r;
    bool found = false;
    ASSERT_NO_FATAL_FAILURE(expectNeighbour(*t, model, at, forward, step, &r, &found));
    if (found) {
      at = std::string(r.key());
    } else {
      forward = !forward;
    }
  }
  ASSERT_EQ(t->endOperation(), Error::kOk);
  guard.unlock();
  ASSERT_EQ(t->close(), Error::kOk);
  t = testing::openTable(path);
  ASSERT_TRUE(t);
  expectSameRecords(*t, model);
}

// Several walks taking turns in one operation and across operations (as a
// key-order read takes turns with the memo pieces of each record), each
// from its own last answer, with changes in between: every answer is the
// model's, whichever leaf the store answers from.
TEST(TableFileRandomTest, WalksTakingTurnsMatchAnOrderedMapBetweenChanges) {
  testing::TempDir dir;
  const std::string path = dir.path("TURNS.TPS");
  Generator gen(20261222);
  Model model;
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  std::unique_lock<std::mutex> guard(t->mutex());
  ASSERT_NO_FATAL_FAILURE(fillWithShortRows(*t, gen, &model));
  ASSERT_EQ(t->endOperation(), Error::kOk);

  struct Walk {
    std::string at;
    bool forward = true;
  };
  Walk walks[3];
  for (Walk& w : walks) w.at = gen.key();
  for (int step = 0; step < 40000; ++step) {
    const uint32_t what = gen.below(1000);
    if (what < 3) {
      ASSERT_NO_FATAL_FAILURE(changeOneKey(*t, gen, &model, what));
    } else if (what < 10) {
      ASSERT_EQ(t->endOperation(), Error::kOk);
    }
    // Mostly the first two in turn, now and then the third.
    Walk& w = walks[what < 100 ? 2 : step % 2];
    if (what >= 10 && what < 14) w.forward = !w.forward;
    Record r;
    bool found = false;
    ASSERT_NO_FATAL_FAILURE(expectNeighbour(*t, model, w.at, w.forward, step, &r, &found));
    if (found) {
      w.at = std::string(r.key());
    } else {
      w.forward = !w.forward;
    }
  }
  ASSERT_EQ(t->endOperation(), Error::kOk);
}

// Finds through caches that keep few or no pages decoded, so that leaves
// are searched in their images (clean ones as read, dirty ones as encoded
// between operations), against the model: rows of long runs, keys sharing
// long prefixes, changes in between.
TEST(TableFileRandomTest, FindsInPageImagesMatchAnOrderedMap) {
  testing::TempDir dir;
  struct Variant {
    const char* name;
    PageCache::Limits limits;
  };
  const Variant variants[] = {{"default", {}},
                              {"no decoded pages", {PageCache::kTrimFloor, PageCache::kTrimCeiling, 0, 0}},
                              {"no room", {0, 0, 0, 0}}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    TableFileOptions o;
    o.create = true;
    o.cache = v.limits;
    const std::string path = dir.path(std::string(v.name) + ".TPS");
    auto t = testing::openTable(path, o);
    ASSERT_TRUE(t);
    Generator gen(77);
    Model model;
    auto someKey = [&] {
      // Keys of one long shared start now and then (shares past 63 bytes).
      std::string k = gen.below(4) == 0 ? std::string(70, 'q') + gen.key() : gen.key();
      if (gen.below(3) == 0 && !model.empty()) {
        auto it = model.lower_bound(k);
        if (it != model.end()) k = it->first + (gen.below(2) ? std::string() : gen.key());
      }
      return k;
    };
    auto row = [&](const std::string& key) {
      // Rows as a table stores them: a few varied bytes, then long runs.
      std::string data = gen.bytes(gen.below(30)) + std::string(gen.below(1200), static_cast<char>(gen.below(3)));
      return Record(key, data);
    };
    std::unique_lock<std::mutex> guard(t->mutex());
    for (int step = 0; step < 12000; ++step) {
      const uint32_t what = gen.below(100);
      if (what < 35 || model.size() < 300) {
        // A change: kept dirty for a few steps, then committed.
        ASSERT_EQ(t->enterWriterMode(), Error::kOk);
        const std::string key = someKey();
        if (key.empty()) continue;
        if (model.count(key) && gen.below(2)) {
          ASSERT_EQ(t->remove(key), Error::kOk);
          model.erase(key);
        } else {
          const Record r = row(key);
          ASSERT_EQ(t->replace(r), Error::kOk);
          model[key] = r.bytes;
        }
        if (gen.below(4) == 0) {
          ASSERT_EQ(t->endOperation(), Error::kOk);
        }
        continue;
      }
      std::string probe = someKey();
      if (gen.below(2) && !model.empty()) {
        auto it = model.lower_bound(probe);
        probe = (it == model.end() ? model.begin() : it)->first;  // a key that is there
      }
      Record r;
      bool found = false;
      if (what < 70) {
        ASSERT_EQ(t->findExact(probe, &r, &found), Error::kOk);
        auto it = model.find(probe);
        ASSERT_EQ(found, it != model.end() && !probe.empty()) << "exact, step " << step;
        if (found) {
          ASSERT_EQ(r.bytes, it->second);
        }
      } else if (what < 85) {
        ASSERT_EQ(t->findNext(probe, &r, &found), Error::kOk);
        auto it = model.upper_bound(probe);
        ASSERT_EQ(found, it != model.end()) << "next, step " << step;
        if (found) {
          ASSERT_EQ(r.bytes, it->second);
        }
      } else {
        ASSERT_EQ(t->findPrevious(probe, &r, &found), Error::kOk);
        auto it = model.lower_bound(probe);
        ASSERT_EQ(found, it != model.begin()) << "previous, step " << step;
        if (found) {
          ASSERT_EQ(r.bytes, std::prev(it)->second);
        }
      }
      if (gen.below(8) == 0) {
        ASSERT_EQ(t->endOperation(), Error::kOk);
      }
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
    guard.unlock();
    ASSERT_GT(testing::headerOf(testing::readBytes(path)).areas.logicalEnd(), 200u * 256u);
    expectSameRecords(*t, model);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
