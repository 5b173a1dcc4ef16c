// CommitLog: the commit log of a table file on disk. It walks a pending log
// (blocks from log start to log end) and writes the two phases of a commit
// whose pages have already been placed and encoded.
//
// Commit, as the engine drives it (the only transitions; each is one call):
//
//   clean --(TableFile: pages dirty)--> dirty
//   dirty --phase1()--> logged   old header at 0 names the log: the new state
//                                is committed (recovery replays it)
//   logged --phase2()--> clean   pages at home, header at 0 has no log
//   dirty --(a phase-1 write or flush fails)--> abandoned: the engine drops
//                                every cached page and reports the error;
//                                disk holds the old state
//   logged --(a phase-2 write or flush fails)--> committed all the same: the
//                                engine drops every cached page and the
//                                header, reports success, and the next
//                                access recovers the new state from the log
//
//   phase1: every page whose home lies below the old logical end is appended
//   at log end (in the order of the pages), every other page goes straight
//   home (in a commit of many pages the writes go out in file order,
//   neighbours joined); then the new header
//   (log end already past itself) is appended; flush; the old header with
//   only log start / log end replaced is written at 0; flush. Should that
//   last flush fail, the bytes that were at 0 are written back (and
//   flushed), so that a commit reported as failed is not replayed later.
//   phase2: every page whose home lies below the old logical end to its home
//   (the others are there since phase 1); the new header at 0; flush; the header is
//   read back, its log start and log end set to its logical end, its change
//   counter raised by 1 and written again; flush.
//
// Invariants:
//  1. The log lies at or beyond the logical end of both the old and the new
//     state, so writing it never touches a page either state uses.
//  2. Nothing is written after a failed write in the same commit; after a
//     failed flush, only the restored header at 0 in phase 1 (above).
//  3. The disk header changes only by whole 512-byte writes after a flush.
//
// Thread rules: used under the owning TableFile's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "tablefile/error.h"
#include "tablefile/file_header.h"
#include "tablefile/table_io.h"

namespace kalvo::tablefile {

struct LogBlock {
  uint32_t home = 0;      // home offset (0: the header copy)
  uint32_t position = 0;  // where the block lies in the log
  uint32_t size = 0;      // rounded to whole units
};

struct LogWalk {
  bool usable = false;
  std::vector<LogBlock> blocks;
  // The header of the committed state: the last header copy of the log (or
  // the header at 0 when the log holds none). Valid when usable.
  FileHeader committed;
  ReplayMap map;
};

// One encoded page of a commit.
struct CommitPage {
  uint64_t home = 0;
  std::string bytes;  // whole units
};

class CommitLog {
 public:
  explicit CommitLog(platform::File* file) : file_(file) {}

  // Walks the pending log of disk (log start != log end). Never writes.
  // Returns an error only when a read fails outright; an unusable log (short
  // read, a block past log end, a block of size 0, no readable header copy)
  // is reported through walk->usable.
  Error walk(const FileHeader& disk, LogWalk* walk);

  // Phase 1. Requires: header->logStart == header->logEnd already set beyond
  // both logical ends, and the change counter already raised. Appends to the
  // log (advancing header->logEnd). Returns the first write or flush error;
  // on error the header at 0 is as it was (unless restoring it failed too).
  Error phase1(const FileHeader& oldHeader, uint64_t oldEnd, FileHeader* header,
               const std::vector<CommitPage>& pages);
  // Phase 2. On success *final is the header now at 0. Requires: phase1()
  // succeeded with the same oldEnd and pages, so the new state is committed
  // whatever this returns; on error the header at 0 still names the log or
  // already has none.
  Error phase2(const FileHeader& header, uint64_t oldEnd, const std::vector<CommitPage>& pages,
               FileHeader* final);

  // Re-reads the header at 0, sets log start and log end to its logical end,
  // raises the change counter by 1 and writes it back, flushing before and
  // after when flushBefore. *final receives it. (Phase 2's last step and
  // the end of a replay or discard.)
  Error closeLog(bool flushBefore, FileHeader* final);

  Check lastCheck() const { return check_; }

 private:
  platform::File* file_;
  Check check_ = Check::kNone;
};

}  // namespace kalvo::tablefile
