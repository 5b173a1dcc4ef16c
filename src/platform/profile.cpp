// The INI settings-file service over plain files.
//
// The file is read whole for every call and kept as a list of lines, each
// with its own line ending, so a write can put back every line it does not
// change byte for byte. A line is one of:
//   section header   "[name]" (blanks around the name and text after ']' ignored)
//   key line         "name=value" (blanks around name and value ignored;
//                    the value runs to the end of the line, '=' included)
//   comment          first non-blank character ';' or '#'
//   anything else    junk: never matched, always kept
// A section that appears more than once is one section: a key is looked up
// through every occurrence in file order, and the first line of the key
// wins for reading and for writing.

#include "platform/profile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kalvo::platform {
namespace {

std::mutex profileMutex;  // serialises every read and write of every file

struct Line {
  std::string text;    // without its line ending
  std::string ending;  // "\n", "\r\n" or "" (last line without one)
};

enum class Kind { kSection, kKey, kOther };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, blanks removed
  std::string_view value;  // key lines only
  size_t valueStart = 0;   // key lines: offset of the character after '='
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

Parsed parse(std::string_view text) {
  Parsed p;
  std::string_view t = trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '#') return p;
  if (t.front() == '[') {
    size_t close = t.find(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::kSection;
      p.name = trim(t.substr(1, close - 1));
    }
    return p;
  }
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return p;
  std::string_view name = trim(text.substr(0, eq));
  if (name.empty()) return p;
  p.kind = Kind::kKey;
  p.name = name;
  p.valueStart = eq + 1;
  p.value = trim(text.substr(eq + 1));
  return p;
}

// Names compare on their first kMaxName characters, without ASCII case.
bool sameName(std::string_view a, std::string_view b) {
  a = a.substr(0, kMaxName);
  b = b.substr(0, kMaxName);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<Line> splitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    Line line;
    if (nl == std::string::npos) {
      line.text = content.substr(start);
      start = content.size();
    } else {
      line.text = content.substr(start, nl - start);
      line.ending = "\n";
      start = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.ending = "\r" + line.ending;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Reads the whole file. Returns 0, or the errno of the failure (ENOENT when
// the file is missing, EISDIR when a directory stands in its place).
int readWhole(const std::string& path, std::string* content) {
  content->clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  char buffer[8192];
  int rc = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return rc;
}

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The user's configuration directory, or nullopt when there is no home.
std::optional<std::string> configDirectory() {
  // A relative XDG_CONFIG_HOME is invalid by that variable's convention.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (auto home = homeDirectory()) return *home + "/.config";
  return std::nullopt;
}

bool isBareName(const std::string& fileName) { return fileName.find('/') == std::string::npos; }

// The file a write replaces: the target of a symbolic link, so the link
// itself survives the rename.
std::string replaceTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

int writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Replaces path by content at once: a reader sees the old file or the new
// one, never a half-written one, and a crash leaves the old one.
int replaceFile(const std::string& path, const std::string& content) {
  static std::atomic<unsigned> serial{0};
  const std::string target = replaceTarget(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return errno;
  }
  if (fd < 0) return EEXIST;
  if (existed) (void)::fchmod(fd, old.st_mode & 07777);  // keep the file's permissions
  int rc = writeAll(fd, content);
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0) rc = errno;
  if (rc != 0) {
    ::unlink(temp.c_str());
    return rc;
  }
  // Make the rename itself durable; a failure here loses nothing written.
  std::string dir = std::filesystem::path(target).parent_path().string();
  int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

// A name the file can hold: blanks around it removed; refused (nullopt)
// when empty or when it would read back as something else.
std::optional<std::string> writableName(const std::string& raw, bool isSection) {
  std::string name(trim(trim(raw).substr(0, kMaxName)));
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  if (isSection && name.find(']') != std::string::npos) return std::nullopt;
  if (!isSection && (name.find('=') != std::string::npos || name.front() == '[' ||
                     name.front() == ';' || name.front() == '#')) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::string profilePath(const std::string& fileName) {
  if (!isBareName(fileName)) return fileName;
  if (auto dir = configDirectory()) return *dir + "/" + fileName;
  return fileName;  // no home at all: the current directory
}

std::string readProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key) {
  std::lock_guard<std::mutex> lock(profileMutex);
  std::string content;
  if (readWhole(profilePath(fileName), &content) != 0) return "";
  const std::string_view wantSection = trim(section);
  const std::string_view wantKey = trim(key);
  bool inSection = false;
  for (const Line& line : splitLines(content)) {
    Parsed p = parse(line.text);
    if (p.kind == Kind::kSection) {
      inSection = sameName(p.name, wantSection);
    } else if (p.kind == Kind::kKey && inSection && sameName(p.name, wantKey)) {
      return std::string(p.value.substr(0, kMaxValue));
    }
  }
  return "";
}

int writeProfileString(const std::string& fileName, const std::string& section,
                       const std::string& key, const std::string& value) {
  const auto sectionName = writableName(section, true);
  const auto keyName = writableName(key, false);
  if (!sectionName || !keyName) return EINVAL;
  // A line break would end the key's line and start lines of its own.
  std::string text = value.substr(0, value.find_first_of("\r\n"));
  if (text.size() > kMaxValue) text.resize(kMaxValue);

  std::lock_guard<std::mutex> lock(profileMutex);
  const std::string path = profilePath(fileName);
  std::string content;
  if (int rc = readWhole(path, &content); rc != 0) {
    // Only a missing file may be started afresh: replacing an unreadable
    // one would throw away every line it holds.
    if (rc != ENOENT) return rc;
    if (isBareName(fileName) && path != fileName) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
  }
  std::vector<Line> lines = splitLines(content);
  std::string ending = "\n";
  for (const Line& line : lines) {
    if (!line.ending.empty()) {
      ending = line.ending;
      break;
    }
  }

  bool replaced = false;
  bool inSection = false;
  bool inFirstOccurrence = false;
  std::optional<size_t> insertAfter;  // last non-blank line of the section's first occurrence
  for (size_t i = 0; i < lines.size() && !replaced; ++i) {
    Parsed p = parse(lines[i].text);
    if (p.kind == Kind::kSection) {
      inSection = sameName(p.name, *sectionName);
      inFirstOccurrence = inSection && !insertAfter;
      if (inFirstOccurrence) insertAfter = i;
    } else if (inSection && p.kind == Kind::kKey && sameName(p.name, *keyName)) {
      // Keep the line's own spelling of the key and everything up to '='.
      lines[i].text = lines[i].text.substr(0, p.valueStart) + text;
      replaced = true;
    } else if (inFirstOccurrence && !trim(lines[i].text).empty()) {
      insertAfter = i;
    }
  }
  if (!replaced) {
    Line entry{*keyName + "=" + text, ending};
    if (insertAfter) {
      if (lines[*insertAfter].ending.empty()) lines[*insertAfter].ending = ending;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter + 1), entry);
    } else {
      if (!lines.empty()) {
        if (lines.back().ending.empty()) lines.back().ending = ending;
        if (!trim(lines.back().text).empty()) lines.push_back(Line{"", ending});
      }
      lines.push_back(Line{"[" + *sectionName + "]", ending});
      lines.push_back(entry);
    }
  }

  std::string out;
  out.reserve(content.size() + text.size() + 80);
  for (const Line& line : lines) out += line.text + line.ending;
  return replaceFile(path, out);
}

// This platform has no system-wide "show window contents while dragging"
// flag: the answer is never 1, so start-up never switches anything and
// shut-down has nothing to put back.
int dragSetting() { return 0; }
void setDragSetting(int) {}

}  // namespace kalvo::platform
