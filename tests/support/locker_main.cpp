// kalvo_test_locker: another process that keeps a data file locked, the way a
// copy of the program that denies others writing (or all access) would.
//
//   kalvo_test_locker FILE deny-write|deny-all SYNC_DIR
//
// Opens FILE read and write with that sharing mode, creates SYNC_DIR/held,
// then holds the file until SYNC_DIR/release exists (at most two minutes,
// so a test that dies never leaves it behind for long). Exit status 0, or 1
// when the open failed (its error number on standard error).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/fileio.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kalvo_test_locker FILE deny-write|deny-all SYNC_DIR\n");
    return 2;
  }
  kalvo::platform::OpenOptions options;
  options.access = kalvo::platform::OpenAccess::kReadWrite;
  options.share = std::strcmp(argv[2], "deny-all") == 0 ? kalvo::platform::Share::kDenyAll
                                                         : kalvo::platform::Share::kDenyWrite;
  std::unique_ptr<kalvo::platform::File> file;
  if (int rc = kalvo::platform::openFile(argv[1], options, &file); rc != 0) {
    std::fprintf(stderr, "kalvo_test_locker: open failed: %s\n", std::strerror(rc));
    return 1;
  }
  const std::string sync = argv[3];
  std::ofstream(sync + "/held") << "held\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(sync + "/release") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
