// Helpers shared by the engine's tests: a temporary directory, raw file
// bytes, and short forms of whole table operations on a TableFile.
//
// Invariants:
//  1. Every helper runs one complete operation (it ends with endOperation()),
//     so no lock is held between helper calls.
//
// Thread rules: test code; one thread per TableFile unless a test says so.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tablefile/file_header.h"
#include "tablefile/page.h"
#include "tablefile/table_file.h"
#include "tablefile/verifier.h"

namespace kalvo::tablefile::testing {

class TempDir {
 public:
  TempDir() {
    // Memory-backed when the system has it: the engine flushes on every commit.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kalvo-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::unique_ptr<TableFile> openTable(const std::string& path, TableFileOptions options = {}) {
  std::unique_ptr<TableFile> t;
  const Error e = TableFile::open(path, options, &t);
  EXPECT_EQ(e, Error::kOk) << "open " << path;
  return t;
}

inline std::unique_ptr<TableFile> createTable(const std::string& path) {
  TableFileOptions o;
  o.create = true;
  return openTable(path, o);
}

// Inserts (or, with replace, replaces) one record as a whole operation.
inline Error putRecord(TableFile& t, const Record& r, bool replace = false) {
  std::lock_guard<std::mutex> guard(t.mutex());
  Error e = t.enterWriterMode();
  if (ok(e)) e = replace ? t.replace(r) : t.insert(r);
  const Error end = t.endOperation();
  return ok(e) ? end : e;
}

inline Error removeRecord(TableFile& t, std::string_view key) {
  std::lock_guard<std::mutex> guard(t.mutex());
  Error e = t.enterWriterMode();
  if (ok(e)) e = t.remove(key);
  const Error end = t.endOperation();
  return ok(e) ? end : e;
}

// Every record (key -> whole bytes) read by find-next from the empty key,
// in one operation. Stops at the first error (returned in *error).
inline std::map<std::string, std::string> allRecords(TableFile& t, Error* error = nullptr) {
  std::lock_guard<std::mutex> guard(t.mutex());
  std::map<std::string, std::string> out;
  std::string key;
  Error e = Error::kOk;
  for (;;) {
    Record r;
    bool found = false;
    e = t.findNext(key, &r, &found);
    if (!ok(e) || !found) break;
    if (!out.empty() && compareKeys(out.rbegin()->first, r.key()) >= 0) {
      ADD_FAILURE() << "find next went backwards";
      break;
    }
    key = std::string(r.key());
    out.emplace(key, r.bytes);
  }
  const Error end = t.endOperation();
  if (error) *error = ok(e) ? end : e;
  return out;
}

inline std::string joinProblems(const std::vector<std::string>& problems) {
  std::string s;
  for (const auto& p : problems) s += p + "\n";
  return s;
}

// The header stored at offset 0 of a file's bytes.
inline FileHeader headerOf(const std::string& bytes) {
  FileHeader h;
  EXPECT_EQ(FileHeader::decode(bytes, &h), Error::kOk);
  return h;
}

// Every page of the areas, decoded from a file with no pending log.
inline std::map<int32_t, std::unique_ptr<Page>> pagesOf(const std::string& bytes) {
  std::map<int32_t, std::unique_ptr<Page>> out;
  const FileHeader h = headerOf(bytes);
  for (uint32_t i = 1; i < 60; ++i) {
    for (uint32_t p = h.areas.start[i]; p < h.areas.end[i]; p += i) {
      const PageNumber n{static_cast<int32_t>(p)};
      const uint64_t at = pageOffset(n).value;
      std::unique_ptr<Page> page;
      Check c = Check::kNone;
      if (at + i * kUnit > bytes.size() ||
          !ok(Page::decode(std::string_view(bytes).substr(at, i * kUnit), i, n, &page, &c))) {
        ADD_FAILURE() << "page " << p << " does not decode";
        continue;
      }
      out.emplace(n.value, std::move(page));
    }
  }
  return out;
}

}  // namespace kalvo::tablefile::testing
