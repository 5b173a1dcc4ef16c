/*
 * Turns a table declaration into one byte stream, stores it in numbered chunks, and reads it back
 * either to compare it with a declaration or to rebuild one. Writing goes from the declaration
 * through headerOf() and fieldOf() to bytes, then through definitionChunks() into the store.
 * Reading goes the other way: ChunkReader hands out bytes across chunk borders and the read
 * functions assemble items from them. Nothing in the stream marks where an item starts, so writer
 * and readers must visit the same items in the same order. Errors stay in the ChunkReader, and
 * callers ask failed() before they accept an item.
 */
#include "tablefile/definition.h"

#include <optional>

#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

namespace {

// Longest string the readers accept before calling the stream damaged.
constexpr size_t kMaxStreamString = 4096;

// --- The items of a stream, as read or as a declaration would write them --

using Str = std::optional<std::string>;

// Parts that a type does not have stay at their defaults in the stored and the declared item
// alike, so the defaulted comparison covers them without looking at the type.
struct FieldItem {
  uint8_t type = 0;
  uint16_t offset = 0;
  Str name;
  uint16_t elements = 0, size = 0, overlay = 0, number = 0;
  uint8_t decimals = 0, decimalLength = 0;  // types 10, 11
  uint16_t stringLength = 0;                // types 18, 19, 20
  Str picture;
  bool operator==(const FieldItem&) const = default;
};

// Without operator==, because compareDefinition() lets flags and the size of a blob differ and so
// compares member by member.
struct MemoItem {
  Str externalName, name;
  uint16_t size = 0, flags = 0;
};

struct KeyItem {
  Str externalName, name;
  uint8_t flags = 0;
  std::vector<std::pair<uint16_t, uint16_t>> components;  // field, direction
};

struct Header {
  uint16_t version = 0, recordLength = 0, fields = 0, memos = 0, keys = 0;
  bool operator==(const Header&) const = default;
};

// encodeDefinition() and readField() both ask these two functions which optional parts follow; a
// differing answer would shift every later byte. Type 11 counts here although
// isSupportedFieldType() refuses it, since an overlay field may have it.
bool hasDecimalData(uint8_t type) { return type == 10 || type == 11; }
bool hasStringData(uint8_t type) { return type == 18 || type == 19 || type == 20; }

// Takes spaces off the end only: "AB  " gives "AB", and a name of nothing but spaces gives the
// empty string, which readDefinition() refuses.
std::string trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// Null stays null and does not become empty, because the two are different strings in the stream
// and in a comparison.
Str trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return trimRight(*s);
}

// --- Writing -----------------------------------------------------------------

void putString(std::string* out, const Str& s) {
  if (!s) {
    // The length is given because the literal starts with a NUL; taken as a C string it would
    // append nothing.
    out->append("\0\1", 2);
  } else if (s->empty()) {
    out->append("\0\0", 2);
  } else {
    out->append(*s);
    out->push_back('\0');
  }
}

// One blob memo is enough for version 2. Setting or clearing that flag can therefore change the
// header, which is compared, although memo flags themselves are not.
uint16_t versionOf(const TableDecl& decl) {
  for (const MemoDecl& m : decl.memos)
    if (m.flags & kMemoBlob) return 2;
  return 1;
}

// --- Reading -----------------------------------------------------------------

// Reads the stream of a table chunk by chunk: chunk 0 first, the next one by
// exact key once all 512 bytes of the current one are used; a missing chunk
// (or the missing tail of a short one) reads as zero bytes.
class ChunkReader {
 public:
  ChunkReader(RecordStore& store, TableNumber table) : store_(store), table_(table) {}

  bool failed() const { return failed_; }
  Error error() const { return error_; }

  // After a failure every read gives 0 and touches no chunk, so strings end at once and callers
  // may finish an item before they ask failed().
  uint8_t u8() {
    if (failed_) return 0;
    // The next chunk is fetched only when a byte of it is wanted, so a stream of exactly 512 bytes
    // never looks for chunk 1.
    if (used_ == kDefinitionChunkSize && !fetch()) return 0;
    return static_cast<uint8_t>(chunk_[used_++]);
  }
  uint16_t u16() {
    // The low byte is read in its own statement because C++ does not fix which operand of | is
    // evaluated first.
    const uint8_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  Str str() {
    uint8_t b = u8();
    if (b == 0) {
      const uint8_t second = u8();
      if (second == 1) return std::nullopt;
      if (second != 0) damage();
      return std::string();
    }
    std::string s;
    while (b != 0 && !failed_) {
      // 4096 characters pass; one more byte other than 00 is damage. This bounds the memory a
      // stream without terminators can take.
      if (s.size() >= kMaxStreamString) {
        damage();
        break;
      }
      s.push_back(static_cast<char>(b));
      b = u8();
    }
    return s;
  }
  void damage() {
    // The first failure wins, so an error of the store is not overwritten by damage noticed later.
    if (!failed_) {
      failed_ = true;
      error_ = Error::kInvalidDeclaration;
    }
  }

 private:
  bool fetch() {
    // Tested before the cast to 16 bits below, which would turn 65536 into 0 and read the table's
    // first chunk again.
    if (next_ > 0xFFFF) {  // past the last chunk number: damaged counts
      damage();
      return false;
    }
    Record rec;
    bool found = false;
    if (Error e = store_.findExact(definitionKey(table_, static_cast<uint16_t>(next_)), &rec,
                                   &found);
        !ok(e)) {
      failed_ = true;
      error_ = e;
      return false;
    }
    // The buffer is always filled to 512 bytes, so u8() needs no check of the stored length: a
    // chunk of 7 bytes gives those 7 and then 505 zeros.
    chunk_.assign(kDefinitionChunkSize, '\0');
    if (found) {
      const std::string_view data = rec.data();
      chunk_.replace(0, std::min(data.size(), kDefinitionChunkSize),
                     data.substr(0, kDefinitionChunkSize));
    }
    ++next_;
    used_ = 0;
    return true;
  }

  RecordStore& store_;
  TableNumber table_;
  std::string chunk_;
  size_t used_ = kDefinitionChunkSize;  // forces chunk 0 on the first read
  // Number of the chunk to fetch next; wider than the 16 bits of a key so that it can stand one
  // past 0xFFFF.
  uint32_t next_ = 0;
  bool failed_ = false;
  Error error_ = Error::kOk;
};

Header readHeader(ChunkReader& r) {
  Header h;
  h.version = r.u16();
  h.recordLength = r.u16();
  h.fields = r.u16();
  h.memos = r.u16();
  h.keys = r.u16();
  return h;
}

FieldItem readField(ChunkReader& r) {
  FieldItem f;
  f.type = r.u8();
  f.offset = r.u16();
  f.name = r.str();
  f.elements = r.u16();
  f.size = r.u16();
  f.overlay = r.u16();
  f.number = r.u16();
  if (hasDecimalData(f.type)) {
    f.decimals = r.u8();
    f.decimalLength = r.u8();
  }
  if (hasStringData(f.type)) {
    f.stringLength = r.u16();
    f.picture = r.str();
  }
  return f;
}

MemoItem readMemoItem(ChunkReader& r) {
  MemoItem m;
  m.externalName = r.str();
  m.name = r.str();
  m.size = r.u16();
  m.flags = r.u16();
  return m;
}

// Reads a key entry; components beyond `limit` are a damaged stream.
KeyItem readKeyItem(ChunkReader& r, size_t limit) {
  KeyItem k;
  k.externalName = r.str();
  k.name = r.str();
  k.flags = r.u8();
  const uint16_t count = r.u16();
  if (count > limit) {
    r.damage();
    return k;
  }
  for (uint16_t i = 0; i < count && !r.failed(); ++i) {
    const uint16_t field = r.u16();
    const uint16_t direction = r.u16();
    k.components.emplace_back(field, direction);
  }
  return k;
}

// --- The items a declaration gives -------------------------------------------

Header headerOf(const TableDecl& d) {
  // The casts keep the counts whole only for a declaration within the limits of
  // checkDeclaration().
  return Header{versionOf(d), d.recordLength, static_cast<uint16_t>(d.fields.size()),
                static_cast<uint16_t>(d.memos.size()), static_cast<uint16_t>(d.keys.size())};
}

// The number stored is the position of the field in the declaration, so two fields changing places
// is a difference even if they are otherwise alike.
FieldItem fieldOf(const FieldDecl& fd, size_t number) {
  FieldItem f;
  f.type = static_cast<uint8_t>(fd.type);
  f.offset = fd.offset;
  f.name = trimRight(fd.name);
  f.elements = fd.elements;
  f.size = fd.size;
  f.overlay = fd.overlay ? 1 : 0;
  f.number = static_cast<uint16_t>(number);
  if (hasDecimalData(f.type)) {
    f.decimals = fd.decimals;
    f.decimalLength = static_cast<uint8_t>(fd.elementSize);
  }
  if (hasStringData(f.type)) {
    f.stringLength = fd.elementSize;
    f.picture = fd.picture;
  }
  return f;
}

}  // namespace

bool isSupportedFieldType(uint8_t type) {
  return (type >= 1 && type <= 10) || type == 18 || type == 19 || type == 20 || type == 22;
}

Error checkDeclaration(const TableDecl& decl) {
  if (decl.keys.size() > kMaxKeys || decl.recordLength > kMaxRecordDeclLength)
    return Error::kInvalidDeclaration;
  // The stream holds counts and numbers as 16 bits.
  if (decl.fields.size() > 0xFFFF || decl.memos.size() > 0xFFFF) return Error::kInvalidDeclaration;
  for (const MemoDecl& m : decl.memos)
    if (m.size > kMaxMemoSize) return Error::kInvalidDeclaration;
  // Checked after the limits, so a declaration that breaks both gives kInvalidDeclaration. Overlay
  // fields may have any type.
  for (const FieldDecl& f : decl.fields)
    if (!f.overlay && !isSupportedFieldType(static_cast<uint8_t>(f.type)))
      return Error::kUnsupportedDataType;
  return Error::kOk;
}

std::string encodeDefinition(const TableDecl& decl) {
  std::string out;
  const Header h = headerOf(decl);
  putLE16(&out, h.version);
  putLE16(&out, h.recordLength);
  putLE16(&out, h.fields);
  putLE16(&out, h.memos);
  putLE16(&out, h.keys);
  // A field without optional parts takes 12 bytes plus its trimmed name: 1 for the type, 2 for the
  // offset, 1 for the terminator and 8 for the last four numbers.
  for (size_t i = 0; i < decl.fields.size(); ++i) {
    const FieldItem f = fieldOf(decl.fields[i], i);
    out.push_back(static_cast<char>(f.type));
    putLE16(&out, f.offset);
    putString(&out, f.name);
    putLE16(&out, f.elements);
    putLE16(&out, f.size);
    putLE16(&out, f.overlay);
    putLE16(&out, f.number);
    if (hasDecimalData(f.type)) {
      out.push_back(static_cast<char>(f.decimals));
      out.push_back(static_cast<char>(f.decimalLength));
    }
    if (hasStringData(f.type)) {
      putLE16(&out, f.stringLength);
      putString(&out, f.picture);
    }
  }
  for (const MemoDecl& m : decl.memos) {
    putString(&out, trimmed(m.externalName));
    putString(&out, trimRight(m.name));
    putLE16(&out, m.size);
    putLE16(&out, m.flags);
  }
  for (const KeyDecl& k : decl.keys) {
    putString(&out, trimmed(k.externalName));
    putString(&out, trimRight(k.name));
    out.push_back(static_cast<char>(k.flags));
    putLE16(&out, static_cast<uint16_t>(k.components.size()));
    for (const KeyComponent& c : k.components) {
      putLE16(&out, c.field);
      putLE16(&out, c.descending ? 1 : 0);
    }
  }
  return out;
}

std::vector<std::string> definitionChunks(std::string_view stream) {
  std::vector<std::string> chunks;
  size_t at = 0;
  // The body runs before the test, so an empty stream still gives one (empty) chunk; 1100 bytes
  // give 512, 512 and 76, and 512 bytes give no empty second chunk.
  do {
    chunks.emplace_back(stream.substr(at, kDefinitionChunkSize));
    at += kDefinitionChunkSize;
  } while (at < stream.size());
  return chunks;
}

Error writeDefinition(RecordStore& store, TableNumber table, const TableDecl& decl) {
  const std::vector<std::string> chunks = definitionChunks(encodeDefinition(decl));
  // Chunk numbers end at 0xFFFF. The test comes before the first replace, so a stream too long
  // leaves the store as it was.
  if (chunks.size() > 0x10000) return Error::kInvalidDeclaration;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (Error e = store.replace(Record(definitionKey(table, static_cast<uint16_t>(i)), chunks[i]));
        !ok(e))
      return e;
  }
  // Chunk numbers are little-endian in the key, so stale chunks beyond the
  // new last one may sort anywhere among the table's chunks.
  std::string prefix = tablePrefix(table);
  prefix.push_back(static_cast<char>(kKindDefinition));
  return forEachWithPrefix(store, prefix, [&](const Record& rec) {
    const ParsedKey p = parseKey(rec.key());
    // After 3 new chunks, numbers 0 to 2 stay and the others go. Chunk 256 has the number bytes 00
    // 01 and sorts before chunk 1 with 01 00, so each record is judged by its parsed number, not
    // its place.
    if (p.kind == RecordKind::kDefinitionChunk && p.chunk < chunks.size()) return Error::kOk;
    return store.remove(rec.key());
  });
}

Error compareDefinition(RecordStore& store, TableNumber table, const TableDecl& decl) {
  // Done before any read: a declaration outside the limits gets its own error, and the counts
  // below fit their 16 bits.
  if (Error e = checkDeclaration(decl); !ok(e)) return e;
  ChunkReader r(store, table);
  // A failure of the reader goes before the result of the comparison, so a store error reaches the
  // caller as itself and not as a difference.
  auto verdict = [&r](bool equal) {
    if (r.failed()) return r.error();
    return equal ? Error::kOk : Error::kInvalidDeclaration;
  };

  // Once the headers are equal the stored counts are the declared ones, which lets the loops below
  // run over the declaration.
  if (!(readHeader(r) == headerOf(decl)) || r.failed()) return verdict(false);
  for (size_t i = 0; i < decl.fields.size(); ++i) {
    const FieldItem stored = readField(r);
    if (r.failed() || !(stored == fieldOf(decl.fields[i], i))) return verdict(false);
  }
  for (const MemoDecl& m : decl.memos) {
    const MemoItem stored = readMemoItem(r);
    if (r.failed()) return verdict(false);
    if (stored.externalName != trimmed(m.externalName) || stored.name != trimRight(m.name))
      return verdict(false);
    // A binary large object may change its size; memo flags are not compared.
    if ((m.flags & kMemoBlob) == 0 && stored.size != m.size) return verdict(false);
  }
  for (const KeyDecl& k : decl.keys) {
    // More components than declared already fail in the reader with the same error a difference
    // gives; fewer are caught by the size test below, which must precede the indexing.
    const KeyItem stored = readKeyItem(r, k.components.size());
    if (r.failed()) return verdict(false);
    if (stored.externalName != trimmed(k.externalName) || stored.name != trimRight(k.name))
      return verdict(false);
    if ((stored.flags & ~0x10) != (k.flags & ~0x10)) return verdict(false);  // bit 4 ignored
    if (stored.components.size() != k.components.size()) return verdict(false);
    for (size_t c = 0; c < k.components.size(); ++c) {
      const auto& [field, direction] = stored.components[c];
      if (field != k.components[c].field || direction != (k.components[c].descending ? 1 : 0))
        return verdict(false);
    }
  }
  return verdict(true);
}

Error readDefinition(RecordStore& store, TableNumber table, TableDecl* out) {
  ChunkReader r(store, table);
  const Header h = readHeader(r);
  if (r.failed()) return r.error();
  // Refused before the loops, so no item is read under a header that cannot be right. A missing
  // chunk 0 ends here, as its zeros give version 0.
  if ((h.version != 1 && h.version != 2) || h.keys > kMaxKeys ||
      h.recordLength > kMaxRecordDeclLength)
    return Error::kInvalidDeclaration;
  TableDecl d;
  // Carried over from *out because the stream does not hold them and the final move replaces the
  // whole declaration.
  d.fileName = out->fileName;
  d.oem = out->oem;
  d.create = out->create;
  d.recordLength = h.recordLength;
  for (uint16_t i = 0; i < h.fields && !r.failed(); ++i) {
    // In the test below offset and size add up as int, so two large 16-bit values cannot wrap to a
    // small sum.
    const FieldItem f = readField(r);
    // Every field has a name and lies inside the record.
    if (!f.name || trimRight(*f.name).empty() || f.offset + f.size > h.recordLength) r.damage();
    FieldDecl fd;
    fd.type = static_cast<FieldType>(f.type);
    fd.offset = f.offset;
    fd.name = f.name.value_or("");
    fd.elements = f.elements;
    fd.size = f.size;
    fd.overlay = f.overlay != 0;
    fd.decimals = f.decimals;
    // Types without a stored element length get it by division: size 8 with 2 elements gives 4.
    // With 0 elements the whole size is used, which avoids dividing by zero.
    fd.elementSize = hasDecimalData(f.type)   ? f.decimalLength
                     : hasStringData(f.type) ? f.stringLength
                     : (f.elements ? static_cast<uint16_t>(f.size / f.elements) : f.size);
    fd.picture = f.picture.value_or("");
    d.fields.push_back(std::move(fd));
  }
  for (uint16_t i = 0; i < h.memos && !r.failed(); ++i) {
    const MemoItem m = readMemoItem(r);
    if (!m.name || trimRight(*m.name).empty()) r.damage();
    d.memos.push_back(MemoDecl{m.externalName, m.name.value_or(""), m.size, m.flags});
  }
  for (uint16_t i = 0; i < h.keys && !r.failed(); ++i) {
    // A 16-bit count cannot exceed this limit; the loop over components is bounded by the count
    // and by a failure of the reader.
    const KeyItem k = readKeyItem(r, 0xFFFF);
    if (!k.name || trimRight(*k.name).empty()) r.damage();
    KeyDecl kd{k.externalName, k.name.value_or(""), k.flags, {}};
    for (const auto& [field, direction] : k.components) {
      // Keeps the field number of every component a valid index into the fields of a declaration
      // that is returned.
      if (field >= h.fields || direction > 1) r.damage();
      kd.components.push_back(KeyComponent{field, direction == 1});
    }
    d.keys.push_back(std::move(kd));
  }
  // *out is written only after this test, so a failed read leaves the caller's declaration
  // untouched.
  if (r.failed()) return r.error();
  *out = std::move(d);
  return Error::kOk;
}

}  // namespace kalvo::tablefile
