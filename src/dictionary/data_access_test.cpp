// Tests of the data access layer on in-memory table files: the open
// sequence's branches, per-thread instances, the record check, the change
// conflict between threads and the delete retry.
#include "dictionary/data_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "dictionary/data_access_test_util.h"
#include "platform/fileio.h"
#include "tablefile/memory_record_store.h"

namespace kalvo::dictionary {
namespace {

using tablefile::Error;
using testutil::MessageLog;
using testutil::RecordingPresenter;

// Stores that outlive their opens, like files on a disk; an open (not a
// create) takes the next error of its script first.
class ScriptedProvider : public tablefile::StoreProvider {
 public:
  // A scripted error is answered before the store is looked up, so it leaves the stores untouched.
  // An entry of kOk is used up too but goes on to the lookup, where a path without a store still
  // gives kFileNotFound. With the script empty, opens succeed or fail on the stores alone.
  Error open(const std::string& path, const tablefile::TableFileOptions& options,
             tablefile::RecordStore** out) override {
    std::lock_guard lock(mutex);
    // Creates skip the script and the counters, so a file created along the way does not shift
    // which scripted error meets which open.
    if (!options.create) {
      ++opens;
      lastReadOnly = options.readOnly;
      if (!script.empty()) {
        const Error e = script.front();
        script.pop_front();
        if (e != Error::kOk) return e;
      }
    }
    auto it = stores.find(path);
    if (it == stores.end()) {
      if (!options.create) return Error::kFileNotFound;
      // Creating a path that already has a store hands out that store with its records; nothing is
      // emptied.
      it = stores.emplace(path, std::make_unique<tablefile::MemoryRecordStore>()).first;
    }
    // The mode is set on the store itself, which all openers of this path share, so the latest
    // open decides it for them all. The caller gets a borrowed pointer; the map keeps the
    // ownership.
    it->second->setReadOnly(options.readOnly);
    *out = it->second.get();
    return Error::kOk;
  }
  // The store stays in the map with its records, which is what lets a later open find the same
  // file again.
  Error close(tablefile::RecordStore*) override { return Error::kOk; }
  // Erasing the entry destroys the store, so a pointer that open handed out for this path must not
  // be used afterwards.
  Error removeFile(const std::string& path) override {
    std::lock_guard lock(mutex);
    return stores.erase(path) != 0 ? Error::kOk : Error::kFileNotFound;
  }

  // Guards open and removeFile, which test threads may reach at the same time. The tests set
  // script and clear stores without it, and do so while no other test thread is running.
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<tablefile::MemoryRecordStore>> stores;
  // Results for the coming opens, front first. A test that assigns a new script replaces whatever
  // the last one left over.
  std::deque<Error> script;
  int opens = 0;
  // Noted before the script is consulted, so it also tells the mode of an open that was then
  // refused.
  bool lastReadOnly = false;
};

// Fixture that runs the managers on a table file list backed by memory. The managers get a plain
// pointer to the list, so they have to be disposed before list_ goes; the destructor body does
// that ahead of the members' own destruction.
class DataAccessTest : public ::testing::Test {
 protected:
  DataAccessTest() {
    auto provider = std::make_unique<ScriptedProvider>();
    // Taken before the provider moves into the list. It stays valid as long as list_ lives, since
    // the move passes on the ownership and not the object.
    provider_ = provider.get();
    list_ = std::make_unique<tablefile::TableFileList>(std::move(provider));
    presenter_.install();
    initialiseManagers(DataOptions{"/mem", list_.get()});
    // Record buffers belong to the thread, and the tests share the main thread, so values of the
    // previous test would otherwise still be there.
    clearRecordBuffers();
  }
  ~DataAccessTest() override {
    disposeManagers();
    presenter_.uninstall();
  }

  FileManager& verno() { return fileManager(FileId::kVerno); }

  // Adds a statement through the file manager of the calling thread.
  Answer addVerno(int numgr, int nump, const char* answer, const char* text = "") {
    // Clearing first keeps fields of the previously read or added record out of the new one. The
    // file must already be open on the calling thread. After a success the new record is the
    // current one, which is why tests can ask for its position straight away.
    clearRecordBuffer(FileId::kVerno);
    VernoRecord& r = vernoRecord();
    r.numgr = static_cast<uint8_t>(numgr);
    r.nump = static_cast<uint8_t>(nump);
    setText(r.otvet, sizeof r.otvet, answer);
    setMemoText(FileId::kVerno, text);
    return verno().add();
  }

  ScriptedProvider* provider_;
  std::unique_ptr<tablefile::TableFileList> list_;
  RecordingPresenter presenter_;
};

// Written as bytes so that the values do not depend on the encoding of the source. "да" takes two
// bytes of the three-byte answer field and leaves a trailing space, "нет" fills it.
constexpr const char* kDa = "\xE4\xE0";       // "да" in Windows-1251
constexpr const char* kNet = "\xED\xE5\xF2";  // "нет"

TEST(RecordLayoutTest, DeclarationsDescribeTheStructs) {
  struct Case {
    FileId file;
    size_t fields, memos, keys;
  };
  for (const Case& c : {Case{FileId::kProbel, 11, 1, 1}, Case{FileId::kOtvet, 11, 1, 1},
                        Case{FileId::kVerno, 4, 1, 1}, Case{FileId::kUchenik, 26, 0, 3}}) {
    const tablefile::TableDecl& d = tableDecl(c.file);
    SCOPED_TRACE(d.fileName);
    EXPECT_EQ(d.fileName, diskName(c.file));
    EXPECT_EQ(d.fields.size(), c.fields);
    EXPECT_EQ(d.memos.size(), c.memos);
    EXPECT_EQ(d.keys.size(), c.keys);
    EXPECT_TRUE(d.oem);
    EXPECT_TRUE(d.create);
    // Fields follow each other without gaps and fill the record.
    uint16_t at = 0;
    // The running offset is where the next field must start: a hole or an overlap fails at the
    // field after it, and a hole behind the last field shows when the sum is compared with the
    // record length.
    for (const auto& f : d.fields) {
      EXPECT_EQ(f.offset, at) << f.name;
      EXPECT_EQ(f.size, f.elements * f.elementSize) << f.name;
      at = static_cast<uint16_t>(at + f.size);
    }
    EXPECT_EQ(at, d.recordLength);
    for (const auto& k : d.keys) {
      EXPECT_EQ(k.flags, 0x07) << k.name;
      // The first four characters are the table's prefix with its colon, such as "UCH:" in
      // "UCH:VERNO_OTVET1"; keys have to carry the same one as the fields.
      EXPECT_EQ(k.name.substr(0, 4), d.fields[0].name.substr(0, 4));
      for (const auto& comp : k.components) EXPECT_FALSE(comp.descending);
    }
    for (const auto& m : d.memos) {
      EXPECT_EQ(m.size, 1000);
      EXPECT_EQ(m.flags & (tablefile::kMemoBinary | tablefile::kMemoBlob), 0);
    }
  }
  EXPECT_EQ(tableDecl(FileId::kUchenik).fields[11].name, "UCH:VERNO_OTVET1");
  // 50 elements of 3 bytes each, matching the last element [49][2] that the buffer test reads.
  EXPECT_EQ(tableDecl(FileId::kUchenik).fields[11].size, 150);
  // Key components name their field by its 0-based index, so the third key starts with the third
  // field. Inserting a field ahead of it would shift this number.
  EXPECT_EQ(tableDecl(FileId::kUchenik).keys[2].components[0].field, 2);
}

TEST(RecordLayoutTest, EveryThreadStartsWithClearedBuffers) {
  auto check = [] {
    const UchenikRecord& u = uchenikRecord();
    EXPECT_TRUE(u.data.empty());
    EXPECT_EQ(trimmedText(u.fam, sizeof u.fam), "");
    // The last byte is read raw: the trimmed text above does not tell whether the buffer is filled
    // with spaces to its very end.
    EXPECT_EQ(u.fam[59], ' ');
    EXPECT_EQ(u.vernoOtvet1[49][2], ' ');
    EXPECT_EQ(u.o1[0], 0);
    EXPECT_EQ(probelRecord().otvet4[99], ' ');
    EXPECT_EQ(vernoRecord().otvet[0], ' ');
    EXPECT_EQ(memoText(FileId::kProbel), "");
  };
  // The new thread has not touched its buffers yet, so this shows their starting state and not the
  // effect of a clear call.
  std::thread(check).join();
  probelRecord().numgr = 7;
  // The 7 just stored by the main thread must not be visible here.
  std::thread([] { EXPECT_EQ(probelRecord().numgr, 0); }).join();
  clearRecordBuffers();
  EXPECT_EQ(probelRecord().numgr, 0);
  check();
}

TEST_F(DataAccessTest, OpenSequenceBranchesThatGoOn) {
  struct Case {
    const char* name;
    std::deque<Error> script;  // errors of the opens, in turn
    std::vector<std::string> captions;
    uint8_t mode;
  };
  const Case cases[] = {
      {"missing file is created silently", {}, {}, kOpenReadWrite},
      {"access denied once: the immediate retry opens", {Error::kAccessDenied, Error::kOk}, {}, kOpenReadWrite},
      {"access denied twice: read only with message 2",
       {Error::kAccessDenied, Error::kAccessDenied, Error::kOk},
       {"Access Denied"},
       kOpenReadOnly},
      {"invalid key: message 27, rebuilt, opened", {Error::kInvalidKey, Error::kOk, Error::kOk}, {"Invalid Key"},
       kOpenReadWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh managers for each case, because a fall-back to read only is remembered by them and
    // would carry over into the next case.
    disposeManagers();
    initialiseManagers(DataOptions{"/mem", list_.get()});
    presenter_.log.clear();
    // Every case but the first starts with an existing file.
    if (c.script.empty()) {
      provider_->stores.clear();
    } else {
      // Creates the file where it does not exist yet. The script is assigned after this pair,
      // otherwise this open would use up its entries.
      ASSERT_EQ(verno().open(), Error::kOk);
      ASSERT_EQ(verno().close(), Error::kOk);
    }
    provider_->script = c.script;
    ASSERT_EQ(verno().open(), Error::kOk);
    EXPECT_TRUE(verno().opened());
    // However many attempts the sequence needed, the caller's one open counts once.
    EXPECT_EQ(verno().useCount(), 1);
    EXPECT_EQ(presenter_.log.captions(), c.captions);
    EXPECT_EQ(verno().openMode(), c.mode);
    EXPECT_EQ(verno().close(), Error::kOk);
    EXPECT_FALSE(verno().opened());
  }
  // The message of the fall-back names the file.
  disposeManagers();
  initialiseManagers(DataOptions{"/mem", list_.get()});
  presenter_.log.clear();
  // Two refusals use up the script: the first attempt and the immediate retry. The third attempt,
  // read only, then reaches the store and succeeds.
  provider_->script = {Error::kAccessDenied, Error::kAccessDenied};
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(presenter_.log.texts().size(), 1u);
  EXPECT_EQ(presenter_.log.texts()[0], "Could not get write access to verno so trying read-only.");
}

TEST_F(DataAccessTest, ReadOnlyFallBackIsKeptForEveryThread) {
  ASSERT_EQ(verno().open(), Error::kOk);  // creates it
  ASSERT_EQ(verno().close(), Error::kOk);
  provider_->script = {Error::kAccessDenied, Error::kAccessDenied};
  ASSERT_EQ(verno().open(), Error::kOk);
  EXPECT_TRUE(provider_->lastReadOnly);
  ASSERT_EQ(verno().close(), Error::kOk);
  std::thread([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    // The script is empty by now, so an attempt to write would have been let through. That the
    // store was asked for read only shows that the new thread started from the remembered mode.
    EXPECT_TRUE(provider_->lastReadOnly);
    EXPECT_EQ(verno().openMode(), kOpenReadOnly);
    // A read-only file refuses the add: message 4.
    presenter_.log.clear();
    EXPECT_EQ(addVerno(1, 1, kDa), Answer::kNotDone);
    EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Record Insert Error"});
    EXPECT_EQ(presenter_.log.texts(), std::vector<std::string>{
                                          "An error was experienced during the creation of a record.\n"
                                          "File: verno\nError: Access Denied (5)."});
    EXPECT_EQ(verno().close(), Error::kOk);
  }).join();
}

// The fatal branches end the process through the error reporter: run them in
// a child and read what it showed on its standard error.
TEST_F(DataAccessTest, OpenSequenceFatalBranches) {
  struct Case {
    const char* name;
    std::deque<Error> script;
    // Searched for as a pattern in the child's standard error. The leading "shown:" rules out an
    // earlier caption and the closing "Halt" a later one. For a key that stays invalid, the script
    // pairs each failed open with a rebuild that works, and after the second pair the sequence
    // gives up.
    const char* shown;  // the captions, in order, as the child prints them
  };
  const Case cases[] = {
      {"read only already, still denied", {Error::kAccessDenied, Error::kAccessDenied, Error::kAccessDenied,
                                           Error::kAccessDenied},
       "shown:/Access Denied/File Access Error/Halt\n"},
      {"not a table file", {Error::kInvalidDataFile}, "shown:/File Access Error/Halt\n"},
      {"declaration differs", {Error::kInvalidDeclaration}, "shown:/File Access Error/Halt\n"},
      {"key cannot be rebuilt", {Error::kInvalidKey, Error::kInvalidDataFile},
       "shown:/Invalid Key/Key was not built/Halt\n"},
      {"invalid key every time", {Error::kInvalidKey, Error::kOk, Error::kInvalidKey, Error::kOk},
       "shown:/Invalid Key/Invalid Key/File Access Error/Halt\n"},
  };
  // Creates the file beforehand, so that the scripted errors are met by the opening of an existing
  // file.
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(verno().close(), Error::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process: the script and the print flag set there do not reach
    // this process, and every case starts from the same state.
    EXPECT_EXIT(
        {
          provider_->script = c.script;
          presenter_.printOnExit = true;
          std::fprintf(stderr, "shown:");
          (void)verno().open();
          std::_Exit(1);  // not reached: the fatal message ends the process
        },
        ::testing::ExitedWithCode(testutil::kFatalExitStatus), c.shown);
  }
}

TEST_F(DataAccessTest, UseCountsArePerThread) {
  ASSERT_EQ(verno().open(), Error::kOk);
  // A second open on the same thread raises the count, and the file stays open until it has been
  // closed as many times.
  ASSERT_EQ(verno().open(), Error::kOk);
  EXPECT_EQ(verno().useCount(), 2);
  std::thread([&] {
    EXPECT_EQ(verno().useCount(), 0);
    EXPECT_FALSE(verno().opened());
    // Closing on a thread that has not opened the file is refused and leaves the main thread's
    // count at 2, as its two successful closes below show.
    EXPECT_EQ(verno().close(), Error::kFileNotOpen);
    EXPECT_EQ(verno().next(), Error::kFileNotOpen);
  }).join();
  EXPECT_EQ(verno().close(), Error::kOk);
  EXPECT_TRUE(verno().opened());
  EXPECT_EQ(verno().close(), Error::kOk);
  EXPECT_FALSE(verno().opened());
  EXPECT_EQ(verno().close(), Error::kFileNotOpen);
}

TEST_F(DataAccessTest, ScanAndKeyOrderAndPositions) {
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(addVerno(2, 1, kDa, "second"), Answer::kDone);
  ASSERT_EQ(addVerno(0, 0, kNet, "left out of the key"), Answer::kDone);
  ASSERT_EQ(addVerno(1, 5, kNet, "first"), Answer::kDone);
  ASSERT_EQ(addVerno(2, 1, kNet, "same key, added later"), Answer::kDone);

  // Takes the result of the call that set the order, so a failure there gives an empty list and
  // fails the comparison. The loop ends at the first next that is not kOk.
  auto texts = [&](Error first) {
    std::vector<std::string> out;
    for (Error e = first; e == Error::kOk && verno().next() == Error::kOk;) {
      out.push_back(trimmedText(memoText(FileId::kVerno).data(), memoText(FileId::kVerno).size()));
    }
    return out;
  };
  EXPECT_EQ(texts(verno().setRecordOrder()),
            (std::vector<std::string>{"second", "left out of the key", "first", "same key, added later"}));
  EXPECT_EQ(texts(verno().setKeyOrder(kNumgrKey)),
            (std::vector<std::string>{"first", "second", "same key, added later"}));
  // No record has the key 2-0, so the scan starts at the next higher one, 2-1, and leaves out 1-5.
  // Both records with 2-1 come in the order they were added.
  vernoRecord().numgr = 2;
  vernoRecord().nump = 0;
  EXPECT_EQ(texts(verno().setKeyOrderFromValue(kNumgrKey)),
            (std::vector<std::string>{"second", "same key, added later"}));
  ASSERT_EQ(verno().setKeyOrder(kNumgrKey), Error::kOk);
  // Right after an order is set, previous starts from the far end and gives the last record in key
  // order.
  ASSERT_EQ(verno().previous(), Error::kOk);
  EXPECT_EQ(vernoRecord().numgr, 2);
  EXPECT_EQ(trimmedText(vernoRecord().otvet, 3), kNet);

  // A remembered position reads the same record again, until it is gone.
  std::string position;
  ASSERT_EQ(verno().position(&position), Error::kOk);
  // Emptied so that the text checked next can only come from the reread.
  clearRecordBuffer(FileId::kVerno);
  ASSERT_EQ(verno().reread(position), Error::kOk);
  EXPECT_EQ(trimmedText(memoText(FileId::kVerno).data(), 1000), "same key, added later");
  // The position was taken on the main thread but serves here as well: it belongs to the record
  // and not to the thread that asked for it.
  std::thread([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().reread(position), Error::kOk);
    EXPECT_EQ(relationManager(FileId::kVerno).deleteRecord(), Answer::kDone);
    EXPECT_EQ(verno().close(), Error::kOk);
  }).join();
  EXPECT_NE(verno().reread(position), Error::kOk);
  EXPECT_NE(verno().lastError(), Error::kOk);
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataAccessTest, TwoThreadsKeepTheirOwnBuffersAndPositions) {
  ASSERT_EQ(verno().open(), Error::kOk);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(addVerno(1, i, kDa), Answer::kDone);
  ASSERT_EQ(verno().close(), Error::kOk);

  // The promises fix the order of steps: the first thread reads one record, the second then reads
  // two, and only after that does the first go on.
  std::promise<void> firstRead, secondRead;
  std::thread a([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
    ASSERT_EQ(verno().next(), Error::kOk);
    firstRead.set_value();
    secondRead.get_future().wait();
    // The other thread read two records meanwhile: this one's buffer and
    // position are its own.
    EXPECT_EQ(vernoRecord().nump, 1);
    ASSERT_EQ(verno().next(), Error::kOk);
    EXPECT_EQ(vernoRecord().nump, 2);
    EXPECT_EQ(verno().close(), Error::kOk);
  });
  std::thread b([&] {
    firstRead.get_future().wait();
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().setKeyOrder(kNumgrKey), Error::kOk);
    ASSERT_EQ(verno().previous(), Error::kOk);
    // Backwards from the end of the key: item 3 first, then item 2.
    ASSERT_EQ(verno().previous(), Error::kOk);
    EXPECT_EQ(vernoRecord().nump, 2);
    secondRead.set_value();
    EXPECT_EQ(verno().close(), Error::kOk);
  });
  a.join();
  b.join();
  EXPECT_EQ(vernoRecord().nump, 3);  // the main thread's buffer: its last add
}

TEST_F(DataAccessTest, RecordCheckOfVerno) {
  struct Case {
    const char* name;
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"да", kDa, true},
      {"нет", kNet, true},
      {"да with trailing space", std::string(kDa) + " ", true},
      {"Да with a capital", "\xC4\xE0", false},
      {"НЕТ in capitals", "\xCD\xC5\xD2", false},
      {"leading space", std::string(" ") + kDa, false},
      {"blank", "", false},
      {"another word", "\xED\xE5", false},  // "не"
      {"latin look-alike", "da", false},
  };
  ASSERT_EQ(verno().open(), Error::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presenter_.log.clear();
    // Every case uses the same key 3-4, so the three valid adds also show that equal keys are
    // accepted.
    EXPECT_EQ(addVerno(3, 4, c.value.c_str()), c.valid ? Answer::kDone : Answer::kNotDone);
    if (c.valid) {
      EXPECT_TRUE(presenter_.log.captions().empty());
    } else {
      ASSERT_EQ(presenter_.log.captions(), std::vector<std::string>{"Value Error"});
      EXPECT_EQ(presenter_.log.texts()[0], "The value of VER:otvet must be in the list : 'да','нет'.");
    }
  }
  uint32_t count = 0;
  ASSERT_EQ(verno().recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 3u);  // only the valid ones were written

  // A change runs the same check and answers failed, leaving the record.
  ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
  // Watch applies to the read that follows it, so it has to be called before next.
  verno().watch();
  ASSERT_EQ(verno().next(), Error::kOk);
  setText(vernoRecord().otvet, 3, "x");
  presenter_.log.clear();
  // A value refused by the check gives kFailed, unlike a change conflict, which gives kNotDone. A
  // caller can tell the two apart.
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kFailed);
  EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Value Error"});
  std::string position;
  ASSERT_EQ(verno().position(&position), Error::kOk);
  ASSERT_EQ(verno().reread(position), Error::kOk);
  EXPECT_EQ(trimmedText(vernoRecord().otvet, 3), kDa);
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataAccessTest, ChangeConflictBetweenThreads) {
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(addVerno(1, 1, kDa, "original"), Answer::kDone);
  std::string position;
  ASSERT_EQ(verno().position(&position), Error::kOk);
  // This thread reads the record under watch, as a list does before a form.
  verno().watch();
  ASSERT_EQ(verno().reread(position), Error::kOk);

  std::thread([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    verno().watch();
    ASSERT_EQ(verno().reread(position), Error::kOk);
    // Only the memo differs between the two versions, so the conflict must be noticed from the
    // memo as well as from the record's fields.
    setMemoText(FileId::kVerno, "changed by the other thread");
    EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kDone);
    EXPECT_EQ(verno().close(), Error::kOk);
  }).join();

  setMemoText(FileId::kVerno, "my change");
  presenter_.log.clear();
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kNotDone);
  EXPECT_EQ(presenter_.log.captions(), std::vector<std::string>{"Record Was Not Updated"});
  // The buffer now shows the record as the other thread left it ...
  EXPECT_EQ(trimmedText(memoText(FileId::kVerno).data(), 1000), "changed by the other thread");
  // ... and the form may save again over that version.
  setMemoText(FileId::kVerno, "my change");
  // No new watch is needed: the refused update has also taken the other thread's version as the
  // one to compare with, so this save finds nothing changed since.
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kDone);
  clearRecordBuffer(FileId::kVerno);
  ASSERT_EQ(verno().reread(position), Error::kOk);
  EXPECT_EQ(trimmedText(memoText(FileId::kVerno).data(), 1000), "my change");
  EXPECT_EQ(verno().close(), Error::kOk);
}

TEST_F(DataAccessTest, DeleteRetriesWhileTheUserSaysYes) {
  testutil::CountingCursor cursor;
  setWaitCursor(&cursor);
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(addVerno(1, 1, kDa), Answer::kDone);
  ASSERT_EQ(addVerno(1, 2, kDa), Answer::kDone);

  // The current record is deleted by another thread first: every attempt
  // fails; Yes tries again, No gives up.
  std::string position;
  ASSERT_EQ(verno().position(&position), Error::kOk);
  std::thread([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().reread(position), Error::kOk);
    EXPECT_EQ(relationManager(FileId::kVerno).deleteRecord(), Answer::kDone);
    EXPECT_EQ(verno().close(), Error::kOk);
  }).join();
  presenter_.log.clear();
  // Set back to zero here so that only the delete attempts below are counted.
  cursor.shows = cursor.restores = 0;
  // Each failed attempt shows two messages. Yes leads to a second attempt and No ends it, which
  // makes four captions and two turns of the wait cursor.
  presenter_.answers = {shell::Button::kYes, shell::Button::kNo};
  EXPECT_EQ(relationManager(FileId::kVerno).deleteRecord(), Answer::kNotDone);
  EXPECT_EQ(presenter_.log.captions(),
            (std::vector<std::string>{"Record was not deleted", "Record Delete Error", "Record was not deleted",
                                      "Record Delete Error"}));
  EXPECT_EQ(cursor.shows, 2);
  EXPECT_EQ(cursor.restores, 2);

  // The first record deletes at once.
  presenter_.log.clear();
  ASSERT_EQ(verno().setRecordOrder(), Error::kOk);
  // Reads item 1, the one record left after the other thread deleted item 2.
  ASSERT_EQ(verno().next(), Error::kOk);
  EXPECT_EQ(relationManager(FileId::kVerno).deleteRecord(), Answer::kDone);
  EXPECT_TRUE(presenter_.log.captions().empty());
  // Starts at a wrong value, so that the 0 expected below must have come from recordCount.
  uint32_t count = 9;
  ASSERT_EQ(verno().recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(verno().close(), Error::kOk);
  // The cursor is a local of this test, so it is unset before it goes out of scope.
  setWaitCursor(nullptr);
}

TEST_F(DataAccessTest, TransactionThatCannotBeginIsCancelled) {
  ASSERT_EQ(verno().open(), Error::kOk);
  ASSERT_EQ(addVerno(1, 1, kDa), Answer::kDone);
  std::string position;
  ASSERT_EQ(verno().position(&position), Error::kOk);
  // The record is read under watch before the lock is taken, so the refusals below come from the
  // lock and not from a missing record.
  verno().watch();
  ASSERT_EQ(verno().reread(position), Error::kOk);
  std::promise<void> locked, done;
  // Holds the table lock through its own instance while the main thread tries both changes. The
  // same thread releases it once done is set.
  std::thread holder([&] {
    ASSERT_EQ(verno().open(), Error::kOk);
    ASSERT_EQ(verno().table()->lock(), Error::kOk);
    locked.set_value();
    done.get_future().wait();
    EXPECT_EQ(verno().table()->unlock(), Error::kOk);
    EXPECT_EQ(verno().close(), Error::kOk);
  });
  locked.get_future().wait();
  presenter_.log.clear();
  // Each call gives up when its transaction cannot begin and shows a single message, with no
  // question to the user even for the delete.
  EXPECT_EQ(relationManager(FileId::kVerno).update(), Answer::kNotDone);
  EXPECT_EQ(relationManager(FileId::kVerno).deleteRecord(), Answer::kNotDone);
  EXPECT_EQ(presenter_.log.captions(),
            (std::vector<std::string>{"Transaction cancelled", "Transaction cancelled"}));
  ASSERT_FALSE(presenter_.log.texts().empty());
  EXPECT_NE(presenter_.log.texts()[0].find("on verno"), std::string::npos) << presenter_.log.texts()[0];
  done.set_value();
  // The holder uses the promises by reference, so it has to end before they go out of scope.
  holder.join();
  EXPECT_EQ(verno().close(), Error::kOk);
}

}  // namespace
}  // namespace kalvo::dictionary
