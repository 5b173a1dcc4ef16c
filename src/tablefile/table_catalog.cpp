/*
 * Keeps each table as a group of records in a RecordStore. A name record maps the table's name to
 * a number, and that number begins the keys of the table's other records, so one prefix removal
 * drops them. Creating, removing and loading look the name up through findTable(), while the
 * listing functions walk the name records in key order. The first error is returned at once, and
 * changes made before it are not undone here.
 */
#include "tablefile/table_catalog.h"

#include "tablefile/definition.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"

namespace kalvo::tablefile {

namespace {

const std::string kNamePrefix(1, static_cast<char>(kKindTableName));

}  // namespace

Error findTable(RecordStore& store, std::string_view name, TableNumber* table, bool* found) {
  Record rec;
  bool have = false;
  *found = false;
  if (Error e = store.findExact(tableNameKey(name), &rec, &have); !ok(e)) return e;
  if (!have) return Error::kOk;
  // getBE32() reads four bytes, so the length is checked first; *found stays false on this path.
  if (rec.data().size() != 4) return Error::kInvalidDataFile;
  *table = TableNumber{getBE32(rec.data(), 0)};
  *found = true;
  return Error::kOk;
}

Error removeTableRecords(RecordStore& store, TableNumber table) {
  return removePrefix(store, tablePrefix(table));
}

Error createTable(RecordStore& store, std::string_view name, const TableDecl& decl,
                  TableNumber* table, const Collation& collation) {
  if (Error e = checkDeclaration(decl); !ok(e)) return e;
  TableNumber old;
  bool exists = false;
  if (Error e = findTable(store, name, &old, &exists); !ok(e)) return e;
  if (exists) {
    // The name record's key begins with the kind byte, not the table number, so the prefix removal
    // below would leave it behind.
    if (Error e = store.remove(tableNameKey(name)); !ok(e)) return e;
    if (Error e = removeTableRecords(store, old); !ok(e)) return e;
  }
  uint32_t number = 0;
  // Tables and data records draw from one counter: in a new file the first table gets 1 and its
  // first data record 2.
  if (Error e = store.nextRecordNumber(&number); !ok(e)) return e;
  const TableNumber t{number};
  if (Error e = store.insert(Record(tableNameKey(name), tableNameData(t))); !ok(e)) return e;
  if (Error e = writeDefinition(store, t, decl); !ok(e)) return e;
  if (Error e = writeInitialStatistics(store, t, decl); !ok(e)) return e;
  if (Error e = storeCollation(store, t, collation, decl.oem); !ok(e)) return e;
  *table = t;
  return Error::kOk;
}

Error emptyTable(RecordStore& store, TableNumber table, const TableDecl& decl) {
  // Checked before the removal, so a bad declaration leaves the old records in place.
  if (Error e = checkDeclaration(decl); !ok(e)) return e;
  // The collation record goes with the rest and is not written again: the
  // table is then opened with the collation in force.
  if (Error e = removeTableRecords(store, table); !ok(e)) return e;
  if (Error e = writeDefinition(store, table, decl); !ok(e)) return e;
  return writeInitialStatistics(store, table, decl);
}

Error removeTable(RecordStore& store, std::string_view name) {
  TableNumber table;
  bool found = false;
  if (Error e = findTable(store, name, &table, &found); !ok(e)) return e;
  if (!found) return Error::kFileNotFound;
  if (Error e = store.remove(tableNameKey(name)); !ok(e)) return e;
  return removeTableRecords(store, table);
}

Error nextTableName(RecordStore& store, std::string_view after, std::string* name, bool* found) {
  *found = false;
  Record rec;
  bool have = false;
  if (Error e = store.findNext(tableNameKey(after), &rec, &have); !ok(e)) return e;
  // The record after the last name, if there is one, is of another kind and ends the enumeration.
  if (!have || !hasPrefix(rec.key(), kNamePrefix)) return Error::kOk;
  *name = std::string(rec.key().substr(1));
  *found = true;
  return Error::kOk;
}

Error listTables(RecordStore& store, std::vector<std::string>* names) {
  names->clear();
  Record rec;
  bool have = false;
  // A table named "" has the key FE alone.
  if (Error e = store.findExact(kNamePrefix, &rec, &have); !ok(e)) return e;
  if (have) names->emplace_back();
  std::string from = kNamePrefix;
  for (;;) {
    if (Error e = store.findNext(from, &rec, &have); !ok(e)) return e;
    if (!have || !hasPrefix(rec.key(), kNamePrefix)) break;
    // Copied out of rec, which the next findNext() overwrites.
    from = std::string(rec.key());
    names->push_back(from.substr(1));
  }
  return Error::kOk;
}

Error loadTable(RecordStore& store, std::string_view name, const TableDecl& decl,
                LoadedTable* out) {
  // Filled locally, so a failed load leaves *out untouched.
  LoadedTable t;
  bool found = false;
  if (Error e = findTable(store, name, &t.table, &found); !ok(e)) return e;
  if (!found) return Error::kFileNotFound;
  if (Error e = compareDefinition(store, t.table, decl); !ok(e)) return e;
  t.oem = decl.oem;
  bool oem = false;
  if (Error e = loadCollation(store, t.table, &t.collation, &oem, &t.hasCollationRecord); !ok(e))
    return e;
  if (t.hasCollationRecord) t.oem = oem;
  *out = t;
  return Error::kOk;
}

}  // namespace kalvo::tablefile
