// INI settings-file service: read and write one text value by file name,
// section and key.
//
// Invariants:
//  1. A write changes only the line of its key (or adds the key at the end of
//     its section, or the section at the end of the file); every other line,
//     junk lines included, stays byte for byte as it was.
//  2. A file that is missing or unreadable reads as empty values; a write
//     creates it.
//  3. Section and key names longer than kMaxName and values longer than
//     kMaxValue are cut to those lengths, never overflowed.
//  4. Section and key names compare without regard to ASCII case.
//  5. A bare file name (no '/') is placed in the user's configuration
//     directory: $XDG_CONFIG_HOME, else $HOME/.config.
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

// Returns 0, or an errno value when the file could not be written.
[[nodiscard]] int writeProfileString(const std::string& fileName, const std::string& section,
                                     const std::string& key, const std::string& value);

// The window-drag setting ("show window contents while dragging"). This
// platform has none: dragSetting() answers 0 and setDragSetting does nothing.
int dragSetting();
void setDragSetting(int value);

}  // namespace kalvo::platform
