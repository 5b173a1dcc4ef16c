/*
 * Parses picture strings into a Picture and converts numbers, texts and dates to display strings
 * and back. parsePicture comes first; its result goes to the format or parse function for the same
 * kind, which uses only the width or the separator and does not check the kind itself. Input that
 * breaks the picture gives nullopt, while blank input is a value of its own: 0 for a number, the
 * empty date for a date. No state is kept between calls.
 */
#include "platform/gui/picture.h"

#include <cstdio>

namespace kalvo::gui {
namespace {

constexpr int kMaxWidth = 9999;
constexpr int kDateWidth = 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Reads 1..maxDigits digits at s[pos]; advances pos.
std::optional<int> readDigits(std::string_view s, size_t& pos, size_t minDigits, size_t maxDigits) {
  size_t start = pos;
  int value = 0;
  // Stops at maxDigits and leaves further digits unread, so a caller must compare pos with the
  // end: "@s99999" reads 9999 here and is then refused by parsePicture because one digit is left
  // over.
  while (pos < s.size() && isDigit(s[pos]) && pos - start < maxDigits) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < minDigits) return std::nullopt;
  return value;
}

}  // namespace

bool isValidDate(const Date& d) {
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[d.month - 1];
  // 1900 divides by 100 but not by 400 and keeps 28 days in February; 2000 divides by 400 and gets
  // 29.
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  if (d.month == 2 && leap) days = 29;
  return d.day <= days;
}

std::optional<Picture> parsePicture(std::string_view text) {
  if (!text.empty() && text.back() == '@' && text.size() > 1) text.remove_suffix(1);
  if (text.size() < 3 || text[0] != '@') return std::nullopt;
  const char kind = text[1];
  std::string_view rest = text.substr(2);
  if (kind == 'd' || kind == 'D') {
    // Only the day.month.four-digit-year form is used: "@d6" with a
    // separator ('.', '/', '-'); "@d6" alone takes '.'.
    if (rest.empty() || rest[0] != '6') return std::nullopt;
    rest.remove_prefix(1);
    Picture p{Picture::Kind::kDate, kDateWidth, '.'};
    if (rest.empty()) return p;
    if (rest.size() != 1 || (rest[0] != '.' && rest[0] != '/' && rest[0] != '-')) return std::nullopt;
    p.separator = rest[0];
    return p;
  }
  if (kind != 'n' && kind != 'N' && kind != 's' && kind != 'S') return std::nullopt;
  size_t pos = 0;
  auto width = readDigits(rest, pos, 1, 4);
  if (!width || pos != rest.size() || *width == 0 || *width > kMaxWidth) return std::nullopt;
  return Picture{(kind == 'n' || kind == 'N') ? Picture::Kind::kNumber : Picture::Kind::kText, *width,
                 '.'};
}

std::string formatNumber(const Picture& p, uint64_t value) {
  std::string digits = std::to_string(value);
  const size_t width = static_cast<size_t>(p.width);
  if (digits.size() > width) return std::string(width, '#');
  return std::string(width - digits.size(), ' ') + digits;
}

std::string formatText(const Picture& p, std::string_view ansi) {
  // The cut to K comes before the trim, so blanks that end up last because of the cut are dropped
  // too.
  std::string_view s = ansi.substr(0, static_cast<size_t>(p.width));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::string formatDate(const Picture& p, const Date& d) {
  if (d.empty()) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u%c%02u%c%04u", static_cast<unsigned>(d.day), p.separator,
                static_cast<unsigned>(d.month), p.separator, static_cast<unsigned>(d.year));
  return buf;
}

std::optional<uint64_t> parseNumber(const Picture& p, std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return 0;
  // The limit of 19 digits keeps the sum below from overflowing: nineteen nines are still less
  // than the largest uint64_t. Leading zeros count as positions, so "007" does not fit "@n2".
  if (text.size() > static_cast<size_t>(p.width) || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::optional<std::string> parseText(const Picture& p, std::string_view ansi) {
  if (ansi.size() > static_cast<size_t>(p.width)) return std::nullopt;
  return std::string(ansi);
}

std::optional<Date> parseDate(const Picture& p, std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return Date{};
  size_t pos = 0;
  auto day = readDigits(text, pos, 1, 2);
  if (!day || pos >= text.size() || text[pos] != p.separator) return std::nullopt;
  ++pos;
  auto month = readDigits(text, pos, 1, 2);
  if (!month || pos >= text.size() || text[pos] != p.separator) return std::nullopt;
  ++pos;
  auto year = readDigits(text, pos, 4, 4);
  if (!year || pos != text.size()) return std::nullopt;
  // The casts lose nothing, because readDigits has limited day and month to 99 and the year to
  // 9999. Impossible values such as day 0 or month 13 get this far and are refused by isValidDate.
  Date d{static_cast<uint8_t>(*day), static_cast<uint8_t>(*month), static_cast<uint16_t>(*year)};
  if (!isValidDate(d)) return std::nullopt;
  return d;
}

}  // namespace kalvo::gui
