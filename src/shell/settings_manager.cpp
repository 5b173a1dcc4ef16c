/*
 * Moves window geometry and the sector list between memory and the settings file through the
 * platform's profile calls. initialise() sets the file name and list that the other methods then
 * work from; until it runs, the default name is in force. The mutex is held only to copy or
 * replace those two members, so file access and window calls run outside it.
 */
#include "shell/settings_manager.h"

#include <charconv>
#include <string_view>

#include "platform/profile.h"

namespace kalvo::shell {

namespace {

constexpr const char* kMaximize = "Maximize";
constexpr const char* kXPos = "XPos";
constexpr const char* kYPos = "YPos";
constexpr const char* kWidth = "Width";
constexpr const char* kHeight = "Height";
constexpr const char* kSectors = "Sectors";

bool isBlank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// A decimal number with optional leading blanks and sign; anything that is
// not one reads as 0, a number out of range as 0 too.
int toInt(std::string_view s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  s.remove_prefix(start);
  // std::from_chars accepts a minus sign but not a plus; without this step "+5" would read as 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  (void)end;
  // Parsing stops at the first character that is not a digit and the rest is ignored, so "99x"
  // gives 99.
  return error == std::errc() ? value : 0;
}

// Splits at the first two commas only, so "x,y,z,w" gives "x", "y" and "z,w". With fewer commas
// the remaining texts stay empty.
SectorEntry parseSector(std::string_view value) {
  SectorEntry entry;
  for (size_t part = 0; part < 2; ++part) {
    size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
      entry[part] = std::string(value.substr(0, kSectorTextLength));
      return entry;
    }
    // Only the stored text is shortened; the next line still skips the whole part up to its comma.
    entry[part] = std::string(value.substr(0, std::min(comma, kSectorTextLength)));
    value.remove_prefix(comma + 1);
  }
  entry[2] = std::string(value.substr(0, kSectorTextLength));
  return entry;
}

std::string sectorKey(size_t i) { return std::string(kSectors) + "_" + std::to_string(i); }

}  // namespace

void SettingsManager::initialise(const std::string& fileName) {
  std::vector<SectorEntry> sectors;
  int count = toInt(platform::readProfileString(fileName, kSectorSection, kSectors));
  if (count < 0) count = 0;
  if (count > kMaxSectors) count = kMaxSectors;
  for (int i = 1; i <= count; ++i) {
    sectors.push_back(parseSector(platform::readProfileString(fileName, kSectorSection, sectorKey(i))));
  }
  // Name and list are replaced under one lock, so close() copies a matching pair.
  std::lock_guard lock(mutex_);
  fileName_ = fileName;
  sectors_ = std::move(sectors);
}

int SettingsManager::close() {
  std::string fileName;
  std::vector<SectorEntry> sectors;
  {
    std::lock_guard lock(mutex_);
    fileName = fileName_;
    sectors = sectors_;
  }
  int first = platform::writeProfileString(fileName, kSectorSection, kSectors,
                                           std::to_string(sectors.size()));
  for (size_t i = 0; i < sectors.size(); ++i) {
    const SectorEntry& e = sectors[i];
    int rc = platform::writeProfileString(fileName, kSectorSection, sectorKey(i + 1),
                                          e[0] + "," + e[1] + "," + e[2]);
    // A failed write does not stop the later ones; the first error code is kept.
    if (first == 0) first = rc;
  }
  return first;
}

void SettingsManager::restoreWindow(const std::string& procedure, ManagedWindow& window) const {
  const std::string file = fileName();
  const std::string maximize = platform::readProfileString(file, procedure, kMaximize);
  if (maximize != "Yes" && maximize != "No") return;
  const bool wantMaximised = maximize == "Yes";
  // Leaves the maximised state before the position and size are set.
  if (!wantMaximised && window.isMaximised()) window.showNormal();
  const std::string xpos = platform::readProfileString(file, procedure, kXPos);
  if (!isBlank(xpos)) {
    window.setPosition(toInt(xpos), toInt(platform::readProfileString(file, procedure, kYPos)));
    if (window.isResizable()) {
      window.setSize(toInt(platform::readProfileString(file, procedure, kWidth)),
                     toInt(platform::readProfileString(file, procedure, kHeight)));
    }
  }
  // Asks the window again, because showNormal() above may already have brought it to the wanted
  // state.
  if (window.isMaximised() != wantMaximised) {
    if (wantMaximised) {
      window.showMaximised();
    } else {
      window.showNormal();
    }
  }
}

int SettingsManager::saveWindow(const std::string& procedure, const ManagedWindow& window) const {
  if (window.isMinimised()) return 0;
  const std::string file = fileName();
  const bool maximised = window.isMaximised();
  int first = platform::writeProfileString(file, procedure, kMaximize, maximised ? "Yes" : "No");
  auto write = [&](const char* key, int value) {
    int rc = platform::writeProfileString(file, procedure, key, std::to_string(value));
    if (first == 0) first = rc;
  };
  // While maximised, the place and size keys are left alone, so the last normal ones survive for
  // the next restore.
  if (!maximised) {
    write(kXPos, window.x());
    write(kYPos, window.y());
    if (window.isResizable()) {
      write(kHeight, window.height());
      write(kWidth, window.width());
    }
  }
  return first;
}

std::string SettingsManager::fileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

std::vector<SectorEntry> SettingsManager::sectors() const {
  std::lock_guard lock(mutex_);
  return sectors_;
}

}  // namespace kalvo::shell
