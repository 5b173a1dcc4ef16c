/*
 * Checks how keyed values are read from and written to sectioned text files, using real files in a
 * temporary directory. The fixture gives each test a new directory and a path in it where no file
 * exists yet. Its helpers move whole file contents in and out as raw bytes, so a test can compare
 * the exact file and not just the value read back. Several tests run a table of cases through one
 * loop; where the cases share one file, their order matters.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::platform {
namespace fs = std::filesystem;
namespace {

// Sets or clears an environment variable for one test and puts it back.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable, which is a different case from setting it to an empty
    // string.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed again instead of being
  // left behind with an empty value.
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "kalvo-profile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The file is not created here, so a test that needs one calls put first.
    path_ = dir_ + "/kalvo.INI";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps CRLF and high bytes as given. The temporary stream is closed at the end of
  // the statement, so the content is in the file before the next call reads it.
  void put(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::string get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ProfileTest, WriteChangesOnlyItsOwnLine) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string section, key, value;
    std::string after;
  };
  // The value is cut only if kMaxValue is below 2000; the expected line is built from kMaxValue
  // itself.
  const std::string longValue(2000, 'v');
  // Each file is compared whole, so the cases also fix the layout. In "blanks around names" the
  // line "  XPos = 1 " becomes "  XPos =10": all up to the '=' stays and all after it is replaced,
  // blanks included. A new section is set off by a blank line, except in a file that was missing
  // or empty.
  const Case cases[] = {
      {"missing file is created", std::nullopt, "Main", "XPos", "10", "[Main]\nXPos=10\n"},
      {"value replaced, comments, junk and other sections kept",
       "; kept\njunk line\n[Main]\nXPos=1\nYPos=2\n[Other]\nXPos=9\n", "Main", "XPos", "10",
       "; kept\njunk line\n[Main]\nXPos=10\nYPos=2\n[Other]\nXPos=9\n"},
      {"new key at the end of its section, before the blank line",
       "[Main]\nXPos=1\n\n[Other]\nA=1\n", "Main", "YPos", "5",
       "[Main]\nXPos=1\nYPos=5\n\n[Other]\nA=1\n"},
      {"new section at the end", "[Other]\nA=1\n", "Main", "XPos", "3",
       "[Other]\nA=1\n\n[Main]\nXPos=3\n"},
      {"last line without an ending", "[Main]\nXPos=1", "Main", "YPos", "2",
       "[Main]\nXPos=1\nYPos=2\n"},
      {"only junk, no ending", "junk", "Main", "X", "1", "junk\n\n[Main]\nX=1\n"},
      {"empty file", "", "Main", "X", "1", "[Main]\nX=1\n"},
      {"CRLF lines keep CRLF", "[Main]\r\nXPos=1\r\n", "Main", "YPos", "2",
       "[Main]\r\nXPos=1\r\nYPos=2\r\n"},
      {"CRLF value replaced", "[Main]\r\nXPos=1\r\n[B]\r\n", "Main", "XPos", "22",
       "[Main]\r\nXPos=22\r\n[B]\r\n"},
      {"key in the second occurrence of a section",
       "[Main]\nA=1\n[Other]\nC=0\n[Main]\nC=3\n", "Main", "C", "4",
       "[Main]\nA=1\n[Other]\nC=0\n[Main]\nC=4\n"},
      {"new key goes to the first occurrence", "[Main]\nA=1\n[Other]\n[Main]\nC=3\n", "Main", "D",
       "5", "[Main]\nA=1\nD=5\n[Other]\n[Main]\nC=3\n"},
      {"first of two equal keys", "[Main]\nX=1\nX=2\n", "Main", "X", "3", "[Main]\nX=3\nX=2\n"},
      {"names without case, the file's spelling kept", "[MAIN]\nxpos=1\n", "main", "XPOS", "7",
       "[MAIN]\nxpos=7\n"},
      {"blanks around names", "[ Main ] ; note\n  XPos = 1 \n", "Main", "XPos", "10",
       "[ Main ] ; note\n  XPos =10\n"},
      {"commented and broken lines are not the key",
       "[Main]\n;XPos=5\n#XPos=6\n=7\nXPos\nXPos=1\n", "Main", "XPos", "2",
       "[Main]\n;XPos=5\n#XPos=6\n=7\nXPos\nXPos=2\n"},
      {"a key before any section is not in one", "XPos=1\n[Main]\n", "Main", "XPos", "2",
       "XPos=1\n[Main]\nXPos=2\n"},
      {"value with '='", "[Main]\n", "Main", "K", "a=b=c", "[Main]\nK=a=b=c\n"},
      {"value cut at its line break", "", "Main", "K", "one\r\n[Evil]\nX=1", "[Main]\nK=one\n"},
      {"over-long value cut", "", "Main", "K", longValue,
       "[Main]\nK=" + std::string(kMaxValue, 'v') + "\n"},
      {"sector list untouched", "[__Dont_Touch_Me__]\nSectors=1\nSectors_1=a,b,c\n", "Main",
       "Maximize", "No", "[__Dont_Touch_Me__]\nSectors=1\nSectors_1=a,b,c\n\n[Main]\nMaximize=No\n"},
      {"bytes above 0x7F kept", "[\xCE\xEA\xED\xEE]\n\xC0=\xFF\n", "Main", "X", "\xC0\xC1",
       "[\xCE\xEA\xED\xEE]\n\xC0=\xFF\n\n[Main]\nX=\xC0\xC1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, so a nullopt case cannot see what the case before it wrote.
    // Removing a path that does not exist is no error.
    fs::remove(path_);
    if (c.before) put(*c.before);
    ASSERT_EQ(writeProfileString(path_, c.section, c.key, c.value), 0);
    EXPECT_EQ(get(), c.after);
  }
}

TEST_F(ProfileTest, ReadFindsTheFirstLineOfTheKey) {
  const std::string longValue(2000, 'w');
  // The file holds this name uncut, so if kMaxName is below 70 the lookup succeeds only when both
  // sides are shortened alike or neither is.
  const std::string longKey(70, 'k');
  // The layout matters: [main] continues Main, so Later is found there, while its Maximize is
  // hidden by the earlier one. "[Broken" has no closing bracket and opens no section, so the key
  // after it still belongs to Main.
  const std::string file =
      "junk\n"
      "Top=before any section\n"
      "[Main] ; comment\n"
      "Maximize=Yes\n"
      ";XPos=5\n"
      "  YPos  =  12  \n"
      "Formula=a=b\n"
      "Twice=first\n"
      "Twice=second\n"
      "[Other]\r\n"
      "Crlf=value\r\n"
      "Long=" + longValue + "\n" +
      longKey + "=long key\n"
      "[main]\n"
      "Later=in the second occurrence\n"
      "Maximize=not this one\n"
      "[Broken\n"
      "Broken=still main\n";
  put(file);
  struct Case {
    std::string section, key, expected;
  };
  // Top stands before any section header, so neither Main nor an empty section name finds it. XPos
  // exists only on a commented line.
  const Case cases[] = {
      {"Main", "Maximize", "Yes"},
      {"MAIN", "maximize", "Yes"},
      {"Main", "XPos", ""},
      {"Main", "YPos", "12"},
      {"Main", "Formula", "a=b"},
      {"Main", "Twice", "first"},
      {"Other", "Crlf", "value"},
      {"Other", "Long", std::string(kMaxValue, 'w')},
      {"Other", longKey, "long key"},
      {"Main", "Later", "in the second occurrence"},
      {"Main", "Broken", "still main"},
      {"Main", "Top", ""},
      {"Other", "Maximize", ""},
      {"Missing", "Maximize", ""},
      {"", "Top", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_EQ(readProfileString(path_, c.section, c.key), c.expected);
  }
  EXPECT_EQ(get(), file);  // reading never writes
}

// The cases build up one file, so each write must cope with what the earlier ones left. XPos is
// written as 12 and later as 14, and YPos is read again at the end to show that later writes left
// it alone.
TEST_F(ProfileTest, RoundTripsThroughItsOwnWrites) {
  put("garbage without a section\n[__Dont_Touch_Me__]\nSectors=0\n");
  struct Case {
    std::string section, key, value;
  };
  // Values have no blanks at either end, because reading trims those; inner blanks as in "a = b"
  // survive. The last value is exactly kMaxValue long and must not be cut.
  const Case cases[] = {
      {"Main", "Maximize", "No"},   {"Main", "XPos", "12"},  {"Main", "YPos", "-3"},
      {"Probel", "Width", "300"},   {"Probel", "Height", ""}, {"Main", "XPos", "14"},
      {"TestUp", "Text", "a = b"},  {"Test", "V", std::string(kMaxValue, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    ASSERT_EQ(writeProfileString(path_, c.section, c.key, c.value), 0);
    EXPECT_EQ(readProfileString(path_, c.section, c.key), c.value);
  }
  EXPECT_EQ(readProfileString(path_, "Main", "YPos"), "-3");
  EXPECT_EQ(readProfileString(path_, "__Dont_Touch_Me__", "Sectors"), "0");
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test:
  // the foreign lines must still come first, unchanged.
  EXPECT_EQ(get().rfind("garbage without a section\n[__Dont_Touch_Me__]\nSectors=0\n", 0), 0u);
  // Only the file itself is left: no temporary files.
  int entries = 0;
  // The expected file counts 1 and anything else counts 100, so a sum of 1 means exactly that one
  // entry; a single leftover would give 101.
  for (auto& e : fs::directory_iterator(dir_)) entries += e.path() == path_ ? 1 : 100;
  EXPECT_EQ(entries, 1);
}

TEST_F(ProfileTest, LongNamesAreCutToTheLimit) {
  // Each name repeats one letter, so its cut form is simply kMaxName copies of it. This holds
  // while kMaxName is at most 70.
  const std::string section(70, 's');
  const std::string key(80, 'k');
  ASSERT_EQ(writeProfileString(path_, section, key, "v"), 0);
  EXPECT_EQ(get(), "[" + std::string(kMaxName, 's') + "]\n" + std::string(kMaxName, 'k') + "=v\n");
  // Reading must cut the names in the same way, or a value written under a long name could not be
  // found by that name.
  EXPECT_EQ(readProfileString(path_, section, key), "v");
  EXPECT_EQ(readProfileString(path_, section.substr(0, kMaxName), key.substr(0, kMaxName)), "v");
  // The mixed call must reach the existing line: the file then holds one key with "w", not a
  // second section or key.
  ASSERT_EQ(writeProfileString(path_, section.substr(0, kMaxName), key, "w"), 0);
  EXPECT_EQ(get(), "[" + std::string(kMaxName, 's') + "]\n" + std::string(kMaxName, 'k') + "=w\n");
}

// Such names would change meaning in the file. Key "X=Y" with value 2 would give the line X=Y=2,
// which reads back as key X with value "Y=2"; a key ";X" would become a comment.
TEST_F(ProfileTest, NamesThatCannotBeReadBackAreRefused) {
  put("[Main]\nX=1\n");
  struct Case {
    std::string section, key;
  };
  const Case cases[] = {
      {"", "X"}, {"  ", "X"}, {"Main", ""}, {"Ma]in", "X"}, {"Main", "X=Y"},
      {"Main", ";X"}, {"Main", "#X"}, {"Main", "[X"}, {"Ma\nin", "X"}, {"Main", "X\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    EXPECT_EQ(writeProfileString(path_, c.section, c.key, "2"), EINVAL);
  }
  // No case resets the file, so one check after the loop catches a change made by any of the
  // refused writes.
  EXPECT_EQ(get(), "[Main]\nX=1\n");
}

TEST_F(ProfileTest, MissingOrUnreadableFilesGiveEmptyValues) {
  EXPECT_EQ(readProfileString(path_, "Main", "XPos"), "");
  EXPECT_FALSE(fs::exists(path_));  // reading creates nothing
  // A directory in the place of the file: nothing to read, nothing replaced.
  fs::create_directory(path_);
  // The entry makes the directory non-empty, and finding it again below shows that the failed
  // write neither cleared nor replaced the directory.
  fs::create_directory(path_ + "/keep");
  EXPECT_EQ(readProfileString(path_, "Main", "XPos"), "");
  EXPECT_EQ(writeProfileString(path_, "Main", "XPos", "1"), EISDIR);
  EXPECT_TRUE(fs::is_directory(path_ + "/keep"));
  // A file in a directory that does not exist is not created.
  EXPECT_EQ(writeProfileString(dir_ + "/no/such/kalvo.INI", "Main", "XPos", "1"), ENOENT);
}

TEST_F(ProfileTest, BareNamesGoToTheConfigurationDirectory) {
  const std::string home = dir_ + "/home";
  // Neither of these two levels exists, so the first write has to create the parent directory as
  // well.
  const std::string xdg = dir_ + "/xdg/deeper";
  struct Case {
    const char* name;
    const char* xdgValue;
    std::string expectedDir;
  };
  // An empty or relative value counts as if the variable were not set, and the path falls back to
  // .config under HOME.
  const Case cases[] = {
      {"XDG_CONFIG_HOME set", xdg.c_str(), xdg},
      {"XDG_CONFIG_HOME unset", nullptr, home + "/.config"},
      {"XDG_CONFIG_HOME empty", "", home + "/.config"},
      {"XDG_CONFIG_HOME relative", "relative/dir", home + "/.config"},
  };
  // HOME points into the test's directory, so the fallback cases do not touch the real
  // configuration of the user who runs the tests.
  EnvGuard homeGuard("HOME", home.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard xdgGuard("XDG_CONFIG_HOME", c.xdgValue);
    EXPECT_EQ(profilePath("kalvo.INI"), c.expectedDir + "/kalvo.INI");
    EXPECT_EQ(readProfileString("kalvo.INI", "Main", "XPos"), "");
    // The first write creates the directory.
    ASSERT_EQ(writeProfileString("kalvo.INI", "Main", "XPos", c.name), 0);
    // Reading by the full path proves where the file went; the bare name would only show that
    // reading and writing agree.
    EXPECT_EQ(readProfileString(c.expectedDir + "/kalvo.INI", "Main", "XPos"), c.name);
    // Three cases share the .config directory, so it must go before the next one tests that a
    // write creates it.
    fs::remove_all(c.expectedDir);
  }
  // A name with a slash is used as it stands. Only the path is computed here, so nothing under
  // /etc is read or written.
  EXPECT_EQ(profilePath("./kalvo.INI"), "./kalvo.INI");
  EXPECT_EQ(profilePath("/etc/x.ini"), "/etc/x.ini");
}

TEST_F(ProfileTest, WritesThroughASymbolicLinkKeepTheLink) {
  const std::string target = dir_ + "/real.INI";
  std::ofstream(target) << "[Main]\nXPos=1\n";
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  ASSERT_EQ(writeProfileString(path_, "Main", "XPos", "2"), 0);
  // Renaming a new file over path_ would turn the link into a regular file, so the write has to
  // act on the link's target.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(readProfileString(target, "Main", "XPos"), "2");
}

// Threads use separate sections but share one file. A write must keep all other lines, so two
// overlapping read-change-write steps would lose a key.
TEST_F(ProfileTest, WritesFromManyThreadsKeepEveryKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable changes while the thread runs.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Since k stays below 100, each value is unique: thread 2 with key 7 writes 207, so a
        // mixed-up line would show.
        EXPECT_EQ(writeProfileString(path_, "T" + std::to_string(t), "K" + std::to_string(k),
                                     std::to_string(t * 100 + k)),
                  0);
      }
    });
  }
  // Joining comes before the checks, so nothing is read while writes are still going on.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(readProfileString(path_, "T" + std::to_string(t), "K" + std::to_string(k)),
                std::to_string(t * 100 + k));
    }
  }
}

TEST(DragSetting, ThisPlatformHasNone) {
  EXPECT_EQ(dragSetting(), 0);
  // Setting is accepted but has no effect here, so the value read back stays 0.
  setDragSetting(1);
  EXPECT_EQ(dragSetting(), 0);
}

}  // namespace
}  // namespace kalvo::platform
