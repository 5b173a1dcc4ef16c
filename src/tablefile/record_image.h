// OEM conversion of a record image: the stored copy of a data record holds
// its text fields in the OEM code page, the caller's buffer in ANSI.
//
// Converted fields: every STRING, CSTRING and PSTRING field that is not an
// overlay (an overlay shares bytes with a field that is already converted).
// STRING: the whole field; CSTRING: up to its zero byte; PSTRING: the count
// of its length byte (bounded by the field). Arrays element by element.
//
// Invariants:
//  1. Only the bytes of converted fields change; the length never changes.
//  2. ASCII bytes, zero bytes and length bytes are never changed.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tablefile/table_decl.h"

namespace kalvo::tablefile {

// In place, over bytes [0, len) of an image; fields beyond len are skipped
// (a field reaching past len is converted up to len).
void imageAnsiToOem(const TableDecl& decl, char* image, size_t len);
void imageOemToAnsi(const TableDecl& decl, char* image, size_t len);

// Whether the conversion of an image changes no byte outside its STRING
// fields and every byte of them: no CSTRING or PSTRING field, no overlay,
// each STRING filled by its elements and sharing no byte with another
// field. Then each STRING element read as stored is, byte for byte, the
// OEM form of the caller's.
bool convertsWholeStrings(const TableDecl& decl);

// Whether the conversion of an image leaves every byte of key's fields as it
// is: none of them is a text field or shares a byte with one. The key's
// entries then come out the same from the stored image as from the caller's.
bool keyFieldsUnconverted(const TableDecl& decl, size_t key);

// The data part to store for the caller's image (converted when oem).
std::string storedImage(const TableDecl& decl, bool oem, std::string_view ansi);
// The caller's image for a stored data part (converted back when oem).
std::string callerImage(const TableDecl& decl, bool oem, std::string_view stored);

}  // namespace kalvo::tablefile
