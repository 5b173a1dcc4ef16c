// Running the built programs as a user would: a child process in a chosen
// working directory, its standard output and error captured, its exit
// status (or the signal that ended it) reported.
//
// Invariants:
//  1. run() never waits forever: after guardMs the child is killed and the
//     result says so (timedOut), so a hung program fails its test instead of
//     hanging it. The guard is a safety net, never a measured time.
//  2. The child's environment is the test's, with the given variables set
//     (an empty value unsets one).
//  3. With asUid set (and the test running as root) the child drops to that
//     user and group before it starts, so that file permissions hold for it.
//
// Thread rules: call from one thread at a time; Child objects belong to the
// thread that started them.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::testsupport {

struct RunOptions {
  std::string cwd;                           // "" = the test's own
  std::map<std::string, std::string> env;    // set ("" = unset) in the child
  std::optional<uid_t> asUid;                // drop to this user (root only)
  std::string input;                         // written to standard input
  int guardMs = 60000;
};

// Options with only the working directory set.
inline RunOptions inDir(const std::string& cwd) {
  RunOptions o;
  o.cwd = cwd;
  return o;
}

struct RunResult {
  int status = -1;     // exit status, -1 when killed by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out, err;
  bool exitedWith(int code) const { return signal == 0 && !timedOut && status == code; }
};

// A child running in the background (for programs that run alongside).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const RunOptions& options);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the child to end (guard as in RunOptions); then the result.
  RunResult wait();
  // Kills the child (SIGKILL) and reaps it.
  void kill();

 private:
  pid_t pid_ = -1;
  int guardMs_;
  std::string outPath_, errPath_;
  std::optional<RunResult> done_;
};

// Runs argv[0] (a path) with its arguments and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The unprivileged account for permission tests when running as root
// ("nobody"); nullopt when not root (permissions already hold).
std::optional<uid_t> unprivilegedUser();

// A temporary folder removed (with its contents) when destroyed; world
// accessible, so an unprivileged child may work in it.
class TempDir {
 public:
  // In parent ("" = the system's temporary folder).
  explicit TempDir(const std::string& prefix = "kalvo-test", const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A small file system of its own (tmpfs) mounted on a new folder, for the
// full-disk cases; mounted() is false where the test may not mount (not
// root), and those cases are skipped. Unmounted when destroyed.
class SmallDisk {
 public:
  explicit SmallDisk(int kilobytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  // Fills the free space with a file of zeros (fill) and frees it again.
  void fill();
  void unfill();

 private:
  TempDir dir_;
  bool mounted_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace kalvo::testsupport
