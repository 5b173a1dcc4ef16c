/*
 * Builds the engine's table declarations for the four data files and answers lookups by FileId.
 * Small helpers fill in field, memo, key and table declarations, and one builder per file combines
 * them, taking offsets and the record length from the packed structs so that declaration and
 * buffer agree. tableDecl() builds the set on first use and keeps it; the length, memo and
 * clearing functions read from it, while the two name functions use their own arrays. FileId is
 * the index into every one of these arrays, so their order must follow the enum.
 */
#include "dictionary/record_layouts.h"

#include <array>

namespace kalvo::dictionary {

namespace {

using tablefile::FieldDecl;
using tablefile::FieldType;
using tablefile::KeyDecl;
using tablefile::MemoDecl;
using tablefile::TableDecl;

// An array field is a single declaration: with elements = kTurns (50), size is 50 and elementSize
// stays 1. The default of 1 gives a plain one-byte field.
FieldDecl byteField(const char* name, uint16_t offset, uint16_t elements = 1) {
  FieldDecl f;
  f.type = FieldType::kByte;
  f.offset = offset;
  f.name = name;
  f.elements = elements;
  f.size = elements;
  f.elementSize = 1;
  return f;
}

// width is the length of one element, not of the whole field. UCH:VERNO_OTVET1 passes 3 and 50,
// which gives elementSize 3 and size 150, the span of char[50][3].
FieldDecl stringField(const char* name, uint16_t offset, uint16_t width, uint16_t elements = 1) {
  FieldDecl f;
  f.type = FieldType::kString;
  f.offset = offset;
  f.name = name;
  f.elements = elements;
  f.size = static_cast<uint16_t>(width * elements);
  f.elementSize = width;
  return f;  // no display picture: the windows carry their own
}

// The size 4 has to match sizeof(Date), which the header asserts.
FieldDecl dateField(const char* name, uint16_t offset) {
  FieldDecl f;
  f.type = FieldType::kDate;
  f.offset = offset;
  f.name = name;
  f.elements = 1;
  f.size = 4;
  f.elementSize = 4;
  return f;
}

MemoDecl textMemo(const char* name) {
  MemoDecl m;
  m.externalName = std::nullopt;
  m.name = name;
  m.size = kMemoSize;
  m.flags = 0x0001;  // a text memo: not binary, not a large object
  return m;
}

// The numbers in fields are zero-based positions in the table's field list, and their order is the
// sort priority. Inserting or moving a field declaration therefore changes what a key refers to
// without a compile error.
KeyDecl key(const char* name, std::initializer_list<uint16_t> fields) {
  KeyDecl k;
  k.externalName = std::nullopt;
  k.name = name;
  k.flags = tablefile::kKeyDuplicates | tablefile::kKeyOptional | tablefile::kKeyNoCase;
  for (uint16_t f : fields) k.components.push_back({f, false});
  return k;
}

// Sets what the four tables share; the caller adds fields and keys, and memos where the table has
// them.
TableDecl baseDecl(const char* disk, uint16_t length) {
  TableDecl t;
  t.fileName = disk;
  t.recordLength = length;
  t.oem = true;
  t.create = true;
  return t;
}

TableDecl probelDecl() {
  TableDecl t = baseDecl("PROBEL", sizeof(ProbelRecord));
  t.fields = {
      byteField("PRO:NUMGR", offsetof(ProbelRecord, numgr)),
      byteField("PRO:NUMP", offsetof(ProbelRecord, nump)),
      byteField("PRO:KOD", offsetof(ProbelRecord, kod)),
      stringField("PRO:OTVET1", offsetof(ProbelRecord, otvet1), 100),
      stringField("PRO:OTVET2", offsetof(ProbelRecord, otvet2), 100),
      stringField("PRO:OTVET3", offsetof(ProbelRecord, otvet3), 100),
      stringField("PRO:OTVET4", offsetof(ProbelRecord, otvet4), 100),
      byteField("PRO:OTV1", offsetof(ProbelRecord, otv1)),
      byteField("PRO:OTV2", offsetof(ProbelRecord, otv2)),
      byteField("PRO:OTV3", offsetof(ProbelRecord, otv3)),
      byteField("PRO:OTV4", offsetof(ProbelRecord, otv4)),
  };
  // The memo is declared apart from the fields: it has no offset and takes no part in the 407-byte
  // record.
  t.memos = {textMemo("PRO:VOPROS")};
  // Positions 0 and 1 are PRO:NUMGR and PRO:NUMP, so records sort by topic, then by item within
  // the topic.
  t.keys = {key("PRO:NUMGR_KEY", {0, 1})};
  return t;
}

TableDecl otvetDecl() {
  TableDecl t = baseDecl("OTVET", sizeof(OtvetRecord));
  t.fields = {
      byteField("OTV:NUMGR", offsetof(OtvetRecord, numgr)),
      byteField("OTV:NUMP", offsetof(OtvetRecord, nump)),
      stringField("OTV:OTVET1", offsetof(OtvetRecord, otvet1), 100),
      stringField("OTV:OTVET2", offsetof(OtvetRecord, otvet2), 100),
      stringField("OTV:OTVET3", offsetof(OtvetRecord, otvet3), 100),
      stringField("OTV:OTVET4", offsetof(OtvetRecord, otvet4), 100),
      byteField("OTV:KOD", offsetof(OtvetRecord, kod)),
      byteField("OTV:OTV1", offsetof(OtvetRecord, otv1)),
      byteField("OTV:OTV2", offsetof(OtvetRecord, otv2)),
      byteField("OTV:OTV3", offsetof(OtvetRecord, otv3)),
      byteField("OTV:OTV4", offsetof(OtvetRecord, otv4)),
  };
  t.memos = {textMemo("OTV:VOPROS")};
  t.keys = {key("OTV:NUMGR_KEY", {0, 1})};
  return t;
}

TableDecl vernoDecl() {
  TableDecl t = baseDecl("VERNO", sizeof(VernoRecord));
  // OTV:KOD comes after the four variants here, so it is field 6, while PRO:KOD is field 2; field
  // numbers can't be carried over between the two tables.
  t.fields = {
      byteField("VER:NUMGR", offsetof(VernoRecord, numgr)),
      byteField("VER:NUMP", offsetof(VernoRecord, nump)),
      stringField("VER:OTVET", offsetof(VernoRecord, otvet), 3),
      byteField("VER:KOD", offsetof(VernoRecord, kod)),
  };
  t.memos = {textMemo("VER:VOPROS")};
  t.keys = {key("VER:NUMGR_KEY", {0, 1})};
  return t;
}

// The one table without a memo, which makes hasMemo() false for it. Each per-turn array is
// declared as one field with kTurns elements, so slot i of every array belongs to the same field
// number.
TableDecl uchenikDecl() {
  using R = UchenikRecord;
  TableDecl t = baseDecl("UCHENIK", sizeof(R));
  t.fields = {
      dateField("UCH:DATA", offsetof(R, data)),
      stringField("UCH:GRUPPA", offsetof(R, gruppa), 20),
      stringField("UCH:FAM", offsetof(R, fam), 60),
      byteField("UCH:PROBEL_NUMGR", offsetof(R, probelNumgr), kTurns),
      byteField("UCH:PROBEL_NUMP", offsetof(R, probelNump), kTurns),
      byteField("UCH:PROBEL_OTVET1", offsetof(R, probelOtvet1), kTurns),
      byteField("UCH:PROBEL_OTVET2", offsetof(R, probelOtvet2), kTurns),
      byteField("UCH:PROBEL_OTVET3", offsetof(R, probelOtvet3), kTurns),
      byteField("UCH:PROBEL_OTVET4", offsetof(R, probelOtvet4), kTurns),
      byteField("UCH:VERNO_NUMGR", offsetof(R, vernoNumgr), kTurns),
      byteField("UCH:VERNO_NUMP", offsetof(R, vernoNump), kTurns),
      stringField("UCH:VERNO_OTVET1", offsetof(R, vernoOtvet1), 3, kTurns),
      byteField("UCH:OTVET_NUMGR", offsetof(R, otvetNumgr), kTurns),
      byteField("UCH:OTVET_NUMP", offsetof(R, otvetNump), kTurns),
      byteField("UCH:OTVET_OTVET1", offsetof(R, otvetOtvet1), kTurns),
      byteField("UCH:OTVET_OTVET2", offsetof(R, otvetOtvet2), kTurns),
      byteField("UCH:OTVET_OTVET3", offsetof(R, otvetOtvet3), kTurns),
      byteField("UCH:OTVET_OTVET4", offsetof(R, otvetOtvet4), kTurns),
      byteField("UCH:O1", offsetof(R, o1), kTurns),
      byteField("UCH:O2", offsetof(R, o2), kTurns),
      byteField("UCH:O3", offsetof(R, o3), kTurns),
      byteField("UCH:NN", offsetof(R, nn)),
      byteField("UCH:NN1", offsetof(R, nn1)),
      byteField("UCH:NN2", offsetof(R, nn2)),
      byteField("UCH:NN3", offsetof(R, nn3)),
      byteField("UCH:O", offsetof(R, o)),
  };
  // Three independent single-field keys, on the date (0), the group (1) and the name (2).
  t.keys = {key("UCH:DATA_KEY", {0}), key("UCH:GRUPPA_KEY", {1}), key("UCH:FAM_KEY", {2})};
  return t;
}

}  // namespace

const TableDecl& tableDecl(FileId file) {
  // The initializers must stay in FileId order, since the enum value is the index. Initialization
  // of a function-local static runs once even with concurrent first calls, and callers may keep
  // the returned reference.
  static const std::array<TableDecl, kFileCount> decls = {probelDecl(), otvetDecl(), vernoDecl(),
                                                          uchenikDecl()};
  // The index isn't checked, so file must be one of the four enumerators.
  return decls[static_cast<size_t>(file)];
}

uint16_t recordLength(FileId file) { return tableDecl(file).recordLength; }

bool hasMemo(FileId file) { return !tableDecl(file).memos.empty(); }

const char* displayName(FileId file) {
  static constexpr std::array<const char*, kFileCount> names = {"probel", "otvet", "verno", "uchenik"};
  return names[static_cast<size_t>(file)];
}

// These strings repeat the ones passed to baseDecl(); a renamed table has to be changed in both
// places.
const char* diskName(FileId file) {
  static constexpr std::array<const char*, kFileCount> names = {"PROBEL", "OTVET", "VERNO", "UCHENIK"};
  return names[static_cast<size_t>(file)];
}

// record must have room for recordLength(file) bytes. Memo text lies outside the image and isn't
// touched.
void clearRecord(FileId file, char* record) {
  const TableDecl& decl = tableDecl(file);
  // Zeroing comes first because it covers the whole image; done after the loop it would wipe out
  // the spaces.
  std::memset(record, 0, decl.recordLength);
  for (const FieldDecl& f : decl.fields) {
    // f.size spans all elements, so arrays are filled in one go. For uchenik, bytes 4..83 and
    // 484..633 become spaces and the rest stay zero.
    if (f.type == FieldType::kString) std::memset(record + f.offset, ' ', f.size);
  }
}

}  // namespace kalvo::dictionary
