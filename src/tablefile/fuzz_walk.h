// For the fuzzers: every walk of a whole table file a reader makes (find-next
// from the start, find-previous from the end, a find of one key) on a file
// at path, opened read only. A walk that does not make progress (a key not
// past the one before) aborts, so a runaway is found rather than waited for.
//
// Thread rules: fuzzer code; one thread.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "tablefile/table_file.h"

namespace kalvo::tablefile {

inline void walkWholeFile(const std::string& path) {
  TableFileOptions options;
  options.readOnly = true;
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, options, &t))) return;
  std::lock_guard<std::mutex> guard(t->mutex());
  for (const bool forward : {true, false}) {
    std::string key = forward ? std::string() : std::string(8, '\xFF');
    for (;;) {
      Record r;
      bool found = false;
      const Error e = forward ? t->findNext(key, &r, &found) : t->findPrevious(key, &r, &found);
      if (!ok(e) || !found) break;
      const int order = compareKeys(r.key(), key);
      if (forward ? order <= 0 : order >= 0) std::abort();  // no progress: a runaway
      key.assign(r.key());
    }
    (void)t->endOperation();
  }
  Record r;
  bool found = false;
  (void)t->findExact("a", &r, &found);
  (void)t->endOperation();
  (void)t->close();
}

}  // namespace kalvo::tablefile
