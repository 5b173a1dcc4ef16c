/*
 * Builds the default collation table and moves a table's collation to and from its record in a
 * RecordStore. storeCollation writes what collationData packs, and loadCollation unpacks that same
 * layout, so the two must change together. Both find the record through collationKey(table).
 */
#include "tablefile/collation.h"

#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

Collation defaultCollation() {
  Collation c;
  for (size_t i = 0; i < 256; ++i) {
    c.bytes[kAnsiWeights + i] = static_cast<uint8_t>(i);
    c.bytes[kOemWeights + i] = static_cast<uint8_t>(i);
  }
  // Partners are set both ways: 'A' (65) gets 97 and 'a' (97) gets 65. Bytes no loop here reaches
  // keep the 0 from Collation's initializer.
  for (uint8_t ch = 'A'; ch <= 'Z'; ++ch) {
    const uint8_t lower = static_cast<uint8_t>(ch - 'A' + 'a');
    c.bytes[kCasePartners + ch] = lower;
    c.bytes[kCasePartners + lower] = ch;
    c.bytes[kClassFlags + ch] = kClassUpper;
    c.bytes[kClassFlags + lower] = kClassLower;
  }
  for (uint8_t ch = '0'; ch <= '9'; ++ch) c.bytes[kClassFlags + ch] = kClassDigit;
  return c;
}

Collation currentCollation() {
  // No setting of this system replaces the default table.
  return defaultCollation();
}

std::string collationData(const Collation& collation, bool oem) {
  std::string out(1, static_cast<char>(oem ? 1 : 0));
  out.append(collation.view());
  return out;
}

Error storeCollation(RecordStore& store, TableNumber table, const Collation& collation, bool oem) {
  return store.replace(Record(collationKey(table), collationData(collation, oem)));
}

Error loadCollation(RecordStore& store, TableNumber table, Collation* collation, bool* oem,
                    bool* found) {
  Record rec;
  bool have = false;
  *found = false;
  if (Error e = store.findExact(collationKey(table), &rec, &have); !ok(e)) return e;
  if (!have) return Error::kOk;
  const std::string_view data = rec.data();
  // A record of another length cannot be told apart from damage; keys built
  // with a guessed table would be out of order.
  if (data.size() != 1 + kCollationSize) return Error::kInvalidDataFile;
  *oem = data[0] != 0;
  // The flag takes data[0], so table byte i lies at data[1 + i]; the length check above keeps the
  // last index, 1152, in range.
  for (size_t i = 0; i < kCollationSize; ++i) collation->bytes[i] = static_cast<uint8_t>(data[1 + i]);
  *found = true;
  return Error::kOk;
}

}  // namespace kalvo::tablefile
