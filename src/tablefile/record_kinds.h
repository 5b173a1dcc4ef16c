// The key parts of every kind of record a table file holds, built and parsed
// back, and the byte-order helpers they use.
//
// Record kinds (BE = big-endian; tn = table number, 4 bytes BE; rn = record
// number, 4 bytes BE):
//
//   kind               key part                                  data part
//   empty record       (empty)                                   (empty)
//   table name         FE, NAME in upper case                    tn
//   transaction mark   FF                                        (commit log)
//   data record        tn, F3, rn                                record image
//   key entry (dups)   tn, key number, value, rn                 (empty)
//   key entry (unique) tn, key number, value                     rn
//   memo piece         tn, FC, rn, memo number, piece (2, BE)    <= 256 bytes
//   definition chunk   tn, FA, chunk (2, LE)                     1..512 bytes
//   statistics         tn, F6, index (F3 = data, else key no.)   count, mark
//   collation          tn, FB, 01                                flag, table
//
// Invariants:
//  1. Key numbers are below 240 (0xF0), so the byte after the table number
//     tells a key entry (< 0xF0) from the other kinds (F3, F6, FA, FB, FC).
//  2. Table and record numbers have a most significant byte below 0xFE, so
//     every table-prefixed key sorts before the name records and the marker.
//  3. Every builder returns exactly the bytes listed above; parseKey never
//     reads outside its argument.
//
// Thread rules: pure functions, safe from any thread. removePrefix runs under
// the store's mutex like any other RecordStore call sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tablefile/error.h"
#include "tablefile/record.h"
#include "tablefile/record_store.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

inline constexpr uint8_t kKindData = 0xF3;
inline constexpr uint8_t kKindStatistics = 0xF6;
inline constexpr uint8_t kKindDefinition = 0xFA;
inline constexpr uint8_t kKindCollation = 0xFB;
inline constexpr uint8_t kKindMemo = 0xFC;
inline constexpr uint8_t kKindTableName = 0xFE;
inline constexpr uint8_t kKindTransactionMarker = 0xFF;

inline constexpr uint8_t kDataStatisticsIndex = 0xF3;  // statistics of the data records
inline constexpr size_t kMaxKeys = 240;
inline constexpr size_t kMemoPieceSize = 256;
inline constexpr size_t kDefinitionChunkSize = 512;

// --- Byte order ------------------------------------------------------------
void putBE16(std::string* out, uint16_t v);
void putBE32(std::string* out, uint32_t v);
void putLE16(std::string* out, uint16_t v);
void putLE32(std::string* out, uint32_t v);
// Read at pos; bytes beyond the end of s read as zero.
uint16_t getBE16(std::string_view s, size_t pos);
uint32_t getBE32(std::string_view s, size_t pos);
uint16_t getLE16(std::string_view s, size_t pos);
uint32_t getLE32(std::string_view s, size_t pos);

// --- Builders --------------------------------------------------------------
std::string tablePrefix(TableNumber table);                 // tn
std::string tableNameKey(std::string_view name);            // FE NAME (ASCII upper-cased)
std::string tableNameData(TableNumber table);               // tn
std::string transactionMarkerKey();                         // FF
std::string dataPrefix(TableNumber table);                  // tn F3
std::string dataKey(TableNumber table, RecordNumber record);  // tn F3 rn
std::string keyPrefix(TableNumber table, uint8_t keyNumber);  // tn keyno
std::string memoPrefix(TableNumber table, RecordNumber record);  // tn FC rn
std::string memoKey(TableNumber table, RecordNumber record, uint8_t memoNumber, uint16_t piece);
std::string definitionKey(TableNumber table, uint16_t chunk);
std::string statisticsKey(TableNumber table, uint8_t index);
std::string collationKey(TableNumber table);

// --- Parsing ---------------------------------------------------------------
enum class RecordKind {
  kEmpty,
  kTableName,
  kTransactionMarker,
  kData,
  kKeyEntry,
  kMemoPiece,
  kDefinitionChunk,
  kStatistics,
  kCollation,
  kUnknown,  // too short, or a kind byte this format does not have
};

struct ParsedKey {
  RecordKind kind = RecordKind::kUnknown;
  TableNumber table;       // all table-prefixed kinds
  RecordNumber record;     // data record, memo piece
  uint8_t keyNumber = 0;   // key entry
  uint8_t memoNumber = 0;  // memo piece
  uint16_t piece = 0;      // memo piece
  uint16_t chunk = 0;      // definition chunk
  uint8_t index = 0;       // statistics
  std::string name;        // table name
  std::string rest;        // key entry: value (and rn for keys with duplicates)
};

// Tells the kind of a key part and splits it into its items. A key whose
// length does not fit its kind parses as kUnknown.
ParsedKey parseKey(std::string_view key);

// True when key starts with prefix.
bool hasPrefix(std::string_view key, std::string_view prefix);

// Calls visit(record) for every record whose key starts with prefix and is
// longer than it, in key order, and stops at the first error visit returns.
// visit may remove the record it is given: the walk goes on from a copy of
// its key.
Error forEachWithPrefix(RecordStore& store, std::string_view prefix,
                        const std::function<Error(const Record&)>& visit);

// Removes every record whose key starts with prefix (prefix not empty).
// *removed (optional) gets the number removed. On failure returns the
// store's error; the records removed so far stay removed.
Error removePrefix(RecordStore& store, std::string_view prefix, size_t* removed = nullptr);

}  // namespace kalvo::tablefile
