/*
 * Builds the byte strings that serve as record keys, splits them back into their items, and visits
 * or removes records by key prefix. Table-prefixed keys begin with the table number and a kind
 * byte, and the put helpers append the rest; parseKey reads the same positions with the get
 * helpers, so a layout must change on both sides at once. As the store orders keys bytewise,
 * records sharing a prefix are neighbours, and a walk can end at the first key without it.
 */
#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

namespace {

uint8_t byteAt(std::string_view s, size_t pos) {
  // The cast keeps a byte such as F3 from being sign-extended into the higher bits when the
  // callers shift and combine it.
  return pos < s.size() ? static_cast<uint8_t>(s[pos]) : 0;
}

std::string withKind(TableNumber table, uint8_t kind) {
  std::string out;
  putBE32(&out, table.value);
  out.push_back(static_cast<char>(kind));
  return out;
}

}  // namespace

// Each appends its bytes in one call (keys are built for every change).
void putBE16(std::string* out, uint16_t v) {
  const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(b, 2);
}
void putBE32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out->append(b, 4);
}
void putLE16(std::string* out, uint16_t v) {
  const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  out->append(b, 2);
}
void putLE32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out->append(b, 4);
}

uint16_t getBE16(std::string_view s, size_t pos) {
  return static_cast<uint16_t>(byteAt(s, pos) << 8 | byteAt(s, pos + 1));
}
uint32_t getBE32(std::string_view s, size_t pos) {
  // Widened before the shift: a uint16_t would be promoted to int, and a high half of 8000 hex or
  // more would not fit there.
  return static_cast<uint32_t>(getBE16(s, pos)) << 16 | getBE16(s, pos + 2);
}
uint16_t getLE16(std::string_view s, size_t pos) {
  return static_cast<uint16_t>(byteAt(s, pos) | byteAt(s, pos + 1) << 8);
}
uint32_t getLE32(std::string_view s, size_t pos) {
  return getLE16(s, pos) | static_cast<uint32_t>(getLE16(s, pos + 2)) << 16;
}

std::string tablePrefix(TableNumber table) {
  std::string out;
  putBE32(&out, table.value);
  return out;
}

std::string tableNameKey(std::string_view name) {
  std::string out(1, static_cast<char>(kKindTableName));
  // Only a to z change, whatever the locale; other bytes are kept. The original case is lost, so
  // parseKey gives back "ABC" for "abc".
  for (char c : name) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return out;
}

std::string tableNameData(TableNumber table) { return tablePrefix(table); }

std::string transactionMarkerKey() { return std::string(1, static_cast<char>(kKindTransactionMarker)); }

std::string dataPrefix(TableNumber table) { return withKind(table, kKindData); }

std::string dataKey(TableNumber table, RecordNumber record) {
  std::string out = dataPrefix(table);
  // Big-endian makes key order follow record number: 255 (00 00 00 FF) sorts before 256 (00 00 01
  // 00).
  putBE32(&out, record.value);
  return out;
}

std::string keyPrefix(TableNumber table, uint8_t keyNumber) { return withKind(table, keyNumber); }

std::string memoPrefix(TableNumber table, RecordNumber record) {
  std::string out = withKind(table, kKindMemo);
  putBE32(&out, record.value);
  return out;
}

std::string memoKey(TableNumber table, RecordNumber record, uint8_t memoNumber, uint16_t piece) {
  std::string out = memoPrefix(table, record);
  out.push_back(static_cast<char>(memoNumber));
  putBE16(&out, piece);
  return out;
}

std::string definitionKey(TableNumber table, uint16_t chunk) {
  std::string out = withKind(table, kKindDefinition);
  // Little-endian, so key order is not chunk order from 256 on: chunk 256 (00 01) sorts between
  // chunk 0 (00 00) and chunk 1 (01 00).
  putLE16(&out, chunk);
  return out;
}

std::string statisticsKey(TableNumber table, uint8_t index) {
  std::string out = withKind(table, kKindStatistics);
  out.push_back(static_cast<char>(index));
  return out;
}

std::string collationKey(TableNumber table) {
  std::string out = withKind(table, kKindCollation);
  out.push_back(1);
  return out;
}

ParsedKey parseKey(std::string_view key) {
  ParsedKey p;
  if (key.empty()) {
    p.kind = RecordKind::kEmpty;
    return p;
  }
  const uint8_t first = byteAt(key, 0);
  // FF and FE are tested before a table number is read, since no table number starts with them. A
  // longer key starting with FF stays kUnknown.
  if (first == kKindTransactionMarker) {
    if (key.size() == 1) p.kind = RecordKind::kTransactionMarker;
    return p;
  }
  if (first == kKindTableName) {
    p.kind = RecordKind::kTableName;
    p.name = std::string(key.substr(1));
    return p;
  }
  if (key.size() < 5) return p;
  // Set before the kind is checked, so a kUnknown result may still carry a table number.
  p.table = TableNumber{getBE32(key, 0)};
  const uint8_t kind = byteAt(key, 4);
  const size_t n = key.size();
  switch (kind) {
    case kKindData:
      if (n == 9) {
        p.kind = RecordKind::kData;
        p.record = RecordNumber{getBE32(key, 5)};
      }
      break;
    case kKindStatistics:
      if (n == 6) {
        p.kind = RecordKind::kStatistics;
        p.index = byteAt(key, 5);
      }
      break;
    case kKindDefinition:
      if (n == 7) {
        p.kind = RecordKind::kDefinitionChunk;
        p.chunk = getLE16(key, 5);
      }
      break;
    case kKindCollation:
      if (n == 6 && byteAt(key, 5) == 1) p.kind = RecordKind::kCollation;
      break;
    case kKindMemo:
      if (n == 12) {
        p.kind = RecordKind::kMemoPiece;
        p.record = RecordNumber{getBE32(key, 5)};
        p.memoNumber = byteAt(key, 9);
        p.piece = getBE16(key, 10);
      }
      break;
    default:
      if (kind < kMaxKeys) {
        p.kind = RecordKind::kKeyEntry;
        p.keyNumber = kind;
        // The rest is left whole because the key's bytes do not tell whether it ends in a record
        // number; that depends on whether the key allows duplicates.
        p.rest = std::string(key.substr(5));
      }
      break;
  }
  return p;
}

bool hasPrefix(std::string_view key, std::string_view prefix) {
  return key.size() >= prefix.size() && key.substr(0, prefix.size()) == prefix;
}

Error forEachWithPrefix(RecordStore& store, std::string_view prefix,
                        const std::function<Error(const Record&)>& visit) {
  std::string from(prefix);
  Record rec;
  bool found = false;
  for (;;) {
    // The search goes on strictly after from, so a key equal to the prefix is not visited, and a
    // record removed by visit does not disturb the next step.
    if (Error e = store.findNext(from, &rec, &found); !ok(e)) return e;
    if (!found || !hasPrefix(rec.key(), prefix)) return Error::kOk;
    from = std::string(rec.key());
    if (Error e = visit(rec); !ok(e)) return e;
  }
}

Error removePrefix(RecordStore& store, std::string_view prefix, size_t* removed) {
  size_t count = 0;
  // Every return goes through done, so the count is reported on failure too.
  auto done = [&](Error e) {
    if (removed) *removed = count;
    return e;
  };
  if (prefix.empty()) return done(Error::kOk);  // never the whole store
  // Every key with the prefix sorts at or after the prefix itself.
  Record rec;
  bool found = false;
  // The walk below starts after the prefix, so a record whose key is exactly the prefix has to be
  // found and removed here.
  if (Error e = store.findExact(prefix, &rec, &found); !ok(e)) return done(e);
  if (found) {
    if (Error e = store.remove(prefix); !ok(e)) return done(e);
    ++count;
  }
  return done(forEachWithPrefix(store, prefix, [&](const Record& r) {
    // r is the walk's own copy, so its key stays readable while the store drops the record.
    const Error e = store.remove(r.key());
    if (ok(e)) ++count;
    return e;
  }));
}

}  // namespace kalvo::tablefile
