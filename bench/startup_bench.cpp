// Start-up benchmark of the program kalvo: the time from starting the real
// binary to its frame being mapped on an X display, and the resident memory
// (VmRSS) with the frame open. Each run starts in a fresh working directory
// with a fresh settings location, so the data files and the settings file
// are created as on a first run; the frame is then closed as a user would
// close it (the window manager's delete request) and the exit status is
// checked.
//
// Usage: startup_bench [RUNS] [PATH_TO_KALVO]
// Uses $DISPLAY when set, else starts Xvfb on display :97 for the runs.
// Targets: start-up under 300 ms, resident memory under 80 MB.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long windowPid(Display* display, Window window) {
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return -1;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return pid;
}

void askToClose(Display* display, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &e);
  XFlush(display);
}

struct RunResult {
  double startMs = -1;
  double rssMb = -1;
  int exitStatus = -1;
};

RunResult runOnce(Display* display, const std::string& binary, int index) {
  RunResult result;
  const fs::path dir = fs::temp_directory_path() / ("kalvo_bench_" + std::to_string(getpid()) +
                                                   "_" + std::to_string(index));
  fs::remove_all(dir);
  fs::create_directories(dir / "config");

  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);  // drop events of earlier runs

  const Clock::time_point start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  Window frame = 0;
  const Clock::time_point guard = start + std::chrono::seconds(20);
  while (frame == 0 && Clock::now() < guard) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && windowPid(display, e.xmap.window) == pid) {
        frame = e.xmap.window;
        result.startMs =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    if (frame == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (frame != 0) {
    // Let the frame paint and settle before reading its memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    result.rssMb = residentKb(pid) / 1024.0;
    askToClose(display, frame);
  }
  int status = 0;
  const Clock::time_point closeGuard = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > closeGuard) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  fs::remove_all(dir);
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string binary = argc > 2 ? argv[2] : KALVO_BINARY;

  pid_t xvfb = 0;
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    xvfb = fork();
    if (xvfb == 0) {
      execlp("Xvfb", "Xvfb", ":97", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("DISPLAY", ":97", 1);
  }
  Display* display = nullptr;
  for (int i = 0; i < 200 && display == nullptr; ++i) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (display == nullptr) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    if (xvfb > 0) kill(xvfb, SIGTERM);
    return 1;
  }

  std::vector<double> starts, rss;
  int failures = 0;
  runOnce(display, binary, 0);  // warm the file cache; not counted
  for (int i = 1; i <= runs; ++i) {
    RunResult r = runOnce(display, binary, i);
    std::printf("run %d: start-up %.1f ms, resident %.1f MB, exit status %d\n", i, r.startMs,
                r.rssMb, r.exitStatus);
    if (r.startMs < 0 || r.exitStatus != 0) ++failures;
    if (r.startMs >= 0) starts.push_back(r.startMs);
    if (r.rssMb >= 0) rss.push_back(r.rssMb);
  }
  std::printf("median start-up %.1f ms (target < 300 ms); median resident %.1f MB (target < 80 MB)\n",
              median(starts), median(rss));
  XCloseDisplay(display);
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return failures == 0 ? 0 : 1;
}
