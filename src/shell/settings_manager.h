// The settings-file manager: keeps each window's position, size and
// maximised state between runs in the INI settings file, one section per
// window procedure, and passes the sector list of section
// "__Dont_Touch_Me__" through from start-up to shut-down.
//
// Invariants:
//  1. Nothing is cached: every restore and save reads or writes the file
//     key by key through the platform's settings-file service, so the window
//     that closes last wins.
//  2. Positions and sizes are whole numbers in dialog units, written as
//     decimal text. A value that is not a number reads as 0.
//  3. The sector list read by initialise() is written back by close()
//     unchanged: "Sectors" = n and "Sectors_1".."Sectors_n" as three texts
//     joined by commas ("Sectors" = "0" when the file had none).
//  4. Each text of a sector entry is at most kSectorTextLength characters,
//     and at most kMaxSectors entries are read (a larger count is an
//     unreadable file, not a reason to read forever).
//
// Thread rules: any thread may call restoreWindow and saveWindow; mutex_
// guards the file name and the sector list. ManagedWindow methods are
// called on the calling thread; the window layer marshals them itself.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

namespace kalvo::shell {

// What the settings manager needs of a window. Positions and sizes are in
// the window system's dialog units.
class ManagedWindow {
 public:
  virtual ~ManagedWindow() = default;
  virtual int x() const = 0;
  virtual int y() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool isMaximised() const = 0;
  virtual bool isMinimised() const = 0;
  virtual bool isResizable() const = 0;
  virtual void setPosition(int x, int y) = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void showMaximised() = 0;
  virtual void showNormal() = 0;
};

inline constexpr const char* kSettingsFileName = "kalvo.INI";
inline constexpr const char* kSectorSection = "__Dont_Touch_Me__";
inline constexpr size_t kSectorTextLength = 100;
inline constexpr int kMaxSectors = 1024;

// One entry of the sector list: three texts.
using SectorEntry = std::array<std::string, 3>;

class SettingsManager {
 public:
  SettingsManager() = default;
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  // Remembers fileName (handed to the settings-file service as it is) and
  // reads the sector list. A missing or unreadable file gives an empty list.
  void initialise(const std::string& fileName);

  // Writes the sector list back. Returns 0, or the errno of the first write
  // that failed (the file stays as it was for that key).
  int close();

  // Restores the window's state from section procedure:
  //  1. "Maximize" neither "Yes" nor "No" (missing too): stop.
  //  2. "No" and maximised: show normal.
  //  3. "XPos" not blank: position from "XPos"/"YPos"; if resizable, size
  //     from "Width"/"Height".
  //  4. maximised state differs from the value: set it.
  void restoreWindow(const std::string& procedure, ManagedWindow& window) const;

  // Saves the window's state to section procedure:
  //  1. minimised: write nothing.
  //  2. "Maximize" = "Yes" or "No".
  //  3. not maximised: "XPos", "YPos"; if resizable, "Height", then "Width".
  // Returns 0, or the errno of the first write that failed.
  int saveWindow(const std::string& procedure, const ManagedWindow& window) const;

  std::string fileName() const;
  std::vector<SectorEntry> sectors() const;

 private:
  mutable std::mutex mutex_;
  std::string fileName_ = kSettingsFileName;  // guarded by mutex_
  std::vector<SectorEntry> sectors_;          // guarded by mutex_
};

}  // namespace kalvo::shell
