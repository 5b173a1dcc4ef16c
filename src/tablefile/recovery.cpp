#include "tablefile/recovery.h"

#include <cstring>

#include "tablefile/btree.h"
#include "tablefile/commit_log.h"
#include "tablefile/file_format.h"
#include "tablefile/table_file.h"

namespace kalvo::tablefile {

namespace ff = file_format;

std::string controlFilePath(const std::string& dataPath, std::string_view markerData) {
  if (markerData.size() < 5) return "";
  std::string_view name = markerData.substr(4);
  const size_t zero = name.find('\0');
  if (zero == std::string_view::npos) return "";
  name = name.substr(0, zero);
  if (name.empty()) return "";
  if (name == ff::kDefaultControlText) {
    const size_t slash = dataPath.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : dataPath.substr(0, slash + 1);
    return dir + ff::kControlFileName;
  }
  return std::string(name);
}

namespace {

// Whether the transaction named by the committed state's marker record (if
// any) is still open: its control file cannot be read or holds its number.
Error markerBlocksReplay(platform::File& file, const std::string& dataPath, const LogWalk& walk, bool* blocks,
                         Check* check) {
  *blocks = false;
  if (!walk.committed.hasTree()) return Error::kOk;
  SnapshotPages pages(&file, walk.committed, walk.map);
  BTree tree(&pages);
  Record marker;
  bool found = false;
  Error e = tree.findExact(ff::kMarkerKey, &marker, &found);
  if (!ok(e)) {
    *check = pages.check();
    return e;
  }
  if (!found) return Error::kOk;
  const std::string_view data = marker.data();
  const std::string control = controlFilePath(dataPath, data);
  if (control.empty()) {
    *blocks = true;
    return Error::kOk;
  }
  // The name comes from the file's bytes: it may name a FIFO or a device,
  // whose open could wait forever. Only a regular file can be a control
  // file; anything else cannot show the transaction done.
  if (!platform::isRegularFile(control)) {
    *blocks = true;
    return Error::kOk;
  }
  std::unique_ptr<TableFile> tcf;
  TableFileOptions options;
  options.readOnly = true;
  if (!ok(TableFile::open(control, options, &tcf))) {
    *blocks = true;
    return Error::kOk;
  }
  Record pending;
  bool open = false;
  {
    std::lock_guard<std::mutex> guard(tcf->mutex());
    e = tcf->findExact(data.substr(0, 4), &pending, &open);
    (void)tcf->endOperation();
  }
  (void)tcf->close();
  // A control file that cannot be searched cannot show the transaction done.
  *blocks = !ok(e) || open;
  return Error::kOk;
}

}  // namespace

Error recoverLog(platform::File& file, const std::string& dataPath, const FileHeader& disk, bool mayWrite,
                 RecoveryResult* result, Check* check) {
  *result = RecoveryResult{};
  CommitLog log(&file);
  LogWalk walk;
  Error e = log.walk(disk, &walk);
  if (!ok(e)) {
    *check = log.lastCheck();
    return e;
  }
  bool replay = walk.usable;
  if (replay) {
    bool blocked = false;
    e = markerBlocksReplay(file, dataPath, walk, &blocked, check);
    if (!ok(e)) return e;
    replay = !blocked;
  }

  if (!replay) {
    result->discarded = true;
    if (!mayWrite) {
      // Nothing is written: the header at 0 (log pointers and all) is the state.
      std::string bytes;
      e = readBlock(file, 0, kHeaderSize, &bytes, check);
      if (!ok(e)) return e;
      if (!ok(FileHeader::decode(bytes, &result->header))) {
        *check = Check::kReadShort;
        return Error::kFileSystemError;
      }
      return Error::kOk;
    }
    e = log.closeLog(true, &result->header);
    if (!ok(e)) *check = log.lastCheck();
    return e;
  }

  result->replayed = true;
  if (!mayWrite) {
    result->header = walk.committed;
    result->map = std::move(walk.map);
    return Error::kOk;
  }
  std::string first;
  std::string rest;
  for (const LogBlock& b : walk.blocks) {
    e = readBlock(file, b.position, kUnit, &first, check);
    if (!ok(e)) return e;
    if (b.size > kUnit) {
      e = readBlock(file, uint64_t{b.position} + kUnit, b.size - kUnit, &rest, check);
      if (!ok(e)) return e;
      first += rest;
    }
    e = writeBlock(file, b.home, first, check);
    if (!ok(e)) return e;
  }
  e = log.closeLog(true, &result->header);
  if (!ok(e)) *check = log.lastCheck();
  return e;
}

}  // namespace kalvo::tablefile
