// The data access layer: the per-thread record and memo buffers of the four
// data files, one FileManager and one RelationManager per file shared by all
// threads, and the operations every window performs on its data: open and
// close with a per-thread use count, reads in record or key order, positions,
// add with the record check, and the change and delete sequences framed in
// transactions. Failures are reported here, through the error reporter, by
// message id; callers look only at the answer.
//
// Open sequence of one file in one thread (at most two attempts):
//
//   attempt: open(mode) --5--> open(mode) again at once
//     0 / 52 ........ opened (done)
//     2 ............. create empty (fails: message 10, fatal), next attempt
//     46 ............ message 27, rebuild keys (fails: message 26, fatal),
//                     next attempt
//     5 ............. mode already read only: message 23 (fatal); else
//                     mode = 0x40 for every thread, message 2, next attempt
//     90, check 1013  the file stayed locked by other processes past the
//                     engine's wait: message 24 "File Busy" (a notice, the
//                     program goes on); open() answers 90 and the caller's
//                     window does not open
//     other ......... message 23 (fatal), with the real check number for 90
//   no attempt left: message 23 (fatal)
//
// For error 90 %ErrorText carries the failed check: "Possible data
// corruption in file (N)", or for check 1013 (a lock not had within the
// engine's wait) "File locked by another process (1013)".
//
// Invariants:
//  1. Every thread has its own buffers (thread_local), cleared when the
//     thread first touches them: text fields spaces, numbers and dates zero.
//  2. A thread's file is physically open from its first open() until its use
//     count falls back to 0; its OpenTable reads and writes only that
//     thread's buffers.
//  3. The open mode of a file starts as 0x42 (read and write, deny none) and
//     may only drop to 0x40 (read only, deny none); it is shared by all
//     threads and kept for the rest of the run.
//  4. Every message is preceded by the file's name for %File ("probel",
//     "otvet", "verno", "uchenik") and the engine's error text and code for
//     %ErrorText, handed to the error reporter on the raising thread.
//  5. A change or delete that fails leaves the file as it was: the
//     transaction is rolled back before the message is shown.
//
// Thread rules: the managers are single objects; each guards its per-thread
// table with its own mutex and keeps its open mode atomic. An operation works
// on the calling thread's instance only, so no lock is held while the engine
// runs or a message is shown. initialiseManagers() and disposeManagers() run
// on the start-up thread while no other thread uses the data.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictionary/record_layouts.h"
#include "tablefile/error.h"
#include "tablefile/open_table.h"
#include "tablefile/table_decl.h"
#include "tablefile/table_file_list.h"

namespace kalvo::dictionary {

using tablefile::Error;

// Key numbers (positions in each file's key list).
inline constexpr int kNumgrKey = 0;   // PRO:NUMGR_KEY, OTV:NUMGR_KEY, VER:NUMGR_KEY
inline constexpr int kDataKey = 0;    // UCH:DATA_KEY
inline constexpr int kGruppaKey = 1;  // UCH:GRUPPA_KEY
inline constexpr int kFamKey = 2;     // UCH:FAM_KEY
inline constexpr int kRecordOrder = -1;  // "no key": record-number order

// Open modes of the data files.
inline constexpr uint8_t kOpenReadWrite = 0x42;  // read and write, deny none
inline constexpr uint8_t kOpenReadOnly = 0x40;   // read only, deny none

// The answer of add, change and delete.
enum class Answer { kDone, kNotDone, kFailed };

// --- Per-thread buffers ------------------------------------------------------

// The calling thread's record buffers.
ProbelRecord& probelRecord();
OtvetRecord& otvetRecord();
VernoRecord& vernoRecord();
UchenikRecord& uchenikRecord();
// The calling thread's record buffer of file as bytes (recordLength(file)).
char* recordBuffer(FileId file);
// The calling thread's memo buffers of file (one string per memo; empty
// vector for uchenik). The engine fills them on every read.
std::vector<std::string>& memoBuffers(FileId file);
// The question text (the one memo) of a question file; "" for uchenik.
std::string memoText(FileId file);
void setMemoText(FileId file, std::string_view text);
// Clears the calling thread's buffer and memo of one file (insert request).
void clearRecordBuffer(FileId file);

// Module start-up: clears all four record buffers (and memos) of the calling
// thread.
void clearRecordBuffers();

// --- Wait cursor -------------------------------------------------------------

// The wait cursor the delete sequence shows; the window layer supplies the
// real one, the default does nothing.
class WaitCursor {
 public:
  virtual ~WaitCursor() = default;
  virtual void show() = 0;
  virtual void restore() = 0;
};
// nullptr restores the default. Requires: cursor outlives its use.
void setWaitCursor(WaitCursor* cursor);

// --- Managers ----------------------------------------------------------------

// One file's settings and per-thread instances.
class FileManager {
 public:
  // decl: the file's declaration, its fileName already carrying the
  // directory; list: where tables are opened (nullptr = process list).
  FileManager(FileId file, tablefile::TableDecl decl, tablefile::TableFileList* list);
  ~FileManager();  // closes every instance still open
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

  FileId file() const { return file_; }
  const char* name() const { return displayName(file_); }  // %File
  const tablefile::TableDecl& decl() const { return decl_; }

  // Registers a use by the calling thread; the first use runs the open
  // sequence. Returns 0, or the error that ended the sequence (after a
  // fatal message, only when the fatal hook returned, as in tests).
  Error open();
  // Releases a use; the last one closes the thread's instance. 37 when the
  // thread had no use.
  Error close();

  // The calling thread's state.
  int useCount() const;
  bool opened() const;
  Error lastError() const;
  // The calling thread's table, nullptr when it is not open.
  tablefile::OpenTable* table() const;

  // The shared open mode (0x42, or 0x40 after a fall-back to read only).
  uint8_t openMode() const { return openMode_.load(); }

  // Reads of the calling thread's instance (37 when not open). The record
  // and memo land in the thread's buffers.
  Error setRecordOrder();                  // next(): first, previous(): last
  Error setKeyOrder(int key);              // either end of key
  Error setKeyOrderFromValue(int key);     // at or after the buffer's value
  Error next();
  Error previous();
  // Position of the current record: key < 0 in record order, else in key.
  Error position(std::string* out, int key = kRecordOrder);
  Error reset(std::string_view position, int key = kRecordOrder);
  Error reread(std::string_view position, int key = kRecordOrder);
  // The next read remembers the record for change detection.
  void watch();
  Error recordCount(uint32_t* count);

  // The record check: every field with a check, in field order (only
  // VER:OTVET has one). On failure shows its message (15) and answers false.
  bool recordCheck();

  // Add: the record check, then the buffer (memo included) as a new record.
  // Any engine error shows message 4. kDone or kNotDone.
  Answer add();

  // Plain transaction framing of the calling thread's instance, for callers
  // that add many records at once (the data tool's import).
  Error beginTransaction(int seconds = 2);
  Error commitTransaction();
  Error rollbackTransaction();

  // Hands %File and %ErrorText for error e of the calling thread's instance
  // to the error reporter (for messages raised by callers).
  void reportError(Error e) const;

  // Closes every instance of every thread (shut-down). Requires: no other
  // thread uses the file any more.
  void closeAll();
  // Closes the calling thread's instance whatever its use count (thread end).
  void closeThread();

 private:
  struct ThreadState {
    int useCount = 0;
    bool opened = false;
    Error lastError = Error::kOk;
    std::unique_ptr<tablefile::OpenTable> table;
  };

  ThreadState* state() const;           // calling thread's, nullptr when none
  ThreadState& stateForOpen();          // creates it
  Error remember(Error e) const;        // sets the thread's last error
  Error runOpenSequence(tablefile::OpenTable& table);
  Error rebuildKeys(tablefile::OpenTable& table);
  void report(Error e, const tablefile::OpenTable* table) const;

  const FileId file_;
  const tablefile::TableDecl decl_;
  tablefile::TableFileList* const list_;
  std::atomic<uint8_t> openMode_{kOpenReadWrite};
  mutable std::mutex mutex_;
  std::map<std::thread::id, ThreadState> threads_;  // guarded by mutex_
  // One open sequence of this file at a time in the process, so that two
  // threads finding the file missing do not both create it (the second
  // create would replace the first one's table and the records added to it).
  std::mutex sequenceMutex_;
};

// One file's relations and transactions: opens through the file manager and
// frames every change and delete in a transaction on that one file.
class RelationManager {
 public:
  explicit RelationManager(FileManager& file) : file_(file) {}
  RelationManager(const RelationManager&) = delete;
  RelationManager& operator=(const RelationManager&) = delete;

  FileManager& fileManager() const { return file_; }

  Error open() { return file_.open(); }
  Error close() { return file_.close(); }

  // The change sequence: the buffer overwrites the record it was read from
  // (read under watch). kDone; kNotDone when the transaction could not begin
  // (message 21) or another user changed the record (message 7; the buffer
  // then holds the record as it now stands); kFailed when the record check
  // failed or the engine refused the write (message 25).
  Answer update();

  // The delete sequence: deletes the current record; on an error message 11,
  // then message 33 asks whether to try again. kDone or kNotDone.
  Answer deleteRecord();

 private:
  FileManager& file_;
};

// Where the managers keep their files; the defaults are the program's.
struct DataOptions {
  std::string directory;                    // "" = the working directory
  tablefile::TableFileList* list = nullptr;  // nullptr = the process list
};

// Start-up: creates the four file and relation managers (probel, uchenik,
// otvet, verno) without opening any file.
void initialiseManagers();
void initialiseManagers(const DataOptions& options);
// Shut-down: closes what is still open and destroys the managers in reverse
// order of creation.
void disposeManagers();

// The managers of file. Requires: initialiseManagers() ran.
FileManager& fileManager(FileId file);
RelationManager& relationManager(FileId file);

// The VER:OTVET check: trailing spaces removed, exactly "да" or "нет"
// (Windows-1251 bytes, letter case as written).
bool vernoAnswerValid(const char (&otvet)[3]);

}  // namespace kalvo::dictionary
