// Tests of the table operations, each run twice: over an in-memory store
// (the file list's provider is replaced), which also lets a test count store
// calls or force a failed check, and over real table files. Tests across
// processes and with failing writes are in open_table_file_test.cpp.
#include "tablefile/open_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/fileio.h"
#include "tablefile/file_header.h"
#include "tablefile/key_encoding.h"
#include "tablefile/memory_record_store.h"
#include "tablefile/open_table_test_util.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {
namespace {

using testing_util::Person;
using testing_util::peopleDecl;
using testing_util::TestTable;

// Stores that outlive their opens, like files on a disk.
class MemoryProvider : public StoreProvider {
 public:
  Error open(const std::string& path, const TableFileOptions& options, RecordStore** out) override {
    auto it = stores.find(path);
    if (it == stores.end()) {
      // A missing path gets a new, empty store only when the caller asks to create; otherwise the
      // answer is the one a missing file on disk would give.
      if (!options.create) return Error::kFileNotFound;
      it = stores.emplace(path, std::make_unique<MemoryRecordStore>()).first;
    }
    // The same store object is handed out again on a later open, so the flag is set each time and
    // the latest open decides it.
    it->second->setReadOnly(options.readOnly);
    *out = it->second.get();
    return Error::kOk;
  }
  // Leaves the store in the map. Dropping it here would lose the records of any test that closes a
  // table and opens it again.
  Error close(RecordStore*) override { return Error::kOk; }
  Error removeFile(const std::string& path) override {
    // erase() returns how many entries it removed, so 0 means the path was unknown. The store is
    // destroyed with its entry, and pointers handed out by open() end with it.
    return stores.erase(path) != 0 ? Error::kOk : Error::kFileNotFound;
  }
  // Holding the stores by unique_ptr keeps their addresses fixed while other paths are added,
  // which the raw pointers given out by open() rely on.
  std::map<std::string, std::unique_ptr<MemoryRecordStore>> stores;
};

class OpenTableTest : public ::testing::TestWithParam<bool> {
 protected:
  OpenTableTest() {
    if (real()) {
      // The process id separates test programs running at the same time, and the counter separates
      // the fixtures within one process, so no two tests work in the same directory.
      dir_ = ::testing::TempDir() + "kalvo_optable_" + std::to_string(::getpid()) + "_" +
             std::to_string(counter_++);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      list_ = std::make_unique<TableFileList>(makeTableFileProvider());
    } else {
      dir_ = "/mem";
      auto provider = std::make_unique<MemoryProvider>();
      // Kept before the move because the file list then owns the provider. The raw pointer is
      // valid only while list_ lives, and it stays null in runs over real files, where memory()
      // must not be called.
      provider_ = provider.get();
      list_ = std::make_unique<TableFileList>(std::move(provider));
    }
    decl_ = peopleDecl(path("people"));
  }
  ~OpenTableTest() override {
    // The list, and with it the provider of the real files, goes before the directory that holds
    // them is deleted.
    list_.reset();
    if (real()) std::filesystem::remove_all(dir_);
  }

  bool real() const { return GetParam(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::unique_ptr<TestTable> table(const TableDecl& decl) {
    // Tables made here share the fixture's file list, so two of them with the same declaration
    // work on one shared file. The tests of locks, holds and watches depend on that.
    return std::make_unique<TestTable>(decl, list_.get());
  }
  // A created and opened table of people.
  std::unique_ptr<TestTable> people() {
    auto t = table(decl_);
    // create() leaves the table closed, so a separate open() has to follow.
    EXPECT_EQ(t->t.create(), Error::kOk);
    EXPECT_EQ(t->t.open(0x42), Error::kOk);
    return t;
  }
  // The in-memory store of the people file (memory runs only).
  MemoryRecordStore& memory() {
    // The provider's map is keyed by absolute path, so the test's path is converted first. at()
    // throws when the file was not created yet.
    return *provider_->stores.at(platform::absolutePath(path("people.TPS")));
  }
  // Runs f on the store of the people file within one operation.
  template <class F>
  void withStore(F f) {
    SharedFile* file = nullptr;
    // Takes a use of the shared file of its own, which works whether or not a test's table has it
    // open; the release() at the end gives it back.
    ASSERT_EQ(list_->acquire(path("people.TPS"), TableFileOptions{}, &file), Error::kOk);
    {
      RecordStore& st = file->store();
      // The store's mutex is held for f and for endOperation(). The inner block ends before
      // release(), so the mutex is unlocked by the time the file may lose its last user.
      std::lock_guard<std::mutex> guard(st.mutex());
      f(st);
      EXPECT_EQ(st.endOperation(), Error::kOk);
    }
    EXPECT_EQ(list_->release(file), Error::kOk);
  }
  // The stored state of the people file: its bytes up to its logical end
  // (what lies beyond is an old commit log that a close may cut off), or the
  // committed records.
  std::string stored() {
    if (real()) {
      std::ifstream in(path("people.TPS"), std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(in), {});
      FileHeader header;
      EXPECT_EQ(FileHeader::decode(std::string_view(bytes).substr(0, 512), &header), Error::kOk);
      if (header.areas.logicalEnd() < bytes.size()) bytes.resize(header.areas.logicalEnd());
      return bytes;
    }
    std::string out;
    // The length in front of the bytes keeps record boundaries visible: records "ab" and "c" give
    // "2:ab1:c", while "a" and "bc" give "1:a2:bc". Without it both would read "abc" and a
    // difference could go unnoticed.
    for (const auto& [key, rec] : memory().committed()) out += std::to_string(rec.bytes.size()) + ":" + rec.bytes;
    return out;
  }
  bool fileExists(const std::string& name) {
    if (real()) return std::filesystem::exists(path(name));
    return provider_->stores.count(platform::absolutePath(path(name))) != 0;
  }

  static inline int counter_ = 0;
  std::string dir_;
  MemoryProvider* provider_ = nullptr;
  std::unique_ptr<TableFileList> list_;
  TableDecl decl_;
};

INSTANTIATE_TEST_SUITE_P(Stores, OpenTableTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The returned word becomes the suffix of the test's name, so a failure
                           // shows which store it came from and one kind can be picked with a
                           // filter.
                           return info.param ? "TableFile" : "Memory";
                         });

TEST_P(OpenTableTest, OpenAndCreateReportTheirCodes) {
  auto t = table(decl_);
  EXPECT_EQ(t->t.open(0x42), Error::kFileNotFound);
  EXPECT_EQ(t->t.next(), Error::kFileNotOpen);
  TableDecl noCreate = decl_;
  noCreate.create = false;
  EXPECT_EQ(table(noCreate)->t.create(), Error::kNoCreateAttribute);
  ASSERT_EQ(t->t.create(), Error::kOk);
  EXPECT_FALSE(t->t.isOpen());
  // A refused open must leave the table closed: the next line opens the same object and expects
  // success, not kAlreadyOpen.
  EXPECT_EQ(t->t.open(0x41), Error::kAccessDenied);
  ASSERT_EQ(t->t.open(0x42), Error::kOk);
  EXPECT_EQ(t->t.open(0x42), Error::kAlreadyOpen);
  EXPECT_EQ(t->t.name(), path("people.TPS"));
  EXPECT_EQ(t->t.close(), Error::kOk);
  EXPECT_EQ(t->t.close(), Error::kFileNotOpen);

  // Another table in the same file is missing.
  TableDecl other = decl_;
  // The part after "\\!" names a table within the file. The file exists here, yet opening a table
  // it does not contain gives the same code as a missing file.
  other.fileName = path("people\\!other");
  EXPECT_EQ(table(other)->t.open(0x42), Error::kFileNotFound);
}

TEST_P(OpenTableTest, DeclarationFaultsGiveTheirCodes) {
  // Stores the unchanged declaration first, so that atOpen below measures each altered declaration
  // against a table that really exists.
  ASSERT_EQ(table(decl_)->t.create(), Error::kOk);
  struct Case {
    const char* name;
    void (*change)(TableDecl*);
    Error atCreate;  // creating a table so declared
    Error atOpen;    // opening the stored table with it
  } cases[] = {
      {"record length", [](TableDecl* d) { d->recordLength = 16; }, Error::kOk,
       Error::kInvalidDeclaration},
      {"field name", [](TableDecl* d) { d->fields[1].name = "PPL:NAMES"; }, Error::kOk,
       Error::kInvalidDeclaration},
      {"key flags", [](TableDecl* d) { d->keys[1].flags = 0x03; }, Error::kOk,
       Error::kInvalidDeclaration},
      {"memo flags only", [](TableDecl* d) { d->memos[0].flags = 0x08; }, Error::kOk, Error::kOk},
      {"unsupported type",
       [](TableDecl* d) { d->fields[2].type = static_cast<FieldType>(13); }, Error::kUnsupportedDataType,
       Error::kUnsupportedDataType},
      {"record over 15000",
       [](TableDecl* d) { d->recordLength = 15001; }, Error::kInvalidDeclaration,
       Error::kInvalidDeclaration},
      {"memo over 64000", [](TableDecl* d) { d->memos[0].size = 64001; }, Error::kInvalidDeclaration,
       Error::kInvalidDeclaration},
      {"241 keys",
       [](TableDecl* d) {
         while (d->keys.size() < 241) d->keys.push_back(d->keys[1]);
       },
       Error::kInvalidDeclaration, Error::kInvalidDeclaration},
  };
  // Each case changes a fresh copy of the declaration, so faults do not add up. The open goes to
  // the stored people table, the create to another file. The first four cases create that same
  // file one after the other, so create() must also succeed over a table that already exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableDecl d = decl_;
    c.change(&d);
    EXPECT_EQ(table(d)->t.open(0x42), c.atOpen);
    d.fileName = path("fresh");
    EXPECT_EQ(table(d)->t.create(), c.atCreate);
  }
}

TEST_P(OpenTableTest, NextAndPreviousAtBothEndsAndAfterTheEnd) {
  auto t = people();
  for (bool keyOrder : {false, true}) {
    SCOPED_TRACE(keyOrder ? "key order" : "record order");
    auto set = [&] { return keyOrder ? t->t.setKeyOrder(0) : t->t.setRecordOrder(); };
    // Empty table: nothing either way.
    ASSERT_EQ(set(), Error::kOk);
    EXPECT_EQ(t->t.next(), Error::kRecordNotAvailable);
    ASSERT_EQ(set(), Error::kOk);
    EXPECT_EQ(t->t.previous(), Error::kRecordNotAvailable);
  }
  // Ids are added out of order on purpose: record order follows the record numbers, giving 30, 10,
  // 20, while key order gives 10, 20, 30. Mixing up the two orders would therefore show.
  for (int id : {30, 10, 20}) ASSERT_EQ(t->add(Person{id, "x"}), Error::kOk);
  struct Case {
    const char* name;
    bool keyOrder;
    std::vector<int> forward;  // ids in order
  } cases[] = {{"record order", false, {30, 10, 20}}, {"key order", true, {10, 20, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = [&] { return c.keyOrder ? t->t.setKeyOrder(0) : t->t.setRecordOrder(); };
    ASSERT_EQ(set(), Error::kOk);
    for (int id : c.forward) {
      ASSERT_EQ(t->t.next(), Error::kOk);
      EXPECT_EQ(t->person().id, id);
    }
    EXPECT_EQ(t->t.next(), Error::kRecordNotAvailable);
    // A read that finds nothing leaves posKey on the last entry read, so asking again gives the
    // same answer. previous() then seeks back from that entry: in record order it stands on 20 and
    // returns 10.
    EXPECT_EQ(t->t.next(), Error::kRecordNotAvailable);
    EXPECT_EQ(t->person().id, c.forward[2]);  // the buffer keeps the last record read
    // Previous after the end: the record before the last one read.
    ASSERT_EQ(t->t.previous(), Error::kOk);
    EXPECT_EQ(t->person().id, c.forward[1]);
    ASSERT_EQ(t->t.previous(), Error::kOk);
    EXPECT_EQ(t->person().id, c.forward[0]);
    EXPECT_EQ(t->t.previous(), Error::kRecordNotAvailable);
    // From the start, previous reads the last.
    ASSERT_EQ(set(), Error::kOk);
    // With a start mode set and nothing read yet, a backward seek begins behind the last possible
    // key of the prefix, so the same set call serves both directions.
    ASSERT_EQ(t->t.previous(), Error::kOk);
    EXPECT_EQ(t->person().id, c.forward[2]);
  }
}

TEST_P(OpenTableTest, StartModesPositionTheFollowingRead) {
  auto t = people();
  // Record numbers 2.. in the order added; names with duplicates.
  const Person added[] = {{40, "b"}, {10, "a"}, {30, "b"}, {20, "c"}, {50, "b"}};
  std::vector<uint32_t> numbers;
  for (const Person& p : added) {
    ASSERT_EQ(t->add(p), Error::kOk);
    // pointer() names the record just added, so the cases can refer to records by their place in
    // added: numbers[2] is the record with id 30, numbers[3] the one with id 20.
    numbers.push_back(t->t.pointer().value);
  }
  struct Case {
    const char* name;
    // Takes the whole TestTable because some cases fill the buffer first. The set call copies the
    // key value out of the buffer at once, so the reads that follow may overwrite the buffer
    // without moving the start.
    std::function<Error(TestTable&)> set;
    Direction direction;
    std::vector<int> ids;  // ids read until 33
  } cases[] = {
      {"record order from number", [&](TestTable& x) { return x.t.setRecordOrder(RecordNumber{numbers[2]}); },
       Direction::kForward, {30, 20, 50}},
      {"record order back from number",
       [&](TestTable& x) { return x.t.setRecordOrder(RecordNumber{numbers[2]}); }, Direction::kBackward,
       {30, 10, 40}},
      {"record order beyond the last", [&](TestTable& x) { return x.t.setRecordOrder(RecordNumber{999}); },
       Direction::kForward, {}},
      {"record order through a key",
       [&](TestTable& x) {
         // Only id 20 has the name "c". It is found through the key, but the position then becomes
         // its data key, so the next read is the record with the next higher number, id 50, and
         // not the next name.
         x.set(Person{0, "c"});
         return x.t.setRecordOrderByKey(1);
       },
       Direction::kForward, {20, 50}},
      {"key value forward (duplicates: first of the value)",
       [&](TestTable& x) {
         // For a key with duplicates a forward start appends record number 0 to the value, which
         // sorts before every real entry of "b". All three are read in the order of their numbers,
         // 40, 30, 50, and then "c" with 20.
         x.set(Person{0, "b"});
         return x.t.setKeyOrderFromValue(1);
       },
       Direction::kForward, {40, 30, 50, 20}},
      {"key value backward (duplicates: last of the value)",
       [&](TestTable& x) {
         // Backward the appended number is 0xFFFFFFFF, which sorts after the entries of "b", so
         // the last of them, 50, comes first; after 40 follows "a" with id 10.
         x.set(Person{0, "b"});
         return x.t.setKeyOrderFromValue(1);
       },
       Direction::kBackward, {50, 30, 40, 10}},
      {"key value between values",
       [&](TestTable& x) {
         // No entry has the value 25, so the seek lands on the next greater one, 30.
         x.set(Person{25, ""});
         return x.t.setKeyOrderFromValue(0);
       },
       Direction::kForward, {30, 40, 50}},
      {"key value and record number",
       [&](TestTable& x) {
         // Value and number together pick one entry among the duplicates: the start is the "b" of
         // id 30 itself, so the "b" of id 40, with its lower number, is passed over.
         x.set(Person{0, "b"});
         return x.t.setKeyOrderFromValue(1, RecordNumber{numbers[2]});
       },
       Direction::kForward, {30, 50, 20}},
      {"key order from a record",
       [&](TestTable& x) { return x.t.setKeyOrderFromRecord(0, RecordNumber{numbers[3]}); },
       Direction::kBackward, {20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.set(*t), Error::kOk);
    std::vector<int> ids;
    for (;;) {
      Error e = c.direction == Direction::kForward ? t->t.next() : t->t.previous();
      if (e != Error::kOk) {
        // Running out of entries is the one permitted end of the loop; any other error is
        // reported, and the break keeps a failing read from looping forever.
        EXPECT_EQ(e, Error::kRecordNotAvailable);
        break;
      }
      ids.push_back(t->person().id);
    }
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_P(OpenTableTest, SkipEndTestPositionResetAndReread) {
  auto t = people();
  for (int id : {10, 20, 30, 40}) ASSERT_EQ(t->add(Person{id, "n"}), Error::kOk);
  ASSERT_EQ(t->t.setKeyOrder(0), Error::kOk);
  // skip() moves the position over 10 and 20 without filling the buffer, so the following next()
  // reads 30.
  ASSERT_EQ(t->t.skip(2), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 30);
  bool found = false;
  // endTest() locates the entry next() would read but stores no position, so it can be called
  // between reads without disturbing the sequence.
  ASSERT_EQ(t->t.endTest(Direction::kForward, &found), Error::kOk);
  EXPECT_TRUE(found);
  // skip() keeps the steps that succeeded: from 30 it moves onto 40 and fails at the second step.
  // The position stays on 40, which is why the end test that follows finds nothing.
  EXPECT_EQ(t->t.skip(5), Error::kRecordNotAvailable);
  ASSERT_EQ(t->t.endTest(Direction::kForward, &found), Error::kOk);
  EXPECT_FALSE(found);

  // Position of 20, then move away, reset, and read it again.
  t->set(Person{20, ""});
  ASSERT_EQ(t->t.get(0), Error::kOk);
  std::string keyPos, recPos;
  ASSERT_EQ(t->t.position(0, &keyPos), Error::kOk);
  ASSERT_EQ(t->t.position(&recPos), Error::kOk);
  EXPECT_EQ(recPos.size(), 4u);
  // A key position is the four bytes of the record number followed by the key value, so its front
  // part equals the plain record position.
  EXPECT_EQ(keyPos.substr(0, 4), recPos);
  ASSERT_EQ(t->t.reset(0, keyPos), Error::kOk);
  // After reset() the start includes the record itself: the first next() reads 20 again, and only
  // the second goes on to 30.
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 20);
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 30);
  ASSERT_EQ(t->t.reread(recPos), Error::kOk);
  EXPECT_EQ(t->person().id, 20);
  // Gone: reread fails, reset goes on with the nearest entry.
  ASSERT_EQ(t->t.deleteRecord(), Error::kOk);
  EXPECT_EQ(t->t.reread(recPos), Error::kRecordNotFound);
  ASSERT_EQ(t->t.reset(0, keyPos), Error::kOk);
  // The entry of 20 is gone, so the seek from its old place takes the neighbour in the direction
  // asked for: 10 when going back. The same start followed by next() would give 30.
  ASSERT_EQ(t->t.previous(), Error::kOk);
  EXPECT_EQ(t->person().id, 10);
  ASSERT_EQ(t->t.reset(recPos), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 30);
}

TEST_P(OpenTableTest, GetByKeyTakesTheLowestRecordNumberOfDuplicates) {
  auto t = people();
  for (int id : {7, 5, 9}) ASSERT_EQ(t->add(Person{id, "same"}), Error::kOk);
  ASSERT_EQ(t->add(Person{3, "other"}), Error::kOk);
  t->set(Person{0, "SAME"});  // case-insensitive key
  ASSERT_EQ(t->t.get(1), Error::kOk);
  // 7 was added first and has the lowest record number. That 5 is the smaller id does not matter,
  // because duplicates are ordered by number.
  EXPECT_EQ(t->person().id, 7);
  t->set(Person{9, ""});
  ASSERT_EQ(t->t.get(0), Error::kOk);
  EXPECT_EQ(t->person().name, "same");
  t->set(Person{0, "none"});
  EXPECT_EQ(t->t.get(1), Error::kRecordNotFound);
  EXPECT_EQ(t->t.get(RecordNumber{9999}), Error::kRecordNotFound);
  // Gets do not move the sequence position.
  ASSERT_EQ(t->t.setKeyOrder(0), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 3);
  t->set(Person{9, ""});
  ASSERT_EQ(t->t.get(0), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  // The sequence still stands on 3, so 5 follows. Had the get of 9 moved the position, next()
  // would have found the end instead.
  EXPECT_EQ(t->person().id, 5);
}

TEST_P(OpenTableTest, PutAfterAddAndAfterDelete) {
  auto t = people();
  ASSERT_EQ(t->add(Person{1, "first", 0, "memo one"}), Error::kOk);
  t->set(Person{1, "changed", 4, "memo two"});
  // add() made the new record the current one, so put() replaces it without a read in between.
  ASSERT_EQ(t->t.put(), Error::kOk);
  t->set(Person{1, ""});
  ASSERT_EQ(t->t.get(0), Error::kOk);
  EXPECT_EQ(t->person().name, "changed");
  EXPECT_EQ(t->person().grade, 4);
  EXPECT_EQ(t->memoText(), "memo two");
  ASSERT_EQ(t->t.deleteRecord(), Error::kOk);
  // Deleting leaves no current record, so there is nothing for a put or a second delete to act on.
  EXPECT_EQ(t->t.put(), Error::kRecordNotAvailable);
  EXPECT_EQ(t->t.deleteRecord(), Error::kRecordNotAvailable);
  uint32_t count = 99;
  ASSERT_EQ(t->t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 0u);
  // Nothing of the record is left: data, entries, memo pieces.
  withStore([](RecordStore& st) {
    Record rec;
    bool found = false;
    std::string key;
    ASSERT_EQ(st.findNext(key, &rec, &found), Error::kOk);
    while (found) {
      const RecordKind k = parseKey(rec.key()).kind;
      // Checks only the kinds that belong to a single record. Others, such as the table's
      // statistics, may stay behind when the last record goes.
      EXPECT_TRUE(k != RecordKind::kData && k != RecordKind::kKeyEntry && k != RecordKind::kMemoPiece);
      // The key is copied into its own string because findNext() fills rec again while it still
      // needs the key to continue from.
      key = std::string(rec.key());
      ASSERT_EQ(st.findNext(key, &rec, &found), Error::kOk);
    }
  });
}

TEST_P(OpenTableTest, PutThatChangesNothingWritesNothing) {
  auto t = people();
  ASSERT_EQ(t->add(Person{1, "name", 2, "a memo"}), Error::kOk);
  t->set(Person{1, ""});
  ASSERT_EQ(t->t.get(0), Error::kOk);
  const std::string before = stored();
  MemoryRecordStore::Calls calls;
  // A copy of the counters, not a reference, so that the values after the put can be compared with
  // those before it.
  if (!real()) calls = memory().calls;
  ASSERT_EQ(t->t.put(), Error::kOk);
  EXPECT_EQ(stored(), before);
  if (real()) return;
  EXPECT_EQ(memory().calls.inserts, calls.inserts);
  EXPECT_EQ(memory().calls.removes, calls.removes);
  EXPECT_EQ(memory().calls.replaces, calls.replaces);
  // A change of one field replaces the data record and touches no key.
  t->set(Person{1, "name", 3, "a memo"});
  // Only the grade goes from 2 to 3. Neither the id key nor the name key contains it and the memo
  // is the same, so exactly one replace is expected, with no inserts or removes.
  ASSERT_EQ(t->t.put(), Error::kOk);
  EXPECT_EQ(memory().calls.inserts, calls.inserts);
  EXPECT_EQ(memory().calls.removes, calls.removes);
  EXPECT_EQ(memory().calls.replaces, calls.replaces + 1);
}

TEST_P(OpenTableTest, DuplicatesInAKeyWithoutDuplicatesAreRefused) {
  auto t = people();
  ASSERT_EQ(t->add(Person{1, "a"}), Error::kOk);
  ASSERT_EQ(t->add(Person{2, "b"}), Error::kOk);
  const std::string records = stored();
  t->set(Person{1, "c"});
  bool dup = false;
  // Without a key number the test covers the id key, where 1 is taken. Asked for the name key
  // alone it reports false.
  ASSERT_EQ(t->t.duplicateTest(&dup), Error::kOk);
  EXPECT_TRUE(dup);
  ASSERT_EQ(t->t.duplicateTest(1, &dup), Error::kOk);
  EXPECT_FALSE(dup);  // the name key allows duplicates
  EXPECT_EQ(t->t.add(), Error::kDuplicateKey);
  EXPECT_EQ(stored(), records);
  // A put onto another record's value is refused and changes nothing.
  t->set(Person{2, ""});
  // The read makes record 2 the current one. The put then tries to give it id 1, which another
  // record has, and the stored bytes must stay as they were.
  ASSERT_EQ(t->t.get(0), Error::kOk);
  t->set(Person{1, "b"});
  EXPECT_EQ(t->t.put(), Error::kDuplicateKey);
  EXPECT_EQ(stored(), records);
}

TEST_P(OpenTableTest, BuildKeysRebuildsRemovedEntries) {
  auto t = people();
  for (int id : {3, 1, 2}) ASSERT_EQ(t->add(Person{id, "n"}), Error::kOk);
  withStore([&](RecordStore& st) {
    ASSERT_EQ(st.enterWriterMode(), Error::kOk);
    // Removes the id key's entries straight from the store while the data records stay. The table
    // has had no chance to note this, so key order looks empty although three records exist.
    ASSERT_EQ(removePrefix(st, keyPrefix(t->t.tableNumber(), 0)), Error::kOk);
  });
  ASSERT_EQ(t->t.setKeyOrder(0), Error::kOk);
  EXPECT_EQ(t->t.next(), Error::kRecordNotAvailable);
  // No rebuild mark: a plain build leaves the key alone; FULLBUILD rebuilds.
  ASSERT_EQ(t->t.buildKeys(), Error::kOk);
  EXPECT_EQ(t->idsInKeyOrder(0), std::vector<int>{});
  // send() answers with the value from before the change, so switching the option on returns
  // "OFF".
  EXPECT_EQ(t->t.send("FULLBUILD=ON"), "OFF");
  ASSERT_EQ(t->t.buildKeys(0), Error::kOk);
  EXPECT_EQ(t->t.send("FULLBUILD"), "OFF");  // set back by the build
  EXPECT_EQ(t->idsInKeyOrder(0), (std::vector<int>{1, 2, 3}));
  uint32_t count = 0;
  ASSERT_EQ(t->t.recordCount(0, &count), Error::kOk);
  EXPECT_EQ(count, 3u);

  // Appended records have no entries until a build from the rebuild mark.
  ASSERT_EQ(t->append(Person{5, "m"}), Error::kOk);
  ASSERT_EQ(t->append(Person{4, "m"}), Error::kOk);
  // The two appended records exist as data but are not reachable through the key yet.
  EXPECT_EQ(t->idsInKeyOrder(0), (std::vector<int>{1, 2, 3}));
  // A key with its rebuild mark set makes the open fail until it is built.
  ASSERT_EQ(t->t.close(), Error::kOk);
  EXPECT_EQ(t->t.open(0x42), Error::kInvalidKey);
  // Works on a closed table, which it must: open() refuses the table until its keys are built.
  ASSERT_EQ(t->t.buildKeys(), Error::kOk);
  ASSERT_EQ(t->t.open(0x42), Error::kOk);
  EXPECT_EQ(t->idsInKeyOrder(0), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(t->idsInKeyOrder(1).size(), 5u);
  Statistics stats;
  withStore([&](RecordStore& st) {
    ASSERT_EQ(readStatistics(st, t->t.tableNumber(), 0, &stats), Error::kOk);
  });
  EXPECT_EQ(stats, (Statistics{5, 0}));

  // A collision found by the build: 40, mark at the lower record number.
  ASSERT_EQ(t->append(Person{1, "dup"}), Error::kOk);
  const uint32_t dupNumber = t->t.pointer().value;
  EXPECT_EQ(t->t.buildKeys(), Error::kDuplicateKey);
  withStore([&](RecordStore& st) {
    ASSERT_EQ(readStatistics(st, t->t.tableNumber(), 0, &stats), Error::kOk);
  });
  EXPECT_GT(stats.rebuildMark, 0u);
  // Of the two records with id 1 the original has the lower number, so a mark set there is greater
  // than 0 and below dupNumber.
  EXPECT_LT(stats.rebuildMark, dupNumber);
}

TEST_P(OpenTableTest, LatinLettersFoldAndCyrillicKeepsItsOemOrder) {
  auto t = people();
  // Added in this order; equal values under the folding keep it.
  const char* names[] = {"Smith", "яков", "SMITH", "Ёж", "абв", "smith", "Яков", "ёж", "Абв", "Жук"};
  int id = 1;
  // Ids count up with the order of adding, and so do the record numbers, which decide between
  // names that fold to the same value: "Smith", "SMITH" and "smith" stay in the order they were
  // added.
  for (const char* n : names) ASSERT_EQ(t->add(Person{id++, platform::utf8ToAnsi(n)}), Error::kOk);
  std::vector<std::string> order;
  ASSERT_EQ(t->t.setKeyOrder(1), Error::kOk);
  while (t->t.next() == Error::kOk) order.push_back(platform::ansiToUtf8(t->person().name));
  // 866: capitals, then small letters, Ё and ё after all other letters.
  const std::vector<std::string> expected = {"Smith", "SMITH", "smith", "Абв", "Жук",
                                             "Яков",  "абв",   "яков",  "Ёж",  "ёж"};
  // First letters in code page 866: А is 0x80, Ж 0x86, Я 0x9F, а 0xA0, я 0xEF, Ё 0xF0 and ё 0xF1.
  // Comparing these bytes gives the expected list, and it shows that Cyrillic capitals and small
  // letters are not folded together.
  EXPECT_EQ(order, expected);
}

TEST_P(OpenTableTest, TextWithoutAnOemFormIsStoredAsQuestionMark) {
  auto t = people();
  // The escape ends at z because that is no hexadecimal digit; a letter from a to f in its place
  // would be taken into the number.
  ASSERT_EQ(t->add(Person{1, "a\x88z"}), Error::kOk);  // the euro sign of the ANSI page
  withStore([&](RecordStore& st) {
    Record rec;
    bool found = false;
    // Looks at the record in the store itself, since a read through the table would convert the
    // text back to ANSI. The name begins at offset 4 of the data.
    ASSERT_EQ(st.findExact(dataKey(t->t.tableNumber(), t->t.pointer()), &rec, &found), Error::kOk);
    ASSERT_TRUE(found);
    EXPECT_EQ(rec.data().substr(4, 3), "a?z");
  });
}

TEST_P(OpenTableTest, ReadsGiveTextAsStoredOnlyWhenAskedOnAReadOnlyOpen) {
  auto t = people();
  const std::string name = platform::utf8ToAnsi("Ёжик"), note = platform::utf8ToAnsi("Заметка: ё");
  ASSERT_EQ(t->add(Person{1, name, 3, note}), Error::kOk);
  EXPECT_TRUE(t->t.storesOem());
  EXPECT_EQ(t->t.readTextAsStored(true), Error::kAccessDenied);  // opened to write
  ASSERT_EQ(t->t.close(), Error::kOk);
  EXPECT_FALSE(t->t.storesOem());
  EXPECT_EQ(t->t.readTextAsStored(true), Error::kFileNotOpen);

  // Another table of the process keeps the file open to write: the read-only
  // table shares it, and still may not write a buffer of stored text.
  auto writer = table(decl_);
  ASSERT_EQ(writer->t.open(0x42), Error::kOk);
  ASSERT_EQ(t->t.open(0x40), Error::kOk);
  ASSERT_EQ(t->t.setKeyOrder(1), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  // Taken while text is still converted, to be compared with the position of the same record after
  // it was read as stored.
  std::string ansiPosition;
  ASSERT_EQ(t->t.position(1, &ansiPosition), Error::kOk);
  ASSERT_EQ(t->t.readTextAsStored(true), Error::kOk);
  // Reads the current record again, because the setting acts on reads and does not convert what is
  // already in the buffer.
  ASSERT_EQ(t->t.get(t->t.pointer()), Error::kOk);
  const Person stored = t->person();
  EXPECT_EQ(stored.name, platform::ansiToOem(name));
  EXPECT_EQ(stored.memo, platform::ansiToOem(note));
  EXPECT_EQ(t->memos[0], platform::ansiToOem(note)) << "not filled to the declared size";
  EXPECT_EQ(stored.grade, 3);
  EXPECT_NE(stored.name, name);
  std::string position;
  ASSERT_EQ(t->t.position(1, &position), Error::kOk);
  // position() builds the key value from the ANSI form of the saved record, so a position does not
  // depend on how the text was read and can be used in either mode.
  EXPECT_EQ(position, ansiPosition);  // the key value of the ANSI record
  // The shared file is open to write through the other table, so this refusal comes from the
  // table's own state and not from the store.
  EXPECT_EQ(t->t.put(), Error::kAccessDenied);
  EXPECT_EQ(t->add(Person{2, "x"}), Error::kAccessDenied);
  ASSERT_EQ(writer->t.close(), Error::kOk);
  // Off again: ANSI as ever; and every open starts with it off.
  ASSERT_EQ(t->t.readTextAsStored(false), Error::kOk);
  ASSERT_EQ(t->t.get(t->t.pointer()), Error::kOk);
  EXPECT_EQ(t->person().name, name);
  EXPECT_EQ(t->person().memo, note);
  EXPECT_EQ(t->memos[0].size(), t->decl.memos[0].size) << "filled to its declared size as ever";
  // Switched on just before the close, so that the converted text read after the next open proves
  // that the setting does not survive it.
  ASSERT_EQ(t->t.readTextAsStored(true), Error::kOk);
  ASSERT_EQ(t->t.close(), Error::kOk);
  ASSERT_EQ(t->t.open(0x40), Error::kOk);
  ASSERT_EQ(t->t.setRecordOrder(), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().name, name);
  EXPECT_EQ(t->person().memo, note);
}

TEST_P(OpenTableTest, WatchDetectsAChangeMadeByAnotherThread) {
  auto a = people();
  ASSERT_EQ(a->add(Person{1, "old"}), Error::kOk);
  std::string pos;
  ASSERT_EQ(a->t.position(&pos), Error::kOk);
  // A request for the next read only: that read keeps a copy of the stored record, and a later put
  // compares against it.
  a->t.watch();
  ASSERT_EQ(a->t.reread(pos), Error::kOk);
  EXPECT_TRUE(a->t.watched());

  std::thread other([&] {
    auto b = table(decl_);
    ASSERT_EQ(b->t.open(0x42), Error::kOk);
    ASSERT_EQ(b->t.reread(pos), Error::kOk);
    b->set(Person{1, "theirs"});
    ASSERT_EQ(b->t.put(), Error::kOk);
  });
  // Joining before going on fixes the order of events, so the other put is complete before this
  // table writes and the test needs no waiting times.
  other.join();

  a->set(Person{1, "mine"});
  EXPECT_EQ(a->t.put(), Error::kRecordChanged);
  // The refused put has also ended the watch. The record must be read again, with a new watch()
  // before it if the next put is to be checked.
  EXPECT_FALSE(a->t.watched());
  ASSERT_EQ(a->t.reread(pos), Error::kOk);
  EXPECT_EQ(a->person().name, "theirs");
  // Watched again and unchanged since: the put goes through.
  a->t.watch();
  ASSERT_EQ(a->t.reread(pos), Error::kOk);
  a->set(Person{1, "mine"});
  EXPECT_EQ(a->t.put(), Error::kOk);
}

TEST_P(OpenTableTest, WatchSeesAChangedMemo) {
  auto a = people();
  ASSERT_EQ(a->add(Person{1, "n", 0, "memo"}), Error::kOk);
  auto b = table(decl_);
  ASSERT_EQ(b->t.open(0x42), Error::kOk);
  a->t.watch();
  ASSERT_EQ(a->t.get(RecordNumber{a->t.pointer()}), Error::kOk);
  ASSERT_EQ(b->t.get(RecordNumber{a->t.pointer()}), Error::kOk);
  // Only the memo changes here, while the fields of the data record stay equal. The put by a can
  // therefore be refused only because the watched read kept the memo contents too.
  b->memos[0] = "other memo";
  ASSERT_EQ(b->t.put(), Error::kOk);
  EXPECT_EQ(a->t.put(), Error::kRecordChanged);
}

TEST_P(OpenTableTest, HoldsConflictBetweenThreadsUntilReleased) {
  auto a = people();
  ASSERT_EQ(a->add(Person{1, "held"}), Error::kOk);
  const RecordNumber n = a->t.pointer();
  a->t.hold(1);
  // The hold is taken as part of this read and stays with a until it is released, through the
  // whole run of the other thread.
  ASSERT_EQ(a->t.get(n), Error::kOk);
  EXPECT_TRUE(a->t.held());

  struct Seen {
    // The thread only collects its results; they are compared after join().
    Error hold, put, del, plain;
  } seen{};
  std::thread other([&] {
    auto b = table(decl_);
    ASSERT_EQ(b->t.open(0x42), Error::kOk);
    // With 0 seconds the deadline is already reached after the first attempt, so the conflict is
    // reported at once instead of being retried.
    b->t.hold(0);
    seen.hold = b->t.get(n);
    // The read that gave up also cleared the hold request, so this one asks for no hold and
    // succeeds.
    seen.plain = b->t.get(n);  // reading without hold is allowed
    b->set(Person{1, "theirs"});
    seen.put = b->t.put();
    seen.del = b->t.deleteRecord();
  });
  other.join();
  EXPECT_EQ(seen.hold, Error::kRecordHeld);
  EXPECT_EQ(seen.plain, Error::kOk);
  EXPECT_EQ(seen.put, Error::kAccessDenied);
  EXPECT_EQ(seen.del, Error::kRecordNotAvailable);

  // A waits for a hold with a timeout while A holds it elsewhere: 43; after
  // the release the hold is had.
  auto b = table(decl_);
  ASSERT_EQ(b->t.open(0x42), Error::kOk);
  b->t.hold(1);
  // Tries again about every 50 ms until the second is over. Both tables are used by the same
  // thread here, so a hold excludes other open tables and not just other threads.
  EXPECT_EQ(b->t.get(n), Error::kRecordHeld);
  ASSERT_EQ(a->t.release(), Error::kOk);
  // Has to be asked for again, because the failed read used up the earlier request.
  b->t.hold(1);
  EXPECT_EQ(b->t.get(n), Error::kOk);
  EXPECT_TRUE(b->t.held());
  // The holder's put ends the hold.
  ASSERT_EQ(b->t.put(), Error::kOk);
  EXPECT_FALSE(b->t.held());
  a->t.hold(0);
  // Succeeds without waiting, which shows that the put by b gave up the hold in the store's file
  // as well and not just in its own flag.
  EXPECT_EQ(a->t.get(n), Error::kOk);
}

TEST_P(OpenTableTest, TableLockAndTransactionBeginExcludeOtherTables) {
  auto a = people();
  auto b = table(decl_);
  ASSERT_EQ(b->t.open(0x42), Error::kOk);
  ASSERT_EQ(a->t.lock(0), Error::kOk);
  EXPECT_EQ(b->t.lock(0), Error::kFileAlreadyLocked);
  // beginTransaction() needs the table lock first. When it cannot get it, the answer is its own
  // code and not the kFileAlreadyLocked of lock().
  EXPECT_EQ(b->t.beginTransaction(0), Error::kUnableToLogTransaction);
  ASSERT_EQ(a->t.unlock(), Error::kOk);
  // b holds no lock at this point, so the transaction takes one for itself and the commit gives it
  // back. A lock taken earlier with lock() would outlive the commit.
  ASSERT_EQ(b->t.beginTransaction(0), Error::kOk);
  EXPECT_EQ(a->t.beginTransaction(0), Error::kUnableToLogTransaction);
  ASSERT_EQ(b->t.commitTransaction(), Error::kOk);
  EXPECT_EQ(a->t.lock(0), Error::kOk);  // the transaction's lock was released
}

TEST_P(OpenTableTest, RollBackDropsUncommittedChangesForAllThreads) {
  auto a = people();
  ASSERT_EQ(a->add(Person{1, "kept"}), Error::kOk);
  // Taken before the transaction begins, so that the last check can show that the roll back left
  // the stored state exactly as it was.
  const std::string committed = stored();
  ASSERT_EQ(a->t.beginTransaction(), Error::kOk);
  ASSERT_EQ(a->add(Person{2, "new"}), Error::kOk);
  a->set(Person{1, ""});
  ASSERT_EQ(a->t.get(0), Error::kOk);
  ASSERT_EQ(a->t.deleteRecord(), Error::kOk);

  // Looks the id up from another thread through a table of its own. That table takes no part in
  // the transaction but shares the store, and with it the changes kept in memory.
  auto seenBy = [&](int id) {
    Error e = Error::kOk;
    std::thread other([&] {
      auto b = table(decl_);
      if (b->t.open(0x42) != Error::kOk) return;
      b->set(Person{id, ""});
      e = b->t.get(0);
    });
    other.join();
    return e;
  };
  // Uncommitted changes are seen by the other thread.
  EXPECT_EQ(seenBy(2), Error::kOk);
  EXPECT_EQ(seenBy(1), Error::kRecordNotFound);
  ASSERT_EQ(a->t.rollbackTransaction(), Error::kOk);
  EXPECT_EQ(seenBy(2), Error::kRecordNotFound);
  EXPECT_EQ(seenBy(1), Error::kOk);
  EXPECT_EQ(stored(), committed);
}

TEST_P(OpenTableTest, StreamDefersCommitsUntilFlush) {
  auto t = people();
  const std::string before = stored();
  ASSERT_EQ(t->t.stream(), Error::kOk);
  for (int id = 1; id <= 20; ++id) ASSERT_EQ(t->add(Person{id, "s"}), Error::kOk);
  // Twenty adds succeeded, yet the stored state is unchanged: in stream mode they stay in memory.
  EXPECT_EQ(stored(), before);
  // flush() leaves stream mode before its operation ends, so the end of that same operation
  // commits all twenty.
  ASSERT_EQ(t->t.flush(), Error::kOk);
  const std::string flushed = stored();
  EXPECT_NE(flushed, before);
  ASSERT_EQ(t->add(Person{21, "s"}), Error::kOk);
  EXPECT_NE(stored(), flushed);  // out of stream mode every operation commits
  uint32_t count = 0;
  ASSERT_EQ(t->t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 21u);
}

TEST_P(OpenTableTest, FailedCheckPutsTheTableIntoItsErrorState) {
  if (real()) GTEST_SKIP() << "forces the check through the in-memory store";
  auto t = people();
  ASSERT_EQ(t->add(Person{1, "a"}), Error::kOk);
  ASSERT_EQ(t->add(Person{2, "b"}), Error::kOk);
  const auto committed = memory().committed();
  // The counter goes back, so the next data record collides with an old one.
  memory().setCounter(t->t.pointer().value - 1);
  EXPECT_EQ(t->add(Person{3, "c"}), Error::kFileSystemError);
  EXPECT_EQ(t->t.errorCheck(), Check::kDuplicateInsert);
  EXPECT_EQ(memory().records(), committed);  // the half-made add is dropped
  EXPECT_EQ(t->t.next(), Error::kFileSystemError);
  // Even an operation that merely sets the position is refused, since the error state is checked
  // before the operation's own work.
  EXPECT_EQ(t->t.setRecordOrder(), Error::kFileSystemError);
  uint32_t count = 0;
  EXPECT_EQ(t->t.recordCount(&count), Error::kFileSystemError);
  EXPECT_FALSE(t->t.name().empty());
  // Closing is still possible and clears the failed check, after which the table opens normally.
  EXPECT_EQ(t->t.close(), Error::kOk);
  EXPECT_EQ(t->t.errorCheck(), Check::kNone);
  EXPECT_EQ(t->t.open(0x42), Error::kOk);
}

TEST_P(OpenTableTest, SaveAndRestoreStateReturnsToTheRecord) {
  auto t = people();
  for (int id : {1, 2, 3}) ASSERT_EQ(t->add(Person{id, "s"}), Error::kOk);
  ASSERT_EQ(t->t.setKeyOrder(0), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  SavedTableState saved;
  // Saved while standing on id 2, reached by next(), so the restore goes through reset() and
  // next() and not through reread().
  ASSERT_EQ(t->t.saveState(&saved), Error::kOk);
  ASSERT_EQ(t->t.next(), Error::kOk);
  ASSERT_EQ(t->t.close(), Error::kOk);
  // The table is closed, so this also opens it with the saved access mode before it looks for the
  // record.
  ASSERT_EQ(t->t.restoreState(saved), Error::kOk);
  EXPECT_TRUE(t->t.isOpen());
  EXPECT_EQ(t->person().id, 2);
  // Going on with 3 shows that the place in key order came back too and not only the contents of
  // the buffer.
  ASSERT_EQ(t->t.next(), Error::kOk);
  EXPECT_EQ(t->person().id, 3);
  t->t.freeState(&saved);
  EXPECT_FALSE(saved.valid);
}

TEST_P(OpenTableTest, SendOptions) {
  auto t = people();
  EXPECT_EQ(t->t.send("FLAGS"), "0");
  EXPECT_EQ(t->t.send("FLAGS=17"), "0");
  // Option names are accepted in either case, and the answer is the value set on the line before.
  EXPECT_EQ(t->t.send("flags"), "17");
  EXPECT_EQ(t->t.send("TCF=ctl.tcf"), "");
  EXPECT_EQ(t->t.send("TCF="), "ctl.tcf");
  EXPECT_EQ(t->t.send("SOMETHING=ELSE"), "");
  // A second table in the file; PNM enumerates, PNMQ lists.
  TableDecl second = decl_;
  second.fileName = path("people\\!second");
  ASSERT_EQ(table(second)->t.create(), Error::kOk);
  // Each call returns the table name after the one given: from the start "SECOND", then "UNNAMED",
  // the table declared without a name, then an empty string at the end.
  EXPECT_EQ(t->t.send("PNM="), "SECOND");
  EXPECT_EQ(t->t.send("PNM=SECOND"), "UNNAMED");
  EXPECT_EQ(t->t.send("PNM=UNNAMED"), "");
  ASSERT_EQ(t->t.close(), Error::kOk);
  std::vector<std::string> queue;
  // Answers on a closed table too. The names arrive in the queue and the returned string stays
  // empty.
  EXPECT_EQ(t->t.send("PNMQ=", &queue), "");
  EXPECT_EQ(queue, (std::vector<std::string>{"SECOND", "UNNAMED"}));
}

TEST_P(OpenTableTest, EmptyAndRemove) {
  auto t = people();
  for (int id : {1, 2}) ASSERT_EQ(t->add(Person{id, "s", 0, "memo"}), Error::kOk);
  ASSERT_EQ(t->t.empty(), Error::kOk);
  uint32_t count = 9;
  ASSERT_EQ(t->t.recordCount(&count), Error::kOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(t->idsInKeyOrder(0), std::vector<int>{});
  // Id 1 was in use before empty(). Adding it again succeeds only if the entries of the id key
  // went together with the records.
  ASSERT_EQ(t->add(Person{1, "again"}), Error::kOk);

  TableDecl second = decl_;
  second.fileName = path("people\\!second");
  auto s = table(second);
  ASSERT_EQ(s->t.create(), Error::kOk);
  // Removing one of two tables keeps the file; removing the last deletes it.
  ASSERT_EQ(t->t.remove(), Error::kOk);
  // The file is still there for the second table, so this code means that the table is missing
  // from it.
  EXPECT_EQ(t->t.open(0x42), Error::kFileNotFound);
  EXPECT_TRUE(fileExists("people.TPS"));
  ASSERT_EQ(s->t.remove(), Error::kOk);
  EXPECT_FALSE(fileExists("people.TPS"));
}

TEST_P(OpenTableTest, OpenTablesShareOneFileUntilTheLastClose) {
  auto a = people();
  auto b = table(decl_);
  ASSERT_EQ(b->t.open(0x40), Error::kOk);  // a later open does not change the mode
  std::string upper = path("people.tps");
  // The cast to unsigned char is needed because toupper() is undefined for negative values, which
  // a plain char can have. The whole path is changed, so the count of 2 shows that the list finds
  // a file whatever the case of its path.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(list_->useCount(upper), 2);
  ASSERT_EQ(b->add(Person{1, "x"}), Error::kOk);
  ASSERT_EQ(a->t.close(), Error::kOk);
  // The first close only lowers the count; the file stays in use for b until its own close brings
  // the count to 0.
  EXPECT_EQ(list_->useCount(path("people.TPS")), 1);
  ASSERT_EQ(b->t.close(), Error::kOk);
  EXPECT_EQ(list_->useCount(path("people.TPS")), 0);
}

}  // namespace
}  // namespace kalvo::tablefile
