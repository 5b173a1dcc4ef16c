// Paging, locator, thumb, recount and the form call over a real bank file
// in a temporary directory, with the reads counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "dictionary/data_access_test_util.h"
#include "shell/globals.h"
#include "windows/form_call.h"
#include "windows/list_pager.h"

namespace kalvo::windows {
namespace {

using dictionary::FileId;
using dictionary::vernoRecord;

// Counts the reads of a file cursor; can be told to fail the n-th read or
// every positioning.
class CountingCursor : public KeyCursor {
 public:
  CountingCursor() : file_(FileId::kVerno, dictionary::kNumgrKey) {}
  Error toStart() override { return starts(file_.toStart()); }
  Error toBufferValue() override { return starts(file_.toBufferValue()); }
  Error toPosition(std::string_view h) override { return starts(file_.toPosition(h)); }
  Error next() override { return reads(file_.next()); }
  Error previous() override { return reads(file_.previous()); }
  Error position(std::string* h) override { return file_.position(h); }
  Error reread(std::string_view h) override { return file_.reread(h); }
  Error fast(bool on) override { return file_.fast(on); }
  Error flush() override { return file_.flush(); }

  int64_t reads_ = 0;
  int64_t failReadAt = -1;  // fail the read with this number (0-based)
  bool failStarts = false;

 private:
  Error reads(Error e) {
    if (reads_++ == failReadAt) return Error::kAccessDenied;
    return e;
  }
  Error starts(Error e) { return failStarts ? Error::kAccessDenied : e; }
  FileKeyCursor file_;
};

RowFormat vernoRows() {
  RowFormat f;
  f.read = [](ListRow& row) {
    const auto& r = vernoRecord();
    row.cells = {int64_t{r.numgr}, int64_t{r.nump}};
    row.key = r.numgr * 256.0 + r.nump;
    row.locator = std::to_string(r.numgr);
  };
  f.setLocator = [](const std::string& typed) {
    auto& r = vernoRecord();
    r.numgr = (typed.size() == 1 && typed[0] >= '0' && typed[0] <= '9') ? typed[0] - '0' : 0;
    r.nump = 0;
  };
  f.setKey = [](double key) {
    auto& r = vernoRecord();
    const int k = static_cast<int>(key);
    r.numgr = static_cast<uint8_t>(k / 256);
    r.nump = static_cast<uint8_t>(k % 256);
  };
  return f;
}

class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kalvo_pager_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    presenter_.install();
    dictionary::initialiseManagers(dictionary::DataOptions{dir_.string(), nullptr});
    ASSERT_EQ(dictionary::fileManager(FileId::kVerno).open(), Error::kOk);
  }
  void TearDown() override {
    (void)dictionary::fileManager(FileId::kVerno).close();
    dictionary::disposeManagers();
    presenter_.uninstall();
    std::filesystem::remove_all(dir_);
  }

  // Adds statements with the given (group, item) pairs, in this order; the
  // code field numbers them from 1 so duplicates can be told apart.
  void add(const std::vector<std::pair<int, int>>& keys) {
    auto& fm = dictionary::fileManager(FileId::kVerno);
    ASSERT_EQ(fm.beginTransaction(), Error::kOk);
    for (const auto& [g, i] : keys) {
      dictionary::clearRecordBuffer(FileId::kVerno);
      auto& r = vernoRecord();
      r.numgr = static_cast<uint8_t>(g);
      r.nump = static_cast<uint8_t>(i);
      r.otvet[0] = '\xE4';
      r.otvet[1] = '\xE0';
      r.kod = static_cast<uint8_t>(++added_);
      ASSERT_EQ(fm.table()->add(), Error::kOk);
    }
    ASSERT_EQ(fm.commitTransaction(), Error::kOk);
  }
  // n statements, keys spread over groups 1..9 and items 1..99 (with
  // duplicates beyond 891); answers the keys in list order.
  std::vector<std::string> addMany(int n) {
    std::vector<std::pair<int, int>> keys;
    for (int k = 0; k < n; ++k) keys.emplace_back(1 + k / 99 % 9, 1 + k % 99);
    add(keys);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> order;
    for (const auto& [g, i] : keys) order.push_back(std::to_string(g) + "." + std::to_string(i));
    return order;
  }

  static std::vector<std::string> shown(const ListPager& p) {
    std::vector<std::string> out;
    for (const ListRow& r : p.rows()) {
      out.push_back(std::to_string(std::get<int64_t>(r.cells[0])) + "." +
                    std::to_string(std::get<int64_t>(r.cells[1])));
    }
    return out;
  }
  static std::string highlightedKey(const ListPager& p) {
    const ListRow* r = p.current();
    if (r == nullptr) return "";
    return std::to_string(std::get<int64_t>(r->cells[0])) + "." +
           std::to_string(std::get<int64_t>(r->cells[1]));
  }

  std::filesystem::path dir_;
  dictionary::testutil::RecordingPresenter presenter_;
  int added_ = 0;
};

TEST_F(PagerTest, TenThousandRecordsOpenAndScrollReadingOnlyWhatIsShown) {
  const std::vector<std::string> order = addMany(10000);
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(12);

  ASSERT_TRUE(pager.fillFromStart());
  EXPECT_EQ(cursor.reads_, 12);
  EXPECT_EQ(pager.rows().size(), 12u);
  EXPECT_EQ(pager.highlighted(), 1);
  EXPECT_EQ(highlightedKey(pager), "1.1");

  // Within the page: no reads. Past its end: one row each.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(pager.down());
  EXPECT_EQ(cursor.reads_, 12);
  EXPECT_EQ(pager.highlighted(), 12);
  ASSERT_TRUE(pager.down());
  ASSERT_TRUE(pager.down());
  EXPECT_EQ(cursor.reads_, 14);
  EXPECT_EQ(pager.rows().size(), 12u);
  EXPECT_EQ(highlightedKey(pager), order[13]);
  ASSERT_TRUE(pager.pageDown());
  EXPECT_EQ(cursor.reads_, 26);
  EXPECT_EQ(highlightedKey(pager), order[25]);

  // Back up: the rows above are read once the highlight leaves the page top
  // (one more read to step the traversal back over the page).
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(pager.up());
  EXPECT_EQ(cursor.reads_, 26);
  ASSERT_TRUE(pager.up());
  EXPECT_EQ(cursor.reads_, 28);
  EXPECT_EQ(highlightedKey(pager), order[13]);

  // To the end and the start of the key.
  ASSERT_TRUE(pager.fillFromEnd());
  EXPECT_EQ(cursor.reads_, 40);
  EXPECT_EQ(pager.highlighted(), 12);
  EXPECT_EQ(highlightedKey(pager), order.back());
  ASSERT_TRUE(pager.down());  // at the end: stays, reads nothing that is there
  EXPECT_EQ(pager.highlighted(), 12);
  ASSERT_TRUE(pager.fillFromStart());
  EXPECT_EQ(highlightedKey(pager), "1.1");
  EXPECT_LE(pager.rows().size(), 12u);

  // The recount reads every entry; kk keeps the low byte.
  uint32_t n = 0;
  ASSERT_TRUE(pager.recount(&n));
  EXPECT_EQ(n, 10000u);
  EXPECT_EQ(static_cast<uint8_t>(n), 16);
}

TEST_F(PagerTest, ListsInKeyOrderDuplicatesInOrderAddedAndLeavesOutAZeroKey) {
  add({{2, 1}, {1, 5}, {0, 0}, {1, 5}, {1, 2}});
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(10);
  ASSERT_TRUE(pager.fillFromStart());
  EXPECT_EQ(shown(pager), (std::vector<std::string>{"1.2", "1.5", "1.5", "2.1"}));
  // The duplicates keep the order they were added in (codes 2 then 4).
  EXPECT_EQ(std::get<int64_t>(pager.rows()[1].cells[0]), 1);
  uint32_t n = 0;
  ASSERT_TRUE(pager.recount(&n));
  EXPECT_EQ(n, 4u);
}

TEST_F(PagerTest, EmptyFileHasNoRowsAndNoHighlight) {
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(5);
  ASSERT_TRUE(pager.fillFromStart());
  EXPECT_TRUE(pager.rows().empty());
  EXPECT_EQ(pager.highlighted(), 0);
  EXPECT_TRUE(pager.down());
  EXPECT_TRUE(pager.pageUp());
  EXPECT_EQ(pager.thumb(100), 0);
  uint32_t n = 7;
  ASSERT_TRUE(pager.recount(&n));
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(pager.locate("3"));
  EXPECT_EQ(pager.highlighted(), 0);
}

TEST_F(PagerTest, StepLocator) {
  add({{1, 1}, {1, 2}, {2, 1}, {4, 1}, {4, 2}, {4, 3}, {5, 1}});
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(3);
  ASSERT_TRUE(pager.fillFromStart());
  struct Step {
    const char* typed;
    const char* expected;
  } steps[] = {
      {"3", "4.1"},  // no group 3: the next higher group
      {"4", "4.2"},  // the same digit steps through the group
      {"4", "4.3"},
      {"4", "4.1"},  // from the group's last row back to its first
      {"1", "1.1"},
      {"1", "1.2"},
      {"x", "1.1"},  // not a digit: value 0, the first row
      {"9", "5.1"},  // past every group: the last row
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(pager.locate(s.typed)) << s.typed;
    EXPECT_EQ(highlightedKey(pager), s.expected) << "typed " << s.typed;
    EXPECT_LE(pager.rows().size(), 3u);
  }
}

TEST_F(PagerTest, RefillKeepsTheHighlightedRowsPlaceAsFarAsTheRowsAllow) {
  addMany(30);  // 1.1 .. 1.30
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(5);
  ASSERT_TRUE(pager.fillFromStart());
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pager.down());  // 1.13 on row 3 of 1.11..1.15
  ASSERT_EQ(highlightedKey(pager), "1.13");
  const int row = pager.highlighted();
  ASSERT_TRUE(pager.refill());
  EXPECT_EQ(highlightedKey(pager), "1.13");
  EXPECT_EQ(pager.highlighted(), row);

  // Near the end the page is filled from above.
  ASSERT_TRUE(pager.fillFromEnd());
  ASSERT_TRUE(pager.up());
  ASSERT_TRUE(pager.fillAround(pager.current()->handle, 1));
  EXPECT_EQ(shown(pager), (std::vector<std::string>{"1.26", "1.27", "1.28", "1.29", "1.30"}));
  EXPECT_EQ(highlightedKey(pager), "1.29");

  // A smaller page after a resize still shows the highlighted row.
  pager.setPageSize(2);
  ASSERT_TRUE(pager.refill());
  EXPECT_EQ(pager.rows().size(), 2u);
  EXPECT_EQ(highlightedKey(pager), "1.29");
}

TEST_F(PagerTest, ThumbFollowsTheKeyAndRepositionsTheList) {
  add({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(2);
  ASSERT_TRUE(pager.fillFromStart());
  EXPECT_EQ(pager.thumb(100), 0);  // no recount yet
  uint32_t n = 0;
  ASSERT_TRUE(pager.recount(&n));
  EXPECT_EQ(pager.thumb(100), 0);
  ASSERT_TRUE(pager.down());
  EXPECT_EQ(pager.thumb(100), 25);
  ASSERT_TRUE(pager.setThumb(50, 100));
  EXPECT_EQ(highlightedKey(pager), "3.1");
  EXPECT_EQ(pager.thumb(100), 50);
  ASSERT_TRUE(pager.setThumb(100, 100));
  EXPECT_EQ(highlightedKey(pager), "5.1");
  EXPECT_EQ(pager.thumb(100), 100);
  ASSERT_TRUE(pager.setThumb(0, 100));
  EXPECT_EQ(highlightedKey(pager), "1.1");
}

TEST_F(PagerTest, FailuresStopAndSayWhatFailed) {
  addMany(20);
  {
    CountingCursor cursor;
    cursor.failReadAt = 3;
    ListPager pager(cursor, vernoRows());
    pager.setPageSize(10);
    EXPECT_FALSE(pager.fillFromStart());
    EXPECT_EQ(pager.failure(), Failure::kRead);
    EXPECT_EQ(pager.error(), Error::kAccessDenied);
  }
  {
    CountingCursor cursor;
    ListPager pager(cursor, vernoRows());
    pager.setPageSize(10);
    ASSERT_TRUE(pager.fillFromStart());
    cursor.failReadAt = cursor.reads_ + 5;
    uint32_t n = 99;
    EXPECT_FALSE(pager.recount(&n));
    EXPECT_EQ(pager.failure(), Failure::kRead);
    EXPECT_EQ(n, 0u);
    cursor.failStarts = true;
    EXPECT_FALSE(pager.fillFromStart());
    EXPECT_EQ(pager.failure(), Failure::kPosition);
  }
}

// The form call with stand-in forms that do what a record form does to the
// file and the responses.
class FormCallTest : public PagerTest {};

TEST_F(FormCallTest, InsertChangeDeleteAndCancelRereadThePage) {
  add({{1, 1}, {1, 2}, {1, 3}, {1, 4}});
  CountingCursor cursor;
  ListPager pager(cursor, vernoRows());
  pager.setPageSize(3);
  ASSERT_TRUE(pager.fillFromStart());
  ASSERT_TRUE(pager.down());  // 1.2 on row 2
  auto& fm = dictionary::fileManager(FileId::kVerno);
  const auto clear = [] { dictionary::clearRecordBuffer(FileId::kVerno); };

  // Insert: the buffer arrives cleared; the new record is highlighted on the
  // old row's place.
  uint8_t request = 0;
  FormCallResult r = callForm(pager, cursor, shell::kInsertRecord, clear, [&] {
    request = shell::takePendingRequest();
    EXPECT_EQ(vernoRecord().numgr, 0);
    vernoRecord().numgr = 1;
    vernoRecord().nump = 3;
    vernoRecord().otvet[0] = '\xE4';
    vernoRecord().otvet[1] = '\xE0';
    vernoRecord().kod = 77;
    EXPECT_EQ(fm.add(), dictionary::Answer::kDone);
    shell::lastResponse = shell::kResponseCompleted;
  });
  EXPECT_EQ(request, shell::kInsertRecord);
  EXPECT_EQ(r.response, shell::kResponseCompleted);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(highlightedKey(pager), "1.3");
  EXPECT_EQ(pager.highlighted(), 2);
  EXPECT_EQ(shown(pager), (std::vector<std::string>{"1.3", "1.3", "1.4"}));

  // Change: the buffer holds the highlighted record read in full; the
  // changed record is highlighted where its key now puts it.
  r = callForm(pager, cursor, shell::kChangeRecord, clear, [&] {
    EXPECT_EQ(shell::takePendingRequest(), shell::kChangeRecord);
    EXPECT_EQ(vernoRecord().kod, 77);
    vernoRecord().nump = 9;
    EXPECT_EQ(dictionary::relationManager(FileId::kVerno).update(), dictionary::Answer::kDone);
    shell::lastResponse = shell::kResponseCompleted;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(highlightedKey(pager), "1.9");
  EXPECT_EQ(std::get<int64_t>(pager.current()->cells[1]), 9);

  // A form that leaves no response counts as cancelled; the page stays.
  const auto before = shown(pager);
  r = callForm(pager, cursor, shell::kChangeRecord, clear, [&] {
    (void)shell::takePendingRequest();
    vernoRecord().nump = 50;  // typed, never written
  });
  EXPECT_EQ(r.response, shell::kResponseCancelled);
  EXPECT_EQ(shown(pager), before);
  EXPECT_EQ(highlightedKey(pager), "1.9");

  // Delete every row, one after the other, until the list is empty.
  for (int left = 4; left > 0; --left) {
    r = callForm(pager, cursor, shell::kDeleteRecord, clear, [&] {
      EXPECT_EQ(shell::takePendingRequest(), shell::kDeleteRecord);
      EXPECT_EQ(dictionary::relationManager(FileId::kVerno).deleteRecord(), dictionary::Answer::kDone);
      shell::lastResponse = shell::kResponseCompleted;
    });
    ASSERT_TRUE(r.ok());
    uint32_t n = 0;
    ASSERT_TRUE(pager.recount(&n));
    EXPECT_EQ(n, static_cast<uint32_t>(left));
    EXPECT_EQ(pager.rows().size(), std::min<size_t>(3, left));
  }
  r = callForm(pager, cursor, shell::kDeleteRecord, clear, [&] {
    (void)shell::takePendingRequest();
    EXPECT_EQ(dictionary::relationManager(FileId::kVerno).deleteRecord(), dictionary::Answer::kDone);
    shell::lastResponse = shell::kResponseCompleted;
  });
  EXPECT_TRUE(pager.rows().empty());
  EXPECT_EQ(pager.highlighted(), 0);
  // Nothing left to change or delete: the form is not called.
  bool called = false;
  r = callForm(pager, cursor, shell::kDeleteRecord, clear, [&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(r.response, shell::kResponseCancelled);
}

}  // namespace
}  // namespace kalvo::windows
