// POSIX file I/O: pread/pwrite loops, fdatasync, ftruncate, fstat, and
// open-file-description locks (F_OFD_SETLK), which also carry the sharing
// modes. Classic record locks
// (F_SETLK) are never used: they belong to the process, so closing any
// descriptor of a file would drop every lock the process holds on it.

#include "platform/fileio.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kalvo::platform {

static_assert(sizeof(off_t) == 8, "offsets at and above 2^31 need a 64-bit off_t");

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

std::atomic<FileOpener> fileOpener{nullptr};

bool validRange(uint64_t offset, uint64_t len) {
  return offset <= kMaxOffset && len <= kMaxOffset - offset;
}

// The marker bytes of the sharing modes (fileio.h, invariant 6).
constexpr uint64_t kReadersPresent = kShareLockBase;
constexpr uint64_t kWritersPresent = kShareLockBase + 1;
constexpr uint64_t kReadDenied = kShareLockBase + 2;
constexpr uint64_t kWriteDenied = kShareLockBase + 3;

struct flock byteLock(short type, uint64_t offset) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

// Sets a shared lock on one marker byte of fd's description.
int setMarker(int fd, uint64_t offset) {
  struct flock fl = byteLock(F_RDLCK, offset);
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // Only a foreign program could hold an exclusive lock up here.
    return errno == EAGAIN ? EACCES : errno;
  }
  return 0;
}

// Whether another description holds a lock on the marker byte: the test
// asks for an exclusive lock, which any lock of another description
// refuses and the own ones never do. A read-only description may ask.
int markerHeldElsewhere(int fd, uint64_t offset, bool* held) {
  struct flock fl = byteLock(F_WRLCK, offset);
  while (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  *held = fl.l_type != F_UNLCK;
  return 0;
}

// Sets this open's markers, then tests the ones that would refuse it.
int claimSharing(int fd, bool write, Share share) {
  const bool denyRead = share == Share::kDenyRead || share == Share::kDenyAll;
  const bool denyWrite = share == Share::kDenyWrite || share == Share::kDenyAll;
  struct Marker {
    bool applies;
    uint64_t own;       // set when the open has this trait
    uint64_t opposite;  // a lock of another description here refuses it
  };
  const Marker markers[] = {
      {true, kReadersPresent, kReadDenied},
      {write, kWritersPresent, kWriteDenied},
      {denyRead, kReadDenied, kReadersPresent},
      {denyWrite, kWriteDenied, kWritersPresent},
  };
  for (const Marker& m : markers) {
    if (!m.applies) continue;
    if (int rc = setMarker(fd, m.own); rc != 0) return rc;
  }
  for (const Marker& m : markers) {
    if (!m.applies) continue;
    bool held = false;
    if (int rc = markerHeldElsewhere(fd, m.opposite, &held); rc != 0) return rc;
    if (held) return EACCES;
  }
  return 0;
}

// Copies from a file mapping that a cut of the file may have left without
// bytes: an access there raises SIGBUS, which ends the copy instead of the
// process. The handler is installed once; a SIGBUS outside a guarded copy
// goes to the disposition that was there before (the access runs again
// under it).
thread_local sigjmp_buf* guardedCopy = nullptr;
struct sigaction busBefore {};

void onBus(int sig, siginfo_t* info, void* /*context*/) {
  if (sigjmp_buf* jump = guardedCopy) {
    guardedCopy = nullptr;
    siglongjmp(*jump, 1);
  }
  (void)::sigaction(SIGBUS, &busBefore, nullptr);
  if (info == nullptr || info->si_code <= 0) (void)::raise(sig);  // sent, not a fault
}

bool busGuardInstalled() {
  static const bool installed = [] {
    struct sigaction a {};
    a.sa_sigaction = onBus;
    // Not blocked while handled: the jump out leaves the mask as it was.
    a.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&a.sa_mask);
    return ::sigaction(SIGBUS, &a, &busBefore) == 0;
  }();
  return installed;
}

// Copies len bytes in ascending order, word by word (no word is read before
// the one below it); false when the mapping had no bytes there.
bool copyAscending(const unsigned char* from, unsigned char* to, size_t len) {
  if (!busGuardInstalled()) return false;
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  guardedCopy = &jump;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t w = __atomic_load_n(reinterpret_cast<const uint64_t*>(from + i), __ATOMIC_ACQUIRE);
    std::memcpy(to + i, &w, 8);
  }
  for (; i < len; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_ACQUIRE);
  guardedCopy = nullptr;
  return true;
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool readOnly)
      : fd_(fd), path_(std::move(path)), readOnly_(readOnly), coherent_(localPageCache(fd)) {}
  ~PosixFile() override {
    if (head_ != nullptr) ::munmap(const_cast<unsigned char*>(head_), kHeadBytes);
    ::close(fd_);
  }

  int read(uint64_t offset, void* buffer, size_t len, size_t* got) override {
    *got = 0;
    if (!validRange(offset, len)) return EINVAL;
    auto* out = static_cast<char*>(buffer);
    while (*got < len) {
      ssize_t n = ::pread(fd_, out + *got, len - *got, static_cast<off_t>(offset + *got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;  // end of file
      *got += static_cast<size_t>(n);
    }
    return 0;
  }

  int write(uint64_t offset, const void* buffer, size_t len) override {
    if (!validRange(offset, len)) return EINVAL;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(fd_, in + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  int writeParts(uint64_t offset, const std::string_view* parts, size_t count) override {
    size_t len = 0;
    for (size_t i = 0; i < count; ++i) len += parts[i].size();
    if (!validRange(offset, len)) return EINVAL;
    // Whole parts go out by IOV_MAX at a time; after a short write the rest
    // of the part it ended in comes first.
    std::vector<iovec> v;
    size_t done = 0, part = 0, into = 0;
    while (done < len) {
      while (part < count && into == parts[part].size()) {
        ++part;
        into = 0;
      }
      v.clear();
      for (size_t i = part; i < count && v.size() < IOV_MAX; ++i) {
        const size_t skip = i == part ? into : 0;
        if (parts[i].size() == skip) continue;
        v.push_back(iovec{const_cast<char*>(parts[i].data() + skip), parts[i].size() - skip});
      }
      ssize_t n = ::pwritev(fd_, v.data(), static_cast<int>(v.size()), static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return EIO;
      done += static_cast<size_t>(n);
      for (auto left = static_cast<size_t>(n); left > 0;) {
        const size_t take = std::min(left, parts[part].size() - into);
        into += take;
        left -= take;
        if (into == parts[part].size() && left > 0) {
          ++part;
          into = 0;
        }
      }
    }
    return 0;
  }

  int flush() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int truncate(uint64_t size) override {
    if (size > kMaxOffset) return EINVAL;
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int size(uint64_t* size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int lock(uint64_t offset, uint64_t len) override {
    return setLock(readOnly_ ? F_RDLCK : F_WRLCK, offset, len);
  }

  int unlock(uint64_t offset, uint64_t len) override { return setLock(F_UNLCK, offset, len); }

  int test(uint64_t offset, uint64_t len, bool* heldElsewhere) override {
    *heldElsewhere = false;
    if (len == 0 || !validRange(offset, len) || offset + len > kShareLockBase) return EINVAL;
    // An exclusive request is refused by every lock of another description,
    // and never by this description's own.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // required for open-file-description locks
    while (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) {
      if (errno != EINTR) return errno;
    }
    *heldElsewhere = fl.l_type != F_UNLCK;
    return 0;
  }

  const std::string& path() const override { return path_; }
  bool readsSeeWritesUnlocked() const override { return coherent_; }

  // From the mapping of the first page: bytes past the end of a file
  // shorter than len read as zeros (a cut below one byte is EIO).
  int readHead(void* buffer, size_t len, size_t* got) override {
    *got = 0;
    if (len > kHeadBytes) return EINVAL;
    if (!coherent_ || !mapHead()) return read(0, buffer, len, got);
    if (!copyAscending(head_, static_cast<unsigned char*>(buffer), len)) return EIO;
    *got = len;
    return 0;
  }

 private:
  bool mapHead() {
    if (head_ == nullptr && !headFailed_) {
      void* m = ::mmap(nullptr, kHeadBytes, PROT_READ, MAP_SHARED, fd_, 0);
      if (m == MAP_FAILED) {
        headFailed_ = true;
      } else {
        head_ = static_cast<const unsigned char*>(m);
      }
    }
    return head_ != nullptr;
  }

  static bool localPageCache(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53UL:      // ext2, ext3, ext4
      case 0x58465342UL:  // XFS
      case 0x9123683EUL:  // Btrfs
      case 0x01021994UL:  // tmpfs
        return true;
      default:
        return false;
    }
  }

  int setLock(short type, uint64_t offset, uint64_t len) {
    // A length of 0 would mean "to the end of all offsets" to the system;
    // the markers of the sharing modes are not the engine's to touch.
    if (len == 0 || !validRange(offset, len) || offset + len > kShareLockBase) return EINVAL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // required for open-file-description locks
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return kLockConflict;
      return errno;
    }
    return 0;
  }

  const int fd_;
  const std::string path_;
  const bool readOnly_;
  const bool coherent_;  // readsSeeWritesUnlocked(); constant
  const unsigned char* head_ = nullptr;  // the first page mapped, once read
  bool headFailed_ = false;              // the mapping was refused
};

}  // namespace

int File::writeParts(uint64_t offset, const std::string_view* parts, size_t count) {
  std::string joined;
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) len += parts[i].size();
  joined.reserve(len);
  for (size_t i = 0; i < count; ++i) joined.append(parts[i]);
  return write(offset, joined.data(), joined.size());
}

int openFile(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* file) {
  if (FileOpener opener = fileOpener.load()) return opener(path, options, file);
  return openSystemFile(path, options, file);
}

void setFileOpener(FileOpener opener) { fileOpener.store(opener); }

int openSystemFile(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* file) {
  const bool readOnly = options.access == OpenAccess::kReadOnly;
  int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (options.create) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (int rc = claimSharing(fd, !readOnly, options.share); rc != 0) {
    ::close(fd);  // drops every marker this open set
    return rc;
  }
  *file = std::make_unique<PosixFile>(fd, path, readOnly);
  return 0;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string absolutePath(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) {
        buffer.assign(1, '\0');  // no current directory: normalise as given
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    full = buffer.data();
    full += '/';
  }
  full += path;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

}  // namespace kalvo::platform
