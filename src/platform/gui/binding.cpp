/*
 * Moves values between program variables and the text of window controls. A VarRef is a variant of
 * pointers and fixed text fields, and each helper visits it and picks the conversion by the type
 * at compile time. Typed text goes through storeTyped, storeMemo or storeValue down to setNumber
 * and setText, and the outcome comes back as stored, adjusted or refused. The other way, valueText
 * gives the plain text and showText lays a Picture over it, while cellText does the same for table
 * cells and turns their text into UTF-8.
 */
#include "platform/gui/binding.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "platform/codepage.h"

namespace kalvo::gui {
namespace {

// The form a date takes in text when no date picture applies, used both for writing and for
// reading it back.
constexpr Picture kPlainDate{Picture::Kind::kDate, 10, '.'};
// 19 digits are enough for the largest int64_t, 9223372036854775807.
constexpr Picture kWideNumber{Picture::Kind::kNumber, 19, '.'};

// Takes off spaces alone, the padding of fixed fields; tabs and line ends stay.
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string trimBoth(std::string s) {
  s = trimRight(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// FixedText is matched as a value with its own data and size, the other variable kinds as
// pointers.
template <class T>
constexpr bool kIsText = std::is_same_v<T, FixedText> || std::is_same_v<T, std::string*>;

// Stores a number; false when it does not fit the variable.
bool setNumber(const VarRef& v, uint64_t n) {
  return std::visit(
      [n](auto&& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (kIsText<T>) {
          const std::string s = std::to_string(n);
          if constexpr (std::is_same_v<T, FixedText>) {
            // Checked before the field is touched, so 1234 offered to a three-byte field leaves
            // the old content in place.
            if (s.size() > p.size) return false;
            std::fill(p.data, p.data + p.size, ' ');
            std::copy(s.begin(), s.end(), p.data);
          } else {
            *p = s;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Date*>) {
          // A bare number has no meaning as a date, so the variable stays as it was.
          return false;
        } else {
          using V = std::remove_pointer_t<T>;
          // Compared as unsigned 64-bit before the narrowing cast. A signed 16-bit variable, for
          // instance, takes 32767 and refuses 32768 instead of wrapping.
          if (n > static_cast<uint64_t>(std::numeric_limits<V>::max())) return false;
          *p = static_cast<V>(n);
          return true;
        }
      },
      v);
}

// Stores a text, cut to a fixed field's size; false when it was cut or does
// not fit a number or date variable (which then stays unchanged).
bool setText(const VarRef& v, std::string_view ansi) {
  return std::visit(
      [ansi](auto&& p) -> bool {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          // Blanks the whole field first so that a shorter text leaves no tail of the old one.
          std::fill(p.data, p.data + p.size, ' ');
          const size_t n = std::min(ansi.size(), p.size);
          std::copy(ansi.begin(), ansi.begin() + static_cast<std::ptrdiff_t>(n), p.data);
          // False here still means that the front part was stored: \"abcdef\" in a four-byte field
          // leaves \"abcd\".
          return n == ansi.size();
        } else if constexpr (std::is_same_v<T, std::string*>) {
          *p = std::string(ansi);
          return true;
        } else if constexpr (std::is_same_v<T, Date*>) {
          auto d = parseDate(kPlainDate, ansi);
          if (d) *p = *d;
          return d.has_value();
        } else {
          using V = std::remove_pointer_t<T>;
          auto n = parseNumber(kWideNumber, ansi);
          // Parsing and range are both settled before the assignment, so a failure keeps the old
          // number.
          if (!n || *n > static_cast<uint64_t>(std::numeric_limits<V>::max())) return false;
          *p = static_cast<V>(*n);
          return true;
        }
      },
      v);
}

// Gives nothing for text and dates, which tells showText to go through the text form instead.
std::optional<uint64_t> numberOf(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> std::optional<uint64_t> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (kIsText<T> || std::is_same_v<T, Date*>) {
          return std::nullopt;
        } else {
          // Pictures format unsigned numbers, so a negative value counts as 0 here.
          if (*p < 0) return 0;
          return static_cast<uint64_t>(*p);
        }
      },
      v);
}

}  // namespace

Picture defaultPicture(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> Picture {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          // A field of size zero still gets a width of 1.
          return Picture{Picture::Kind::kText, static_cast<int>(std::max<size_t>(p.size, 1)), '.'};
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return Picture{Picture::Kind::kText, 9999, '.'};
        } else if constexpr (std::is_same_v<T, Date*>) {
          return kPlainDate;
        } else {
          using V = std::remove_pointer_t<T>;
          // The width is the digit count of the type's maximum, for example 5 for 32767.
          return Picture{Picture::Kind::kNumber,
                         static_cast<int>(std::to_string(std::numeric_limits<V>::max()).size()), '.'};
        }
      },
      v);
}

std::string valueText(const VarRef& v) {
  return std::visit(
      [](auto&& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, FixedText>) {
          // The padding goes, so a fixed field reads as its content; a std::string is returned
          // with its trailing blanks.
          return trimRight(std::string(p.data, p.size));
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return *p;
        } else if constexpr (std::is_same_v<T, Date*>) {
          return formatDate(kPlainDate, *p);
        } else {
          return std::to_string(*p);
        }
      },
      v);
}

std::string showText(const VarRef& v, const Picture& pic) {
  switch (pic.kind) {
    case Picture::Kind::kNumber: {
      auto n = numberOf(v);
      // A text variable under a number picture is parsed first, and text that is no number shows
      // as 0.
      if (!n) n = parseNumber(kWideNumber, valueText(v)).value_or(0);
      return trimBoth(formatNumber(pic, *n));
    }
    case Picture::Kind::kDate:
      if (auto* d = std::get_if<Date*>(&v)) return formatDate(pic, **d);
      if (auto d = parseDate(kPlainDate, valueText(v))) return formatDate(pic, *d);
      // Text that does not parse as a date is shown as it stands, so the user still sees the
      // content.
      return valueText(v);
    case Picture::Kind::kText:
      return formatText(pic, valueText(v));
  }
  return "";
}

std::string cellText(const Cell& c, const std::optional<Picture>& pic) {
  if (std::holds_alternative<std::monostate>(c)) return "";
  if (auto* n = std::get_if<int64_t>(&c)) {
    // formatNumber takes an unsigned value, so a negative cell skips the picture and is printed
    // plainly with its sign.
    if (pic && pic->kind == Picture::Kind::kNumber && *n >= 0) {
      return trimBoth(formatNumber(*pic, static_cast<uint64_t>(*n)));
    }
    return std::to_string(*n);
  }
  if (auto* d = std::get_if<Date>(&c)) {
    // A picture of another kind is ignored for a date cell.
    return formatDate(pic && pic->kind == Picture::Kind::kDate ? *pic : kPlainDate, *d);
  }
  const std::string& s = std::get<std::string>(c);
  if (pic && pic->kind == Picture::Kind::kText) return platform::ansiToUtf8(formatText(*pic, s));
  return platform::ansiToUtf8(trimRight(s));
}

Stored storeTyped(const VarRef& v, const Picture& pic, std::string_view ansi) {
  switch (pic.kind) {
    case Picture::Kind::kNumber: {
      auto n = parseNumber(pic, ansi);
      // Two hurdles: the text must satisfy the picture, then the number must fit the variable.
      if (!n || !setNumber(v, *n)) return Stored::kRefused;
      break;
    }
    case Picture::Kind::kDate: {
      auto d = parseDate(pic, ansi);
      if (!d) return Stored::kRefused;
      if (auto* p = std::get_if<Date*>(&v)) {
        **p = *d;
      } else if (!setText(v, formatDate(pic, *d))) {
        return Stored::kRefused;
      }
      break;
    }
    case Picture::Kind::kText: {
      // Cuts to the picture's width before storing. With width 5, \"abcdefg\" stores \"abcde\" and
      // counts as adjusted, because text pictures do not refuse.
      const std::string_view s = ansi.substr(0, std::min(ansi.size(), static_cast<size_t>(pic.width)));
      const bool fits = setText(v, s);
      if (s.size() != ansi.size() || !fits) return Stored::kAdjusted;
      break;
    }
  }
  // The control shows what was stored ("07" becomes "7", blank becomes 0).
  return trimBoth(std::string(ansi)) == showText(v, pic) ? Stored::kStored : Stored::kAdjusted;
}

Stored storeMemo(const VarRef& v, std::string_view ansi, int maxLength) {
  bool cut = false;
  // A limit of zero or less means no limit. The length counts bytes of the ANSI text.
  if (maxLength > 0 && ansi.size() > static_cast<size_t>(maxLength)) {
    ansi = ansi.substr(0, static_cast<size_t>(maxLength));
    cut = true;
  }
  // The variable may be shorter than the limit, so a second cut can happen here and is reported
  // the same way.
  if (!setText(v, ansi)) cut = true;
  return cut ? Stored::kAdjusted : Stored::kStored;
}

Stored storeValue(const VarRef& v, std::string_view ansi) {
  return setText(v, ansi) ? Stored::kStored : Stored::kRefused;
}

// Compares as text with outer blanks ignored: a variable holding 7 matches \" 7 \" but not \"07\".
bool holdsValue(const VarRef& v, std::string_view ansi) {
  return trimBoth(valueText(v)) == trimBoth(std::string(ansi));
}

// Judges the text by the picture alone, without looking at the variable, so text that parses gives
// an empty string.
std::string refusalReason(const Picture& pic, std::string_view ansi) {
  switch (pic.kind) {
    case Picture::Kind::kNumber:
      if (parseNumber(pic, ansi)) return "";
      return "Введите целое число не длиннее " + std::to_string(pic.width) + " цифр";
    case Picture::Kind::kDate: {
      if (parseDate(pic, ansi)) return "";
      // The example in the message uses the picture's own separator, so with '.' it reads
      // 5.03.2024.
      const std::string sep(1, pic.separator);
      return "Такой даты нет: введите день" + sep + "месяц" + sep + "год (например, 5" + sep + "03" +
             sep + "2024)";
    }
    case Picture::Kind::kText:
      return "";
  }
  return "";
}

}  // namespace kalvo::gui
