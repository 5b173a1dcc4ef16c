/*
 * Exercises openFile, File's calls and the free path functions against real files, with byte-range
 * locks and sharing modes as the larger part. Each FileTest case works in its own temporary
 * directory, where several File objects opened on the same path stand for independent users of one
 * file. Conflicts are checked twice where it matters: between two Files of this process, and
 * against a forked child whose exit status carries the answer back. The lock ranges and the
 * sharing table are shared constants, so the in-process and cross-process tests judge the same
 * cases.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::platform {
namespace {

// 2^31, the first offset that no longer fits a signed 32-bit integer. It serves as the base of the
// lock ranges and as a far data offset.
constexpr uint64_t kLockBase = 0x80000000;

// Runs body in a forked child and returns its exit status (-1 when the child
// did not exit normally).
int runInChild(const std::function<int()>& body) {
  // The child starts with copies of the parent's descriptors and objects, so a body that wants to
  // act as a stranger must open its own File.
  pid_t pid = fork();
  // _exit skips the exit handlers and stdio flushing that the child copied from the test runner.
  // Failures that EXPECT records in the child are lost with it, so the body has to report through
  // its return value.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // The status keeps the low 8 bits of what body returned, so 0 to 255 pass unchanged and -1 can
  // stand for a child killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test an empty directory and a path_ in it that does not exist until a test creates
// it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvo-fileio-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/data.bin";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
  }

  // create defaults to true, so the first open of a test makes the file and later ones find it. A
  // failed open is recorded but does not stop the test, which is why some callers check the
  // pointer.
  std::unique_ptr<File> open(OpenAccess access = OpenAccess::kReadWrite, bool create = true) {
    std::unique_ptr<File> file;
    int rc = openFile(path_, OpenOptions{access, create}, &file);
    EXPECT_EQ(rc, 0) << path_;
    return file;
  }

  // Reads the whole file through size() and one read at 0. EXPECT is used because ASSERT cannot
  // return from a function that yields a value.
  static std::string readAll(File& file) {
    uint64_t size = 0;
    EXPECT_EQ(file.size(&size), 0);
    std::string bytes(size, '\0');
    size_t got = 0;
    EXPECT_EQ(file.read(0, bytes.data(), bytes.size(), &got), 0);
    // Keeps just the bytes delivered, so a short read shows up as a shorter string in the caller's
    // comparison.
    bytes.resize(got);
    return bytes;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(FileTest, WriteReadTruncateAndSize) {
  auto file = open();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path(), path_);
  ASSERT_EQ(file->write(0, "hello", 5), 0);
  ASSERT_EQ(file->write(8, "world", 5), 0);  // a gap of zeros between
  // The length is spelled out, 5 + 3 + 5 = 13, because the constructor would otherwise stop at the
  // first zero byte.
  EXPECT_EQ(readAll(*file), std::string("hello\0\0\0world", 13));
  ASSERT_EQ(file->flush(), 0);

  ASSERT_EQ(file->truncate(3), 0);
  EXPECT_EQ(readAll(*file), "hel");
  ASSERT_EQ(file->truncate(6), 0);  // extends with zeros
  EXPECT_EQ(readAll(*file), std::string("hel\0\0\0", 6));

  // Data at and above 2^31 and 2^32 (the file stays sparse).
  for (uint64_t offset : {kLockBase + 10, uint64_t{0x100000000} + 3}) {
    // An offset cut to 32 bits would go wrong here: 2^31 + 10 would turn negative, and 2^32 + 3
    // would become 3 and land inside the small data at the start.
    SCOPED_TRACE(offset);
    ASSERT_EQ(file->write(offset, "far", 3), 0);
    uint64_t size = 0;
    ASSERT_EQ(file->size(&size), 0);
    EXPECT_EQ(size, offset + 3);
    char back[3] = {};
    size_t got = 0;
    ASSERT_EQ(file->read(offset, back, 3, &got), 0);
    // Building the string from got makes a short read fail the comparison as well.
    EXPECT_EQ(std::string(back, got), "far");
  }
  // Must come before the next readAll, which allocates the full file size and would otherwise ask
  // for more than 4 GiB.
  ASSERT_EQ(file->truncate(0), 0);

  // What one File wrote, another File of the path reads.
  ASSERT_EQ(file->write(0, "shared", 6), 0);
  // The writer is still open and has not flushed since its write, so the bytes must be visible
  // without either.
  auto other = open(OpenAccess::kReadOnly, false);
  EXPECT_EQ(readAll(*other), "shared");
}

// The system's file writes the parts from where they lie: more parts than
// one system call takes, empty ones among them, land as their bytes joined.
TEST_F(FileTest, WritePartsLandAsTheirBytesJoined) {
  // Opened through openSystemFile rather than the fixture's open(), so that the system's own
  // implementation is the one tested.
  std::unique_ptr<File> file;
  ASSERT_EQ(openSystemFile(path_, OpenOptions{OpenAccess::kReadWrite, true}, &file), 0);
  std::vector<std::string> texts;
  std::string joined;
  for (int i = 0; i < 2600; ++i) {
    // Lengths run from 1 to 300 and the letter changes with i, so a lost or swapped part changes
    // the result. Every i with i % 7 == 3 is empty: 371 of the 2600, leaving 2229 with bytes.
    // Linux takes 1024 buffers per call, so even without the empty ones three calls are needed.
    texts.push_back(i % 7 == 3 ? std::string() : std::string(1 + i % 300, static_cast<char>('a' + i % 26)));
    joined += texts.back();
  }
  // The views point into texts, so they are built once that vector has stopped growing; a
  // reallocation could move the short strings' bytes.
  std::vector<std::string_view> parts(texts.begin(), texts.end());
  // Puts the parts at a non-zero offset, so a write that ignored its offset would overwrite these
  // four bytes.
  ASSERT_EQ(file->write(0, "head", 4), 0);
  ASSERT_EQ(file->writeParts(4, parts.data(), parts.size()), 0);
  EXPECT_EQ(readAll(*file), "head" + joined);
  // With a count of zero the call succeeds, and the offset inside the file neither overwrites nor
  // cuts anything.
  ASSERT_EQ(file->writeParts(2, parts.data(), 0), 0);  // nothing at all
  EXPECT_EQ(readAll(*file), "head" + joined);
}

TEST_F(FileTest, ReadPastTheEndIsShortNotAnError) {
  auto file = open();
  ASSERT_EQ(file->write(0, "0123456789", 10), 0);
  struct Case {
    const char* name;
    uint64_t offset;
    size_t len;
    std::string expected;
  };
  // The file holds ten bytes, offsets 0 to 9. Reading 10 bytes at 7 therefore gives got = 3 and
  // "789", while a start at 10 or later gives got = 0 and still returns 0.
  const Case cases[] = {
      {"inside", 2, 3, "234"},
      {"up to the end", 6, 4, "6789"},
      {"across the end", 7, 10, "789"},
      {"at the end", 10, 5, ""},
      {"beyond the end", 100, 5, ""},
      {"far beyond", kLockBase, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer(c.len, 'x');
    // Starts at a wrong value so that a read which leaves got unset is caught: substr(0, 99) would
    // return the 'x' filling instead of the expected text.
    size_t got = 99;
    ASSERT_EQ(file->read(c.offset, buffer.data(), c.len, &got), 0);
    EXPECT_EQ(buffer.substr(0, got), c.expected);
  }
}

// The head of a file as another File writes and cuts it: what read() at 0
// gives, and a file cut to nothing an error, never a signal.
TEST_F(FileTest, HeadReadsFollowWritesAndCutsOfAnotherFile) {
  // The reader opens first and so has to create the file, although it may not write to it.
  auto reader = open(OpenAccess::kReadOnly, true);
  auto writer = open();
  std::string block(512, '\0');
  // The pattern steps by 7 modulo 256, so neighbouring bytes differ and a head read from a
  // slightly wrong offset does not match.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  ASSERT_EQ(writer->write(0, block.data(), block.size()), 0);
  std::string head(512, 'x');
  size_t got = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // One byte changes per round, at index 0, 1 and then 2. A reader that kept the head of the
    // round before would differ from block in that byte.
    block[round] = static_cast<char>('a' + round);
    ASSERT_EQ(writer->write(0, block.data(), block.size()), 0);
    ASSERT_EQ(reader->readHead(head.data(), head.size(), &got), 0);
    EXPECT_EQ(got, head.size());
    EXPECT_EQ(head, block);
  }
  ASSERT_EQ(writer->truncate(0), 0);
  // A non-zero start shows that the failing call itself sets got to 0.
  got = 99;
  EXPECT_NE(reader->readHead(head.data(), head.size(), &got), 0);
  EXPECT_EQ(got, 0u);
  // The file grows again: its head reads again.
  ASSERT_EQ(writer->write(0, block.data(), block.size()), 0);
  ASSERT_EQ(reader->readHead(head.data(), head.size(), &got), 0);
  EXPECT_EQ(head, block);
  // Asking for more than kHeadBytes is refused outright. The buffer has 512 bytes, so the refusal
  // has to come before anything is copied.
  EXPECT_EQ(reader->readHead(head.data(), kHeadBytes + 1, &got), EINVAL);
}

// The functions hand back the errno value as their result, with 0 for success, so the checks
// compare return values and do not read errno.
TEST_F(FileTest, OpenAndRemoveReportErrno) {
  std::unique_ptr<File> file;
  EXPECT_EQ(openFile(path_, OpenOptions{OpenAccess::kReadWrite, false}, &file), ENOENT);
  EXPECT_EQ(openFile(path_, OpenOptions{OpenAccess::kReadOnly, false}, &file), ENOENT);
  // Creating covers the file itself but not a missing parent directory.
  EXPECT_EQ(openFile(dir_ + "/missing/x", OpenOptions{OpenAccess::kReadWrite, true}, &file), ENOENT);
  EXPECT_EQ(openFile(dir_, OpenOptions{OpenAccess::kReadWrite, false}, &file), EISDIR);
  // The same pointer went through four failed opens, so this shows that a failure leaves it empty.
  EXPECT_FALSE(file);
  EXPECT_FALSE(fileExists(path_));

  ASSERT_EQ(openFile(path_, OpenOptions{OpenAccess::kReadWrite, true}, &file), 0);
  EXPECT_TRUE(fileExists(path_));
  file.reset();

  auto readOnly = open(OpenAccess::kReadOnly, false);
  // The open succeeded, so the missing write access appears at the first write, with the code the
  // system gives for a descriptor not open for writing.
  EXPECT_EQ(readOnly->write(0, "x", 1), EBADF);

  // readOnly still has the file open. Removing takes away the name, which is what fileExists and
  // the second removeFile look at.
  EXPECT_EQ(removeFile(path_), 0);
  EXPECT_FALSE(fileExists(path_));
  EXPECT_EQ(removeFile(path_), ENOENT);
}

TEST_F(FileTest, OnlyRegularFilesCountAsRegular) {
  struct Case {
    const char* name;
    // Creates the thing to be judged at the given path, or nothing for the missing case.
    std::function<void(const std::string&)> make;
    bool regular;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, false},
      {"regular", [](const std::string& p) { std::ofstream(p) << "x"; }, true},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"link to a regular file",
       [](const std::string& p) {
         // The target gets a name of its own beside the link, so p itself is the link and the
         // expected true proves that links are followed.
         std::ofstream(p + ".target") << "x";
         std::filesystem::create_symlink(p + ".target", p);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name doubles as the file name, which keeps the cases apart within one directory.
    const std::string p = dir_ + "/" + c.name;
    c.make(p);
    EXPECT_EQ(isRegularFile(p), c.regular);
  }
}

// Covers the bytes from offset up to, but not including, offset + len.
struct Range {
  uint64_t offset;
  uint64_t len;
};

// The lock regions the engine uses, all at and above 0x80000000.
const Range kCommitLock{kLockBase, 1023};
// The byte right after the commit lock, which covers base + 0 to base + 1022. The two touch but do
// not overlap, so an off-by-one in a range's end would make them conflict.
const Range kWriterByte{kLockBase + 1023, 1};
// Lies inside the commit lock's range, so the two exclude each other unless both are shared.
const Range kReaderSlot{kLockBase + 5, 1};
// Base + 1032, above the commit lock and the writer byte, so it conflicts with neither.
const Range kRecordLock{kLockBase + 1024 + 7 + 1, 1};
// Cut to 32 bits this offset would be 1, far from the other ranges.
const Range kFarAbove{0x100000000ULL + 1, 1};

// Classic fcntl locks belong to the process and would not conflict here, so this test demands that
// a lock belongs to the File that took it.
TEST_F(FileTest, TwoFilesOfOneProcessConflictUntilUnlocked) {
  struct Case {
    const char* name;
    Range held;
    Range tried;
    bool conflict;
  };
  const Case cases[] = {
      {"commit lock excludes a reader slot", kCommitLock, kReaderSlot, true},
      {"commit lock leaves the writer byte", kCommitLock, kWriterByte, false},
      {"writer byte against writer byte", kWriterByte, kWriterByte, true},
      {"writer byte leaves record locks", kWriterByte, kRecordLock, false},
      {"record lock against record lock", kRecordLock, kRecordLock, true},
      {"partial overlap", {kLockBase + 1000, 30}, {kLockBase + 1020, 10}, true},
      {"far above 4 GiB", kFarAbove, kFarAbove, true},
  };
  auto a = open();
  auto b = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(a->lock(c.held.offset, c.held.len), 0);
    EXPECT_EQ(b->lock(c.tried.offset, c.tried.len), c.conflict ? kLockConflict : 0);
    EXPECT_EQ(a->lock(c.held.offset, c.held.len), 0);  // taking it again is no conflict
    // The range was locked twice but is released once. The next lock by b must succeed, so locks
    // do not nest or count.
    ASSERT_EQ(a->unlock(c.held.offset, c.held.len), 0);
    EXPECT_EQ(b->lock(c.tried.offset, c.tried.len), 0);
    // Leaves both Files without locks, since they are reused for the next case.
    ASSERT_EQ(b->unlock(c.tried.offset, c.tried.len), 0);
  }
  uint64_t size = 1;
  ASSERT_EQ(a->size(&size), 0);
  EXPECT_EQ(size, 0u);  // locks never extend the file
}

// With classic fcntl locks, closing one descriptor of a file drops the locks the process holds on
// it through others. The inner scope closes a second File to check that this does not happen.
TEST_F(FileTest, ClosingOneFileKeepsTheLocksOfAnother) {
  auto holder = open();
  ASSERT_EQ(holder->lock(kWriterByte.offset, kWriterByte.len), 0);
  {
    auto other = open();
    ASSERT_EQ(other->lock(kRecordLock.offset, kRecordLock.len), 0);
  }  // closed: its own lock goes, the holder's stays
  // A third File has to ask, because the holder taking its own lock again is no conflict and would
  // prove nothing.
  auto probe = open();
  EXPECT_EQ(probe->lock(kWriterByte.offset, kWriterByte.len), kLockConflict);
  EXPECT_EQ(probe->lock(kRecordLock.offset, kRecordLock.len), 0);
  EXPECT_EQ(runInChild([&] {
              auto file = open();
              return file && file->lock(kWriterByte.offset, kWriterByte.len) == kLockConflict ? 0 : 1;
            }),
            0);
}

TEST_F(FileTest, AnotherProcessSeesTheLockAsAConflict) {
  auto file = open();
  ASSERT_EQ(file->lock(kCommitLock.offset, kCommitLock.len), 0);
  // The child exits 0 when the commit lock is taken and the writer byte free.
  auto childTries = [&] {
    return runInChild([&] {
      std::unique_ptr<File> own;
      // Codes 2 and 3 mark a failed open and a busy writer byte, keeping them apart from the 0 and
      // 1 that answer the actual question. own is destroyed when the body returns, so its locks do
      // not disturb the second run.
      if (openFile(path_, OpenOptions{}, &own) != 0) return 2;
      if (own->lock(kWriterByte.offset, kWriterByte.len) != 0) return 3;
      return own->lock(kReaderSlot.offset, kReaderSlot.len) == kLockConflict ? 0 : 1;
    });
  };
  EXPECT_EQ(childTries(), 0);
  ASSERT_EQ(file->unlock(kCommitLock.offset, kCommitLock.len), 0);
  EXPECT_EQ(childTries(), 1);  // now the reader slot is free
}

TEST_F(FileTest, ReadOnlyFilesTakeSharedLocks) {
  auto rw = open();
  auto ro1 = open(OpenAccess::kReadOnly, false);
  auto ro2 = open(OpenAccess::kReadOnly, false);
  ASSERT_EQ(ro1->lock(kReaderSlot.offset, kReaderSlot.len), 0);
  EXPECT_EQ(ro2->lock(kReaderSlot.offset, kReaderSlot.len), 0);
  // The commit range contains the reader slot, so an exclusive lock on it must wait until both
  // shared holders have let go.
  EXPECT_EQ(rw->lock(kCommitLock.offset, kCommitLock.len), kLockConflict);
  ASSERT_EQ(ro1->unlock(kReaderSlot.offset, kReaderSlot.len), 0);
  ASSERT_EQ(ro2->unlock(kReaderSlot.offset, kReaderSlot.len), 0);
  ASSERT_EQ(rw->lock(kCommitLock.offset, kCommitLock.len), 0);
  // The reverse direction: a shared request is refused while the exclusive lock stands.
  EXPECT_EQ(ro1->lock(kReaderSlot.offset, kReaderSlot.len), kLockConflict);
}

TEST_F(FileTest, TestSeesOnlyTheLocksOfOtherFiles) {
  auto holder = open();
  auto reader = open(OpenAccess::kReadOnly, false);
  ASSERT_EQ(holder->lock(kWriterByte.offset, kWriterByte.len), 0);
  ASSERT_EQ(reader->lock(kReaderSlot.offset, kReaderSlot.len), 0);  // a shared lock
  struct Case {
    const char* name;
    File* asking;
    Range range;
    bool held;
  };
  const Case cases[] = {
      {"another file's exclusive lock", reader.get(), kWriterByte, true},
      {"another file's shared lock", holder.get(), kReaderSlot, true},
      {"a range overlapping it", holder.get(), kCommitLock, true},
      {"its own lock does not count", holder.get(), kWriterByte, false},
      {"a free byte", reader.get(), kRecordLock, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that does not set it fails the
    // check.
    bool held = !c.held;
    ASSERT_EQ(c.asking->test(c.range.offset, c.range.len, &held), 0);
    EXPECT_EQ(held, c.held);
  }
  EXPECT_EQ(runInChild([&] {
              auto file = open(OpenAccess::kReadOnly, false);
              bool held = false;
              // Exit status 0 needs a successful open, a successful test and a lock seen; a
              // failure in any of them gives 1.
              return file && file->test(kWriterByte.offset, kWriterByte.len, &held) == 0 && held ? 0 : 1;
            }),
            0)
      << "another process sees it";
  // Testing takes nothing: the byte is still free to lock for another file.
  ASSERT_EQ(holder->unlock(kWriterByte.offset, kWriterByte.len), 0);
  EXPECT_EQ(reader->lock(kWriterByte.offset, kWriterByte.len), 0);
  bool held = true;
  // A length of zero is an error here too, and does not mean a range without end.
  EXPECT_EQ(holder->test(kLockBase, 0, &held), EINVAL);
  EXPECT_EQ(holder->test(kShareLockBase, 1, &held), EINVAL) << "the sharing markers are not the engine's";
}

TEST_F(FileTest, LockRangesOutsideTheOffsetsAreRefused) {
  auto file = open();
  EXPECT_EQ(file->lock(kLockBase, 0), EINVAL);  // would lock to the end of all offsets
  EXPECT_EQ(file->unlock(kLockBase, 0), EINVAL);
  EXPECT_EQ(file->lock(uint64_t{1} << 63, 1), EINVAL);
  // File offsets are signed 64-bit, so 2^63 - 1 is the last one. The start still fits here, but
  // the second byte would lie at 2^63, so the end has to be checked as well.
  EXPECT_EQ(file->lock((uint64_t{1} << 63) - 1, 2), EINVAL);
  size_t got = 0;
  char byte;
  EXPECT_EQ(file->read(uint64_t{1} << 63, &byte, 1, &got), EINVAL);
  EXPECT_EQ(file->write(uint64_t{1} << 63, "x", 1), EINVAL);
}

struct Opening {
  OpenAccess access;
  Share share;
};
constexpr OpenAccess kRO = OpenAccess::kReadOnly;
constexpr OpenAccess kRW = OpenAccess::kReadWrite;

struct SharingCase {
  const char* name;
  Opening first;   // held open
  Opening second;  // tried beside it
  int expected;    // 0 or EACCES
};
// An opening is refused when either side denies an access the other one has, whichever came first.
// A denier that only reads still denies, and two read-only deniers of writing get along because
// neither writes.
const SharingCase kSharingCases[] = {
    {"writers beside writers", {kRW, Share::kDenyNone}, {kRW, Share::kDenyNone}, 0},
    {"deny write lets a reader in", {kRW, Share::kDenyWrite}, {kRO, Share::kDenyNone}, 0},
    {"deny write refuses a writer", {kRW, Share::kDenyWrite}, {kRW, Share::kDenyNone}, EACCES},
    {"a read-only denier refuses a writer", {kRO, Share::kDenyWrite}, {kRW, Share::kDenyNone}, EACCES},
    {"deny write is refused beside a writer", {kRW, Share::kDenyNone}, {kRO, Share::kDenyWrite}, EACCES},
    {"deny write beside a reader", {kRO, Share::kDenyNone}, {kRW, Share::kDenyWrite}, 0},
    {"two read-only deniers of writing", {kRO, Share::kDenyWrite}, {kRO, Share::kDenyWrite}, 0},
    {"two writing deniers of writing", {kRW, Share::kDenyWrite}, {kRW, Share::kDenyWrite}, EACCES},
    {"deny all refuses a reader", {kRW, Share::kDenyAll}, {kRO, Share::kDenyNone}, EACCES},
    {"read-only deny all refuses a reader", {kRO, Share::kDenyAll}, {kRO, Share::kDenyNone}, EACCES},
    {"deny all is refused beside a reader", {kRO, Share::kDenyNone}, {kRO, Share::kDenyAll}, EACCES},
    {"deny read refuses a reader", {kRO, Share::kDenyRead}, {kRO, Share::kDenyWrite}, EACCES},
    {"deny read is refused beside a reader", {kRW, Share::kDenyWrite}, {kRW, Share::kDenyRead}, EACCES},
};

TEST_F(FileTest, SharingModesBetweenTwoFilesOfOneProcess) {
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> first, second;
    ASSERT_EQ(openFile(path_, OpenOptions{c.first.access, true, c.first.share}, &first), 0);
    EXPECT_EQ(openFile(path_, OpenOptions{c.second.access, false, c.second.share}, &second), c.expected);
    EXPECT_EQ(second != nullptr, c.expected == 0);
    // Must close before the reopening below. A read-write opening that denies writing, as in the
    // sixth case, would otherwise be refused by its own earlier self.
    second.reset();
    first.reset();  // closing the first releases its sharing mode
    // The same opening now succeeds, which shows that the refusal came from the first File and
    // that its mode left nothing behind.
    EXPECT_EQ(openFile(path_, OpenOptions{c.second.access, false, c.second.share}, &second), 0);
  }
}

TEST_F(FileTest, SharingModesBetweenProcesses) {
  for (const SharingCase& c : kSharingCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> first;
    ASSERT_EQ(openFile(path_, OpenOptions{c.first.access, true, c.first.share}, &first), 0);
    const auto childOpens = [&] {
      return runInChild([&] {
        std::unique_ptr<File> own;
        // The errno value itself becomes the exit status; EACCES fits the 8 bits that survive.
        return openFile(path_, OpenOptions{c.second.access, false, c.second.share}, &own);
      });
    };
    EXPECT_EQ(childOpens(), c.expected);
    // The earlier child has been waited for, so no inherited copy of this descriptor is left to
    // keep the sharing mode alive.
    first.reset();
    EXPECT_EQ(childOpens(), 0);
  }
}

TEST_F(FileTest, EngineLocksLeaveTheSharingModeAlone) {
  for (OpenAccess access : {kRW, kRO}) {
    SCOPED_TRACE(access == kRW ? "read-write holder" : "read-only holder");
    std::unique_ptr<File> holder, other;
    // Denying everything makes even the mildest opening, read-only and denying nothing, a probe
    // for whether the mode still stands.
    ASSERT_EQ(openFile(path_, OpenOptions{access, true, Share::kDenyAll}, &holder), 0);
    // Every engine range taken and freed, and one wide unlock below the
    // markers: the holder's sharing mode stands.
    for (const Range& r : {kCommitLock, kWriterByte, kReaderSlot, kRecordLock, kFarAbove}) {
      ASSERT_EQ(holder->lock(r.offset, r.len), 0);
      ASSERT_EQ(holder->unlock(r.offset, r.len), 0);
    }
    ASSERT_EQ(holder->unlock(0, kShareLockBase), 0);
    EXPECT_EQ(openFile(path_, OpenOptions{kRO, false, Share::kDenyNone}, &other), EACCES);
    // The markers cannot be reached through lock() and unlock().
    EXPECT_EQ(holder->unlock(kShareLockBase, 4), EINVAL);
    // Starts one byte below the markers but ends on the first of them, so checking the start alone
    // would let it through.
    EXPECT_EQ(holder->unlock(kShareLockBase - 1, 2), EINVAL);
    EXPECT_EQ(holder->lock(kShareLockBase + 1, 1), EINVAL);
    EXPECT_EQ(openFile(path_, OpenOptions{kRO, false, Share::kDenyNone}, &other), EACCES);
    EXPECT_EQ(runInChild([&] {
                std::unique_ptr<File> own;
                return openFile(path_, OpenOptions{kRW, false, Share::kDenyNone}, &own);
              }),
              EACCES);
  }
}

// Needs no fixture, as the paths are worked out from their text: \"..\" drops the name before it
// even where that directory does not exist, and at the root it stays at the root.
TEST(AbsolutePath, NormalisesWithoutTouchingTheFile) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/a/b/c.tps", "/a/b/c.tps"},
      {"/a/./b//c.tps", "/a/b/c.tps"},
      {"/a/b/../c.tps", "/a/c.tps"},
      {"/../../a", "/a"},
      {"/a/b/", "/a/b"},
      {"/", "/"},
      {"no/such/dir/../PROBEL.TPS", absolutePath(cwd) + "/no/such/PROBEL.TPS"},
      {"./PROBEL.TPS", absolutePath(cwd) + "/PROBEL.TPS"},
      {"", absolutePath(cwd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(absolutePath(c.path), c.expected);
  }
  // x need not exist; it cancels out and leaves the current directory without a trailing slash or
  // dot.
  EXPECT_EQ(absolutePath("x/.."), absolutePath("."));
}

}  // namespace
}  // namespace kalvo::platform
