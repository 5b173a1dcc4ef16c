// The statistics records of a table: for its data records (index 0xF3) and
// for each key (index = key number) a count and a rebuild mark.
//
// Data part (LE):  offset 0 u32 count, offset 4 u32 rebuild mark.
//   data (0xF3): count = data records; mark = a free value (option "FLAGS")
//   key n:       count = entries of the key; mark = lowest record number
//                whose entries may be missing (0: none)
//
// Invariants:
//  1. A missing record, or a short one, reads as zeros where it has no bytes.
//  2. adjustCount() never wraps: a count does not go below 0.
//
// Thread rules: RecordStore calls; the caller holds the store's mutex and
// makes the update in the same operation (commit) as the data change.
#pragma once

#include <cstdint>

#include "tablefile/error.h"
#include "tablefile/record_store.h"
#include "tablefile/table_decl.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

struct Statistics {
  uint32_t count = 0;
  uint32_t rebuildMark = 0;
  bool operator==(const Statistics&) const = default;
};

// *found (optional) tells whether the record exists.
Error readStatistics(RecordStore& store, TableNumber table, uint8_t index, Statistics* out,
                     bool* found = nullptr);
Error writeStatistics(RecordStore& store, TableNumber table, uint8_t index,
                      const Statistics& stats);
// count += delta (clamped at 0).
Error adjustCount(RecordStore& store, TableNumber table, uint8_t index, int32_t delta);
// mark = record when mark is 0 or above record.
Error lowerRebuildMark(RecordStore& store, TableNumber table, uint8_t keyNumber,
                       RecordNumber record);
// Count 0 and mark 0 for the data and every key of decl.
Error writeInitialStatistics(RecordStore& store, TableNumber table, const TableDecl& decl);

}  // namespace kalvo::tablefile
