// OpenTable: one open table of one thread. It owns the table's sequence
// position, current record, hold/watch state and error state, and carries out
// every table operation (open, read in record or key order, add, put, delete,
// hold, lock, stream, transactions, build keys, saved states, options) on the
// TableFile the process-wide TableFileList shares between all OpenTables of
// that file.
//
// State machine of one OpenTable:
//
//          open()                    an internal check fails
//   kClosed ------> kOpen ------------------------------------> kError
//      ^  ^          |                                            |
//      |  +----------+ close()                                    |
//      +----------------------------------------------------------+ close()
//
//   kClosed  no TableFile; every operation but open, create, remove, build
//            keys, name and send returns 37 ("File Not Open").
//   kOpen    TableFile held (use count +1), table number and collation
//            loaded; the operations below run.
//   kError   every operation but close() and name() returns 90 at once;
//            errorCheck() names the check that failed. Only close() leaves it
//            (it skips its commit and truncation and unlocks everything).
//   create() runs from kClosed and leaves the table kClosed.
//
// Within kOpen:
//   current record:  none --(a successful read, add)--> current
//                    current --(delete, close)--> none
//     held:     the record's lock byte is locked by this table; ended by put,
//               release(), the next read or close.
//     watched:  the record and its memos as read are remembered; put() fails
//               with 89 when the stored record no longer equals them; ended by
//               put, the next read or close.
//   sequence position:
//     pending   (a set*() or reset() call recorded a start; the next next() or
//               previous() resolves it)
//     --(a successful next/previous)--> positioned (on the entry just read,
//               in record-number order or in one key's order)
//     The position survives gets, adds, puts and deletes; a failed next or
//     previous (33) leaves it where it was.
//   one-shot requests hold / watch / no memo: apply to the next read (next,
//     previous, get, reread) and are cleared by it.
//
// Invariants:
//  1. The record buffer (recordLength bytes) and the memo buffers (one string
//     per declared memo) belong to the caller and hold ANSI text; the stored
//     copy on disk holds OEM text when the table has the OEM flag. Only a
//     table opened read only may ask for the text as stored instead
//     (readTextAsStored()).
//  2. Every operation takes the TableFile's mutex for its whole length and
//     ends with the end-of-operation rule: commit unless the file is in a
//     transaction, or this table streams and the file has fewer than 40 dirty
//     pages and fewer than 5000 operations were deferred.
//  3. A record number is held by at most one OpenTable of the process (the
//     TableFileList entry keeps the in-process holder table) and, through its
//     lock byte, by at most one process.
//  4. No exception leaves this class; every result is an Error value.
//
// Thread rules: an OpenTable belongs to one thread at a time (the thread that
// opened it). Different OpenTables on different threads may use one table
// file at once; their operations are serialised by the TableFile's mutex.
// Waiting for a held record or the table lock is done without the mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/error.h"
#include "tablefile/table_decl.h"
#include "tablefile/table_file_list.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

enum class Direction { kForward, kBackward };

// A saved state of an OpenTable (saveState / restoreState / freeState).
// Opaque to callers; copyable.
struct SavedTableState {
  bool valid = false;
  bool open = false;
  uint8_t accessMode = 0;
  bool stream = false;
  bool locked = false;
  std::optional<int> lockSeconds;
  // The last sequence operation: its start mode and arguments.
  int startMode = 0;        // OpenTable::StartMode as int
  int startKey = -1;        // key number of the start mode or -1
  uint32_t startNumber = 0; // record number argument of the start mode
  std::string startValue;   // key value argument (encoded entry) of the start
  bool pending = false;     // the start is still pending
  bool lastWasSequential = false;  // the current record came from next/previous
  std::string position;     // position value of the current record ("" = none)
  int positionKey = -1;     // key of the sequence order, -1 = record order
  std::string record;       // copy of the record buffer
  bool held = false;
  std::optional<int> holdSeconds;
  bool watched = false;
};

class OpenTable {
 public:
  // decl, record and memos must outlive the OpenTable. record points to
  // decl.recordLength bytes; memos (may be null when the table declares no
  // memo) is resized to the memo count on open. list null = the process-wide
  // TableFileList::instance().
  OpenTable(const TableDecl& decl, char* record, std::vector<std::string>* memos,
            TableFileList* list = nullptr);
  ~OpenTable();  // close() when still open
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  // --- Open, create, close, remove --------------------------------------

  // Opens the table named by decl.fileName ("file" or "file\!table") with
  // an access mode (kAccess* | kDeny*, e.g. 0x42). Returns 0; 52 when already
  // open; 45 for an empty name; 2 when the file or the table is missing; 36
  // when the file is not a table file; 47 when the declaration differs from
  // the stored one (or has more than 240 keys, a record over 15000 bytes, a
  // memo over 64000); 79 for an unsupported plain field type; 46 when a key
  // (not an index) has its rebuild mark set, so its entries are incomplete
  // (buildKeys() mends it, also on the closed table); 5 for write-only
  // access or when the system refuses the file (also for another process's
  // sharing mode). On failure the table stays closed.
  Error open(uint8_t accessMode);
  // Creates or replaces the table in its file (the file is made when
  // missing; other tables stay). Requires: closed. Returns 54 without the
  // create attribute, 52 when open. Leaves the table closed.
  Error create();
  // The same, except that a table another user made meanwhile (between a
  // failed open and this call) is kept as it is: the check and the creation
  // run in one writer operation. For an open that creates a missing table.
  Error createIfMissing();
  // Commits, unlocks, truncates and releases the file. Always leaves the
  // table closed; returns the first error met (37 when it was not open).
  Error close();
  // Removes every record of the table (definition and statistics written
  // again). Requires: open.
  Error empty();
  // Removes the table (closing it first when open); deletes the file when no
  // other table is left in it and no other OpenTable uses it.
  Error remove();

  bool isOpen() const;

  // --- Sequence position ------------------------------------------------
  // Each only records a start; the next next() or previous() reads. The key
  // value is taken from the record buffer when the call is made.

  // Record-number order: next() reads the first data record, previous() the
  // last.
  Error setRecordOrder();
  // Record-number order from record number n (next(): the first at or after
  // n; previous(): the last at or before n).
  Error setRecordOrder(RecordNumber n);
  // Record-number order from the record located through the value of key in
  // the record buffer.
  Error setRecordOrderByKey(int key);
  // Key order: next() reads the key's first entry, previous() its last.
  Error setKeyOrder(int key);
  // Key order from the value of key in the record buffer (forward: first
  // entry at or after it; backward: last entry at or before it).
  Error setKeyOrderFromValue(int key);
  // Key order from the value in the record buffer and a record number: the
  // exact entry, else the next one in the direction of travel.
  Error setKeyOrderFromValue(int key, RecordNumber n);
  // Key order starting at the entry of the record with number n.
  Error setKeyOrderFromRecord(int key, RecordNumber n);

  // Reads the following (preceding) record in the current order into the
  // record and memo buffers. 33 at either end (position unchanged); 43 when
  // hold was asked and the lock is not had within the hold timeout.
  Error next();
  Error previous();
  // Moves over count records (negative: backwards) without reading them.
  // 33 when the end comes first (the position stops at the last one passed).
  Error skip(int count);
  // *found: whether a next() (kForward) or previous() (kBackward) would find
  // a record. Changes nothing.
  Error endTest(Direction direction, bool* found);

  // --- Direct reads -------------------------------------------------------

  // Reads the first record with the key's value in the record buffer (for
  // duplicates: the lowest record number). 35 when none. The sequence
  // position does not move.
  Error get(int key);
  // Reads the record with number n; 35 when none.
  Error get(RecordNumber n);

  // Position value of the current record: its number (4 bytes, big-endian);
  // for a key, followed by the key value (encoded, as in the key entry) of the
  // record as last read. 33 when there is no current record.
  Error position(std::string* out);
  Error position(int key, std::string* out);
  // Sets the sequence position exactly on that entry (pending): the next
  // next()/previous() reads it when it still exists, else the nearest entry in
  // the direction of travel.
  Error reset(std::string_view position);
  Error reset(int key, std::string_view position);
  // Reads the record at that position again; 35 when it is gone.
  Error reread(std::string_view position);
  Error reread(int key, std::string_view position);

  // --- Changes ------------------------------------------------------------

  // Adds the record buffer (and memo buffers) as a new record; it becomes
  // current. 40 when a key without duplicates would get a second equal value;
  // nothing is changed then. 47 for a memo longer than its declared size.
  Error add();
  // As add(), but writes no key entries: every key's rebuild mark is lowered
  // to the new record number (buildKeys() makes the entries).
  Error append();
  // Replaces the current record by the buffers. 33 without a current record
  // (or when it is gone); 89 when it was watched and the stored record or a
  // memo has changed since (nothing changed then); 40 as for add; 5 when the
  // record is held elsewhere. A put that changes nothing writes nothing.
  // Afterwards the record is neither held nor watched.
  Error put();
  // Deletes the current record with its key entries and memos. 33 without a
  // current record or when it is held elsewhere. The sequence position is
  // kept: a next() reads the record after the deleted one.
  Error deleteRecord();

  // --- Counts and tests ---------------------------------------------------

  // Number of data records, or of entries of key (from the statistics).
  Error recordCount(uint32_t* count);
  Error recordCount(int key, uint32_t* count);
  // *duplicate: whether adding the record buffer would collide in key (or,
  // without a key, in any key without duplicates). Keys with duplicates and
  // blank optional values never collide.
  Error duplicateTest(int key, bool* duplicate);
  Error duplicateTest(bool* duplicate);
  // The current record number (0: none).
  RecordNumber pointer() const;

  // --- Hold, watch, no memo -----------------------------------------------

  // The next read locks the record it reads, waiting up to seconds for it
  // (nullopt: until it is free).
  void hold(std::optional<int> seconds = std::nullopt);
  // Unlocks the held record (nothing when none is held).
  Error release();
  // The next read remembers the record so that put() detects changes made
  // elsewhere.
  void watch();
  // The next read leaves the memos unread; a following put leaves them
  // unchanged.
  void noMemo();
  // While on, reads leave the text of the record buffer and the memos as it
  // is stored: in the OEM code page when storesOem(), else ANSI as ever; a
  // text memo without the spaces that would fill it to its declared size.
  // Add, append and put return 5 ("Access Denied"). Key values given to the
  // starts are ANSI all the same, and positions and saved states are those
  // of the ANSI record. Only for a table opened read only (else 5); 37 when
  // closed. Off after every open.
  Error readTextAsStored(bool on);
  // Whether the open table's text is stored in the OEM code page.
  bool storesOem() const;

  // --- Table lock, stream, transactions -----------------------------------

  // Locks the table's lock byte: without seconds retrying until it is free,
  // with seconds once a second until they are over (then 32). The lock also
  // excludes other OpenTables of this process.
  Error lock(std::optional<int> seconds = std::nullopt);
  Error unlock();
  // Stream defers commits (up to 40 dirty pages or 5000 operations); flush
  // commits and ends it.
  Error stream();
  Error flush();
  // Takes the table lock waiting up to lockSeconds and makes the file join a
  // transaction: its changes stay in memory (seen by every thread) until
  // commitTransaction() or rollbackTransaction(). 48 when the lock is not had.
  Error beginTransaction(int lockSeconds = 2);
  // Commits the file's changes and releases the file and the table lock
  // taken by beginTransaction(). On failure the changes are dropped.
  Error commitTransaction();
  // Drops every change made since beginTransaction() (for every thread) and
  // releases the file and the table lock.
  Error rollbackTransaction();
  bool inTransaction() const;

  // --- Key building -------------------------------------------------------

  // Rebuilds the entries of every key that is not an index (or of the one
  // given) from the data records, starting at each key's rebuild mark (the
  // first record with "FULLBUILD" on or for a new index). 40 when a key
  // without duplicates has a collision (its rebuild mark is then the lowest
  // record number that collided). Sets "FULLBUILD" back to off. On a closed
  // table the build opens it (read/write, deny none) for its own length.
  Error buildKeys();
  Error buildKeys(int key);  // key -1: as buildKeys()

  // --- Saved states -------------------------------------------------------

  Error saveState(SavedTableState* state);
  // Re-creates a saved state through the other operations (open or close,
  // stream, lock, record buffer, current record, pending start, watch,
  // hold). 35 when the record found is no longer the saved one.
  Error restoreState(const SavedTableState& state);
  void freeState(SavedTableState* state);

  // --- Options and names --------------------------------------------------

  // Driver options: "FULLBUILD[=ON|OFF]", "FLAGS[=n]", "PNM=name",
  // "PNMQ=" (names added to *queue), "TCF[=name]"; others are ignored.
  // Returns the option's text ("" for none).
  std::string send(std::string_view option, std::vector<std::string>* queue = nullptr);
  // The name reported back: file name, then "\!" and the table name unless
  // it is "UNNAMED".
  std::string name() const;

  // The check that put the table into its error state (kNone when none).
  Check errorCheck() const;
  // The check that made the last open() fail with 90 (kNone when none): the
  // table stays closed, so this is not an error state.
  Check openCheck() const;

  // --- Inspection for callers and tests -----------------------------------
  const TableDecl& decl() const { return decl_; }
  TableNumber tableNumber() const;
  bool held() const;
  bool watched() const;

  // Start modes of the sequence position (also kept in saved states).
  enum class StartMode : int {
    kNone = 0,           // positioned, or nothing set yet
    kRecordEnds,         // setRecordOrder()
    kRecordNumber,       // setRecordOrder(n)
    kRecordByKey,        // setRecordOrderByKey(key)
    kKeyEnds,            // setKeyOrder(key)
    kKeyValue,           // setKeyOrderFromValue(key)
    kKeyValueNumber,     // setKeyOrderFromValue(key, n), reset(key, pos)
    kKeyRecord,          // setKeyOrderFromRecord(key, n)
    kRecordExact,        // reset(pos) in record order
  };

 private:
  struct State;
  Error createTable(bool keepExisting);
  const TableDecl& decl_;
  char* record_;
  std::vector<std::string>* memos_;
  TableFileList* list_;
  std::unique_ptr<State> state_;
};

}  // namespace kalvo::tablefile
