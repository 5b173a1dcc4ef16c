// Display pictures: how a bound value is shown in a control and how the text
// a user typed is read back. Three kinds exist:
//   @nK   unsigned whole number in K positions, right-aligned ("@n3": "  7")
//   @sK   text of K characters ("@s20")
//   @d6.  date as day.month.four-digit year ("5.03.2024": a day below 10
//         has no leading zero, the month always two digits); no date shows blank
//
// Invariants:
//  1. formatPicture never yields more than the picture's width in characters
//     (a number too wide for its positions shows as K '#' signs, never cut
//     to a wrong value).
//  2. parsePictureText never yields a number with more than K digits, a text
//     longer than K characters, or a date that does not exist on the calendar
//     (it answers nullopt instead, and the caller keeps or clears its value).
//  3. Texts here are Windows-1251 bytes (one byte per character), exactly as
//     they stand in record buffers; conversion to Unicode happens only at the
//     widget border.
//
// Thread rules: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo::gui {

// A calendar date as the record buffers hold it; all zero means "no date".
struct Date {
  uint8_t day = 0;
  uint8_t month = 0;  // 1..12
  uint16_t year = 0;
  bool empty() const { return day == 0 && month == 0 && year == 0; }
  bool operator==(const Date&) const = default;
};

// True for a date that exists (1..9999, Gregorian calendar).
bool isValidDate(const Date& d);

struct Picture {
  enum class Kind { kNumber, kText, kDate };
  Kind kind = Kind::kText;
  int width = 0;       // K for @n and @s; 10 for @d6.
  char separator = '.';  // date separator
  bool operator==(const Picture&) const = default;
};

// Parses "@n3", "@s100", "@d6." (a trailing '@' as used inside list formats is
// allowed). Returns nullopt for anything else, including K = 0 or K > 9999.
std::optional<Picture> parsePicture(std::string_view text);

// Shows a number: right-aligned in K positions; K '#' when it needs more.
std::string formatNumber(const Picture& p, uint64_t value);
// Shows a text: its first K characters, trailing blanks removed.
std::string formatText(const Picture& p, std::string_view ansi);
// Shows a date as d.mm.yyyy (day without a leading zero); an empty date
// shows as "".
std::string formatDate(const Picture& p, const Date& d);

// Reads a typed number: blanks around it are ignored, blank text is 0.
// nullopt when it holds a non-digit or more than K digits.
std::optional<uint64_t> parseNumber(const Picture& p, std::string_view text);
// Reads a typed text: nullopt when it is longer than K characters.
std::optional<std::string> parseText(const Picture& p, std::string_view ansi);
// Reads a typed date "d.m.yyyy" (one or two digits for day and month, four
// for the year); blank text is the empty date. nullopt when malformed or not
// a real date.
std::optional<Date> parseDate(const Picture& p, std::string_view text);

}  // namespace kalvo::gui
