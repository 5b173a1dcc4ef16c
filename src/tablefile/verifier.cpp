/*
 * Checks a table file from its header down to its leaves and collects a line of text for what it
 * finds wrong. verifyTableFile turns away directories and special files, opens the path read-only
 * and takes a reader slot before a Verifier runs. There run() checks the header and area map,
 * switches to the committed state of a pending log, and has visit() walk the tree from the root.
 * The page numbers gathered on that walk then show which pages of the areas were not reached.
 * Later steps rest on earlier ones, so a wrong magic or a broken area map ends the run.
 */
#include "tablefile/verifier.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "platform/fileio.h"
#include "tablefile/btree.h"
#include "tablefile/byte_order.h"
#include "tablefile/commit_log.h"
#include "tablefile/file_format.h"
#include "tablefile/file_header.h"
#include "tablefile/lock_regions.h"
#include "tablefile/page.h"
#include "tablefile/table_io.h"

namespace kalvo::tablefile {

namespace ff = file_format;

namespace {

// Serves a single run: the visited pages, the last key and the problems build up during the walk
// and are not reset. The visitor is held by reference and must outlive the object.
class Verifier {
 public:
  Verifier(platform::File* file, const VerifiedRecordVisitor& visit) : file_(file), visit_(visit) {}

  std::vector<std::string> run();

 private:
  void problem(std::string line) {
    if (problems_.size() < kMaxProblems) problems_.push_back(std::move(line));
  }
  // The walk and the area sweep ask this to stop early, since further lines would be dropped
  // anyway.
  bool full() const { return problems_.size() >= kMaxProblems; }
  // Walks the subtree of page p; *first receives the first key of it.
  // Returns false when the subtree could not be walked.
  bool visit(PageNumber p, int level, std::string* first);

  platform::File* file_;
  const VerifiedRecordVisitor& visit_;
  FileHeader header_;
  ReplayMap map_;
  std::unordered_set<int32_t> visited_;
  std::string lastKey_;
  std::string raw_;  // the bytes of the page being checked
  bool anyRecord_ = false;
  std::vector<std::string> problems_;
};

std::vector<std::string> Verifier::run() {
  uint64_t size = 0;
  if (file_->size(&size) != 0) return {"cannot read the file size"};
  if (size == 0 || holdsOnlyZeros(*file_)) return {};  // a new, empty table file
  std::string raw;
  Check c = Check::kNone;
  if (size < kHeaderSize || !ok(readBlock(*file_, 0, kHeaderSize, &raw, &c))) {
    return {"header: the file is shorter than its 512-byte header"};
  }
  FileHeader disk;
  if (!ok(FileHeader::decode(raw, &disk))) return {"header: wrong magic"};
  if (load32(raw.data() + ff::kOwnOffset) != 0) problem("header: own offset is not 0");
  if (load16(raw.data() + ff::kBlockSize) != ff::kHeaderBlockSize) problem("header: block size is not 0x200");
  if (load16(raw.data() + ff::kZero) != 0) problem("header: bytes 0x12-0x13 are not zero");
  // Page sizes and the bounds of the last sweep come from the area map, so nothing after this
  // point makes sense with a broken one.
  if (std::string p = disk.areas.problem(); !p.empty()) {
    problem("area map: " + p);
    return problems_;
  }
  header_ = disk;
  if (disk.pendingLog()) {
    CommitLog log(file_);
    LogWalk walk;
    if (!ok(log.walk(disk, &walk))) {
      problem("commit log: read failed");
    } else if (!walk.usable) {
      problem("commit log: the pending log is unusable");
    } else {
      // From here the walk sees the logged state: its header gives the root and areas, and the map
      // leads to blocks still in the log. When the log cannot be used, header_ stays the one on
      // disk and the walk still runs.
      header_ = walk.committed;
      map_ = std::move(walk.map);
      if (std::string p = header_.areas.problem(); !p.empty()) {
        problem("area map (logged): " + p);
        return problems_;
      }
    }
  }
  if (std::string p = header_.areas.compactionProblem(); !p.empty()) problem("area map: " + p);
  const uint64_t end = header_.areas.logicalEnd();
  // While blocks are still waiting in the log, the file itself may end before its logical end, so
  // the length is compared only without a map.
  if (map_.empty() && size < end) {
    problem("file: " + std::to_string(size) + " bytes, short of its logical end " + std::to_string(end));
  }

  if (!header_.hasTree()) {
    if (!header_.areas.allEmpty()) problem("tree: pages in the areas but no tree");
    return problems_;
  }
  std::string first;
  // The root has no parent to state its level; -1 turns that comparison off.
  if (visit(PageNumber{header_.root}, -1, &first) && !anyRecord_) problem("tree: no records");

  for (int i = 1; i < ff::kAreas && !full(); ++i) {
    // Area i holds pages of i units, so page numbers in it are i apart: area 3 from 10 to 19 holds
    // pages 10, 13 and 16.
    for (uint32_t p = header_.areas.start[i]; p < header_.areas.end[i] && !full(); p += static_cast<uint32_t>(i)) {
      if (!visited_.count(static_cast<int32_t>(p))) {
        problem("page " + std::to_string(p) + " (area " + std::to_string(i) + ") is not in the tree");
      }
    }
  }
  return problems_;
}

bool Verifier::visit(PageNumber p, int level, std::string* first) {
  const std::string name = "page " + std::to_string(p.value);
  if (full()) return false;
  // The page is marked before its children are visited, so a child link that leads back up ends
  // here instead of recursing forever.
  if (!visited_.insert(p.value).second) {
    problem(name + " is reached twice");
    return false;
  }
  const uint32_t units = header_.areas.areaOf(p);
  if (units == 0) {
    problem(name + " lies in no area (check 1735)");
    return false;
  }
  uint64_t at = pageOffset(p).value;
  if (auto it = map_.find(static_cast<uint32_t>(at)); it != map_.end()) at = it->second;
  std::string& raw = raw_;  // used before the children are visited
  Check c = Check::kNone;
  if (!ok(readBlock(*file_, at, size_t{units} * kUnit, &raw, &c))) {
    problem(name + " cannot be read (check " + std::to_string(static_cast<int>(c)) + ")");
    return false;
  }
  std::unique_ptr<Page> page;
  if (!ok(Page::decode(raw, units, p, &page, &c))) {
    problem(name + " cannot be decoded (check " + std::to_string(static_cast<int>(c)) + ")");
    return false;
  }
  // The stored offset is compared with the home offset, even when the bytes came from a log
  // position.
  if (load32(raw.data()) != pageOffset(p).value) problem(name + ": own offset differs from its place");
  if (load16(raw.data() + 8) != page->sizeEstimate()) problem(name + ": stored size estimate is wrong");
  if (level >= 0 && page->level() != level) {
    problem(name + ": level " + std::to_string(page->level()) + ", its parent says " + std::to_string(level));
    return false;
  }
  if (page->count() == 0) {
    problem(name + " is empty");
    return false;
  }
  // A page with a single record cannot be divided further, so the limits apply from two records
  // on.
  if (needsSplit(*page) && page->count() >= 2) problem(name + " exceeds the split limits");
  *first = std::string(page->record(0).key());

  if (page->isLeaf()) {
    for (size_t i = 0; i < page->count(); ++i) {
      const RecordView r = page->record(i);
      if (!anyRecord_) {
        if (r.length() != 0) problem(name + ": the first record of the tree is not the empty record");
      } else if (compareKeys(lastKey_, r.key()) >= 0) {
        problem(name + ": record " + std::to_string(i) + " is out of key order");
      }
      anyRecord_ = true;
      // Set after a misplaced key too, so the keys 1, 9, 3, 4 give one problem, at 3. The value
      // carries over to the next leaf, which checks the order across leaf borders as well.
      lastKey_.assign(r.key());
      if (visit_) visit_(r);
    }
    return true;
  }
  for (size_t i = 0; i < page->count() && !full(); ++i) {
    std::string childFirst;
    const PageNumber child = page->child(i);
    // A subtree that failed has reported its own problem and may have no first key; its siblings
    // are still walked.
    if (!visit(child, page->level() - 1, &childFirst)) continue;
    // childFirst is the key of the child's own record 0. An inner child has already had that key
    // compared with its own first child, so the equality reaches down to the leaf.
    if (page->record(i).key() != childFirst) {
      problem(name + ": separator " + std::to_string(i) + " differs from the first key of page " +
              std::to_string(child.value));
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> verifyTableFile(const std::string& path, const VerifiedRecordVisitor& visit) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {"is a directory, not a table file"};
  // A missing path passes this test and is reported by the open below with its error number.
  if (platform::fileExists(path) && !platform::isRegularFile(path)) return {"is not a regular file"};
  platform::OpenOptions options;
  options.access = platform::OpenAccess::kReadOnly;
  std::unique_ptr<platform::File> file;
  if (const int rc = platform::openFile(path, options, &file); rc != 0) {
    return {"cannot open " + path + " (error " + std::to_string(rc) + ")"};
  }
  // A reader like any other: under a reader slot no commit runs, so the
  // bytes read are one committed state.
  LockRegions locks(file.get(), LockRegions::clockSlot());
  const LockResult slot = locks.lockReaderSlot();
  if (slot == LockResult::kConflict) return {kVerifierBusy};
  if (slot == LockResult::kError) {
    return {"not checked: the reader lock failed (error " + std::to_string(locks.lastError()) + ")"};
  }
  return Verifier(file.get(), visit).run();
}

}  // namespace kalvo::tablefile
