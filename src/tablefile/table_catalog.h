// The tables of one table file: found by their name records, created,
// emptied, removed and listed, and loaded when a declared table is opened.
//
// A table is its name record (FE NAME -> tn) and every record whose key
// starts with tn: definition chunks, statistics, collation, data records,
// key entries and memo pieces.
//
// Invariants:
//  1. createTable() checks the declaration before it changes anything; an
//     old table of the same name is gone completely before the new one is
//     written.
//  2. emptyTable() keeps the name record and the table number; it writes the
//     definition and statistics again but no collation record.
//  3. Names are compared and stored in upper case.
//
// Thread rules: RecordStore calls; the caller holds the store's mutex and is
// in writer mode for the changing functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tablefile/collation.h"
#include "tablefile/error.h"
#include "tablefile/record_store.h"
#include "tablefile/table_decl.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

inline constexpr const char* kUnnamedTable = "UNNAMED";

// Finds the name record of name. A name record whose data is not 4 bytes
// gives kInvalidDataFile (36).
Error findTable(RecordStore& store, std::string_view name, TableNumber* table, bool* found);

// Creates table name from decl: removes an old table of that name with all
// its records, draws a new table number, writes the name record, the
// definition, the statistics and the collation record (decl.oem as its
// flag). Returns checkDeclaration()'s 47/79 before any change.
Error createTable(RecordStore& store, std::string_view name, const TableDecl& decl,
                  TableNumber* table, const Collation& collation = currentCollation());

// Removes every record of table, then writes its definition and statistics
// again. The name record stays.
Error emptyTable(RecordStore& store, TableNumber table, const TableDecl& decl);

// Removes the name record of name and every record of its table.
// A missing table gives kFileNotFound (2).
Error removeTable(RecordStore& store, std::string_view name);

// Every record whose key starts with table's number.
Error removeTableRecords(RecordStore& store, TableNumber table);

// The names of all tables of the file, in name order.
Error listTables(RecordStore& store, std::vector<std::string>* names);

// The first table name that sorts after `after` ("" gives the first).
// *found is false when there is none.
Error nextTableName(RecordStore& store, std::string_view after, std::string* name, bool* found);

// What opening a declared table yields.
struct LoadedTable {
  TableNumber table;
  Collation collation = currentCollation();
  bool oem = false;            // stored flag when there is a collation record, else decl.oem
  bool hasCollationRecord = false;
};

// Open-time loading: finds the name record (missing: kFileNotFound, 2),
// compares the definition (47, 79), loads the collation record when there
// is one (its table and OEM flag take precedence over the declaration).
Error loadTable(RecordStore& store, std::string_view name, const TableDecl& decl,
                LoadedTable* out);

}  // namespace kalvo::tablefile
