// For the fuzzers: every walk of a whole table file a reader makes (find-next
// from the start, find-previous from the end, the run of every key in one
// call, a find of one key) on a file at path, opened read only. A walk that
// does not make progress (a key not past the one before) aborts, so a
// runaway is found rather than waited for; so does a run in one call that
// differs from the find-next walk.
//
// Thread rules: fuzzer code; one thread.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tablefile/table_file.h"

namespace kalvo::tablefile {

inline void walkWholeFile(const std::string& path) {
  TableFileOptions options;
  options.readOnly = true;
  std::unique_ptr<TableFile> t;
  if (!ok(TableFile::open(path, options, &t))) return;
  std::lock_guard<std::mutex> guard(t->mutex());
  std::vector<Record> walked;
  bool walkedWhole = false;
  for (const bool forward : {true, false}) {
    std::string key = forward ? std::string() : std::string(8, '\xFF');
    for (;;) {
      Record r;
      bool found = false;
      const Error e = forward ? t->findNext(key, &r, &found) : t->findPrevious(key, &r, &found);
      if (!ok(e)) break;
      if (!found) {
        walkedWhole = walkedWhole || forward;
        break;
      }
      const int order = compareKeys(r.key(), key);
      if (forward ? order <= 0 : order >= 0) std::abort();  // no progress: a runaway
      key.assign(r.key());
      if (forward) walked.push_back(std::move(r));
    }
    (void)t->endOperation();
  }
  // Every key starts with the empty prefix: the run is the forward walk.
  std::vector<Record> run;
  size_t count = 0;
  if (ok(t->findAllWithPrefix("", &run, &count)) && walkedWhole) {
    if (count != walked.size()) std::abort();
    for (size_t i = 0; i < count; ++i) {
      if (!(run[i] == walked[i])) std::abort();
    }
  }
  (void)t->endOperation();
  Record r;
  bool found = false;
  (void)t->findExact("a", &r, &found);
  (void)t->endOperation();
  (void)t->close();
}

}  // namespace kalvo::tablefile
