// Damaged files through the engine: every walk of the record tree ends, with
// the records it could reach or with a corruption error, and opening,
// reading and closing a damaged file leaves its bytes as they were.
#include <gtest/gtest.h>

#include <cstdio>

#include "tablefile/damaged_file_test_util.h"
#include "tablefile/engine_test_util.h"
#include "tablefile/table_file.h"
#include "tablefile/verifier.h"

namespace kalvo::tablefile {
namespace {

using testing::TempDir;

constexpr int kRecords = 3000;

std::string key(int i) {
  char k[16];
  std::snprintf(k, sizeof k, "k%05d", i);
  return k;
}

// A sound file of kRecords records, a tree of two or more levels.
std::string soundFile(const TempDir& dir) {
  const std::string path = dir.path("SOUND.TPS");
  auto t = testing::createTable(path);
  {
    std::lock_guard<std::mutex> guard(t->mutex());
    EXPECT_EQ(t->enterWriterMode(), Error::kOk);
    for (int i = 0; i < kRecords; ++i) {
      EXPECT_EQ(t->insert(Record(key(i), std::string(60, static_cast<char>('a' + i % 7)))), Error::kOk);
    }
    EXPECT_EQ(t->endOperation(), Error::kOk);
  }
  EXPECT_EQ(t->close(), Error::kOk);
  return testing::readBytes(path);
}

struct WalkResult {
  Error error = Error::kOk;
  Check check = Check::kNone;
  size_t records = 0;
  bool ranAway = false;
};

// Walks find-next (forward) or find-previous from one end, counting steps;
// more steps than records would mean a walk that does not make progress.
WalkResult walk(TableFile& t, bool forward) {
  std::lock_guard<std::mutex> guard(t.mutex());
  WalkResult w;
  std::string from = forward ? std::string() : std::string(8, '\xFF');
  for (;;) {
    Record r;
    bool found = false;
    w.error = forward ? t.findNext(from, &r, &found) : t.findPrevious(from, &r, &found);
    if (!ok(w.error)) {
      w.check = t.lastCheck();
      break;
    }
    if (!found) break;
    if (++w.records > kRecords) {
      w.ranAway = true;
      break;
    }
    from = std::string(r.key());
  }
  (void)t.endOperation();
  return w;
}

TEST(TableFileDamageTest, EveryWalkEndsAndTheFileStaysAsItWas) {
  TempDir dir;
  const std::string sound = soundFile(dir);
  {
    auto pages = testing::pagesOf(sound);
    ASSERT_NE(testing::firstBranch(pages), nullptr);
  }
  for (const testing::Damage& d : testing::pageDamages()) {
    SCOPED_TRACE(d.name);
    const std::string path = dir.path("DAMAGED.TPS");
    const std::string damaged = d.apply(sound);
    ASSERT_FALSE(damaged == sound);
    testing::writeBytes(path, damaged);
    EXPECT_FALSE(verifyTableFile(path).empty()) << "the verifier sees the damage";

    std::unique_ptr<TableFile> t;
    const Error opened = TableFile::open(path, {}, &t);  // read and write
    ASSERT_EQ(opened, Error::kOk);
    bool noticed = false;
    for (bool forward : {true, false}) {
      const WalkResult w = walk(*t, forward);
      EXPECT_FALSE(w.ranAway) << (forward ? "forward" : "backward");
      if (!ok(w.error)) {
        EXPECT_EQ(w.error, Error::kFileSystemError);
        EXPECT_NE(w.check, Check::kNone);
      }
      noticed = noticed || !ok(w.error) || w.records < kRecords;
    }
    // Each damage is reported or costs records in one direction at least.
    EXPECT_TRUE(noticed);
    Record r;
    bool found = false;
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      (void)t->findExact(key(kRecords / 2), &r, &found);
      (void)t->endOperation();
    }
    (void)t->close();
    EXPECT_EQ(testing::readBytes(path), damaged) << "reading and closing changed the file";
  }
}

}  // namespace
}  // namespace kalvo::tablefile
