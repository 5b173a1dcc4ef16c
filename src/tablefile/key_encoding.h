// Key values of a table's keys, built from a record image so that the byte
// order of the encoded values is the key order, and the key entry records
// that carry them.
//
// Encoding of one component (each takes exactly the field's size):
//   unsigned (BYTE USHORT DATE TIME ULONG)  bytes reversed (big-endian)
//   signed (SHORT LONG)                     big-endian, top bit inverted
//   floating point (SREAL REAL)             big-endian; negative: all bytes
//                                           inverted, else sign bit set
//   DECIMAL                                 sign nibble dropped, 0x80 added to
//                                           the first byte, negative inverted
//   STRING GROUP                            bytes; CSTRING up to its 0 byte,
//                                           PSTRING after its length byte,
//                                           then zero-filled; case folded for
//                                           case-insensitive keys, converted
//                                           to OEM when the table is OEM,
//                                           expanded, cut to size, weighted
//   other types                             bytes as stored
//   descending                              the above inverted byte by byte
// Numeric arrays are encoded element by element.
//
// Key entry:  duplicates:     key = tn, key number, value, rn   data = ()
//             no duplicates:  key = tn, key number, value       data = rn
//
// Invariants:
//  1. encodeKeyValue() returns exactly keyValueLength() bytes for every
//     image; bytes of a field outside the image read as zero.
//  2. Input images are in the caller's (ANSI) code page; the OEM conversion
//     happens here, on a copy.
//
// Thread rules: pure functions over immutable declarations; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tablefile/collation.h"
#include "tablefile/record.h"
#include "tablefile/table_decl.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

// The encoded value of one component. image is the whole ANSI record image.
std::string encodeComponent(const FieldDecl& field, bool descending, bool noCase,
                            const Collation& collation, bool oem, std::string_view image);

// The encoded value of key keyNumber (all its components, in order).
// Requires: keyNumber < decl.keys.size(); component field numbers index
// decl.fields (a component naming a missing field adds nothing).
std::string encodeKeyValue(const TableDecl& decl, size_t keyNumber, const Collation& collation,
                           bool oem, std::string_view image);

// Sum of the component field sizes of key keyNumber.
size_t keyValueLength(const TableDecl& decl, size_t keyNumber);

// True when every component of the key is blank in image: STRING and GROUP
// all spaces, CSTRING and PSTRING a first byte of zero, others all zero.
bool isBlankKeyValue(const TableDecl& decl, size_t keyNumber, std::string_view image);

// Whether the record gets an entry in the key: false only for an optional
// key whose value is blank.
bool hasKeyEntry(const TableDecl& decl, size_t keyNumber, std::string_view image);

// The key entry record for an encoded value.
Record makeKeyEntry(TableNumber table, uint8_t keyNumber, bool duplicates, std::string_view value,
                    RecordNumber record);

// encodeKeyValue + makeKeyEntry for key keyNumber of decl.
Record buildKeyEntry(TableNumber table, const TableDecl& decl, size_t keyNumber,
                     const Collation& collation, bool oem, std::string_view image,
                     RecordNumber record);

// The record number a key entry points to (0 when the entry is too short).
RecordNumber keyEntryRecordNumber(const Record& entry, bool duplicates);

// The encoded value inside a key entry's key part (after tn and key number,
// before rn for duplicates); empty when the entry is too short.
std::string_view keyEntryValue(const Record& entry, bool duplicates);

}  // namespace kalvo::tablefile
