// Fuzz target: arbitrary bytes as a table file. Opening it read-only,
// walking every record and verifying it must never crash, hang or read out
// of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
  TableFileOptions options;
  options.readOnly = true;
  std::unique_ptr<TableFile> t;
  if (ok(TableFile::open(path, options, &t))) {
    std::lock_guard<std::recursive_mutex> guard(t->mutex());
    std::string key;
    for (int i = 0; i < 100000; ++i) {
      Record r;
      bool found = false;
      if (!ok(t->findNext(key, &r, &found)) || !found) break;
      key.assign(r.key());
    }
    Record r;
    bool found = false;
    (void)t->findPrevious("\xFF\xFF\xFF", &r, &found);
    (void)t->findExact("a", &r, &found);
    (void)t->endOperation();
    (void)t->close();
  }
  (void)verifyTableFile(path);
  return 0;
}
