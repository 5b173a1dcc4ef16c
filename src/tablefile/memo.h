// Memo pieces: the content of a record's memos, kept beside the data record
// in pieces of up to 256 bytes.
//
// Piece key: tn, FC, rn, memo number (1), piece number (2, BE), from 0.
//   text memo: trailing spaces dropped, OEM-converted unless binary, cut into
//              256-byte pieces; an all-blank memo has no pieces; read back
//              filled with spaces to the declared size.
//   binary large object (flag 0x04): piece 0 starts with the total length
//              (4, LE), then content; read back with that length.
//
// Invariants:
//  1. writeMemo() leaves a stored piece whose bytes equal the new piece as it
//     is, replaces the others, inserts missing ones and removes stored
//     pieces beyond the new last piece; insertMemo() gives the same pieces
//     where none were stored.
//  2. Readers never read past what is stored: a text memo is cut to its
//     declared size, a binary large object to the bytes actually stored.
//
// Thread rules: RecordStore calls; the caller holds the store's mutex.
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

// The stored pieces (data parts) for a memo content given in ANSI.
std::vector<std::string> memoPieces(const MemoDecl& memo, bool oem, std::string_view content);

// Writes (or rewrites) memo memoNumber of record.
Error writeMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
                const MemoDecl& memo, bool oem, std::string_view content);

// Writes memo memoNumber of a record just numbered, which has no pieces yet
// (numbers are never used twice): each piece is inserted. A stored piece
// met all the same is damage: check 706, as for the data record itself.
Error insertMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
                 const MemoDecl& memo, bool oem, std::string_view content);

// Reads memo memoNumber of record into *content (ANSI).
Error readMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
               const MemoDecl& memo, bool oem, std::string* content);

// Reads every memo of decl for record in one pass over its pieces;
// contents->size() becomes decl.memos.size() (the strings it holds are
// reused). *pieces (optional): where the pieces are read, kept by a caller
// that reads many records. pad false: a text memo is given as its stored
// bytes (cut to its declared size), not filled with spaces to that size.
// On error *contents is unchanged.
Error readMemos(RecordStore& store, TableNumber table, RecordNumber record, const TableDecl& decl,
                bool oem, std::vector<std::string>* contents, std::vector<Record>* pieces = nullptr,
                bool pad = true);

// Removes every memo piece of record.
Error removeMemos(RecordStore& store, TableNumber table, RecordNumber record);

}  // namespace kalvo::tablefile
