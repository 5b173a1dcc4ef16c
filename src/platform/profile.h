// INI settings-file service: read and write one text value by file name,
// section and key.
//
// Invariants:
//  1. A write changes only the line of its key (or adds the key at the end of
//     its section, or the section at the end of the file); every other line,
//     junk lines included, stays byte for byte as it was (a last line
//     without a line ending gets one when a line follows it).
//  2. A file that is missing or unreadable reads as empty values. A write
//     creates a missing file; an unreadable one it leaves as it is and
//     returns the error.
//  3. Section and key names longer than kMaxName and values longer than
//     kMaxValue are cut to those lengths, never overflowed.
//  4. Section and key names compare without regard to ASCII case and
//     without the blanks around them. A section that appears twice is one
//     section; the first line of a key wins.
//  5. A bare file name (no '/') is placed in the user's configuration
//     directory: $XDG_CONFIG_HOME (when absolute), else $HOME/.config; the
//     directory is created by the first write.
//  6. Values read back without the blanks around them; a value is one line
//     (a write keeps it only up to its first line break).
//
// Thread rules: callable from any thread; a process-wide mutex serialises
// reads and writes, and every write replaces the file atomically (write to a
// temporary file, then rename).
#pragma once

#include <string>

namespace kalvo::platform {

inline constexpr size_t kMaxName = 63;
inline constexpr size_t kMaxValue = 1023;

// The full path a file name resolves to (rule 5).
std::string profilePath(const std::string& fileName);

// The value, or "" when the file, section or key is missing.
std::string readProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key);

// Returns 0, or an errno value when the file could not be written: the
// error of reading it when it exists but cannot be read (it is then left
// as it is), EINVAL for a name that is empty or could not be read back
// (a line break in it, ']' in a section, '=' in a key, or a key starting
// with '[', ';' or '#').
[[nodiscard]] int writeProfileString(const std::string& fileName, const std::string& section,
                                     const std::string& key, const std::string& value);

// The window-drag setting ("show window contents while dragging"). This
// platform has none: dragSetting() answers 0 (never "on", so start-up leaves
// it alone) and setDragSetting does nothing.
int dragSetting();
void setDragSetting(int value);

}  // namespace kalvo::platform
