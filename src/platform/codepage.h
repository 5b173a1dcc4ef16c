// Code-page conversion: the interface code page (Windows-1251, "ANSI") to and
// from the OEM code page (866 by default) and UTF-8.
//
// Invariants:
//  1. The byte tables are built once, on first use, from iconv (and the
//     tables of byte pairs for the buffer conversions from them), and are
//     immutable afterwards; every call is safe from any thread.
//  2. Conversions never fail and never change the number of characters: a
//     character without a mapping in the target becomes '?'.
//  3. ASCII (bytes below 0x80) maps to itself in every direction.
//  4. A byte that both pages map to the same character converts both ways:
//     oemToAnsi(ansiToOem(c)) == c for every such c.
//
// Thread rules: none needed; the tables are a function-local static, built
// under the language's thread-safe initialisation and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::platform {

// The OEM code page number in force: the environment variable
// KALVO_OEM_CODEPAGE (a decimal page number), read once; 866 when it is
// unset, not a number, or a page the C library cannot convert.
int oemCodePage();

uint8_t ansiToOem(uint8_t c);
uint8_t oemToAnsi(uint8_t c);
// In-place conversion of a byte range.
void ansiToOem(char* bytes, size_t len);
void oemToAnsi(char* bytes, size_t len);
std::string ansiToOem(std::string_view ansi);
std::string oemToAnsi(std::string_view oem);

// Windows-1251 <-> UTF-8 for the widgets and the data tool. Invalid UTF-8
// sequences and characters outside Windows-1251 become '?': one '?' per
// character, and one per broken sequence (its longest valid beginning).
std::string ansiToUtf8(std::string_view ansi);
std::string utf8ToAnsi(std::string_view utf8);

}  // namespace kalvo::platform
