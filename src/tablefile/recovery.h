// Recovery of a table file whose header names a pending commit log: walk the
// log, decide whether its state was committed, then replay or discard it -
// on disk when the caller may write, else only in memory (a replay map).
//
//   pending --decide: walk failed, or the committed state holds the
//             transaction marker and its control file is not a regular
//             file, cannot be opened or still holds the transaction's
//             number--> discard
//   pending --decide: otherwise--> replay
//   discard, reader: use the header at 0 as it is (nothing written)
//   discard, writer: header at 0 gets log start = log end = its logical
//                    end and change counter + 1 (flush, write, flush)
//   replay, reader:  use the header copy and read logged pages through the
//                    replay map (nothing written)
//   replay, writer:  copy every block home, flush, then as discard-writer
//
// Invariants:
//  1. A reader never writes; a writer leaves a header at 0 without a log.
//  2. Recovery never reads outside the file: a block that runs past log end
//     or a short read makes the log unusable (discard), never a crash.
//
// Thread rules: called under the owning TableFile's mutex, by a writer while
// it holds the writer byte (and in shared mode the commit lock).
#pragma once

#include <string>

#include "platform/fileio.h"
#include "tablefile/error.h"
#include "tablefile/file_header.h"
#include "tablefile/table_io.h"

namespace kalvo::tablefile {

struct RecoveryResult {
  FileHeader header;  // the header to use from now on
  ReplayMap map;      // empty unless a reader replays
  bool replayed = false;
  bool discarded = false;
};

// The control file named by a transaction marker's data part, resolved
// against the data file's path (the default name means "tables.tcf" in the
// data file's directory). "" when the data part names none.
std::string controlFilePath(const std::string& dataPath, std::string_view markerData);

// Requires: disk.pendingLog(). Returns kFileSystemError with *check on a read
// failure or a write failure's error; *result is valid on success.
Error recoverLog(platform::File& file, const std::string& dataPath, const FileHeader& disk, bool mayWrite,
                 RecoveryResult* result, Check* check);

}  // namespace kalvo::tablefile
