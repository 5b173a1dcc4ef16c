// The data tool's bulk conversions between UTF-8 and the Windows-1251 text
// of the records: one pass over the text, no temporary per character, on
// tables built once from the platform's code pages (so the mappings are
// exactly the platform's).
//
// Invariants:
//  1. appendUtf8(ansi, out) appends platform::ansiToUtf8(ansi).
//  2. utf8ToAnsi(utf8) == platform::utf8ToAnsi(utf8) for any bytes.
//  3. storableAnsi(utf8, &ansi) is true exactly when every character of utf8
//     survives the trip to Windows-1251, to the disk's OEM page and back
//     (platform::ansiToUtf8(platform::utf8ToAnsi(utf8)) == utf8 and
//     oemToAnsi(ansiToOem(ansi)) == ansi); ansi is then utf8ToAnsi(utf8).
//     When it is true, *control (if given) says whether utf8 holds a control
//     character (below 0x20, or 0x7F).
//  4. appendJsonString(ansi, out) appends the JSON string of
//     ansiToUtf8(ansi) as the JSON library writes it (UTF-8 kept, quote,
//     backslash and control characters escaped, \u00xx in lower case).
//  5. writeJsonString(text, TextPage::kAnsi, o) writes the bytes that
//     appendJsonString(text) appends; with TextPage::kOem those of
//     appendJsonString(platform::oemToAnsi(text)), in one pass. The same
//     for appendUtf8(text, page, out) and appendUtf8.
//
// Thread rules: the tables are a function-local static built under the
// language's thread-safe initialisation and never changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvo::dataformats {

// The code page of a text handed to the calls below that take one: ANSI, or
// the OEM page in force (platform::oemCodePage()).
enum class TextPage : unsigned char { kAnsi, kOem };

void appendUtf8(std::string_view ansi, std::string* out);
void appendUtf8(std::string_view text, TextPage page, std::string* out);
std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);
bool storableAnsi(std::string_view utf8, std::string* ansi, bool* control = nullptr);
void appendJsonString(std::string_view ansi, std::string* out);

// The room writeJsonString needs for a text of size bytes.
constexpr size_t jsonStringRoom(size_t size) { return 6 * size + 2 + 8; }
// Writes the JSON string of text at out, which has jsonStringRoom(text.size())
// bytes of room, and returns the end of what it wrote.
char* writeJsonString(std::string_view text, TextPage page, char* out);

}  // namespace kalvo::dataformats
