// Bound values: the variables a procedure binds to its controls, and the
// two conversions between them and the texts the controls show. No Qt here:
// what a control shows is computed on the procedure thread as plain text and
// handed to the widget, and what the user typed comes back as text and is
// stored here.
//
// Invariants:
//  1. Texts are Windows-1251 bytes (one byte a character); a FixedText is
//     blank-padded to its size and never overrun.
//  2. showText(v, p) is what a control with picture p shows for v, and
//     storeTyped of that text stores the same value back (a round trip keeps
//     every value the picture can show).
//  3. A typed text the picture cannot hold is refused (kRefused) and leaves
//     the variable unchanged, except a text that is too long, which is cut
//     (kAdjusted). kAdjusted also means "the control should show the stored
//     value again" ("07" becomes "7", blank becomes 0).
//
// Thread rules: pure functions over the caller's variables; the caller's
// thread (the procedure thread that owns the variables) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/gui/picture.h"

namespace kalvo::gui {

// A variable bound to a control: where its value lives on the procedure
// thread. Text is Windows-1251; a fixed text field is blank-padded to size.
struct FixedText {
  char* data;
  size_t size;
};
using VarRef = std::variant<uint8_t*, uint16_t*, uint32_t*, int32_t*, FixedText, std::string*,
                            Date*>;

// One list cell before its column's picture formats it: a number, a
// Windows-1251 text, or a date.
using Cell = std::variant<std::monostate, int64_t, std::string, Date>;
using Row = std::vector<Cell>;

// The picture a variable gets when its control names none.
Picture defaultPicture(const VarRef& v);

// The variable's value as plain text (digits, the text without trailing
// blanks, a date as d.mm.yyyy).
std::string valueText(const VarRef& v);

// What a control with picture p shows for v (Windows-1251, blanks trimmed).
std::string showText(const VarRef& v, const Picture& p);

// A list cell as its column shows it, in UTF-8; an empty cell is "".
std::string cellText(const Cell& c, const std::optional<Picture>& p);

enum class Stored {
  kStored,    // stored as typed
  kAdjusted,  // stored, but the control should show the stored value again
  kRefused,   // not stored: the variable is unchanged
};

// Stores what the user typed into an entry with picture p.
Stored storeTyped(const VarRef& v, const Picture& p, std::string_view ansi);

// Stores a memo's text, cut to maxLength characters (0: no limit).
Stored storeMemo(const VarRef& v, std::string_view ansi, int maxLength);

// Stores a value text as it stands (check box and radio values).
Stored storeValue(const VarRef& v, std::string_view ansi);

// True when the variable holds the value text (blanks around either ignored):
// a check box is ticked when its variable holds its true value.
bool holdsValue(const VarRef& v, std::string_view ansi);

// Why a typed text was refused, as a user reads it (UTF-8); "" when it
// would be stored.
std::string refusalReason(const Picture& p, std::string_view ansi);

}  // namespace kalvo::gui
