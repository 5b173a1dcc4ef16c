// Fuzz target: arbitrary bytes as a table file. Opening it read-only,
// walking every record both ways and verifying it must never crash, hang,
// run away or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tablefile/fuzz_walk.h"
#include "tablefile/table_file.h"
#include "tablefile/verifier.h"

namespace {

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/kalvo-open-fuzz-" + std::to_string(getpid()) + ".TPS";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kalvo::tablefile;
  const std::string& path = scratchPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  walkWholeFile(path);
  (void)verifyTableFile(path);
  return 0;
}
