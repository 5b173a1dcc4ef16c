// salvage: saves what can still be read of a damaged data file into a new,
// sound file, without trusting the damaged file's tree.
//
// How:
//  1. Every 256-byte unit of the damaged file is tried as the start of a
//     page: a page counts when its header names its own place, its stored
//     size fits 1 to 59 units and it decodes. When the header's area map is
//     sound, only pages inside the areas count (pages outside are stale).
//  2. From the leaves found (non-leaf pages are not needed): the table name
//     record of "UNNAMED" gives the table number (else the number most data
//     records carry), then the data records of the declared length, the memo
//     pieces and the data statistics of that table.
//  3. A record is saved when its data record is whole and each of its memos
//     is whole (pieces from 0 without a hole, every piece but the last full,
//     and none of its key range in a page that a parent names but that
//     does not decode).
//     Its record number stays; its key entries are built again.
//  4. The new file is created (it must not exist yet) with the declared
//     table, the saved records, their keys, memos and statistics, in one
//     commit; the counter of issued numbers is brought past every saved
//     record number.
//
// Invariants: the damaged file is only ever read; a salvage that fails
// removes the half-made new file.
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "kalvo_data/tool.h"
#include "platform/fileio.h"
#include "tablefile/byte_order.h"
#include "tablefile/file_header.h"
#include "tablefile/key_encoding.h"
#include "tablefile/page.h"
#include "tablefile/record_image.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_file.h"

namespace kalvo::datatool {

namespace {

using tablefile::Error;
using tablefile::Record;

// Record numbers above this are taken as damage (a bank never comes near).
constexpr uint32_t kMaxSalvagedNumber = 1u << 24;

struct Found {
  std::map<std::string, std::string> records;  // key part -> whole record bytes
  // Of the non-leaf pages that decode: each child's key range, from its
  // separator to the next one ("" for the last: no upper bound).
  struct Branch {
    int32_t child;
    std::string from, to;
  };
  std::vector<Branch> branches;
  std::set<int32_t> decoded;  // numbers of the pages that decode
  size_t pages = 0;
  size_t units = 0;
  size_t unreadable = 0;  // units inside the areas that start no page that decodes
};

// Reads every leaf that decodes (step 1).
bool readLeaves(const std::string& path, Found* found, std::string* error) {
  std::unique_ptr<platform::File> file;
  platform::OpenOptions o;
  o.access = platform::OpenAccess::kReadOnly;
  if (const int rc = platform::openFile(path, o, &file); rc != 0) {
    *error = tablefile::describeError(tablefile::fromSystemError(rc));
    return false;
  }
  uint64_t size = 0;
  if (const int rc = file->size(&size); rc != 0) {
    *error = tablefile::describeError(tablefile::fromSystemError(rc));
    return false;
  }
  std::string raw(tablefile::kHeaderSize, '\0');
  size_t got = 0;
  tablefile::FileHeader header;
  bool mapSound = false;
  if (file->read(0, raw.data(), raw.size(), &got) == 0 && got == raw.size() &&
      tablefile::ok(tablefile::FileHeader::decode(raw, &header)) && header.areas.problem().empty() &&
      !header.pendingLog()) {
    mapSound = true;
  }
  const uint64_t end = std::min<uint64_t>(size, uint64_t{tablefile::kMaxPageNumber} * tablefile::kUnit);
  std::string bytes;
  uint32_t coveredUntil = 0;  // page number up to which a page found covers the units
  for (uint64_t at = tablefile::kHeaderSize; at + tablefile::kUnit <= end; at += tablefile::kUnit) {
    const tablefile::PageNumber p{static_cast<int32_t>((at - tablefile::kHeaderSize) / tablefile::kUnit)};
    const uint32_t area = mapSound ? header.areas.areaOf(p) : 0;
    if (mapSound && area == 0) continue;
    ++found->units;
    char head[13];
    if (file->read(at, head, sizeof head, &got) != 0 || got != sizeof head) continue;
    const uint32_t units = (tablefile::load16(head + 4) + tablefile::kUnit - 1) / tablefile::kUnit;
    bool decoded = false;
    if (tablefile::load32(head) == at && units >= 1 && units <= tablefile::kMaxUnits &&
        at + uint64_t{units} * tablefile::kUnit <= size) {
      bytes.resize(size_t{units} * tablefile::kUnit);
      std::unique_ptr<tablefile::Page> page;
      tablefile::Check c = tablefile::Check::kNone;
      if (file->read(at, bytes.data(), bytes.size(), &got) == 0 && got == bytes.size() &&
          tablefile::ok(tablefile::Page::decode(bytes, units, p, &page, &c))) {
        decoded = true;
        ++found->pages;
        coveredUntil = std::max(coveredUntil, static_cast<uint32_t>(p.value) + units);
        found->decoded.insert(p.value);
        if (page->isLeaf()) {
          for (size_t i = 0; i < page->count(); ++i) {
            const tablefile::RecordView r = page->record(i);
            if (r.keyLength > 0) found->records.emplace(std::string(r.key()), r.bytes);  // first one wins
          }
        } else {
          for (size_t i = 0; i < page->count(); ++i) {
            found->branches.push_back({page->child(i).value, std::string(page->record(i).key()),
                                       i + 1 < page->count() ? std::string(page->record(i + 1).key()) : ""});
          }
        }
      }
    }
    if (!decoded && mapSound && static_cast<uint32_t>(p.value) >= coveredUntil &&
        (static_cast<uint32_t>(p.value) - header.areas.start[area]) % area == 0) {
      ++found->unreadable;
    }
  }
  return true;
}

struct Memo {
  std::map<uint16_t, std::string> pieces;
};

struct Candidate {
  std::string data;
  std::map<uint8_t, Memo> memos;
  bool hasData = false;
};

// Whether the pieces of a memo form a whole one (step 3).
bool memoWhole(const Memo& m, uint32_t limit) {
  uint16_t next = 0;
  size_t total = 0;
  for (const auto& [piece, bytes] : m.pieces) {
    if (piece != next || bytes.empty() || bytes.size() > tablefile::kMemoPieceSize) return false;
    if (next > 0 && m.pieces.at(static_cast<uint16_t>(next - 1)).size() != tablefile::kMemoPieceSize) return false;
    total += bytes.size();
    ++next;
  }
  return total <= limit;
}

// Whether a key starting with prefix, none below first, may lie in
// [from, to) (to "" is open).
bool mayHold(const std::string& from, const std::string& to, const std::string& prefix, const std::string& first) {
  const bool belowTo = to.empty() || first < to;
  const bool reachesFrom = from.compare(0, prefix.size(), prefix) == 0 || from <= prefix;
  return belowTo && reachesFrom;
}

// The key ranges a page that did not decode held, as far as a parent that
// decodes tells.
std::vector<std::pair<std::string, std::string>> lostRanges(const Found& found) {
  std::vector<std::pair<std::string, std::string>> lost;
  for (const Found::Branch& b : found.branches) {
    if (!found.decoded.count(b.child)) lost.emplace_back(b.from, b.to);
  }
  return lost;
}

}  // namespace

int runSalvage(const std::string& dir, const std::string& name, const std::string& out) {
  const auto file = namedFile(name);
  if (!file) return kExitUsage;
  const std::string path = dataPath(dir, *file);
  const std::string label = diskFileName(*file);
  if (!platform::isRegularFile(path)) {
    printError(path + (platform::fileExists(path) ? " is not a regular file" : " does not exist"));
    return kExitFailure;
  }
  if (platform::fileExists(out)) {
    printError(out + " already exists; salvage writes a new file only");
    return kExitFailure;
  }

  Found found;
  std::string error;
  if (!readLeaves(path, &found, &error)) {
    printError(label + " cannot be read: " + error);
    return kExitFailure;
  }

  // Step 2: the table.
  const tablefile::TableDecl decl = declIn(dir, *file);
  tablefile::TableNumber tn{0};
  if (auto it = found.records.find(tablefile::tableNameKey(tablefile::kUnnamedTable));
      it != found.records.end() && it->second.size() == it->first.size() + 4) {
    tn = tablefile::TableNumber{tablefile::getBE32(std::string_view(it->second).substr(it->first.size()), 0)};
  } else {
    std::map<uint32_t, size_t> votes;
    for (const auto& [key, bytes] : found.records) {
      const tablefile::ParsedKey k = tablefile::parseKey(key);
      if (k.kind == tablefile::RecordKind::kData && bytes.size() - key.size() == decl.recordLength) {
        ++votes[k.table.value];
      }
    }
    size_t best = 0;
    for (const auto& [table, n] : votes) {
      if (n > best) {
        best = n;
        tn = tablefile::TableNumber{table};
      }
    }
  }

  std::map<uint32_t, Candidate> candidates;
  uint32_t statsCount = 0;
  bool haveStats = false;
  for (const auto& [key, bytes] : found.records) {
    const tablefile::ParsedKey k = tablefile::parseKey(key);
    if (k.table != tn) continue;
    const std::string_view data = std::string_view(bytes).substr(key.size());
    if (k.kind == tablefile::RecordKind::kData) {
      Candidate& c = candidates[k.record.value];
      c.hasData = data.size() == decl.recordLength;
      c.data = std::string(data);
    } else if (k.kind == tablefile::RecordKind::kMemoPiece) {
      candidates[k.record.value].memos[k.memoNumber].pieces[k.piece] = std::string(data);
    } else if (k.kind == tablefile::RecordKind::kStatistics && k.index == tablefile::kDataStatisticsIndex &&
               data.size() >= 4) {
      statsCount = tablefile::getLE32(data, 0);
      haveStats = true;
    }
  }

  // Step 3. A memo that may have had pieces in a page lost is not whole.
  const auto lost_ranges = lostRanges(found);
  std::map<uint32_t, const Candidate*> saved;
  size_t damaged = 0;
  for (const auto& [rn, c] : candidates) {
    bool whole = c.hasData && rn > 0 && rn < kMaxSalvagedNumber;
    const std::string memos = tablefile::memoPrefix(tn, tablefile::RecordNumber{rn});
    const std::string firstPiece = tablefile::memoKey(tn, tablefile::RecordNumber{rn}, 0, 0);
    for (const auto& [from, to] : lost_ranges) {
      if (whole && !decl.memos.empty() && mayHold(from, to, memos, firstPiece)) whole = false;
    }
    for (const auto& [memo, m] : c.memos) {
      if (memo >= decl.memos.size() || !memoWhole(m, decl.memos[memo].size)) whole = false;
    }
    if (whole) {
      saved.emplace(rn, &c);
    } else {
      ++damaged;
    }
  }
  size_t lost = damaged;
  if (haveStats && statsCount > saved.size()) lost = std::max<size_t>(lost, statsCount - saved.size());

  // Step 4.
  std::unique_ptr<tablefile::TableFile> tf;
  tablefile::TableFileOptions options;
  options.create = true;
  options.share = tablefile::ShareMode::kExclusive;
  Error e = tablefile::TableFile::open(out, options, &tf);
  if (!tablefile::ok(e)) {
    printError(out + " cannot be created: " + tablefile::describeError(e));
    return kExitFailure;
  }
  {
    std::lock_guard lock(tf->mutex());
    tablefile::TableNumber newTn;
    e = tf->enterWriterMode();
    const tablefile::Collation collation = tablefile::currentCollation();
    if (tablefile::ok(e)) e = tablefile::createTable(*tf, tablefile::kUnnamedTable, decl, &newTn, collation);
    std::vector<uint32_t> keyCounts(decl.keys.size(), 0);
    for (const auto& [rn, c] : saved) {
      if (!tablefile::ok(e)) break;
      const tablefile::RecordNumber number{rn};
      e = tf->insert(Record(tablefile::dataKey(newTn, number), c->data));
      const std::string image = tablefile::callerImage(decl, decl.oem, c->data);
      for (size_t k = 0; tablefile::ok(e) && k < decl.keys.size(); ++k) {
        if (!tablefile::hasKeyEntry(decl, k, image)) continue;
        e = tf->insert(tablefile::buildKeyEntry(newTn, decl, k, collation, decl.oem, image, number));
        ++keyCounts[k];
      }
      for (const auto& [memo, m] : c->memos) {
        for (const auto& [piece, bytes] : m.pieces) {
          if (tablefile::ok(e)) e = tf->insert(Record(tablefile::memoKey(newTn, number, memo, piece), bytes));
        }
      }
    }
    for (size_t k = 0; tablefile::ok(e) && k < decl.keys.size(); ++k) {
      e = tablefile::writeStatistics(*tf, newTn, static_cast<uint8_t>(k), {keyCounts[k], 0});
    }
    if (tablefile::ok(e)) {
      e = tablefile::writeStatistics(*tf, newTn, tablefile::kDataStatisticsIndex,
                                     {static_cast<uint32_t>(saved.size()), 0});
    }
    // Numbers are never issued twice: the counter goes past the saved ones.
    const uint32_t highest = saved.empty() ? 0 : saved.rbegin()->first;
    uint32_t issued = newTn.value;
    while (tablefile::ok(e) && issued < highest) e = tf->nextRecordNumber(&issued);
    const Error end = tf->endOperation();
    if (tablefile::ok(e)) e = end;
  }
  const Error closed = tf->close();
  if (tablefile::ok(e)) e = closed;
  if (!tablefile::ok(e)) {
    (void)platform::removeFile(out);
    printError(out + " could not be written: " + tablefile::describeError(e) + "; nothing salvaged");
    return kExitFailure;
  }
  std::cout << label << ": " << found.pages << " page(s) read, " << found.unreadable
            << " unit(s) unreadable; saved " << saved.size() << " record(s), lost " << lost << "\n"
            << "written to " << out << "; " << label
            << " is unchanged (check the new file, then put it in place of the old one)\n";
  return kExitOk;
}

}  // namespace kalvo::datatool
