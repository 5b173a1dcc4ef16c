/*
 * Checks SettingsManager against real files in a temporary directory and against a fake window
 * that records the calls made on it. A test writes a settings file or leaves it out, points a
 * manager at the path with initialise(), and compares the resulting file or call log with the
 * expected one. Results are read back as raw text where bytes or order matter, and through
 * platform::readProfileString where only a key's value does.
 */
#include "shell/settings_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "platform/profile.h"

namespace kalvo::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, removed again in TearDown(). The settings file itself is not
// created here, so a test that skips writeFile() runs the missing-file case.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() /
           ("kalvo_settings_" + std::to_string(::getpid()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "kalvo.INI").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps line ends as given, which the byte-for-byte comparison needs. The temporary
  // stream closes at the end of the statement, so the text is in the file before a manager reads
  // it.
  void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string readFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string value(const std::string& section, const std::string& key) const {
    return platform::readProfileString(path_, section, key);
  }

  fs::path dir_;
  std::string path_;
};

// True when every line of before appears in after, in the same order.
bool keepsLinesInOrder(const std::string& before, const std::string& after) {
  std::istringstream old(before), now(after);
  std::string want, line;
  while (std::getline(old, want)) {
    // Reads at least one new line for each wanted line, so a line that occurs twice in before must
    // occur twice in after. Extra lines in after are skipped.
    do {
      if (!std::getline(now, line)) return false;
    } while (line != want);
  }
  return true;
}

// Runs initialise() and close() with nothing in between. In the first case "a,,c,with,commas"
// splits into "a", "" and "c,with,commas", and joining these with commas gives the same text
// again.
TEST_F(SettingsFileTest, SectorListPassesThroughUnchanged) {
  struct Case {
    const char* name;
    const char* before;
    size_t entries;
    bool unchanged;  // the file is left byte for byte as it was
  } cases[] = {
      {"list with unrelated sections and junk",
       "; written by hand\n[Main]\nMaximize=No\nXPos=10\n!junk line\n[__Dont_Touch_Me__]\n"
       "Sectors=2\nSectors_1=alpha,beta,gamma\nSectors_2=a,,c,with,commas\n[Probel]\nXPos=3\n",
       2, true},
      {"empty list", "[__Dont_Touch_Me__]\nSectors=0\n", 0, true},
      {"no section gets Sectors 0", "[Main]\nMaximize=Yes\njunk\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.before);
    SettingsManager manager;
    manager.initialise(path_);
    EXPECT_EQ(manager.sectors().size(), c.entries);
    EXPECT_EQ(manager.close(), 0);
    const std::string after = readFile();
    if (c.unchanged) {
      EXPECT_EQ(after, c.before);
    }
    // Also covers the case that gains a Sectors key: lines may be added, but the old ones, junk
    // included, must survive in order.
    EXPECT_TRUE(keepsLinesInOrder(c.before, after)) << after;
    EXPECT_EQ(value("__Dont_Touch_Me__", "Sectors"), std::to_string(c.entries));
  }
}

TEST_F(SettingsFileTest, SectorEntriesSplitIntoThreeTexts) {
  // The third entry starts with 120 letters: the text is cut to 100, yet "s" and "t" must still be
  // found after its comma.
  writeFile(
      "[__Dont_Touch_Me__]\nSectors=3\nSectors_1=one,two,three\nSectors_2=x,y,z,w\n"
      "Sectors_3=" +
      std::string(120, 'L') + ",s,t\n");
  SettingsManager manager;
  manager.initialise(path_);
  const std::vector<SectorEntry> want = {
      {"one", "two", "three"}, {"x", "y", "z,w"}, {std::string(100, 'L'), "s", "t"}};
  EXPECT_EQ(manager.sectors(), want);
}

TEST_F(SettingsFileTest, MissingFileGivesEmptyListAndIsCreatedAtClose) {
  SettingsManager manager;
  manager.initialise(path_);
  EXPECT_TRUE(manager.sectors().empty());
  // initialise() only reads; the file first appears when close() writes the count.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(manager.close(), 0);
  EXPECT_EQ(value("__Dont_Touch_Me__", "Sectors"), "0");
}

// A window whose every change is logged, so a case states the exact calls.
class FakeWindow : public ManagedWindow {
 public:
  // The getters report the public fields below. Tests set those fields directly, so preparing a
  // window leaves log_ empty.
  int x() const override { return x_; }
  int y() const override { return y_; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  bool isMaximised() const override { return maximised_; }
  bool isMinimised() const override { return minimised_; }
  bool isResizable() const override { return resizable_; }
  void setPosition(int x, int y) override {
    x_ = x;
    y_ = y;
    log_ += "pos " + std::to_string(x) + "," + std::to_string(y) + ";";
  }
  void setSize(int w, int h) override {
    w_ = w;
    h_ = h;
    log_ += "size " + std::to_string(w) + "x" + std::to_string(h) + ";";
  }
  void showMaximised() override {
    maximised_ = true;
    log_ += "max;";
  }
  void showNormal() override {
    // The state changes along with the log, so the second isMaximised() check in restoreWindow()
    // sees the effect and "normal;" is logged once.
    maximised_ = false;
    log_ += "normal;";
  }

  // The four numbers differ from one another, so a swapped axis or dimension shows up in the saved
  // values.
  int x_ = 5, y_ = 6, w_ = 310, h_ = 190;
  bool maximised_ = false, minimised_ = false, resizable_ = true;
  std::string log_;
};

using Section = std::map<std::string, std::string>;
const char* const kKeys[] = {"Maximize", "XPos", "YPos", "Width", "Height"};

TEST_F(SettingsFileTest, RestoreWindowFollowsTheSection) {
  // calls is the complete log, so a missing, extra or reordered call fails the case. In the row
  // with bad numbers, "abc" and the empty Width give 0 while "99x" gives 99, hence "size 0x99".
  struct Case {
    const char* name;
    const char* file;  // nullptr: no settings file
    bool maximised, resizable;
    const char* calls;
  } cases[] = {
      {"missing file: designed place", nullptr, false, true, ""},
      {"no Maximize key: nothing", "[Main]\nXPos=1\nYPos=2\n", false, true, ""},
      {"junk Maximize: nothing", "[Main]\nMaximize=maybe\nXPos=1\n", false, true, ""},
      {"No without XPos: designed place", "[Main]\nMaximize=No\n", false, true, ""},
      {"blank XPos counts as none", "[Main]\nMaximize=No\nXPos=  \nYPos=4\n", false, true, ""},
      {"No with position and size", "[Main]\nMaximize=No\nXPos=11\nYPos=12\nWidth=300\nHeight=200\n",
       false, true, "pos 11,12;size 300x200;"},
      {"fixed size keeps its size",
       "[Main]\nMaximize=No\nXPos=11\nYPos=12\nWidth=300\nHeight=200\n", false, false,
       "pos 11,12;"},
      {"No while maximised: normal first",
       "[Main]\nMaximize=No\nXPos=11\nYPos=12\nWidth=300\nHeight=200\n", true, true,
       "normal;pos 11,12;size 300x200;"},
      {"Yes: earlier place, then maximised",
       "[Main]\nMaximize=Yes\nXPos=11\nYPos=12\nWidth=300\nHeight=200\n", false, true,
       "pos 11,12;size 300x200;max;"},
      {"Yes without XPos: maximised only", "[Main]\nMaximize=Yes\n", false, true, "max;"},
      {"Yes while maximised: place only", "[Main]\nMaximize=Yes\nXPos=7\nYPos=8\n", true, false,
       "pos 7,8;"},
      {"numbers that are not numbers read as 0",
       "[Main]\nMaximize=No\nXPos=abc\nYPos=-3\nWidth=\nHeight=99x\n", false, true,
       "pos 0,-3;size 0x99;"},
      {"other section is not read", "[Probel]\nMaximize=Yes\nXPos=1\n", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's file; otherwise a nullptr case would read it.
    fs::remove(path_);
    if (c.file != nullptr) writeFile(c.file);
    SettingsManager manager;
    manager.initialise(path_);
    FakeWindow window;
    window.maximised_ = c.maximised;
    window.resizable_ = c.resizable;
    manager.restoreWindow("Main", window);
    EXPECT_EQ(window.log_, c.calls);
  }
}

TEST_F(SettingsFileTest, SaveWindowWritesByState) {
  // These values differ from the fake window's 5, 6, 310 and 190, so an unwanted overwrite is
  // noticed.
  const char* earlier = "[Main]\nMaximize=No\nXPos=1\nYPos=2\nWidth=300\nHeight=200\n";
  struct Case {
    const char* name;
    const char* file;
    bool maximised, minimised, resizable;
    Section want;
  } cases[] = {
      {"normal, resizable: all five", nullptr, false, false, true,
       {{"Maximize", "No"}, {"XPos", "5"}, {"YPos", "6"}, {"Width", "310"}, {"Height", "190"}}},
      {"normal, fixed size: no size", nullptr, false, false, false,
       {{"Maximize", "No"}, {"XPos", "5"}, {"YPos", "6"}}},
      {"minimised leaves the section as it was", earlier, false, true, true,
       {{"Maximize", "No"}, {"XPos", "1"}, {"YPos", "2"}, {"Width", "300"}, {"Height", "200"}}},
      {"minimised without a file writes nothing", nullptr, false, true, true, {}},
      {"maximised keeps the earlier place", earlier, true, false, true,
       {{"Maximize", "Yes"}, {"XPos", "1"}, {"YPos", "2"}, {"Width", "300"}, {"Height", "200"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    if (c.file != nullptr) writeFile(c.file);
    SettingsManager manager;
    manager.initialise(path_);
    FakeWindow window;
    window.maximised_ = c.maximised;
    window.minimised_ = c.minimised;
    window.resizable_ = c.resizable;
    EXPECT_EQ(manager.saveWindow("Main", window), 0);
    // Goes through all five keys, not just those in want: a key the case does not list must read
    // as empty, which catches writes that should not happen.
    for (const char* key : kKeys) {
      auto it = c.want.find(key);
      EXPECT_EQ(value("Main", key), it == c.want.end() ? "" : it->second) << key;
    }
    // Missing keys read as empty from an existing file too, so the absence of the file needs its
    // own check.
    if (c.file == nullptr && c.minimised) {
      EXPECT_FALSE(fs::exists(path_));
    }
  }
}

TEST_F(SettingsFileTest, MaximisedCloseThenReopenRestoresPlaceThenMaximises) {
  SettingsManager manager;
  manager.initialise(path_);
  FakeWindow first;
  first.x_ = 40;
  first.y_ = 30;
  first.w_ = 320;
  first.h_ = 200;
  ASSERT_EQ(manager.saveWindow("Probel", first), 0);  // a normal close
  FakeWindow second;
  second.maximised_ = true;
  // The second window is at 0,6 with size 310x190. Had the maximised close saved its place, the
  // log below would show those numbers instead of 40,30 and 320x200.
  second.x_ = 0;
  ASSERT_EQ(manager.saveWindow("Probel", second), 0);  // a maximised close

  FakeWindow reopened;
  manager.restoreWindow("Probel", reopened);
  EXPECT_EQ(reopened.log_, "pos 40,30;size 320x200;max;");
  // The height is written before the width.
  const std::string text = readFile();
  // If Height were missing, find() would return npos, the largest value, and this would fail as
  // well.
  EXPECT_LT(text.find("Height"), text.find("Width"));
}

}  // namespace
}  // namespace kalvo::shell
