// The definition stream of a table: the stored description of its fields,
// memos and keys, written as 512-byte chunks, read back chunk by chunk, and
// compared with a declaration when the table is opened.
//
// Stream (all numbers LE):
//   u16 version (1; 2 when a memo is a binary large object), u16 record
//   length, u16 field count, u16 memo count, u16 key count, then
//   field:  u8 type, u16 offset, str name, u16 elements, u16 size,
//           u16 overlay (0/1), u16 field number,
//           [types 10, 11: u8 decimals, u8 element length]
//           [types 18, 19, 20: u16 element length, str picture]
//   memo:   str external name, str name, u16 size, u16 flags
//   key:    str external name, str name, u8 flags, u16 component count,
//           per component u16 field number, u16 direction (1 descending)
//   str: null = 00 01, empty = 00 00, else the bytes and 00; names without
//   trailing spaces.
// Chunks: key tn FA chunk (LE); every chunk but the last holds 512 bytes; a
// missing chunk reads as 512 zero bytes.
//
// Invariants:
//  1. encodeDefinition() of a declaration that passes checkDeclaration() is
//     what writeDefinition() stores, split into chunks of 512 bytes.
//  2. Readers never read outside a chunk, never loop without bound, and
//     answer a damaged stream with an error, never a crash.
//  3. compareDefinition() accepts exactly: a different size of a binary
//     large object memo, different memo flags, a different key flag bit 4.
//
// Thread rules: pure functions and RecordStore calls; the caller holds the
// store's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tablefile/error.h"
#include "tablefile/record_store.h"
#include "tablefile/table_decl.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

inline constexpr uint16_t kMaxRecordDeclLength = 15000;
inline constexpr uint16_t kMaxMemoSize = 64000;

// Whether a type code may be a plain (not overlay) field.
bool isSupportedFieldType(uint8_t type);

// The limits of a declaration: more than 240 keys, a record length above
// 15000 or a memo above 64000 give kInvalidDeclaration (47); a plain field
// of an unsupported type kUnsupportedDataType (79).
Error checkDeclaration(const TableDecl& decl);

// The stream bytes of decl.
std::string encodeDefinition(const TableDecl& decl);

// The 512-byte chunks of a stream (the last one shorter; at least one).
std::vector<std::string> definitionChunks(std::string_view stream);

// Stores the stream of decl as chunks 0.. of table (replacing chunks that
// exist) and removes stored chunks beyond the new last one.
Error writeDefinition(RecordStore& store, TableNumber table, const TableDecl& decl);

// Compares the stored definition of table with decl, item by item.
// Returns kOk, kInvalidDeclaration (47) on any difference (also a damaged
// or missing stream), kUnsupportedDataType (79) or 47 from
// checkDeclaration(), or the store's error.
Error compareDefinition(RecordStore& store, TableNumber table, const TableDecl& decl);

// Decodes the stored definition of table into *out (fileName, oem and create
// are left as they are). A damaged stream gives kInvalidDeclaration (47).
Error readDefinition(RecordStore& store, TableNumber table, TableDecl* out);

}  // namespace kalvo::tablefile
