// Tests of the data access layer on real table files in a temporary
// directory: the open sequence against files other processes hold or that
// are damaged, and the change conflict between two processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "dictionary/data_access.h"
#include "dictionary/data_access_test_util.h"
#include "platform/fileio.h"
#include "tablefile/damaged_file_test_util.h"
#include "tablefile/open_table.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_file.h"
#include "tablefile/verifier.h"

namespace kalvo::dictionary {
namespace {

using tablefile::Error;
using testutil::RecordingPresenter;

// The two Windows-1251 bytes of an accepted answer. The field holds three bytes and the record
// check drops trailing spaces, so records built with this pass the check in add().
constexpr const char* kDa = "\xE4\xE0";  // "да"

// A one-byte pipe between a test and its child process.
struct Signal {
  // Construct before fork(), so that both processes hold the same pipe. Each side keeps its own
  // copy of the write end open, so wait() gets no end of file if the other side dies: a child must
  // post on its failure paths too.
  Signal() { EXPECT_EQ(pipe(fds), 0); }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  void post() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  bool wait() {
    char c;
    return read(fds[0], &c, 1) == 1;
  }
  int fds[2];
};

// Runs body in a child process; returns its exit status (-1 when it did not
// exit normally). The child never returns into the test.
int inChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _Exit skips destructors and exit handlers. A normal return or exit in the child could run the
  // fixture's clean-up and delete the directory the parent is still testing in.
  if (pid == 0) std::_Exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DataFileTest : public ::testing::Test {
 protected:
  DataFileTest() {
    char pattern[] = "/tmp/kalvo-dict-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable local
    // array and not a pointer to a literal.
    dir_ = mkdtemp(pattern);
    presenter_.install();
    initialiseManagers(DataOptions{dir_, nullptr});
  }
  ~DataFileTest() override {
    // The managers go first, because they may still hold files open in the directory removed
    // below. The error_code overload keeps a failed removal from throwing out of the destructor.
    disposeManagers();
    presenter_.uninstall();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path() const { return dir_ + "/VERNO.TPS"; }
  FileManager& verno() { return fileManager(FileId::kVerno); }

  // Requires the file to be open in the calling thread. Clearing first keeps fields and memo text
  // of an earlier read or add out of the new record. Both numbers are cut to one byte, so 256 is
  // stored as 0 and 257 as 1.
  Answer addVerno(int numgr, int nump, const char* text) {
    clearRecordBuffer(FileId::kVerno);
    vernoRecord().numgr = static_cast<uint8_t>(numgr);
    vernoRecord().nump = static_cast<uint8_t>(nump);
    setText(vernoRecord().otvet, 3, kDa);
    setMemoText(FileId::kVerno, text);
    return verno().add();
  }

  // A verno file with n statements, closed again.
  void makeFile(int n) {
    ASSERT_EQ(verno().open(), Error::kOk);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(addVerno(1, i, ("statement " + std::to_string(i)).c_str()), Answer::kDone);
    // The only use is released here, so the file is physically closed. The tests rely on that when
    // they delete, overwrite or lock it from outside the managers.
    ASSERT_EQ(verno().close(), Error::kOk);
  }

  // Reads from the low end of the key until next() answers anything but kOk. The end of the file
  // and a read error both stop the loop, so an error shows up as a list shorter than the caller
  // expects.
  std::vector<int> itemsInKeyOrder() {
    std::vector<int> items;
    if (verno().setKeyOrder(kNumgrKey) != Error::kOk) return items;
    while (verno().next() == Error::kOk) items.push_back(vernoRecord().nump);
    return items;
  }

  // Restarts the managers, as a new run of the program would see the files.
  void restart() {
    // New managers also start again with open mode 0x42; a fall-back to read only would otherwise
    // last for the rest of the test process. The log is cleared so that later checks see only
    // messages raised after the restart.
    disposeManagers();
    initialiseManagers(DataOptions{dir_, nullptr});
    presenter_.log.clear();
  }

  std::string dir_;
  RecordingPresenter presenter_;
};

TEST_F(DataFileTest, MissingFileIsCreatedAgainAtTheNextOpen) {
  makeFile(1);
  ASSERT_TRUE(platform::fileExists(path()));
  ASSERT_EQ(platform::removeFile(path()), 0);
  // The first attempt answers error 2, an empty file is created, and the second attempt opens it.
  // Creation shows no message when it succeeds, hence the empty log and the empty list below.
  ASSERT_EQ(verno().open(), Error::kOk);
  EXPECT_TRUE(platform::fileExists(path()));
  EXPECT_TRUE(presenter_.log.captions().empty());
  EXPECT_TRUE(itemsInKeyOrder().empty());
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataFileTest, DamagedKeyIsRebuiltAfterMessage27) {
  makeFile(3);
  {
    // Damage the key: one entry lost, the key marked as incomplete.
    std::unique_ptr<tablefile::TableFile> tf;
    ASSERT_EQ(tablefile::TableFile::open(path(), {}, &tf), Error::kOk);
    // Declared after tf, so the mutex is released before the table file that owns it is destroyed.
    // The edits below stand between enterWriterMode() and endOperation(), which frame them as one
    // write operation.
    std::lock_guard lock(tf->mutex());
    ASSERT_EQ(tf->enterWriterMode(), Error::kOk);
    tablefile::TableNumber tn;
    bool found = false;
    ASSERT_EQ(tablefile::findTable(*tf, "UNNAMED", &tn, &found), Error::kOk);
    ASSERT_TRUE(found);
    tablefile::Record entry;
    ASSERT_EQ(tf->findNext(tablefile::keyPrefix(tn, 0), &entry, &found), Error::kOk);
    ASSERT_TRUE(found);
    ASSERT_EQ(tf->remove(entry.key()), Error::kOk);
    ASSERT_EQ(tablefile::lowerRebuildMark(*tf, tn, 0, tablefile::RecordNumber{2}), Error::kOk);
    ASSERT_EQ(tf->endOperation(), Error::kOk);
    ASSERT_EQ(tf->close(), Error::kOk);
  }
  restart();
  ASSERT_EQ(verno().open(), Error::kOk);
  EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Invalid Key"});
  EXPECT_EQ(presenter_.log.texts()[0], "verno key file is invalid. Key must be rebuilt.");
  // The record whose key entry was removed is listed again, which shows that the rebuild works
  // from the data records and not from the key entries that were left.
  EXPECT_EQ(itemsInKeyOrder(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataFileTest, TextFileInPlaceOfATableFileEndsTheProgram) {
  std::ofstream(path()) << "this is not a table file\n";
  // The statement runs in a child process, so the parent's message log stays empty. The presenter
  // therefore prints its captions to stderr, where the pattern is matched. If open() returned, the
  // child would end with status 1 instead of the fatal status.
  EXPECT_EXIT(
      {
        presenter_.printOnExit = true;
        std::fprintf(stderr, "shown:");
        (void)verno().open();
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(testutil::kFatalExitStatus), "shown:/File Access Error/Halt\n");
  // The file was left as it was.
  std::ifstream in(path());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "this is not a table file");
}

// What a power cut during the creation of a bank leaves (a file of zeros, a
// file whose table was never written) opens as a new, empty bank: no
// message, and the first add makes it a sound file.
TEST_F(DataFileTest, ABankWhoseCreationWasCutShortOpensAsNew) {
  std::string bare;
  {
    std::unique_ptr<tablefile::TableFile> tf;
    tablefile::TableFileOptions o;
    o.create = true;
    ASSERT_EQ(tablefile::TableFile::open(dir_ + "/BARE.TPS", o, &tf), Error::kOk);
    std::lock_guard lock(tf->mutex());
    uint32_t n = 0;
    ASSERT_EQ(tf->enterWriterMode(), Error::kOk);
    // Takes a record number but declares no table, so the file has been through a finished write
    // operation and still contains no bank.
    ASSERT_EQ(tf->nextRecordNumber(&n), Error::kOk);
    ASSERT_EQ(tf->endOperation(), Error::kOk);
  }
  {
    std::ifstream in(dir_ + "/BARE.TPS", std::ios::binary);
    bare.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Each image is written while no manager has the file open: makeFile() was not called, and the
  // first round closes its use before the second image replaces the file.
  for (const std::string& bytes : {std::string(512, '\0'), bare}) {
    SCOPED_TRACE(bytes.size());
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
    restart();
    ASSERT_EQ(verno().open(), Error::kOk);
    EXPECT_TRUE(presenter_.log.captions().empty());
    EXPECT_TRUE(itemsInKeyOrder().empty());
    EXPECT_EQ(addVerno(1, 1, "statement"), Answer::kDone);
    EXPECT_EQ(itemsInKeyOrder(), std::vector<int>{1});
    ASSERT_EQ(verno().close(), Error::kOk);
    EXPECT_TRUE(tablefile::verifyTableFile(path()).empty());
  }
}

// The program's open and its first read of a list, on every kind of page
// damage: each ends within bounded time and memory, either with the fatal
// corruption notice naming its check or with a read error the list reports;
// never a loop, never a crash, and the file is left as it was.
TEST_F(DataFileTest, EveryPageDamageEndsTheOpenOrTheReadBounded) {
  // The statement number is one byte, so it wraps: record 256 gets 0 and record 1500 gets 220. The
  // test counts rows and does not look at their values.
  makeFile(1500);
  std::string sound;
  {
    std::ifstream in(path(), std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const tablefile::testing::Damage& d : tablefile::testing::pageDamages()) {
    SCOPED_TRACE(d.name);
    const std::string damaged = d.apply(sound);
    // Guards against a damage that changes nothing, which would make the round pass without
    // testing anything. Comparing to a bool keeps a failure from printing two whole file images.
    ASSERT_FALSE(damaged == sound);
    std::ofstream(path(), std::ios::binary | std::ios::trunc) << damaged;
    restart();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      dup2(out[1], 2);
      // The default action of SIGALRM kills the process, so a hang reaches the parent as an end by
      // signal and fails the WIFEXITED check.
      alarm(20);  // a runaway read is stopped, and fails the test
#if !defined(__SANITIZE_ADDRESS__)
      // A runaway that allocates fails at 1 GiB (the address sanitizer
      // reserves far more address space, so it keeps its own limits).
      const rlimit mem{size_t{1} << 30, size_t{1} << 30};
      setrlimit(RLIMIT_AS, &mem);
#endif
      presenter_.printOnExit = true;
      presenter_.printTexts = true;
      if (verno().open() != Error::kOk) std::_Exit(3);
      int rows = 0;
      Error e = verno().setKeyOrder(kNumgrKey);
      // A sound file gives 1500 rows and then an error, which leaves rows at 1500 and the status
      // at 0. If damage makes the key run in a circle, row 1501 ends the loop and the child exits
      // with 4.
      while (e == Error::kOk && rows <= 1500) {
        e = verno().next();
        if (e == Error::kOk) ++rows;
      }
      std::fprintf(stderr, "/rows %d, error %d", rows, static_cast<int>(e));
      std::_Exit(rows <= 1500 ? 0 : 4);
    }
    // While the parent holds a write end, the read loop below would never see the end of the file.
    // The loop also has to come before waitpid: a child blocked on a full pipe could not exit.
    close(out[1]);
    std::string shown;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << "; shown: " << shown;
    if (WEXITSTATUS(status) == testutil::kFatalExitStatus) {
      EXPECT_TRUE(shown.find("Possible data corruption in file (") != std::string::npos ||
                  shown.find("Invalid Data File") != std::string::npos)
          << shown;
      // A corruption notice has to carry the number of the check that failed; zero would mean that
      // the number was lost on its way to the message.
      EXPECT_EQ(shown.find("(0)"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    }
    std::string after;
    {
      std::ifstream in(path(), std::ios::binary);
      after.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_TRUE(after == damaged) << "the open or the read changed the damaged file";
  }
}

TEST_F(DataFileTest, DamageInsideATableFileEndsTheProgramWithItsCheck) {
  makeFile(2);
  // An area map whose area 2 starts beyond its end.
  std::string bytes;
  {
    std::ifstream in(path(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 0x30u);
  // Four equal bytes read the same in either byte order: 0x7F7F7F7F, or 2139062143, far past the
  // end of this small file.
  for (int i = 0; i < 4; ++i) bytes[0x28 + i] = '\x7F';
  std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes;
  restart();
  EXPECT_EXIT(
      {
        presenter_.printOnExit = true;
        presenter_.printTexts = true;
        std::fprintf(stderr, "shown:");
        (void)verno().open();
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(testutil::kFatalExitStatus),
      "shown:/File Access Error: File verno could not be opened.  Error: Possible data corruption in "
      "file \\(1735\\)\\.  Press OK");
}

TEST_F(DataFileTest, FileKeptLockedPastTheWaitIsBusyNotFatal) {
  makeFile(2);
  restart();
  Signal locked, finish;
  const pid_t holder = fork();
  if (holder == 0) {
    // Another program's commit that never ends: every reader slot locked.
    std::unique_ptr<platform::File> f;
    int rc = platform::openFile(path(), {}, &f);
    if (rc == 0) rc = f->lock(0x80000000u, 1023);
    // Posted whether or not the lock was had, so the parent is not left waiting. A failed lock is
    // told by the exit status, checked at the end.
    locked.post();
    finish.wait();
    std::_Exit(rc == 0 ? 0 : 1);
  }
  ASSERT_TRUE(locked.wait());
  EXPECT_EQ(verno().open(), Error::kFileSystemError);
  ASSERT_EQ(presenter_.log.captions(), std::vector<std::string>{"File Busy"});
  const std::string text = presenter_.log.texts()[0];
  EXPECT_NE(text.find("File verno is in use by another copy"), std::string::npos) << text;
  EXPECT_NE(text.find("File locked by another process (1013)"), std::string::npos) << text;
  EXPECT_EQ(text.find("corruption"), std::string::npos) << text;
  EXPECT_EQ(text.find("Press OK"), std::string::npos) << text;
  EXPECT_FALSE(verno().opened());
  finish.post();
  int status = 0;
  // Waiting for the holder to exit, not just posting, makes sure its lock is gone before the
  // second open().
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder could not lock";
  presenter_.log.clear();
  ASSERT_EQ(verno().open(), Error::kOk) << "once the lock is gone the file opens";
  EXPECT_TRUE(presenter_.log.captions().empty());
  EXPECT_EQ(itemsInKeyOrder(), (std::vector<int>{1, 2}));
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataFileTest, ReadOnlyFileIsUsedReadOnly) {
  makeFile(2);
  ASSERT_EQ(chmod(path().c_str(), 0444), 0);
  // mkdtemp makes the directory accessible to its owner only, so the other user the child turns
  // into could not reach the file without this.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  restart();
  // As the superuser may write any file, the child drops to another user.
  const int status = inChild([&] {
    // The group is changed first, because a process that has given up the superuser's id may no
    // longer change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    if (verno().open() != Error::kOk) return 11;
    if (presenter_.log.captions() != std::vector<std::string>{"Access Denied"}) return 12;
    if (verno().openMode() != kOpenReadOnly) return 13;
    if (itemsInKeyOrder() != std::vector<int>{1, 2}) return 14;
    presenter_.log.clear();
    if (addVerno(1, 3, "refused") != Answer::kNotDone) return 15;
    if (presenter_.log.captions() != std::vector<std::string>{"Record Insert Error"}) return 16;
    // Another thread opens read only at once.
    presenter_.log.clear();
    int other = 0;
    // The new thread has its own instance and buffers but shares the open mode, already 0x40. Its
    // first attempt therefore asks for read only and raises no message.
    std::thread([&] {
      if (verno().open() != Error::kOk) other = 1;
      if (!presenter_.log.captions().empty()) other = 3;
      if (verno().openMode() != kOpenReadOnly) other = 2;
      (void)verno().close();
    }).join();
    // Maps to statuses 17 to 19, clear of the codes above: 17 for a failed open, 18 for a wrong
    // mode, 19 for an unexpected message.
    if (other != 0) return 16 + other;
    (void)verno().close();
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DataFileTest, FileLockedByAnotherProcess) {
  makeFile(2);
  restart();
  struct Case {
    const char* name;
    uint8_t holderMode;
    bool fatal;
  };
  const Case cases[] = {
      {"deny write: read only with message 2", tablefile::kAccessReadWrite | tablefile::kDenyWrite, false},
      {"deny all: read only refused too, message 23", tablefile::kAccessReadWrite | tablefile::kDenyAll, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start at mode 0x42. With the 0x40 left by the first case, the second would go
    // straight to the fatal message and "Access Denied" would not come first.
    restart();
    Signal opened, finish;
    const pid_t holder = fork();
    if (holder == 0) {
      std::vector<char> record(6);
      std::vector<std::string> memos;
      tablefile::TableDecl decl = tableDecl(FileId::kVerno);
      decl.fileName = dir_ + "/VERNO";
      // Uses the engine directly, since a FileManager offers no choice of sharing mode. The table
      // works on record and memos, so they are declared before it and outlive it.
      tablefile::OpenTable t(decl, record.data(), &memos);
      const Error e = t.open(c.holderMode);
      opened.post();
      if (e == Error::kOk) finish.wait();
      (void)t.close();
      std::_Exit(e == Error::kOk ? 0 : 1);
    }
    ASSERT_TRUE(opened.wait());
    if (c.fatal) {
      EXPECT_EXIT(
          {
            presenter_.printOnExit = true;
            std::fprintf(stderr, "shown:");
            (void)verno().open();
            std::_Exit(1);
          },
          ::testing::ExitedWithCode(testutil::kFatalExitStatus), "shown:/Access Denied/File Access Error/Halt\n");
    } else {
      EXPECT_EQ(verno().open(), Error::kOk);
      EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Access Denied"});
      EXPECT_EQ(verno().openMode(), kOpenReadOnly);
      EXPECT_EQ(itemsInKeyOrder(), (std::vector<int>{1, 2}));
      EXPECT_EQ(verno().close(), Error::kOk);
    }
    finish.post();
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder could not open the file";
  }
}

TEST_F(DataFileTest, ChangeConflictBetweenProcesses) {
  makeFile(1);
  disposeManagers();  // the child must not share this process's open file
  Signal childRead, parentChanged;
  const pid_t child = fork();
  if (child == 0) {
    initialiseManagers(DataOptions{dir_, nullptr});
    presenter_.log.clear();
    int result = 0;
    std::string position;
    if (verno().open() != Error::kOk || verno().setRecordOrder() != Error::kOk) result = 1;
    // watch() has to come before next(): it is the read that remembers the record, and update()
    // compares against that memory to find the conflict.
    verno().watch();
    if (result == 0 && verno().next() != Error::kOk) result = 2;
    if (result == 0 && verno().position(&position) != Error::kOk) result = 3;
    // Sent even after a failed step, otherwise the parent would wait for ever. The parent changes
    // the record only after this, so the child surely holds the old version.
    childRead.post();
    parentChanged.wait();
    setMemoText(FileId::kVerno, "the child's change");
    if (result == 0 && relationManager(FileId::kVerno).update() != Answer::kNotDone) result = 4;
    if (result == 0 && presenter_.log.captions() != std::vector<std::string>{"Record Was Not Updated"}) result = 5;
    const std::string shown = memoText(FileId::kVerno);
    // The refused update has replaced the child's text in the buffer with the record as it now
    // stands, so the user can go on from the other program's change.
    if (result == 0 && trimmedText(shown.data(), shown.size()) != "the parent's change") result = 6;
    (void)verno().close();
    std::_Exit(result);
  }
  ASSERT_TRUE(childRead.wait());
  initialiseManagers(DataOptions{dir_, nullptr});
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
  verno().watch();
  ASSERT_EQ(verno().next(), Error::kOk);
  setMemoText(FileId::kVerno, "the parent's change");
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kDone);
  parentChanged.post();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's step that failed";
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataFileTest, ChangeConflictBetweenThreadsOnAFile) {
  makeFile(1);
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
  verno().watch();
  ASSERT_EQ(verno().next(), Error::kOk);
  // The thread reads and changes the record through its own instance, leaving the main thread's
  // buffer and remembered record alone. Joining at once puts its update before the main thread's,
  // which then meets a changed record.
  std::thread([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
    verno().watch();
    ASSERT_EQ(verno().next(), Error::kOk);
    setMemoText(FileId::kVerno, "first");
    EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kDone);
    EXPECT_EQ(verno().close(), Error::kOk);
  }).join();
  setMemoText(FileId::kVerno, "second");
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kNotDone);
  EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Record Was Not Updated"});
  const std::string shown = memoText(FileId::kVerno);
  EXPECT_EQ(trimmedText(shown.data(), shown.size()), "first");
  EXPECT_EQ(verno().close(), Error::kOk);
}

}  // namespace
}  // namespace kalvo::dictionary
