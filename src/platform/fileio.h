// File input and output for the table-file engine: positioned reads and
// writes, flush, set end of file, delete, and byte-range locks.
//
// Invariants:
//  1. Every call returns an int: 0 for success, else a positive error
//     number. Operating-system errors are passed through as their errno
//     value; kLockConflict says that a byte-range lock is held elsewhere.
//  2. Byte-range locks are open-file-description locks: they belong to the
//     File object, not to the process, so closing another File of the same
//     path never drops them. Two File objects of one process conflict with
//     each other like two processes would.
//  3. A read past the end of file is not an error: it returns 0 with fewer
//     bytes than asked in *got.
//  4. openFile() hands out the system's files unless a test has handed in
//     an opener of its own (setFileOpener; fault_file.h is the one tests
//     link). The program and the tools never set one.
//  5. Offsets are 64-bit throughout; locks and I/O at and above 0x80000000
//     work like any other. Locking a range never changes the file's size.
//  6. Sharing modes (OpenOptions::share) are emulated, since the system
//     knows none: they bind only copies of this program (and other Files
//     of this process), never other programs. Every open holds, for the
//     File's life, shared open-file-description locks on marker bytes far
//     above every range the engine locks:
//       kShareLockBase + 0  "readers present"    every open (all read)
//       kShareLockBase + 1  "writers present"    kReadWrite opens
//       kShareLockBase + 2  "reading is denied"  kDenyRead, kDenyAll
//       kShareLockBase + 3  "writing is denied"  kDenyWrite, kDenyAll
//     Once its own markers are set, an open tests the opposite ones (a
//     reader "reading is denied", a writer "writing is denied", a denier of
//     reading "readers present", a denier of writing "writers present") for
//     a lock of another description, and fails with EACCES, leaving nothing
//     open, when it finds one. Only shared locks are taken, so a read-only
//     description can deny as well as a writable one. Because each open
//     sets its markers before it tests, of two conflicting opens at least
//     one fails; when they race, both may.
//     lock()/unlock() refuse every range reaching kShareLockBase (EINVAL),
//     so the engine's locking never touches the markers. A forked child
//     shares its parent's descriptions: the markers stay until both close.
//
// Thread rules: a File may be used by one thread at a time (the engine's
// per-file mutex guards it). The opener is set before any file is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo::platform {

// A byte-range lock is held by another file description (process or File).
inline constexpr int kLockConflict = 1000;

enum class OpenAccess { kReadOnly, kReadWrite };

// What this open refuses other opens of the file (see invariant 6).
enum class Share { kDenyNone, kDenyRead, kDenyWrite, kDenyAll };

// First of the marker bytes of the sharing modes; lock() and unlock()
// refuse ranges that reach it.
inline constexpr uint64_t kShareLockBase = 0x7FFFFFFFFFFFFF00;

struct OpenOptions {
  OpenAccess access = OpenAccess::kReadWrite;
  bool create = false;  // make the file when it is missing
  Share share = Share::kDenyNone;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to len bytes at offset; *got receives the count actually read.
  [[nodiscard]] virtual int read(uint64_t offset, void* buffer, size_t len, size_t* got) = 0;
  // Writes all len bytes at offset. A short write is reported as EIO.
  [[nodiscard]] virtual int write(uint64_t offset, const void* buffer, size_t len) = 0;
  // Writes the count parts back to back from offset, as one write() of
  // their bytes joined: the same bytes, and one write for the test wrappers
  // that count them (by default it is that write; the system's file writes
  // from the parts where they lie).
  [[nodiscard]] virtual int writeParts(uint64_t offset, const std::string_view* parts, size_t count);
  // Flushes written data to the disk (fdatasync).
  [[nodiscard]] virtual int flush() = 0;
  // Sets the end of file to size (cuts or extends with zeros).
  [[nodiscard]] virtual int truncate(uint64_t size) = 0;
  [[nodiscard]] virtual int size(uint64_t* size) = 0;

  // Tries once to lock [offset, offset + len) exclusively; never waits.
  // Returns 0, kLockConflict when another description holds an overlapping
  // lock, or an errno value (EINVAL for len 0 or a range beyond 2^63).
  // A File opened read-only takes a shared lock instead, since the system
  // refuses an exclusive lock through a read-only description: it still
  // conflicts with every exclusive lock, but not with other shared ones.
  // Locking a range this File already holds succeeds again; one unlock
  // frees it (the locks do not count). A range reaching kShareLockBase is
  // refused with EINVAL.
  [[nodiscard]] virtual int lock(uint64_t offset, uint64_t len) = 0;
  [[nodiscard]] virtual int unlock(uint64_t offset, uint64_t len) = 0;
  // Whether another description holds any lock (shared or exclusive) on a
  // byte of [offset, offset + len): sets *heldElsewhere and returns 0, or an
  // errno value (EINVAL as for lock()). Takes and changes no lock; this
  // File's own locks never count. Works on a read-only File too.
  [[nodiscard]] virtual int test(uint64_t offset, uint64_t len, bool* heldElsewhere) = 0;

  virtual const std::string& path() const = 0;

  // Whether a write through any description of the file is seen at once by
  // a read through this one, with no lock taken: a local file system whose
  // one page cache serves every description (ext2/3/4, XFS, Btrfs, tmpfs).
  // False for network file systems, which may serve a read from a copy
  // that only taking a lock brings up to date, and for anything unknown.
  virtual bool readsSeeWritesUnlocked() const { return false; }

  // Reads up to len bytes (at most kHeadBytes) at offset 0 like read(), but
  // copies them in ascending order of offset, each byte as the file holds
  // it at the moment it is copied, and where it can without a system call
  // (from a mapping of the file's first page, when readsSeeWritesUnlocked();
  // a file cut shorter meanwhile is an error, EIO, never a signal: the first
  // such read installs a SIGBUS handler for the process, which passes every
  // fault outside these copies on to the handler that was there before).
  [[nodiscard]] virtual int readHead(void* buffer, size_t len, size_t* got) {
    return read(0, buffer, len, got);
  }
};

inline constexpr size_t kHeadBytes = 4096;

// Opens path. Returns 0 and sets *file, or ENOENT when the file is missing
// and options.create is off, EACCES / EROFS when access is refused (EACCES
// also when another open's sharing mode refuses this one, or this one's
// refuses an open already there), or another errno value.
[[nodiscard]] int openFile(const std::string& path, const OpenOptions& options,
                           std::unique_ptr<File>* file);
// The system's own open, whatever opener is set (for openers that wrap it).
[[nodiscard]] int openSystemFile(const std::string& path, const OpenOptions& options,
                                 std::unique_ptr<File>* file);
using FileOpener = int (*)(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* file);
// Hands in the opener openFile() uses from now on (nullptr: the system's).
// Tests only.
void setFileOpener(FileOpener opener);

// Deletes path; ENOENT when it does not exist.
[[nodiscard]] int removeFile(const std::string& path);

bool fileExists(const std::string& path);

// Whether path names a regular file (symbolic links followed). It only asks
// for the file's status, never opens it, so a path naming a FIFO or a
// device cannot make the caller wait.
bool isRegularFile(const std::string& path);

// Absolute, normalised form of path (the file need not exist), used to find
// one shared object per file: relative paths are taken from the current
// directory, "." and empty components are dropped, ".." removes the
// component before it (never above "/"). Purely textual: symbolic links are
// not followed.
std::string absolutePath(const std::string& path);

}  // namespace kalvo::platform
