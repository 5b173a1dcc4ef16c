// kalvo-data against what a user's data folder may hold: files it may only
// read, a file another process keeps locked, a damaged file, a file that is
// no table file at all, a folder it may not write, a disk that is full. Each
// case asserts the message the tool gives, that it ends by itself (no crash,
// no hang), that it changes no file it could not write completely, and what
// `kalvo-data check` says of the files afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace {

using kalvo::testsupport::Child;
using kalvo::testsupport::readFile;
using kalvo::testsupport::RunOptions;
using kalvo::testsupport::RunResult;
using kalvo::testsupport::SmallDisk;
using kalvo::testsupport::TempDir;
using kalvo::testsupport::writeFile;

const std::string kCourse = KALVO_COURSE_DIR;

// One more question of each bank, outside the course's topics.
const std::map<std::string, std::string> kExtra = {
    {"probel", "$CATEGORY: 6\n\n::1::Дополнение множества A - это ___ A.\n{=не A ~A ~пустое ~всё}\n"},
    {"verno", "$CATEGORY: 6\n\n::1::Граф K(4) планарен. {T}\n"},
    {"otvet", "$CATEGORY: 6\n\n::1::Сколько рёбер у K(4)?\n{=6 ~4 ~8 ~12}\n"},
};

class Folder {
 public:
  explicit Folder(const std::string& where = "") {
    dir_ = where.empty() ? tmp_.path() + "/data" : where + "/data";
    std::filesystem::create_directories(dir_);
    chmod(dir_.c_str(), 0777);
    for (const auto& [bank, text] : kExtra) {
      writeFile(tmp_.file(bank + "-extra.gift"), text);
      chmod(tmp_.file(bank + "-extra.gift").c_str(), 0644);
    }
  }
  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string extra(const std::string& bank) const { return tmp_.file(bank + "-extra.gift"); }
  std::string scratch() const { return tmp_.path(); }

  RunResult tool(const std::vector<std::string>& args, RunOptions options = {}) {
    std::vector<std::string> argv = {KALVO_DATA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    options.cwd = dir_;
    options.guardMs = 90000;
    return kalvo::testsupport::run(argv, options);
  }
  void load(const std::vector<std::string>& banks) {
    for (const auto& bank : banks) {
      const RunResult r = tool({"import", bank, kCourse + "/" + bank + ".gift"});
      ASSERT_TRUE(r.exitedWith(0)) << r.err;
    }
  }

 private:
  TempDir tmp_{"kalvo-robust"};
  std::string dir_;
};

// Bytes 64 in the middle of a file turned over: a page that no longer decodes.
void damage(const std::string& path) {
  std::string bytes = readFile(path);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64 && i < bytes.size(); ++i) bytes[i] ^= 0x5a;
  writeFile(path, bytes);
}

struct Case {
  const char* name;
  std::vector<std::string> banks;                  // course banks loaded first
  std::function<void(Folder&)> prepare;            // the trouble
  std::vector<std::string> args;                   // the command; "{extra:BANK}" = the extra file
  bool asUser;                                     // run unprivileged (permissions bind)
  bool fails;                                      // a non-zero exit status expected
  std::vector<std::string> messages;               // standard error holds one of them
  std::vector<std::string> unchanged;              // files whose bytes stay as they were
  std::vector<std::string> checkLines;             // expected lines of `check` afterwards
  bool checkSound;                                 // `check` exits 0 afterwards
};

bool holdsOneOf(const std::string& text, const std::vector<std::string>& any) {
  if (any.empty()) return true;
  for (const auto& m : any) {
    if (text.find(m) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> expand(const std::vector<std::string>& args, const Folder& f) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    out.push_back(a.rfind("{extra:", 0) == 0 ? f.extra(a.substr(7, a.size() - 8)) : a);
  }
  return out;
}

void runCase(const Case& c, Folder& f, const std::function<void()>& whileRunning = {}) {
  SCOPED_TRACE(c.name);
  f.load(c.banks);
  if (c.prepare) c.prepare(f);
  std::map<std::string, std::string> before;
  for (const auto& name : c.unchanged) before[name] = readFile(f.file(name));
  RunOptions o;
  if (c.asUser) o.asUid = kalvo::testsupport::unprivilegedUser();
  const RunResult r = f.tool(expand(c.args, f), o);
  if (whileRunning) whileRunning();
  EXPECT_FALSE(r.timedOut) << "kalvo-data hung";
  EXPECT_EQ(r.signal, 0) << "kalvo-data crashed";
  EXPECT_EQ(r.status != 0, c.fails) << r.out << r.err;
  EXPECT_TRUE(holdsOneOf(r.err, c.messages)) << "stderr: " << r.err;
  for (const auto& [name, bytes] : before) EXPECT_EQ(readFile(f.file(name)), bytes) << name << " changed";
  // Give every right back, then look at the files.
  chmod(f.path().c_str(), 0777);
  const RunResult check = f.tool({"check"});
  EXPECT_EQ(check.exitedWith(0), c.checkSound) << check.out << check.err;
  for (const auto& line : c.checkLines) EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
}

const std::vector<std::string> kAll = {"probel", "verno", "otvet"};

TEST(DataToolRobustness, FilesAndFoldersAUserMayHand) {
  const Case cases[] = {
      {"a data file that may only be read", kAll,
       [](Folder& f) { chmod(f.file("VERNO.TPS").c_str(), 0444); },
       {"import", "verno", "{extra:verno}"}, true, true,
       {"VERNO.TPS can only be read; nothing imported"}, {"VERNO.TPS"},
       {"VERNO.TPS: sound, 50 record(s)"}, true},
      {"a data folder that may not be written, the bank missing", {"probel"},
       [](Folder& f) { chmod(f.path().c_str(), 0555); },
       {"import", "otvet", "{extra:otvet}"}, true, true, {"File Creation Error: Error: (Access Denied (5)) creating otvet."}, {"PROBEL.TPS"},
       {"OTVET.TPS: not present (the program creates it empty)", "PROBEL.TPS: sound, 50 record(s)"}, true},
      {"a data folder that may not be written, the bank present", {"probel"},
       [](Folder& f) {
         chmod(f.file("PROBEL.TPS").c_str(), 0666);
         chmod(f.path().c_str(), 0555);
       },
       {"import", "probel", "{extra:probel}"}, true, false, {}, {},
       {"PROBEL.TPS: sound, 51 record(s)"}, true},
      {"a damaged page, checked", kAll, [](Folder& f) { damage(f.file("PROBEL.TPS")); },
       {"check", "probel"}, false, true, {}, {"PROBEL.TPS"}, {"PROBEL.TPS: page "}, false},
      {"a damaged page, dumped", kAll, [](Folder& f) { damage(f.file("PROBEL.TPS")); },
       {"dump", "probel"}, false, true, {"File System Error (90)", "Possible data corruption in file (check "}, {"PROBEL.TPS"},
       {"VERNO.TPS: sound, 50 record(s)", "OTVET.TPS: sound, 50 record(s)"}, false},
      {"a damaged page, imported into", kAll, [](Folder& f) { damage(f.file("PROBEL.TPS")); },
       {"import", "probel", "{extra:probel}"}, false, true, {"PROBEL.TPS: page ", "PROBEL.TPS: File System Error (90); nothing imported"}, {"PROBEL.TPS"},
       {"VERNO.TPS: sound, 50 record(s)"}, false},
      {"a file that is no table file, checked", {"probel"},
       [](Folder& f) { writeFile(f.file("OTVET.TPS"), "Это не файл таблицы, а просто текст.\n"); },
       {"check"}, false, true, {}, {"OTVET.TPS"},
       {"OTVET.TPS: header: the file is shorter than its 512-byte header", "PROBEL.TPS: sound, 50 record(s)"},
       false},
      {"a file that is no table file, imported into", {"probel"},
       [](Folder& f) { writeFile(f.file("OTVET.TPS"), std::string(4096, 'x')); },
       {"import", "otvet", "{extra:otvet}"}, false, true, {"File otvet could not be opened.  Error: Invalid Data File (36).", "OTVET.TPS: header: wrong magic"}, {"OTVET.TPS"},
       {"PROBEL.TPS: sound, 50 record(s)"}, false},
  };
  for (const auto& c : cases) {
    if (c.asUser && geteuid() == 0 && !kalvo::testsupport::unprivilegedUser()) continue;
    Folder f;
    runCase(c, f);
  }
}

// Another process keeps the file open with a sharing mode that denies: one
// that denies writing lets the tool read (check) but not import; one that
// denies everything lets nothing in. When it lets go, the file is as it was.
TEST(DataToolRobustness, AFileLockedByAnotherProcess) {
  struct Lock {
    const char* name;
    const char* mode;
    std::vector<std::string> args;
    bool fails;
    std::vector<std::string> messages;
    std::string out;
  };
  const Lock locks[] = {
      {"denies writing, import", "deny-write", {"import", "probel", "{extra:probel}"}, true,
       {"PROBEL.TPS can only be read; nothing imported"}, ""},
      {"denies writing, check", "deny-write", {"check", "probel"}, false, {}, "PROBEL.TPS: sound, 50 record(s)"},
      {"denies all, import", "deny-all", {"import", "probel", "{extra:probel}"}, true,
       {"File probel could not be opened.  Error: Access Denied (5).", "cannot open ./PROBEL.TPS"}, ""},
      {"denies all, dump", "deny-all", {"dump", "probel"}, true, {"Access Denied (5)"}, ""},
  };
  for (const auto& l : locks) {
    SCOPED_TRACE(l.name);
    Folder f;
    f.load(kAll);
    const std::string before = readFile(f.file("PROBEL.TPS"));
    const std::string sync = f.scratch() + "/lock";
    std::filesystem::create_directories(sync);
    Child locker({KALVO_LOCKER_BINARY, f.file("PROBEL.TPS"), l.mode, sync}, {});
    for (int i = 0; i < 3000 && !std::filesystem::exists(sync + "/held"); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(sync + "/held")) << locker.wait().err;
    const RunResult r = f.tool(expand(l.args, f));
    writeFile(sync + "/release", "");
    EXPECT_TRUE(locker.wait().exitedWith(0));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status != 0, l.fails) << r.out << r.err;
    EXPECT_TRUE(holdsOneOf(r.err, l.messages)) << r.err;
    EXPECT_NE(r.out.find(l.out), std::string::npos) << r.out;
    EXPECT_EQ(readFile(f.file("PROBEL.TPS")), before);
    const RunResult check = f.tool({"check"});
    EXPECT_TRUE(check.exitedWith(0)) << check.out << check.err;
  }
}

// A full disk: an import into a bank that needs new pages fails as a whole
// and the bank keeps every question it had; once there is room again the
// same import goes through. A bank that cannot even be created is made at
// the next try.
TEST(DataToolRobustness, AFullDisk) {
  SmallDisk disk(96);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
  Folder f(disk.path());
  f.load({"verno"});
  disk.fill();

  RunResult r = f.tool({"import", "verno", kCourse + "/verno.gift"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("VERNO.TPS: No space left on device (system error 28); nothing imported"), std::string::npos) << r.err;
  RunResult check = f.tool({"check", "verno"});
  EXPECT_TRUE(check.exitedWith(0)) << check.out;
  EXPECT_NE(check.out.find("VERNO.TPS: sound, 50 record(s)"), std::string::npos) << check.out;

  r = f.tool({"import", "otvet", kCourse + "/otvet.gift"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("File Creation Error: Error: (No space left on device (28)) creating otvet."), std::string::npos)
      << r.err;

  disk.unfill();
  for (const char* bank : {"verno", "otvet"}) {
    r = f.tool({"import", bank, kCourse + "/" + bank + ".gift"});
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
  }
  check = f.tool({"check"});
  EXPECT_TRUE(check.exitedWith(0)) << check.out;
  EXPECT_NE(check.out.find("VERNO.TPS: sound, 100 record(s)"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("OTVET.TPS: sound, 50 record(s)"), std::string::npos) << check.out;
}

}  // namespace
