#include "tablefile/memo.h"

#include <algorithm>

#include "platform/codepage.h"
#include "tablefile/record_kinds.h"

namespace kalvo::tablefile {

namespace {

bool isBlob(const MemoDecl& memo) { return (memo.flags & kMemoBlob) != 0; }
bool converts(const MemoDecl& memo, bool oem) { return oem && (memo.flags & kMemoBinary) == 0; }

// The stored pieces of memo memoNumber of record, in piece order, with their
// keys. Pieces of one memo follow each other in key order.
struct StoredPiece {
  std::string key;
  std::string data;
  uint16_t piece;
};

Error storedPieces(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
                   std::vector<StoredPiece>* out) {
  out->clear();
  std::string prefix = memoPrefix(table, record);
  prefix.push_back(static_cast<char>(memoNumber));
  return forEachWithPrefix(store, prefix, [&](const Record& rec) {
    const ParsedKey p = parseKey(rec.key());
    // A key that is not a piece key is left alone.
    if (p.kind == RecordKind::kMemoPiece)
      out->push_back(StoredPiece{std::string(rec.key()), std::string(rec.data()), p.piece});
    return Error::kOk;
  });
}

// Turns the stored bytes of one memo back into the caller's content, in
// place; a text memo filled with spaces to its declared size when pad.
void toContent(const MemoDecl& memo, bool oem, bool pad, std::string* stored) {
  if (isBlob(memo)) {
    const uint32_t length = getLE32(*stored, 0);
    stored->erase(0, std::min<size_t>(4, stored->size()));
    // The stated length is trusted only as far as bytes were stored.
    if (length < stored->size()) stored->resize(length);
  } else {
    if (stored->size() > memo.size) stored->resize(memo.size);
  }
  if (converts(memo, oem)) platform::oemToAnsi(stored->data(), stored->size());
  if (!isBlob(memo) && pad) stored->resize(memo.size, ' ');
}

}  // namespace

namespace {

// What the pieces of a memo content hold, back to back.
std::string storedBytes(const MemoDecl& memo, bool oem, std::string_view content) {
  std::string bytes;
  if (isBlob(memo)) {
    if (content.empty()) return {};
    putLE32(&bytes, static_cast<uint32_t>(content.size()));
    bytes.append(content);
    if (converts(memo, oem)) platform::ansiToOem(bytes.data() + 4, bytes.size() - 4);
  } else {
    content = content.substr(0, memo.size);
    size_t n = content.size();
    while (n > 0 && content[n - 1] == ' ') --n;
    bytes.assign(content.substr(0, n));
    if (converts(memo, oem)) platform::ansiToOem(bytes.data(), bytes.size());
  }
  return bytes;
}

// Calls visit(i, piece) for each piece of the stored bytes, in order; stops
// at the first error. The first piece of a binary large object carries its
// 4-byte length besides up to 256 bytes of content.
template <class Visit>
Error forEachPiece(const MemoDecl& memo, std::string_view bytes, Visit&& visit) {
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t take = kMemoPieceSize + (i == 0 && isBlob(memo) ? 4 : 0);
    if (Error e = visit(i, bytes.substr(at, take)); !ok(e)) return e;
    at += take;
  }
  return Error::kOk;
}

}  // namespace

std::vector<std::string> memoPieces(const MemoDecl& memo, bool oem, std::string_view content) {
  const std::string bytes = storedBytes(memo, oem, content);
  std::vector<std::string> pieces;
  (void)forEachPiece(memo, bytes, [&](size_t, std::string_view piece) {
    pieces.emplace_back(piece);
    return Error::kOk;
  });
  return pieces;
}

Error writeMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
                const MemoDecl& memo, bool oem, std::string_view content) {
  const std::vector<std::string> pieces = memoPieces(memo, oem, content);
  std::vector<StoredPiece> stored;
  if (Error e = storedPieces(store, table, record, memoNumber, &stored); !ok(e)) return e;
  if (pieces.size() > 0x10000) return Error::kInvalidDeclaration;
  size_t s = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    while (s < stored.size() && stored[s].piece < i) ++s;
    if (s < stored.size() && stored[s].piece == i && stored[s].data == pieces[i]) continue;
    const Record rec(memoKey(table, record, memoNumber, static_cast<uint16_t>(i)), pieces[i]);
    if (Error e = store.replace(rec); !ok(e)) return e;
  }
  for (const StoredPiece& p : stored) {
    if (p.piece < pieces.size()) continue;
    if (Error e = store.remove(p.key); !ok(e)) return e;
  }
  return Error::kOk;
}

Error insertMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
                 const MemoDecl& memo, bool oem, std::string_view content) {
  Record rec;
  if (!isBlob(memo)) {
    // The pieces storedBytes() would cut, each converted in its record.
    content = content.substr(0, memo.size);
    size_t n = content.size();
    while (n > 0 && content[n - 1] == ' ') --n;
    if ((n + kMemoPieceSize - 1) / kMemoPieceSize > 0x10000) return Error::kInvalidDeclaration;
    for (size_t i = 0, at = 0; at < n; ++i, at += kMemoPieceSize) {
      const std::string key = memoKey(table, record, memoNumber, static_cast<uint16_t>(i));
      const size_t take = std::min(kMemoPieceSize, n - at);
      rec.bytes.assign(key).append(content.substr(at, take));
      if (converts(memo, oem)) platform::ansiToOem(rec.bytes.data() + key.size(), take);
      rec.keyLength = static_cast<uint16_t>(key.size());
      if (Error e = store.insert(rec); !ok(e)) return e;
    }
    return Error::kOk;
  }
  const std::string bytes = storedBytes(memo, oem, content);
  // As many pieces as memoPieces() gives.
  const size_t first = kMemoPieceSize + (isBlob(memo) ? 4 : 0);
  const size_t count = bytes.empty()         ? 0
                       : bytes.size() <= first ? 1
                                               : 1 + (bytes.size() - first + kMemoPieceSize - 1) / kMemoPieceSize;
  if (count > 0x10000) return Error::kInvalidDeclaration;
  return forEachPiece(memo, bytes, [&](size_t i, std::string_view piece) {
    const std::string key = memoKey(table, record, memoNumber, static_cast<uint16_t>(i));
    rec.bytes.assign(key).append(piece);
    rec.keyLength = static_cast<uint16_t>(key.size());
    return store.insert(rec);
  });
}

Error readMemo(RecordStore& store, TableNumber table, RecordNumber record, uint8_t memoNumber,
               const MemoDecl& memo, bool oem, std::string* content) {
  std::vector<StoredPiece> stored;
  if (Error e = storedPieces(store, table, record, memoNumber, &stored); !ok(e)) return e;
  std::string bytes;
  for (const StoredPiece& p : stored) bytes += p.data;
  toContent(memo, oem, true, &bytes);
  *content = std::move(bytes);
  return Error::kOk;
}

Error readMemos(RecordStore& store, TableNumber table, RecordNumber record, const TableDecl& decl,
                bool oem, std::vector<std::string>* contents, std::vector<Record>* pieces, bool pad) {
  std::vector<Record> own;
  if (pieces == nullptr) pieces = &own;
  size_t count = 0;
  if (Error e = store.findAllWithPrefix(memoPrefix(table, record), pieces, &count); !ok(e)) return e;
  // The contents' buffers are reused.
  contents->resize(decl.memos.size());
  for (std::string& c : *contents) c.clear();
  for (size_t i = 0; i < count; ++i) {
    const Record& rec = (*pieces)[i];
    const ParsedKey p = parseKey(rec.key());
    if (p.kind == RecordKind::kMemoPiece && p.memoNumber < contents->size())
      (*contents)[p.memoNumber] += rec.data();
  }
  for (size_t m = 0; m < decl.memos.size(); ++m) toContent(decl.memos[m], oem, pad, &(*contents)[m]);
  return Error::kOk;
}

Error removeMemos(RecordStore& store, TableNumber table, RecordNumber record) {
  return removePrefix(store, memoPrefix(table, record));
}

}  // namespace kalvo::tablefile
