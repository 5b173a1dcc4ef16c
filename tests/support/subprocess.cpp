/*
 * Runs programs in child processes whose standard streams are temporary files, and gives tests
 * throwaway folders and a small tmpfs to work on. The Child constructor forks and execs at once;
 * wait() polls until the child ends or the guard time runs out, then builds a RunResult from the
 * raw status and the output files. Both wait() and kill() reap the child and store the result in
 * done_, so whichever finishes first decides what later calls see. Output goes to files rather
 * than pipes, so a child that prints a lot never blocks on an unread pipe.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kalvo::testsupport {

namespace {

// mkstemp() writes the unique name into pattern and creates the file, which stays after the close:
// the child opens it without O_CREAT.
std::string tempPath(const char* what) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kalvo-" + what + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const RunOptions& options)
    : guardMs_(options.guardMs), outPath_(tempPath("out")), errPath_(tempPath("err")) {
  const std::string inPath = tempPath("in");
  writeFile(inPath, options.input);
  pid_ = fork();
  if (pid_ == 0) {
    // In a process group of its own, the child and the programs it starts can be killed together
    // through -pid_.
    setpgid(0, 0);
    const int in = open(inPath.c_str(), O_RDONLY);
    // The output files are opened before the change of user below, because mkstemp() gives access
    // to their owner only.
    const int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [name, value] : options.env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (options.asUid && geteuid() == 0) {
      const passwd* pw = getpwuid(*options.asUid);
      // A uid without a passwd entry gets the group of the same number.
      const gid_t gid = pw ? pw->pw_gid : *options.asUid;
      // setuid() comes last: without root the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*options.asUid) != 0) _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv() searches no PATH and returns only on failure. _exit() skips the exit handlers and
    // stdio buffers copied from the test; 125, 126 and 127 tell a failed chdir, change of user and
    // exec apart.
    execv(args[0], args.data());
    _exit(127);
  }
  unlink(inPath.c_str());
}

Child::~Child() {
  if (pid_ > 0 && !done_) kill();
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

RunResult Child::wait() {
  if (done_) return *done_;
  RunResult r;
  // After a failed fork the result keeps its defaults, status -1 and signal 0, so exitedWith(0) is
  // false.
  if (pid_ <= 0) return r;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs_);
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > end) {
      // Signalling the child as well as its group covers a child that has not entered the group
      // yet.
      r.timedOut = true;
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  r.out = readFile(outPath_);
  r.err = readFile(errPath_);
  done_ = r;
  return r;
}

void Child::kill() {
  if (pid_ <= 0 || done_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  RunResult r;
  r.signal = SIGKILL;
  r.out = readFile(outPath_);
  r.err = readFile(errPath_);
  done_ = r;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  Child child(argv, options);
  return child.wait();
}

std::optional<uid_t> unprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* pw = getpwnam("nobody");
  return pw ? std::optional<uid_t>(pw->pw_uid) : std::optional<uid_t>(65534);
}

TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  std::string pattern =
      (parent.empty() ? std::filesystem::temp_directory_path().string() : parent) + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Give back every right first: a test may have made a folder read only.
  std::error_code ec;
  // The walk yields a folder before increment() opens it, so the chmod comes in time to let the
  // walk enter.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    chmod(it->path().c_str(), 0777);
  }
  chmod(path_.c_str(), 0777);
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(int kilobytes) : dir_("kalvo-disk") {
  const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
  // For 64 kilobytes the options read size=64k,mode=0777.
  mounted_ = geteuid() == 0 && ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// This body runs before dir_ is destroyed, so the mount is detached before the folder is removed.
SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
  const int fd = ::open((dir_.path() + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  const std::string block(4096, '\0');
  // A short write still counts as progress; the loop stops when a write stores nothing.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // The last partial block: byte by byte up to the very end.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::unfill() { ::unlink((dir_.path() + "/fill").c_str()); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kalvo::testsupport
