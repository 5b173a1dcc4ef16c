/*
 * Drives the table file engine from outside and checks what it reports, what bytes it leaves on
 * disk and how its locks behave between handles. Most tests follow one path: open a file in a
 * temporary directory, change it through a handle, then compare finds, the raw header and pages,
 * or the verifier's list of problems with expected values or a std::map. Direct work on a handle
 * runs under its mutex: enterWriterMode() or beginTransaction() comes before changes, and
 * endOperation(), commitTransaction() or rollbackTransaction() ends them. The testing helpers that
 * put, remove or list records are called with that mutex free. Tests with two handles on one path
 * stand in for separate programs, and those with threads use sleeps, joins and a probing file to
 * fix the order of events.
 */
#include "tablefile/table_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tablefile/btree.h"
#include "tablefile/engine_test_util.h"
#include "tablefile/file_format.h"
#include "tablefile/lock_regions.h"
#include "tablefile/verifier.h"
#include "platform/fault_file.h"

namespace kalvo::tablefile {
namespace {

using testing::TempDir;

// Gives two digits and a space for each byte, so 0x4F becomes "4F ". A failed comparison of
// headers or pages then shows readable text instead of raw bytes.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The loop variable must be unsigned. With a signed char, 0xB0 would be negative and the shift
  // would index in front of the digits; as unsigned it gives 11 and 0, "B0".
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
    s += ' ';
  }
  return s;
}

// Each byte is the low eight bits of one draw, so the content hardly compresses. Tests use it
// where a record has to take up its full length on the page.
std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Takes the next record number in an operation of its own. The first error wins: an error from
// ending the operation is returned only when the steps before it succeeded.
Error takeNumber(TableFile& t, uint32_t* n) {
  std::lock_guard<std::mutex> guard(t.mutex());
  Error e = t.enterWriterMode();
  if (ok(e)) e = t.nextRecordNumber(n);
  // Runs after a failure too, so that no operation stays open on the handle when the mutex is
  // released.
  const Error end = t.endOperation();
  return ok(e) ? end : e;
}

TEST(TableFileTest, FirstCommitOfANewFileIsOneLeafAtPageZero) {
  TempDir dir;
  const std::string path = dir.path("NEW.TPS");
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  // Creating the table leaves the file empty. The 768 bytes checked further down come from the
  // first commit alone.
  EXPECT_EQ(testing::readBytes(path).size(), 0u) << "nothing is written before the first change";
  uint32_t n = 0;
  ASSERT_EQ(takeNumber(*t, &n), Error::kOk);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(t->close(), Error::kOk);

  const std::string bytes = testing::readBytes(path);
  ASSERT_EQ(bytes.size(), 768u);
  // Header: own offset 0, block size 0x200, no log (both at 768), magic,
  // number 1 (big-endian), change counter 1 + 2, root 0.
  EXPECT_EQ(hex(bytes.substr(0, 0x20)),
            hex(std::string("\x00\x00\x00\x00\x00\x02\x00\x03\x00\x00\x00\x03\x00\x00\x74\x4F\x70\x53\x00\x00"
                            "\x00\x00\x00\x01\x03\x00\x00\x00\x00\x00\x00\x00",
                            0x20)));
  // An area is a half-open range of 256-byte units counted from the end of the header. Page 0
  // takes one unit, so area 1 is 0 to 1, and each larger size class is an empty range starting and
  // ending at 1.
  const FileHeader h = testing::headerOf(bytes);
  EXPECT_EQ(h.areas.start[0], 0u);
  EXPECT_EQ(h.areas.end[0], 0u);
  EXPECT_EQ(h.areas.start[1], 0u);
  EXPECT_EQ(h.areas.end[1], 1u);
  for (int i = 2; i < 60; ++i) {
    EXPECT_EQ(h.areas.start[i], 1u) << i;
    EXPECT_EQ(h.areas.end[i], 1u) << i;
  }
  // The 512 bytes of the header plus one unit of 256.
  EXPECT_EQ(h.areas.logicalEnd(), 768u);
  // The leaf: offset 0x200, stored = uncompressed = estimate = 18, one
  // record, level 0, entry C0 00 00 00 00, then 0xB0 padding.
  std::string leaf("\x00\x02\x00\x00\x12\x00\x12\x00\x12\x00\x01\x00\x00\xC0\x00\x00\x00\x00", 18);
  // The stored page is 18 bytes long, so 238 bytes of padding fill its unit.
  leaf.append(256 - 18, '\xB0');
  EXPECT_EQ(hex(bytes.substr(512)), hex(leaf));
  EXPECT_TRUE(verifyTableFile(path).empty());
}

TEST(TableFileTest, APageGrowingToTwoUnitsLeavesAreaOne) {
  TempDir dir;
  const std::string path = dir.path("GROW.TPS");
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  // 40 records of 205 estimate bytes split the root leaf into several
  // leaves under a new root; cutting each leaf down to one small record
  // leaves only pages of one unit, all in area 1.
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    // Room for exactly three characters and the terminator, "k00" to "k39". A key gives 3 bytes
    // and the data 197; the 5 bytes of an entry's own make up the 205 named above.
    char k[4];
    std::snprintf(k, sizeof k, "k%02d", i);
    keys.push_back(k);
    ASSERT_EQ(testing::putRecord(*t, Record(k, std::string(197, 'x'))), Error::kOk);
  }
  auto pages = testing::pagesOf(testing::readBytes(path));
  std::set<std::string> keep;
  for (const auto& [n, page] : pages) {
    // The last record of each leaf is kept, not the first, because the leftmost leaf begins with
    // the empty record, which is not one of the keys. With one key kept per leaf, no leaf runs
    // empty and leaves the tree.
    if (page->isLeaf()) keep.insert(std::string(page->record(page->count() - 1).key()));
  }
  ASSERT_GE(keep.size(), 2u);
  for (const auto& k : keys) {
    if (!keep.count(k)) {
      ASSERT_EQ(testing::removeRecord(*t, k), Error::kOk);
    }
  }
  std::string before = testing::readBytes(path);
  FileHeader h = testing::headerOf(before);
  const uint32_t n1 = h.areas.end[1];
  ASSERT_EQ(h.areas.start[1], 0u);
  ASSERT_EQ(n1, keep.size() + 1) << "the leaves and the root";
  ASSERT_EQ(h.areas.end[59], n1) << "nothing beyond area 1";
  pages = testing::pagesOf(before);
  // Grow a leaf that is not the last page of area 1.
  const int32_t last = static_cast<int32_t>(n1 - 1);
  // The search does not stop at a match, so the last leaf in iteration order that qualifies is
  // used. Page `last` is ruled out because growing it would leave no hole for another page to
  // fill.
  int32_t grown = -1;
  std::string grownKey;
  for (const auto& [n, page] : pages) {
    if (page->isLeaf() && n != last) {
      grown = n;
      grownKey = std::string(page->record(page->count() - 1).key());
    }
  }
  ASSERT_GE(grown, 0);
  // Copied into a string of its own, since `pages` is read anew after the change and the old pages
  // go with it.
  const std::string lastBefore(pages.at(last)->record(0).bytes);
  std::mt19937 rng(1);
  // Random bytes do not compress, so together with the record already there the leaf needs more
  // than the 256 bytes of one unit and has to move to the area of two-unit pages.
  ASSERT_EQ(testing::putRecord(*t, Record(grownKey + "+", randomBytes(rng, 240))), Error::kOk);

  const std::string after = testing::readBytes(path);
  h = testing::headerOf(after);
  // With five pages before, area 1 shrinks to units 0 to 4, area 2 covers units 4 to 6, and the
  // logical end is 6 * 256 + 512 = 2048. The grown page therefore takes the number that the last
  // page of area 1 had.
  EXPECT_EQ(h.areas.end[1], n1 - 1);
  EXPECT_EQ(h.areas.start[2], n1 - 1);
  EXPECT_EQ(h.areas.end[2], n1 + 1);
  EXPECT_EQ(h.areas.logicalEnd(), (n1 + 1) * 256 + 512);
  pages = testing::pagesOf(after);
  ASSERT_TRUE(pages.count(last));
  EXPECT_NE(pages.at(last)->find(grownKey + "+"), Page::npos) << "the grown page lands in area 2";
  EXPECT_EQ(pages.at(grown)->record(0).bytes, lastBefore) << "the last page of area 1 fills the hole";
  ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::readBytes(path).size(), (n1 + 1) * 256 + 512);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
}

TEST(TableFileTest, OpenRefusesWhatIsNotATableFile) {
  TempDir dir;
  std::string header(512, '\0');
  // Only the four magic bytes at 0x0E are set and the rest stays zero. The "bare header" case
  // shows that this much already counts as a table file without data.
  header.replace(0x0E, 4, "\x74\x4F\x70\x53");
  struct Case {
    const char* name;
    std::string bytes;
    Error expected;
  };
  // The "wrong magic" case needs its final "x": 600 zeros alone would be taken for a creation cut
  // short, like the two cases of zeros below it.
  const Case cases[] = {
      {"text file", "just some text\n", Error::kInvalidDataFile},
      {"511 bytes", std::string(511, 'x'), Error::kInvalidDataFile},
      {"wrong magic", std::string(600, '\0') + "x", Error::kInvalidDataFile},
      {"new empty file", "", Error::kOk},
      // A creation cut short by a power loss: nothing but zeros, no data.
      {"512 zero bytes", std::string(512, '\0'), Error::kOk},
      {"100 zero bytes", std::string(100, '\0'), Error::kOk},
      {"bare header", header, Error::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path("F.TPS");
    testing::writeBytes(path, c.bytes);
    // Declared inside the loop, so that each handle is gone before the next case overwrites the
    // same path.
    std::unique_ptr<TableFile> t;
    EXPECT_EQ(TableFile::open(path, {}, &t), c.expected);
    // A handle is given out exactly when the open succeeds; a refused open leaves the pointer
    // null.
    EXPECT_EQ(t != nullptr, c.expected == Error::kOk);
  }
  {
    // The file of zeros becomes a table file at its first commit.
    const std::string path = dir.path("ZEROS.TPS");
    testing::writeBytes(path, std::string(512, '\0'));
    // The verifier, too, accepts a file of zeros as an empty table and reports no problems, before
    // any commit has given it a header.
    EXPECT_TRUE(verifyTableFile(path).empty());
    auto z = testing::openTable(path);
    ASSERT_TRUE(z);
    ASSERT_EQ(testing::putRecord(*z, Record("k", "v")), Error::kOk);
    ASSERT_EQ(z->close(), Error::kOk);
    EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
    auto again = testing::openTable(path);
    EXPECT_EQ(testing::allRecords(*again).size(), 1u);
  }
  std::unique_ptr<TableFile> t;
  EXPECT_EQ(TableFile::open(dir.path("MISSING.TPS"), {}, &t), Error::kFileNotFound);
  EXPECT_FALSE(t);
  // Root passes over the permission bits, so the refusal can only be provoked as another user.
  if (::geteuid() != 0) {
    const std::string path = dir.path("LOCKED.TPS");
    testing::writeBytes(path, "");
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(TableFile::open(path, {}, &t), Error::kAccessDenied);
  }
}

// Operating-system errors keep their meaning and the system's own text; none
// reads as another engine code.
TEST(TableFileTest, SystemErrorsAreMappedOnceAndKeepTheirText) {
  struct Mapped {
    int errnum;
    Error expected;
  };
  // The codes with an engine error of their own. EACCES and EROFS both become kAccessDenied, so
  // the errno cannot be told from the result in that case.
  for (const Mapped& m : {Mapped{0, Error::kOk}, Mapped{ENOENT, Error::kFileNotFound},
                          Mapped{EACCES, Error::kAccessDenied}, Mapped{EROFS, Error::kAccessDenied},
                          Mapped{ENAMETOOLONG, Error::kInvalidFilename}}) {
    EXPECT_EQ(fromSystemError(m.errnum), m.expected) << m.errnum;
  }
  // Those whose number is also an engine code's stay system errors.
  for (const int errnum : {EIO, ENOSPC, ELOOP, EISDIR, EDQUOT, EFBIG}) {
    const Error e = fromSystemError(errnum);
    EXPECT_TRUE(isSystemError(e)) << errnum;
    EXPECT_EQ(systemErrno(e), errnum);
    EXPECT_EQ(errorText(e), std::strerror(errnum));
    // The text comes first and the number after it; ENOSPC on Linux reads "No space left on device
    // (system error 28)".
    EXPECT_EQ(describeError(e), std::string(std::strerror(errnum)) + " (system error " + std::to_string(errnum) + ")");
  }

  TempDir dir;
  std::unique_ptr<TableFile> t;
  // A directory, a loop of symbolic links, a name too long.
  std::filesystem::create_directory(dir.path("DIR.TPS"));
  ::symlink(dir.path("B.TPS").c_str(), dir.path("A.TPS").c_str());
  ::symlink(dir.path("A.TPS").c_str(), dir.path("B.TPS").c_str());
  struct Real {
    const char* name;
    std::string path;
    Error expected;
  };
  const Real real[] = {
      {"directory", dir.path("DIR.TPS"), fromSystemError(EISDIR)},
      {"symbolic link loop", dir.path("A.TPS"), fromSystemError(ELOOP)},
      {"name too long", dir.path(std::string(300, 'N') + ".TPS"), Error::kInvalidFilename},
  };
  for (const Real& r : real) {
    SCOPED_TRACE(r.name);
    // Both ways of opening must give the same error. A directory is where they differ underneath:
    // Linux refuses to open one for writing but lets it be opened for reading, so the read-only
    // case has to arrive at EISDIR by another way.
    for (bool readOnly : {false, true}) {
      TableFileOptions o;
      o.readOnly = readOnly;
      o.create = !readOnly;
      // The second open in the message runs only when the comparison has failed, as gtest
      // evaluates streamed text for failures alone.
      EXPECT_EQ(TableFile::open(r.path, o, &t), r.expected) << describeError(TableFile::open(r.path, o, &t));
      EXPECT_FALSE(t);
    }
  }
  if (::geteuid() == 0) {
    std::cout << "[ note ] running as root: the read-only file case is left out\n";
  } else {
    const std::string path = dir.path("RO.TPS");
    testing::writeBytes(path, "");
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(TableFile::open(path, {}, &t), Error::kAccessDenied);
  }
}

// A full disk: the commit that does not fit fails with the system's error,
// and the file keeps every commit before it.
TEST(TableFileTest, AFullDiskFailsTheCommitAndKeepsTheFile) {
  TempDir dir;
  const std::string mountPoint = dir.path("small");
  std::filesystem::create_directory(mountPoint);
  // Mounting needs privileges, so the test is skipped where the call is refused. The small size
  // makes the disk fill up after a moderate number of commits.
  if (::mount("kalvo-test", mountPoint.c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "); the full-disk case needs root";
  }
  const std::string path = mountPoint + "/FULL.TPS";
  std::map<std::string, std::string> stored;
  Error failed = Error::kOk;
  {
    auto t = testing::createTable(path);
    std::mt19937 rng(7);
    // Stops at the first failure. 96 KiB is 98304 bytes, which cannot hold more than 245 records
    // of 400 random bytes, so the bound of 2000 is never what ends the loop on a disk that fills
    // up.
    for (int i = 0; i < 2000 && ok(failed); ++i) {
      const Record r("key" + std::to_string(i), randomBytes(rng, 400));  // does not compress
      failed = testing::putRecord(*t, r);
      // Only commits that were reported as successful enter the model, so the record that met the
      // full disk must be absent from the file afterwards.
      if (ok(failed)) stored.emplace(std::string(r.key()), r.bytes);
    }
    (void)t->close();
  }
  // From the mount to the end of the test the checks are EXPECTs. An ASSERT returns at once and
  // would leave the file system mounted.
  EXPECT_TRUE(isSystemError(failed)) << describeError(failed);
  EXPECT_EQ(systemErrno(failed), ENOSPC) << describeError(failed);
  EXPECT_FALSE(stored.empty());
  {
    // A fresh handle, so that the records come from the file and not from pages the failed handle
    // still had in memory.
    auto t = testing::openTable(path, TableFileOptions{true, ShareMode::kDenyNone, false});
    Error e = Error::kOk;
    EXPECT_EQ(testing::allRecords(*t, &e), stored);
    EXPECT_EQ(e, Error::kOk);
  }
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
  ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// Every file with a commit holds a record with an empty key in front of all others. Finds have to
// step over it: an exact find of "" and a find-previous from the first real key both report
// nothing.
TEST(TableFileTest, FindsNeverReportTheEmptyRecord) {
  TempDir dir;
  auto t = testing::createTable(dir.path("FIND.TPS"));
  ASSERT_TRUE(t);
  Record r;
  // Starts as true, so that a find which never sets the flag would fail the first check.
  bool found = true;
  {
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->findNext("", &r, &found), Error::kOk);
    EXPECT_FALSE(found) << "a new file has no records";
    ASSERT_EQ(t->endOperation(), Error::kOk);
  }
  for (const char* k : {"b", "d", "f"}) ASSERT_EQ(testing::putRecord(*t, Record(k, "data")), Error::kOk);

  enum Op { kExact, kNext, kPrevious };
  struct Case {
    Op op;
    const char* key;
    const char* expected;  // nullptr: none
  };
  // The keys b, d and f leave gaps, so probes fall before, on, between and behind them. The
  // neighbour is strictly beyond the probe: next after "b" is "d", and previous before "b" is none
  // although the empty record sorts there.
  const Case cases[] = {
      {kExact, "", nullptr},      {kExact, "b", "b"},        {kExact, "c", nullptr},
      {kNext, "", "b"},           {kNext, "a", "b"},         {kNext, "b", "d"},
      {kNext, "f", nullptr},      {kNext, "e", "f"},         {kPrevious, "b", nullptr},
      {kPrevious, "a", nullptr},  {kPrevious, "c", "b"},     {kPrevious, "zz", "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("op ") + std::to_string(c.op) + " key '" + c.key + "'");
    // Each case is one whole operation under the mutex, from the find to endOperation().
    std::lock_guard<std::mutex> guard(t->mutex());
    Error e = c.op == kExact  ? t->findExact(c.key, &r, &found)
              : c.op == kNext ? t->findNext(c.key, &r, &found)
                              : t->findPrevious(c.key, &r, &found);
    ASSERT_EQ(e, Error::kOk);
    EXPECT_EQ(found, c.expected != nullptr);
    if (found && c.expected) {
      EXPECT_EQ(r.key(), c.expected);
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
  }
}

TEST(TableFileTest, RecordLimitsAreCheckedBeforeAnythingChanges) {
  TempDir dir;
  const std::string path = dir.path("LIMIT.TPS");
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  ASSERT_EQ(testing::putRecord(*t, Record("a", "1")), Error::kOk);
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    Record record;
    Check expected;  // kNone: accepted
  };
  // Lengths count key and data together, which is why one-byte keys go with data of the limit
  // minus 1. Record "q" is refused only because its random bytes do not compress; "r" is longer
  // and accepted because a run of one letter does. "s" compresses as well but is past the absolute
  // limit.
  const Case cases[] = {
      {"longest plain record", Record("p", randomBytes(rng, kMaxPlainRecordLength - 1)), Check::kNone},
      {"one byte more, plain", Record("q", randomBytes(rng, kMaxPlainRecordLength)), Check::kRecordTooLong},
      {"longest record, compressible", Record("r", std::string(kMaxRecordLength - 1, 'z')), Check::kNone},
      {"one byte too long", Record("s", std::string(kMaxRecordLength, 'z')), Check::kRecordTooLong},
      {"longest key", Record(std::string(kMaxKeyLength, 'k'), ""), Check::kNone},
      {"key too long", Record(std::string(kMaxKeyLength + 1, 'l'), ""), Check::kRecordTooLong},
      {"duplicate key", Record("a", "2"), Check::kDuplicateInsert},
      {"the empty record again", Record(), Check::kDuplicateInsert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, because the accepted records change the file in between.
    const std::string before = testing::readBytes(path);
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    const Error e = t->insert(c.record);
    if (c.expected == Check::kNone) {
      EXPECT_EQ(e, Error::kOk);
      EXPECT_GT(t->dirtyPageCount(), 0);
    } else {
      // A record too long and a duplicate key return the same error. lastCheck() is what tells
      // them apart.
      EXPECT_EQ(e, Error::kFileSystemError);
      EXPECT_EQ(t->lastCheck(), c.expected);
      // The refusal comes before any page is touched. The endOperation() that follows then has
      // nothing to commit, and the file must stay the same byte for byte.
      EXPECT_EQ(t->dirtyPageCount(), 0);
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
    if (c.expected != Check::kNone) {
      EXPECT_EQ(testing::readBytes(path), before);
    }
  }
  ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
  auto again = testing::openTable(path);
  // The records "a", "p", "r" and the one with the longest key. The empty record is not counted.
  EXPECT_EQ(testing::allRecords(*again).size(), 4u);
}

TEST(TableFileTest, RecordNumbersCountUpAndRunOut) {
  TempDir dir;
  const std::string path = dir.path("NUM.TPS");
  {
    auto t = testing::createTable(path);
    uint32_t n = 0;
    ASSERT_EQ(takeNumber(*t, &n), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  struct Case {
    uint32_t stored;
    uint32_t next;  // 0: exhausted
  };
  // The first two cases carry into a higher byte, which a wrong byte order would show. 0xFDFFFFFF
  // is the last number given out: stored as 0xFDFFFFFE it is still reached, and stored itself it
  // ends the count, as does anything above it.
  const Case cases[] = {{0x000000FF, 0x00000100}, {0x00FFFFFF, 0x01000000}, {0xFDFFFFFE, 0xFDFFFFFF}, {0xFDFFFFFF, 0},
                       {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string bytes = testing::readBytes(path);
    // Writes the number big-endian at 0x14 of the header. For 0x00FFFFFF the shifts of 24, 16, 8
    // and 0 give 00 FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[0x14 + i] = static_cast<char>(c.stored >> (24 - 8 * i));
    testing::writeBytes(path, bytes);
    // Opened after the header was rewritten and closed at the end of the round, so that each case
    // starts from the number on disk.
    auto t = testing::openTable(path);
    uint32_t n = 0;
    const Error e = takeNumber(*t, &n);
    if (c.next) {
      EXPECT_EQ(e, Error::kOk);
      EXPECT_EQ(n, c.next);
    } else {
      EXPECT_EQ(e, Error::kFileSystemError);
      // takeNumber() has released the mutex and ended its operation by now; the failed check is
      // still there to be read.
      std::lock_guard<std::mutex> guard(t->mutex());
      EXPECT_EQ(t->lastCheck(), Check::kNumbersExhausted);
    }
    ASSERT_EQ(t->close(), Error::kOk);
  }
}

TEST(TableFileTest, TransactionsHoldChangesUntilCommitOrRollBack) {
  TempDir dir;
  const std::string path = dir.path("TX.TPS");
  auto t = testing::createTable(path);
  ASSERT_EQ(testing::putRecord(*t, Record("base", "")), Error::kOk);
  // The roll back has to come first. It brings "base" back and drops "one", which the second round
  // needs in order to remove the one and add the other again; after a commit "base" would be gone.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "roll back");
    const std::string before = testing::readBytes(path);
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      ASSERT_EQ(t->beginTransaction(), Error::kOk);
    }
    ASSERT_EQ(testing::putRecord(*t, Record("one", "")), Error::kOk);
    ASSERT_EQ(testing::removeRecord(*t, "base"), Error::kOk);
    // putRecord() and removeRecord() each end their operation, but inside a transaction that
    // leaves the changed pages in memory.
    EXPECT_EQ(testing::readBytes(path), before) << "end of operation commits nothing";
    // Another handle of the process waits meanwhile: the writer byte stays
    // held until the transaction ends, and then its change goes through.
    auto other = testing::openTable(path);
    const std::string key = commit ? "after-commit" : "after-rollback";
    // An atomic flag because it is read while the thread runs. otherResult is a plain variable and
    // is read only after the join.
    std::atomic<bool> otherDone{false};
    Error otherResult = Error::kFileSystemError;
    std::thread waiter([&] {
      otherResult = testing::putRecord(*other, Record(key, ""));
      otherDone = true;
    });
    // Gives the waiting thread time to reach the lock. The pause must stay shorter than the time a
    // handle waits for the writer byte, or the waiter would give up and fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherDone.load()) << "the writer byte is held by the transaction";
    EXPECT_EQ(testing::allRecords(*t).count("one"), 1u) << "changes are visible before commit";
    EXPECT_EQ(testing::allRecords(*t).count(key), 0u);
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      if (commit) {
        ASSERT_EQ(t->commitTransaction(), Error::kOk);
      } else {
        t->rollbackTransaction();
      }
    }
    waiter.join();
    EXPECT_EQ(otherResult, Error::kOk) << "the waiting writer gets the writer byte";
    {
      std::lock_guard<std::mutex> guard(t->mutex());
      EXPECT_FALSE(t->inTransaction());
    }
    // Read through the other handle, so that the outcome is seen as committed to the file and not
    // from the memory of the handle that made the change.
    const auto seen = testing::allRecords(*other);
    EXPECT_EQ(seen.count("one"), commit ? 1u : 0u);
    EXPECT_EQ(seen.count("base"), commit ? 0u : 1u);
    EXPECT_EQ(seen.count(key), 1u);
  }
}

TEST(TableFileTest, AWriterByteHeldPastTheWaitFailsTheOperation) {
  TempDir dir;
  const std::string path = dir.path("HELD.TPS");
  auto t = testing::createTable(path);
  ASSERT_EQ(testing::putRecord(*t, Record("base", "")), Error::kOk);
  {
    // The transaction stays open while this same thread writes through the other handle. Nothing
    // can release the writer byte meanwhile, so the second writer uses up its whole wait and
    // fails.
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->beginTransaction(), Error::kOk);
  }
  ASSERT_EQ(testing::putRecord(*t, Record("one", "")), Error::kOk);
  auto other = testing::openTable(path);
  EXPECT_EQ(testing::putRecord(*other, Record("x", "")), Error::kFileSystemError);
  {
    std::lock_guard<std::mutex> guard(other->mutex());
    // The general error does not name the lock; the check recorded on the waiting handle does.
    EXPECT_EQ(other->lastCheck(), Check::kSlotOrWriterLock);
  }
  EXPECT_EQ(testing::allRecords(*other).count("base"), 1u) << "reading goes on meanwhile";
  {
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->commitTransaction(), Error::kOk);
  }
  // The failed insert is not kept for later: the record does not appear once the byte is free.
  EXPECT_EQ(testing::allRecords(*other).count("x"), 0u);
}

// The run of a prefix read in one call is the run find-next gives from the
// prefix on: across leaf edges, with the prefix itself a key (not in the
// run), with records held for the commit, from a cache holding pages both
// decoded and as images, into a buffer left longer by an earlier run.
TEST(TableFileTest, AllWithPrefixIsFindNextFromThePrefixRepeated) {
  TempDir dir;
  const std::string path = dir.path("RUNS.TPS");
  auto t = testing::createTable(path);
  ASSERT_TRUE(t);
  std::mt19937 rng(7);
  std::vector<std::string> prefixes;
  {
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    for (int p = 0; p < 40; ++p) {
      // Two decimal digits, so that no prefix begins another: p = 7 gives "p07" and p = 27 gives
      // "p27".
      const std::string prefix = "p" + std::string(1, static_cast<char>('0' + p / 10)) +
                                 std::string(1, static_cast<char>('0' + p % 10));
      prefixes.push_back(prefix);
      if (p % 3 == 0) {
        ASSERT_EQ(t->insert(Record(prefix, "the prefix itself")), Error::kOk);
      }
      // Between 0 and 89 records, so that empty runs occur too.
      const int run = static_cast<int>(rng() % 90);  // long runs cross leaves
      for (int i = 0; i < run; ++i) {
        ASSERT_EQ(t->insert(Record(prefix + randomBytes(rng, 3), randomBytes(rng, 200))), Error::kOk);
      }
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
  }
  TableFileOptions small;
  small.cache.decoded = 64 << 10;  // most leaves held as images
  auto reader = testing::openTable(path, small);
  ASSERT_TRUE(reader);
  // The writing handle goes first. Its endOperation() commits the held record, and the second
  // handle then compares runs that contain it as an ordinary record.
  for (TableFile* store : {t.get(), reader.get()}) {
    std::lock_guard<std::mutex> guard(store->mutex());
    if (store == t.get()) {
      // Held bytes are seen in the run as find-next sees them.
      ASSERT_EQ(store->enterWriterMode(), Error::kOk);
      Record first;
      bool found = false;
      // Finds the first record behind the sixth prefix. If that run is empty it belongs to a later
      // prefix, which serves as well, since all prefixes are compared.
      ASSERT_EQ(store->findNext(prefixes[5], &first, &found), Error::kOk);
      ASSERT_TRUE(found);
      ASSERT_EQ(store->replaceAtCommit(Record(first.key(), "held")), Error::kOk);
    }
    // Shared by all calls on purpose: after a long run the vector may hold more records than the
    // next run has, and only the first `count` of them belong to the answer.
    std::vector<Record> run;
    // The second round goes through the prefixes in reverse order, with the cache as the first
    // round left it.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        std::vector<Record> expected;
        Record r;
        bool found = false;
        std::string from = prefix;
        for (;;) {
          ASSERT_EQ(store->findNext(from, &r, &found), Error::kOk);
          // Keys with one prefix stand side by side in key order, so the first key without it ends
          // the run.
          if (!found || !r.key().starts_with(prefix)) break;
          expected.push_back(r);
          from = std::string(r.key());
        }
        // A run has at most 89 records, so a count that is never set cannot match by chance.
        size_t count = 99;
        ASSERT_EQ(store->findAllWithPrefix(prefix, &run, &count), Error::kOk);
        // Must stop the test on a mismatch, because the loop below indexes both vectors up to this
        // count.
        ASSERT_EQ(count, expected.size());
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(run[i], expected[i]) << i;
      }
      std::reverse(prefixes.begin(), prefixes.end());
    }
    ASSERT_EQ(store->endOperation(), Error::kOk);
  }
}

// A walk steps from its last answer to the neighbour without a search while
// nothing changed; a change made between two steps is seen by the next one,
// in either direction: a key put next to the answer, the next key removed, a
// burst of keys that splits the leaf, a run of keys removed that empties
// one, the answer rewritten longer; made by
// the walking handle (committed, or in a transaction committed or rolled
// back after the step) or committed through another handle.
TEST(TableFileTest, WalkStepsSeeChangesMadeBetweenThem) {
  TempDir dir;
  const std::string path = dir.path("WALK.TPS");
  auto a = testing::createTable(path);
  ASSERT_TRUE(a);
  // Padding with zeros makes the order of the keys the order of the numbers: 90 becomes "k00090"
  // and sorts before "k00100".
  const auto keyOf = [](int i) {
    char k[8];
    std::snprintf(k, sizeof k, "k%05d", i);
    return std::string(k);
  };
  std::map<std::string, std::string> model;
  {
    std::lock_guard<std::mutex> guard(a->mutex());
    ASSERT_EQ(a->enterWriterMode(), Error::kOk);
    // 3000 keys in steps of ten. The gaps leave room to put new keys directly beside an answer.
    for (int i = 0; i < 30000; i += 10) {
      ASSERT_EQ(a->insert(Record(keyOf(i), std::string(40, 'v'))), Error::kOk);
      model.emplace(keyOf(i), std::string(40, 'v'));
    }
    ASSERT_EQ(a->endOperation(), Error::kOk);
  }
  auto b = testing::openTable(path);
  ASSERT_TRUE(b);
  enum class By { kSelf, kSelfInTransaction, kSelfRolledBack, kOther };
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    // The model's answer to the step from key.
    const auto beyond = [&](const std::string& key) {
      if (forward) return model.upper_bound(key);
      const auto it = model.lower_bound(key);
      return it == model.begin() ? model.end() : std::prev(it);
    };
    // Starts outside all keys: the empty string sorts before them and eight 0xFF bytes sort behind
    // them, as every key begins with 'k'.
    std::string at = forward ? std::string() : std::string(8, '\xFF');
    for (int step = 0;; ++step) {
      // The remainder of the step by 16 picks one of 16 pairs of who changes and what. Changes
      // come at steps 3, 8, 13 and so on; as 5 and 16 share no factor, the 32 such steps below 160
      // meet each pair twice. Step 8, for example, puts a neighbour in a transaction that is
      // rolled back.
      const By by = static_cast<By>(step / 4 % 4);
      const int change = step % 4;
      // The first key test keeps the start values out, since the number behind the 'k' is parsed
      // below. From step 160 on the walk runs undisturbed to its end.
      const bool changes = step % 5 == 3 && step < 160 && !at.empty() && at[0] == 'k';
      std::map<std::string, std::string> kept;  // for a roll back
      if (changes) {
        kept = model;
        // With kOther the change is committed through b, so the walking handle a learns of it only
        // from the file.
        TableFile& w = by == By::kOther ? *b : *a;
        if (by == By::kSelfInTransaction || by == By::kSelfRolledBack) {
          std::lock_guard<std::mutex> guard(a->mutex());
          ASSERT_EQ(a->beginTransaction(), Error::kOk);
        }
        // stoi stops at the first character that is not a digit, so an answer such as "k00031s"
        // from an earlier burst gives 31.
        const int n = std::stoi(at.substr(1)), toward = forward ? 1 : -1;
        const auto put = [&](const std::string& key, const std::string& data) {
          ASSERT_EQ(testing::putRecord(w, Record(key, data), true), Error::kOk) << key;
          model[key] = data;
        };
        if (change == 0) put(keyOf(n + toward), "next to the answer");
        if (change == 1) {
          // The next key, or a run of them that empties a leaf (it leaves
          // the tree; a later split may take its number again).
          for (int i = step / 16 % 2 ? 150 : 1; i > 0; --i) {
            const auto it = beyond(at);
            if (it == model.end()) break;
            ASSERT_EQ(testing::removeRecord(w, it->first), Error::kOk);
            model.erase(it);
          }
        }
        if (change == 2) {
          // Nine records of 300 bytes between the answer and the next original key: from "k00030"
          // forward these are "k00031s" to "k00039s", all before "k00040".
          for (int i = 1; i < 10; ++i) put(keyOf(n + toward * i) + "s", std::string(300, 's'));
        }
        if (change == 3) put(at, std::string(900, 'r'));
      }
      Record r;
      bool found = false;
      {
        std::lock_guard<std::mutex> guard(a->mutex());
        // For the transaction kinds this find runs while the transaction is still open, so it must
        // see changes that are not in the file yet. endOperation() does not end the transaction.
        ASSERT_EQ(forward ? a->findNext(at, &r, &found) : a->findPrevious(at, &r, &found), Error::kOk);
        ASSERT_EQ(a->endOperation(), Error::kOk);
      }
      const auto expected = beyond(at);
      ASSERT_EQ(found, expected != model.end()) << "step " << step << " from " << at;
      if (found) {
        ASSERT_EQ(std::string(r.key()), expected->first) << "step " << step << " from " << at;
        ASSERT_EQ(std::string(r.data()), expected->second) << expected->first;
        at = expected->first;  // after a roll back, perhaps a key no longer there
      }
      if (changes && (by == By::kSelfInTransaction || by == By::kSelfRolledBack)) {
        std::lock_guard<std::mutex> guard(a->mutex());
        if (by == By::kSelfInTransaction) {
          ASSERT_EQ(a->commitTransaction(), Error::kOk);
        } else {
          a->rollbackTransaction();
          // Only after the step has been compared with the changed model. `at` may now name a key
          // that was rolled back, and the next step has to find its neighbour all the same.
          model = kept;
        }
      }
      if (!found) break;
    }
  }
  // The handle b has not followed the walk, so this checks that the commits of both handles add up
  // to the model's number of records.
  EXPECT_EQ(testing::allRecords(*b).size(), model.size());
}

// A record rewritten many times per commit through replaceAtCommit() (as
// the statistics counts are) gives the file replace() gives, byte for byte,
// also when other inserts split its page before the commit; finds see the
// newest bytes before the commit; a roll back drops them.
TEST(TableFileTest, RecordsHeldForTheCommitGiveTheBytesOfPlainReplaces) {
  TempDir dir;
  std::string bytes[2];
  // Both passes do the same work and differ only in how the record "c" is rewritten; index 0 holds
  // the plain file and index 1 the held one.
  for (int held = 0; held < 2; ++held) {
    const std::string path = dir.path(held ? "HELD.TPS" : "PLAIN.TPS");
    auto t = testing::createTable(path);
    ASSERT_TRUE(t);
    std::lock_guard<std::mutex> guard(t->mutex());
    for (int batch = 0; batch < 8; ++batch) {
      ASSERT_EQ(t->enterWriterMode(), Error::kOk);
      for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(batch * 100 + i);
        // Padded to four digits, so batch 2 with i = 5 gives "k0205". The keys rise through the
        // whole test and keep filling and splitting pages while "c" waits.
        ASSERT_EQ(t->insert(Record("k" + std::string(4 - n.size(), '0') + n, std::string(90, 'd'))),
                  Error::kOk);
        // Always three digits, so each rewrite has the same length. A rewrite of another length
        // could place the pages differently.
        const Record count("c", "count " + std::string(3 - std::to_string(i % 1000).size(), '0') +
                                    std::to_string(i % 1000));
        ASSERT_EQ(held ? t->replaceAtCommit(count) : t->replace(count), Error::kOk);
        Record seen;
        bool found = false;
        ASSERT_EQ(t->findExact("c", &seen, &found), Error::kOk);
        ASSERT_TRUE(found);
        EXPECT_EQ(seen, count);
        // "c" is the only key between "bz" and "d", so both neighbour finds must land on it. The
        // long runs of "k" keys all lie behind.
        ASSERT_EQ(t->findNext("bz", &seen, &found), Error::kOk);
        EXPECT_EQ(seen, count) << "find-next sees the held bytes";
        ASSERT_EQ(t->findPrevious("d", &seen, &found), Error::kOk);
        EXPECT_EQ(seen, count) << "find-previous sees the held bytes";
      }
      // One commit for 60 rewrites of "c"; only the bytes of the last one are left to be stored.
      ASSERT_EQ(t->endOperation(), Error::kOk);
    }
    ASSERT_EQ(t->beginTransaction(), Error::kOk);
    ASSERT_EQ(t->replaceAtCommit(Record("c", "rolled back")), Error::kOk);
    t->rollbackTransaction();
    Record seen;
    bool found = false;
    ASSERT_EQ(t->findExact("c", &seen, &found), Error::kOk);
    // The last committed rewrite was i = 59 of the final batch; the rolled-back bytes must have
    // left no trace.
    EXPECT_EQ(seen, Record("c", "count 059"));
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
    bytes[held] = testing::readBytes(path);
  }
  EXPECT_EQ(bytes[0].size(), bytes[1].size());
  // Compared as a bool, so that a failure prints one sentence and not the contents of both files.
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the two files differ";
}

TEST(TableFileTest, ACommitWithoutTheCommitLockDropsItsChanges) {
  TempDir dir;
  const std::string path = dir.path("LOCK.TPS");
  auto writer = testing::createTable(path);
  ASSERT_EQ(testing::putRecord(*writer, Record("a", "")), Error::kOk);
  auto reader = testing::openTable(path);
  Record r;
  bool found = false;
  // Held over the whole stretch because the reader's operation stays open that long. It is
  // released only after endOperation().
  std::unique_lock<std::mutex> readerOperation(reader->mutex());
  ASSERT_EQ(reader->findExact("a", &r, &found), Error::kOk);  // holds a reader slot
  ASSERT_TRUE(found);
  const std::string before = testing::readBytes(path);
  // The reader stays in its operation for longer than the wait.
  EXPECT_EQ(testing::putRecord(*writer, Record("b", "")), Error::kAccessDenied);
  {
    std::lock_guard<std::mutex> guard(writer->mutex());
    // The failed commit has thrown its pages away, so the next operation on this handle starts
    // from what the file holds.
    EXPECT_EQ(writer->dirtyPageCount(), 0);
  }
  EXPECT_EQ(testing::readBytes(path), before);
  ASSERT_EQ(reader->endOperation(), Error::kOk);
  readerOperation.unlock();
  EXPECT_EQ(testing::allRecords(*writer).count("b"), 0u) << "the changes are gone";
  // The same insert succeeds now that the reader slot is free: a commit that failed leaves the
  // handle usable and its locks released.
  ASSERT_EQ(testing::putRecord(*writer, Record("b", "")), Error::kOk);
  EXPECT_EQ(testing::allRecords(*reader).count("b"), 1u) << "the reader sees the next commit";
}

TEST(TableFileTest, ACommitWaitsForTheReadersInTheirOperations) {
  TempDir dir;
  const std::string path = dir.path("WAIT.TPS");
  auto writer = testing::createTable(path);
  ASSERT_EQ(testing::putRecord(*writer, Record("a", "")), Error::kOk);
  auto reader = testing::openTable(path);
  auto late = testing::openTable(path);
  Record r;
  bool found = false;
  // Kept locked from the find to the endOperation() further down, so that the reader's slot stays
  // taken while the writer tries to commit.
  std::unique_lock<std::mutex> readerOperation(reader->mutex());
  ASSERT_EQ(reader->findExact("a", &r, &found), Error::kOk);  // holds a reader slot
  std::atomic<bool> committed{false};
  Error put = Error::kFileSystemError;
  std::thread w([&] {
    put = testing::putRecord(*writer, Record("b", ""));
    committed = true;
  });
  // The writer now waits for the commit lock and holds the writer-waiting
  // byte.
  std::unique_ptr<platform::File> probe;
  ASSERT_EQ(platform::openFile(path, {}, &probe), 0);
  // Polls until the writer is seen waiting, so that the late reader starts after it. The test of
  // `committed` ends the loop if the writer got through too early; the check below then reports it
  // instead of the loop never ending.
  for (bool waiting = false; !waiting && !committed;) {
    ASSERT_EQ(probe->test(kWriterWaitingByte, 1, &waiting), 0);
    std::this_thread::yield();
  }
  // A reader that comes meanwhile reads one whole state, the old or the
  // new, whichever goes first.
  std::map<std::string, std::string> seenLate;
  Error lateError = Error::kFileSystemError;
  std::thread l([&] { seenLate = testing::allRecords(*late, &lateError); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(committed.load()) << "the reader in its operation keeps the commit away";
  // The only thing the writer is still waiting for. It must come before the join, which would
  // otherwise last until the writer gives up.
  ASSERT_EQ(reader->endOperation(), Error::kOk);
  readerOperation.unlock();
  w.join();
  l.join();
  EXPECT_EQ(put, Error::kOk) << "the change is committed, not dropped";
  EXPECT_EQ(lateError, Error::kOk);
  // Only "a" is checked for the late reader. It may have read before or after the commit, so "b"
  // may be there or not.
  EXPECT_EQ(seenLate.count("a"), 1u);
  EXPECT_EQ(testing::allRecords(*reader).count("b"), 1u);
  EXPECT_EQ(testing::allRecords(*late).count("b"), 1u);
}

TEST(TableFileTest, LockRegionsConflictAcrossHandles) {
  TempDir dir;
  const std::string path = dir.path("REGIONS.TPS");
  testing::writeBytes(path, "");
  std::unique_ptr<platform::File> f1, f2;
  ASSERT_EQ(platform::openFile(path, {}, &f1), 0);
  // The second open matters: locks conflict between two opened files, and two LockRegions over one
  // of them would not show it.
  ASSERT_EQ(platform::openFile(path, {}, &f2), 0);
  // Without a wait: one round of attempts shows the regions themselves.
  LockRegions a(f1.get(), 1027, std::chrono::milliseconds(0)), b(f2.get(), 4, std::chrono::milliseconds(0));
  // 1027 wraps round to slot 4, which is also where b starts. Both want the same slot, and b has
  // to move on to 5.
  EXPECT_EQ(a.slot(), 4u);
  ASSERT_EQ(a.lockReaderSlot(), LockResult::kLocked);
  ASSERT_EQ(b.lockReaderSlot(), LockResult::kLocked);
  EXPECT_EQ(b.slot(), 5u) << "a taken slot moves the reader on";
  // b now holds the writer lock as well as its slot. It keeps the writer lock until releaseAll().
  EXPECT_EQ(b.lockWriter(), LockResult::kLocked) << "readers and one writer share the file";
  EXPECT_EQ(a.lockWriter(), LockResult::kConflict);
  b.unlockReaderSlot();
  // b has given up its own slot, so the slot of a is all that is in the way. Once that is gone the
  // same call succeeds.
  EXPECT_EQ(b.lockCommit(), LockResult::kConflict) << "a reader keeps the commit lock away";
  a.unlockReaderSlot();
  EXPECT_EQ(b.lockCommit(), LockResult::kLocked);
  EXPECT_EQ(a.lockReaderSlot(), LockResult::kConflict) << "no slot while a commit runs";
  // Drops the commit and writer locks together, so that the checks of number locks start with
  // neither handle holding anything.
  b.releaseAll();

  // Number locks are counted for the thread that holds them. Locked twice, number 7 needs two
  // unlocks before another handle gets it, and number 8 is free all along.
  EXPECT_EQ(a.lockNumber(7), LockResult::kLocked);
  EXPECT_EQ(b.lockNumber(7), LockResult::kConflict);
  EXPECT_EQ(b.lockNumber(8), LockResult::kLocked);
  EXPECT_EQ(a.lockNumber(7), LockResult::kLocked) << "the holding thread counts up";
  LockResult fromOtherThread = LockResult::kError;
  // Started and joined in one statement, so the result is complete when it is read. The thread
  // uses the same object a: the owner is the thread, not only the handle.
  std::thread([&] { fromOtherThread = a.lockNumber(7); }).join();
  EXPECT_EQ(fromOtherThread, LockResult::kConflict) << "another thread of the process conflicts";
  a.unlockNumber(7);
  EXPECT_EQ(b.lockNumber(7), LockResult::kConflict);
  a.unlockNumber(7);
  EXPECT_EQ(b.lockNumber(7), LockResult::kLocked);
}

TEST(TableFileTest, AWaitingReadersMarkHoldsACommitBackUntilItGoes) {
  TempDir dir;
  const std::string path = dir.path("MARK.TPS");
  testing::writeBytes(path, "");
  std::unique_ptr<platform::File> writerFile, readerFile, probe;
  ASSERT_EQ(platform::openFile(path, {}, &writerFile), 0);
  ASSERT_EQ(platform::openFile(path, {}, &readerFile), 0);
  ASSERT_EQ(platform::openFile(path, {}, &probe), 0);
  // A reader that has waited for a while marks its byte.
  ASSERT_EQ(readerFile->lock(kReadersWaitingBase + 17, 1), 0);
  // The wait of four seconds has to outlast the pause below with room to spare, so that the writer
  // is still trying when the mark goes.
  LockRegions writer(writerFile.get(), 0, std::chrono::milliseconds(4000));
  std::atomic<bool> got{false};
  std::thread w([&] {
    EXPECT_EQ(writer.lockCommit(), LockResult::kLocked);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Both start as true, the opposite of what is expected, so that a test which leaves them alone
  // would fail.
  bool commitHeld = true, writerWaits = true;
  // The range covers all reader slots, which is what a commit locks. A lock on even one of them
  // would show here.
  ASSERT_EQ(probe->test(file_format::kLockBase, file_format::kReaderSlots, &commitHeld), 0);
  ASSERT_EQ(probe->test(kWriterWaitingByte, 1, &writerWaits), 0);
  EXPECT_FALSE(got.load());
  EXPECT_FALSE(commitHeld) << "the writer lets the waiting reader in first";
  EXPECT_FALSE(writerWaits) << "and does not keep new readers out meanwhile";
  ASSERT_EQ(readerFile->unlock(kReadersWaitingBase + 17, 1), 0);
  w.join();
  EXPECT_TRUE(got.load());
  ASSERT_EQ(probe->test(kWriterWaitingByte, 1, &writerWaits), 0);
  EXPECT_TRUE(writerWaits) << "held while the commit lock is";
  // Gives back the waiting byte along with the slots, or new readers would still be kept out after
  // the commit.
  writer.unlockCommit();
  ASSERT_EQ(probe->test(kWriterWaitingByte, 1, &writerWaits), 0);
  EXPECT_FALSE(writerWaits);
}

TEST(TableFileTest, CloseCutsTheFileAtItsLogicalEnd) {
  TempDir dir;
  const std::string path = dir.path("CUT.TPS");
  auto t = testing::createTable(path);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(testing::putRecord(*t, Record("key" + std::to_string(i), std::string(300, 'a' + i % 26))),
              Error::kOk);
  }
  const std::string open = testing::readBytes(path);
  // Worked out from the header while the file is open, before close() removes what lies beyond it.
  const uint64_t end = testing::headerOf(open).areas.logicalEnd();
  EXPECT_GT(open.size(), end) << "the last log is still behind the end";
  ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::readBytes(path).size(), end);
  Record r;
  bool found = false;
  // The handle object outlives close(), and so does its mutex. A find on it reports kFileNotOpen
  // instead of reading.
  std::lock_guard<std::mutex> guard(t->mutex());
  EXPECT_EQ(t->findExact("key1", &r, &found), Error::kFileNotOpen);
}

TEST(TableFileTest, ASecondHandleSeesCommitsAfterTheChangeCounterGrows) {
  // The counter starts low, just below its wrap past INT32_MAX and just
  // below 0 (which it skips): the other handle's cache is never kept stale.
  for (const uint32_t start : {3u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(start);
    TempDir dir;
    const std::string path = dir.path("TWO.TPS");
    {
      auto t = testing::createTable(path);
      ASSERT_EQ(testing::putRecord(*t, Record("k", "v")), Error::kOk);
      // Leaves a valid file without records, so that the counts in the loop below start from zero.
      ASSERT_EQ(testing::removeRecord(*t, "k"), Error::kOk);
    }
    std::string bytes = testing::readBytes(path);
    FileHeader h = testing::headerOf(bytes);
    // 0x7FFFFFF0 is 16 below the point where the signed value turns negative, and 0xFFFFFFF0 is
    // stored as -16. The 30 commits that follow carry the counter across both edges.
    h.changeCounter = static_cast<int32_t>(start);
    bytes.replace(0, kHeaderSize, h.encode());
    testing::writeBytes(path, bytes);

    auto a = testing::openTable(path);
    auto b = testing::openTable(path);
    for (int i = 0; i < 30; ++i) {
      // The handles swap roles each round, so each one reads with a cache filled before the
      // other's latest commit. Records grow by 100 bytes a round, which moves pages about as well.
      auto& w = i % 2 ? *a : *b;
      auto& r = i % 2 ? *b : *a;
      const std::string key = "k" + std::to_string(i);
      ASSERT_EQ(testing::putRecord(w, Record(key, std::string(i * 100, 'v'))), Error::kOk);
      const auto seen = testing::allRecords(r);
      ASSERT_EQ(seen.size(), static_cast<size_t>(i + 1));
      EXPECT_EQ(seen.count(key), 1u);
    }
    EXPECT_NE(testing::headerOf(testing::readBytes(path)).changeCounter, 0);
  }
}

TEST(TableFileTest, ThreadsOfOneProcessShareOneTableFile) {
  TempDir dir;
  const std::string path = dir.path("THREADS.TPS");
  auto t = testing::createTable(path);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int n = 0; n < 4; ++n) {
    // n is captured by value, because the loop variable changes and goes away while the threads
    // run.
    threads.emplace_back([&, n] {
      for (int i = 0; i < 150; ++i) {
        const std::string key = "t" + std::to_string(n) + "-" + std::to_string(i);
        // Threads only count failures, and the main thread checks the sum after the joins. An
        // ASSERT in here would leave just the lambda.
        if (!ok(testing::putRecord(*t, Record(key, std::string(i * 7 % 900, 'a' + n))))) ++failures;
        // A thread must see its own record as soon as the put has returned, whatever the other
        // threads are writing.
        if (i % 10 == 0 && testing::allRecords(*t).count(key) != 1) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with 150 keys each. The thread number in the key keeps them from colliding.
  EXPECT_EQ(testing::allRecords(*t).size(), 600u);
  ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(path)), "");
}

// The write path's shortcuts (the parent walk of a commit, inserts into the
// leaf of an earlier insert) against the plain way (a descent per moved page
// and per insert): the same changes give the same bytes after every commit,
// through pages of many size classes that placement moves up, down and into
// freed slots, splits beside runs of rising keys, in long transactions and
// in single operations.
TEST(TableFileTest, WriteShortcutsDoNotChangeTheFileBytes) {
  TempDir dir;
  struct Variant {
    const char* name;
    size_t parentWalkPages;
    bool insertHints;
  };
  // The two extremes of the setting: no commit moves SIZE_MAX pages, so the first variant always
  // descends, while a limit of 0 lets the walk be used however few pages moved.
  const Variant variants[] = {{"plain", SIZE_MAX, false}, {"shortcuts", 0, true}};
  std::vector<std::unique_ptr<TableFile>> tables;
  for (const Variant& v : variants) {
    TableFileOptions o;
    o.create = true;
    o.parentWalkPages = v.parentWalkPages;
    o.insertHints = v.insertHints;
    tables.push_back(testing::openTable(dir.path(std::string(v.name) + ".TPS"), o));
    ASSERT_TRUE(tables.back());
  }
  std::mt19937 rng(21);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::map<std::string, std::string> model;
  std::vector<std::string> keys;
  for (int round = 0; round < 30; ++round) {
    // Two rounds in three are transactions of 200 to 1699 changes; the third is a single operation
    // of 1 to 8.
    const bool transaction = round % 3 != 2;
    const int changes = transaction ? 200 + static_cast<int>(below(1500)) : 1 + static_cast<int>(below(8));
    // Planned once per round and then applied to both tables. All random draws happen here, so the
    // tables get identical changes in the same order.
    std::vector<std::pair<int, Record>> ops;  // 0 insert, 1 remove, 2 replace
    for (int i = 0; i < changes; ++i) {
      const uint32_t what = below(10);
      // With fewer than 50 keys every change is an insert, so that removals and replacements
      // always have something to pick from.
      if (what < 7 || keys.size() < 50) {
        // Runs of rising keys (as appends come) beside scattered ones;
        // lengths from a few bytes to whole pages, so that pages of many
        // size classes grow and shrink.
        const std::string key = what < 3 ? "a" + std::to_string(100000000 + round * 10000 + i)
                                         : "s" + std::to_string(rng() % 1000000);
        // Only a scattered key can repeat. The rising ones cannot: a round has fewer than 10000
        // changes, so round 1 starts at "a100010000", beyond all of round 0.
        if (model.count(key)) continue;
        const uint32_t len = below(30) == 0 ? 4000 + below(9000) : below(3) == 0 ? below(40) : below(900);
        std::string bytes(len, static_cast<char>('a' + below(4)));
        // A random byte every 1 to 48 places breaks up the run of one letter, so records compress
        // in part and by different amounts.
        for (uint32_t j = 0; j < len; j += 1 + below(48)) bytes[j] = static_cast<char>(rng());
        ops.push_back({0, Record(key, bytes)});
        model[key] = std::string(Record(key, bytes).bytes);
        keys.push_back(key);
      } else {
        const size_t at = below(static_cast<uint32_t>(keys.size()));
        const std::string key = keys[at];
        if (what < 9) {
          ops.push_back({1, Record(key, "")});
          model.erase(key);
          // `keys` mirrors the keys of the model in a form that can be picked from by index; the
          // two must change together.
          keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
          const Record r(key, std::string(below(2000), 'r'));
          ops.push_back({2, r});
          model[key] = r.bytes;
        }
      }
    }
    for (size_t t = 0; t < tables.size(); ++t) {
      SCOPED_TRACE(variants[t].name);
      TableFile& table = *tables[t];
      std::lock_guard<std::mutex> guard(table.mutex());
      ASSERT_EQ(transaction ? table.beginTransaction() : table.enterWriterMode(), Error::kOk);
      for (const auto& [kind, r] : ops) {
        const Error e = kind == 0 ? table.insert(r) : kind == 1 ? table.remove(r.key()) : table.replace(r);
        ASSERT_EQ(e, Error::kOk) << "round " << round;
      }
      ASSERT_EQ(transaction ? table.commitTransaction() : table.endOperation(), Error::kOk);
    }
    // Compared after each round, so that a difference is reported in the round where it arises and
    // not after later changes have spread it.
    ASSERT_EQ(testing::readBytes(dir.path("shortcuts.TPS")), testing::readBytes(dir.path("plain.TPS")))
        << "round " << round;
  }
  // The records of one table are enough, since both files were just found to be equal. This guards
  // against both being wrong in the same way.
  const auto records = testing::allRecords(*tables[1]);
  EXPECT_EQ(records.size(), model.size());
  for (const auto& [key, bytes] : model) {
    auto it = records.find(key);
    ASSERT_NE(it, records.end()) << key;
    EXPECT_EQ(it->second, bytes) << key;
  }
  for (auto& t : tables) ASSERT_EQ(t->close(), Error::kOk);
  EXPECT_EQ(testing::joinProblems(verifyTableFile(dir.path("shortcuts.TPS"))), "");
}

// A page read from the disk brings the pages of its area around it in the
// same read: a walk on from the first record goes on through the next
// leaves while every read from the disk would fail.
TEST(TableFileTest, APageReadFromTheDiskBringsItsNeighbours) {
  TempDir dir;
  const std::string path = dir.path("AHEAD.TPS");
  {
    auto t = testing::createTable(path);
    std::lock_guard<std::mutex> guard(t->mutex());
    ASSERT_EQ(t->enterWriterMode(), Error::kOk);
    for (int i = 0; i < 400; ++i) {
      char k[8];
      std::snprintf(k, sizeof k, "k%04d", i);
      ASSERT_EQ(t->insert(Record(k, std::string(150, static_cast<char>('a' + i % 7)))), Error::kOk);
    }
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
  size_t leaves = 0, firstLeafRecords = 0;
  for (const auto& [number, page] : testing::pagesOf(testing::readBytes(path))) {
    if (!page->isLeaf()) continue;
    ++leaves;
    // The leftmost leaf is the one that begins with the empty record. That record is not reported
    // by finds, hence the minus one.
    if (page->count() > 0 && page->record(0).key().empty()) firstLeafRecords = page->count() - 1;
  }
  // Enough leaves that a walk through more than two of them is not cut short by the end of the
  // records, and a first leaf that is not empty, or the comparison at the end would ask for
  // nothing.
  ASSERT_GE(leaves, 4u);
  ASSERT_GT(firstLeafRecords, 0u);

  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    TableFileOptions options;
    options.readOnly = true;
    options.share = shared ? ShareMode::kDenyNone : ShareMode::kExclusive;
    auto t = testing::openTable(path, options);
    ASSERT_TRUE(t);
    std::lock_guard<std::mutex> guard(t->mutex());
    Record r;
    bool found = false;
    // This find does the real reading: the way down to the first leaf, and with it the neighbours
    // the test is about.
    ASSERT_EQ(t->findNext("", &r, &found), Error::kOk);
    ASSERT_TRUE(found);
    // From here the next read from the disk fails.
    platform::setFaultPlan({platform::FaultAction::kFailRead, 1});
    // Counts the record already found above.
    size_t walked = 1;
    Error e = Error::kOk;
    for (;;) {
      // A copy, because the find overwrites r while it still needs the key it started from.
      const std::string key(r.key());
      e = t->findNext(key, &r, &found);
      // Ends at the failing read or at the last record. Either is fine; what counts is how far the
      // walk got.
      if (!ok(e) || !found) break;
      ++walked;
    }
    // Cleared before anything else is done with the file, so that the planned failure cannot hit
    // the end of the operation, the close or the next round.
    platform::clearFaultPlan();
    // If the first leaf reports 20 records, at least 41 must have been walked, so the walk went
    // well past that leaf without the disk.
    EXPECT_GT(walked, 2 * firstLeafRecords) << "error " << describeError(e);
    ASSERT_EQ(t->endOperation(), Error::kOk);
    ASSERT_EQ(t->close(), Error::kOk);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
