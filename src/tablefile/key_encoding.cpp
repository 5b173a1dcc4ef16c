/*
 * Turns field bytes from a record image into strings whose plain byte order is the order of the
 * values, and builds index entries from them that it can also take apart again. encodeKeyValue
 * joins the results of encodeComponent, which copies a field's bytes and rewrites them by type;
 * buildKeyEntry hands the joined value to makeKeyEntry. The blank checks look at the raw bytes
 * instead and decide, through hasKeyEntry, whether a record gets an entry. An entry's layout
 * depends on the duplicates flag, so it must be read with the flag it was built with.
 */
#include "tablefile/key_encoding.h"

#include <algorithm>

#include "platform/codepage.h"
#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

namespace {

// The field's bytes from the image; bytes outside the image read as zero.
std::string fieldBytes(const FieldDecl& field, std::string_view image) {
  std::string out(field.size, '\0');
  for (size_t i = 0; i < field.size; ++i) {
    const size_t pos = static_cast<size_t>(field.offset) + i;
    if (pos < image.size()) out[i] = image[pos];
  }
  return out;
}

// Width of one number of a numeric type; 0 for the others.
size_t numberWidth(FieldType type) {
  // encodeComponent takes a nonzero width as the sign to call encodeNumbers, so a type added here
  // is routed there. A signed one also needs a case in that switch, or its negatives would sort
  // above its positives.
  switch (type) {
    case FieldType::kByte: return 1;
    case FieldType::kShort:
    case FieldType::kUshort: return 2;
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kLong:
    case FieldType::kUlong:
    case FieldType::kSreal: return 4;
    case FieldType::kReal: return 8;
    default: return 0;
  }
}

// Types that are neither here, nor in numberWidth, nor kDecimal reach the key as stored; kPdecimal
// is one.
bool isTextType(FieldType type) {
  return type == FieldType::kString || type == FieldType::kCstring ||
         type == FieldType::kPstring || type == FieldType::kGroup;
}

void invert(std::string* s, size_t from = 0, size_t to = std::string::npos) {
  to = std::min(to, s->size());
  for (size_t i = from; i < to; ++i) (*s)[i] = static_cast<char>(~static_cast<uint8_t>((*s)[i]));
}

// Numeric types, one number of `width` bytes at a time (arrays element by
// element; a size that is no multiple of the width is taken as one number).
void encodeNumbers(FieldType type, std::string* v) {
  size_t width = numberWidth(type);
  // A LONG field of 8 bytes is two numbers, at 0 and 4; one of 6 bytes is reversed as a whole. An
  // empty field never enters the loop.
  if (width == 0 || v->size() % width != 0) width = v->size();
  for (size_t at = 0; at + width <= v->size() && width > 0; at += width) {
    std::reverse(v->begin() + at, v->begin() + at + width);  // big-endian
    // After the reversal the sign bit is in the first byte. SHORT -2 is stored as FE FF, reversed
    // to FF FE, and becomes 7F FE, below the 80 00 of zero.
    uint8_t& top = reinterpret_cast<uint8_t&>((*v)[at]);
    switch (type) {
      case FieldType::kShort:
      case FieldType::kLong:
        top ^= 0x80;
        break;
      case FieldType::kSreal:
      case FieldType::kReal:
        // Larger magnitudes have larger bit patterns, so a negative number needs all its bytes
        // inverted: SREAL -2.0 (C0 00 00 00) becomes 3F FF FF FF, below -1.0 at 40 7F FF FF.
        if (top & 0x80)
          invert(v, at, at + width);
        else
          top |= 0x80;
        break;
      default:
        break;
    }
  }
}

void encodeDecimal(std::string* v) {
  if (v->empty()) return;
  uint8_t& first = reinterpret_cast<uint8_t&>((*v)[0]);
  // Read before the mask erases the sign. F1 23 is negative: it goes to 01 23, then 81 23, then
  // inverted to 7E DC.
  const bool negative = first > 15;
  if (negative) first &= 0x0F;
  first = static_cast<uint8_t>(first + 0x80);
  if (negative) invert(v);
}

// Text of a STRING, CSTRING, PSTRING or GROUP field, zero-filled to size.
std::string textBytes(FieldType type, const std::string& raw) {
  const size_t size = raw.size();
  std::string out(size, '\0');
  switch (type) {
    case FieldType::kCstring: {
      // Without a zero byte find() gives npos, and the minimum makes the whole field text.
      const size_t end = std::min(raw.find('\0'), size);
      std::copy(raw.begin(), raw.begin() + end, out.begin());
      break;
    }
    case FieldType::kPstring: {
      if (size == 0) break;
      // The length byte can claim more than the field holds: 9 in a field of 3 bytes copies only
      // the 2 that follow it.
      const size_t n = std::min<size_t>(static_cast<uint8_t>(raw[0]), size - 1);
      std::copy(raw.begin() + 1, raw.begin() + 1 + n, out.begin());
      break;
    }
    default:
      out = raw;
      break;
  }
  return out;
}

// Replaces each byte listed in the expansion table at `table` by its two
// replacements, cut to the original size.
std::string expand(const Collation& c, size_t table, const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    if (out.size() >= in.size()) break;
    const uint8_t b = static_cast<uint8_t>(ch);
    bool replaced = false;
    for (size_t e = 0; e < kExpansionEntries && b != 0; ++e) {
      const size_t at = table + e * 4;
      const uint8_t key = c.bytes[at];
      // A zero key ends the table, which is why a zero byte of the text is not looked up.
      if (key == 0) break;
      if (key == b) {
        out.push_back(static_cast<char>(c.bytes[at + 1]));
        out.push_back(static_cast<char>(c.bytes[at + 2]));
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(ch);
  }
  // A replacement in the last free place writes one byte too many. With x replaced by ks, "ax"
  // grows to "aks" and is cut back to "ak".
  out.resize(in.size());
  return out;
}

// The order of steps matters. Bytes behind a terminator go first, so they cannot reach the key;
// folding comes before the conversion because it looks up ANSI bytes; expansion comes before
// weighting because its table lists characters, not weights.
void encodeText(FieldType type, bool noCase, const Collation& c, bool oem, std::string* v) {
  *v = textBytes(type, *v);
  if (noCase) {
    for (char& ch : *v) {
      const uint8_t b = static_cast<uint8_t>(ch);
      if (c.classFlags(b) & kClassUpper) ch = static_cast<char>(c.casePartner(b));
    }
  }
  if (oem) platform::ansiToOem(v->data(), v->size());
  if (c.hasExpansions()) *v = expand(c, oem ? kOemExpansions : kExpansions, *v);
  for (char& ch : *v) {
    const uint8_t b = static_cast<uint8_t>(ch);
    ch = static_cast<char>(oem ? c.oemWeight(b) : c.ansiWeight(b));
  }
}

// Needs the raw bytes: an encoded SHORT zero is 80 00 and would not look blank. A STRING field
// that lies outside the image reads as zeros, not spaces, so it is not blank.
bool isBlankComponent(const FieldDecl& field, std::string_view image) {
  const std::string raw = fieldBytes(field, image);
  switch (field.type) {
    case FieldType::kString:
    case FieldType::kGroup:
      return std::all_of(raw.begin(), raw.end(), [](char ch) { return ch == ' '; });
    case FieldType::kCstring:
    case FieldType::kPstring:
      return raw.empty() || raw[0] == '\0';
    default:
      return std::all_of(raw.begin(), raw.end(), [](char ch) { return ch == '\0'; });
  }
}

}  // namespace

std::string encodeComponent(const FieldDecl& field, bool descending, bool noCase,
                            const Collation& collation, bool oem, std::string_view image) {
  std::string v = fieldBytes(field, image);
  if (numberWidth(field.type) != 0) {
    encodeNumbers(field.type, &v);
  } else if (field.type == FieldType::kDecimal) {
    encodeDecimal(&v);
  } else if (isTextType(field.type)) {
    encodeText(field.type, noCase, collation, oem, &v);
  }
  // A descending component is the ascending one inverted; for a negative
  // number the sign inversion above and this one cancel, as they must for
  // the order to be exactly reversed.
  if (descending) invert(&v);
  return v;
}

std::string encodeKeyValue(const TableDecl& decl, size_t keyNumber, const Collation& collation,
                           bool oem, std::string_view image) {
  std::string out;
  if (keyNumber >= decl.keys.size()) return out;
  const KeyDecl& key = decl.keys[keyNumber];
  const bool noCase = (key.flags & kKeyNoCase) != 0;
  for (const KeyComponent& comp : key.components) {
    if (comp.field >= decl.fields.size()) continue;
    // No separator is needed: a component has the same width in every record, so the first
    // differing component decides the comparison.
    out += encodeComponent(decl.fields[comp.field], comp.descending, noCase, collation, oem, image);
  }
  return out;
}

// Skips the same components as encodeKeyValue, and no encoding changes a field's size, so the two
// lengths agree.
size_t keyValueLength(const TableDecl& decl, size_t keyNumber) {
  size_t n = 0;
  if (keyNumber >= decl.keys.size()) return n;
  for (const KeyComponent& comp : decl.keys[keyNumber].components)
    if (comp.field < decl.fields.size()) n += decl.fields[comp.field].size;
  return n;
}

// One component that is not blank settles it. A key with no usable component counts as blank, so
// an optional one gets no entries.
bool isBlankKeyValue(const TableDecl& decl, size_t keyNumber, std::string_view image) {
  if (keyNumber >= decl.keys.size()) return false;
  for (const KeyComponent& comp : decl.keys[keyNumber].components) {
    if (comp.field >= decl.fields.size()) continue;
    if (!isBlankComponent(decl.fields[comp.field], image)) return false;
  }
  return true;
}

bool hasKeyEntry(const TableDecl& decl, size_t keyNumber, std::string_view image) {
  if (keyNumber >= decl.keys.size()) return false;
  if ((decl.keys[keyNumber].flags & kKeyOptional) == 0) return true;
  return !isBlankKeyValue(decl, keyNumber, image);
}

// With duplicates the record number is part of the key, which keeps entries of equal value
// distinct. Without them two records of equal value yield the same key and differ only in data.
Record makeKeyEntry(TableNumber table, uint8_t keyNumber, bool duplicates, std::string_view value,
                    RecordNumber record) {
  std::string key = keyPrefix(table, keyNumber);
  key.append(value);
  std::string rn;
  putBE32(&rn, record.value);
  if (duplicates) return Record(key + rn, "");
  return Record(key, rn);
}

Record buildKeyEntry(TableNumber table, const TableDecl& decl, size_t keyNumber,
                     const Collation& collation, bool oem, std::string_view image,
                     RecordNumber record) {
  const bool dups = keyNumber < decl.keys.size() && (decl.keys[keyNumber].flags & kKeyDuplicates);
  return makeKeyEntry(table, static_cast<uint8_t>(keyNumber), dups,
                      encodeKeyValue(decl, keyNumber, collation, oem, image), record);
}

RecordNumber keyEntryRecordNumber(const Record& entry, bool duplicates) {
  if (duplicates) {
    const std::string_view key = entry.key();
    // 9 is the 5 bytes of table and key number plus the 4 of the record number; the value between
    // them may be empty.
    if (key.size() < 9) return RecordNumber{0};
    return RecordNumber{getBE32(key, key.size() - 4)};
  }
  if (entry.key().size() < 5 || entry.data().size() < 4) return RecordNumber{0};
  return RecordNumber{getBE32(entry.data(), 0)};
}

std::string_view keyEntryValue(const Record& entry, bool duplicates) {
  const std::string_view key = entry.key();
  const size_t tail = duplicates ? 4 : 0;
  if (key.size() < 5 + tail) return {};
  // The result is a view into the entry's key bytes and is valid only as long as they are. A key
  // of 13 bytes with duplicates gives 13 - 5 - 4 = 4 bytes of value.
  return key.substr(5, key.size() - 5 - tail);
}

}  // namespace kalvo::tablefile
