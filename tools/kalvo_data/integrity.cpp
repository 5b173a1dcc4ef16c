// check and repair: the integrity of a data file below the table operations,
// through the engine's records layer: structure (the verifier), every data
// record against its key entries and back, the statistics counts, and the
// memo pieces.
#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kalvo_data/reading.h"
#include "kalvo_data/tool.h"
#include "platform/fileio.h"
#include "tablefile/file_format.h"
#include "tablefile/file_header.h"
#include "tablefile/key_encoding.h"
#include "tablefile/record_image.h"
#include "tablefile/record_kinds.h"
#include "tablefile/statistics.h"
#include "tablefile/table_catalog.h"
#include "tablefile/table_file.h"
#include "tablefile/table_name.h"
#include "tablefile/verifier.h"

namespace kalvo::datatool {

namespace {

using tablefile::Error;
using tablefile::Record;
using tablefile::RecordStore;
using tablefile::TableDecl;

std::string describe(Error e) {
  return tablefile::describeError(e);
}

// Calls visit(record) for every record whose key starts with prefix, in key
// order.
template <typename Visit>
Error forEach(RecordStore& store, const std::string& prefix, Visit visit) {
  return tablefile::forEachWithPrefix(store, prefix, [&](const Record& r) {
    visit(r);
    return Error::kOk;
  });
}

// A sorted list without repeats, searched by halving.
using SortedKeys = std::vector<std::string>;

// Eight bytes at p as a number whose order is theirs.
uint64_t bigEndian64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// a < b as std::string compares them (unsigned bytes, a prefix first), eight
// bytes at a time: the keys of one table share their first five.
bool keyLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const uint64_t x = bigEndian64(a.data() + i), y = bigEndian64(b.data() + i);
    if (x != y) return x < y;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return a.size() < b.size();
}

// Sorted through views of the keys (the strings move once, into order).
void settle(SortedKeys* keys) {
  if (!std::is_sorted(keys->begin(), keys->end(), keyLess)) {
    std::vector<std::string_view> views(keys->begin(), keys->end());
    std::sort(views.begin(), views.end(), keyLess);
    SortedKeys sorted;
    sorted.reserve(views.size());
    for (const std::string_view v : views) sorted.emplace_back(v);
    *keys = std::move(sorted);
  }
  keys->erase(std::unique(keys->begin(), keys->end()), keys->end());
}

// Calls visit(key) for every key of from that in lacks, in order: one walk
// along both lists.
template <typename Visit>
void eachMissing(const SortedKeys& from, const SortedKeys& in, Visit visit) {
  auto at = in.begin();
  for (const std::string& key : from) {
    while (at != in.end() && keyLess(*at, key)) ++at;
    if (at == in.end() || *at != key) visit(key);
  }
}

// What a table holds and what its keys and statistics should hold.
struct Survey {
  explicit Survey(bool keepImages) : keepImages(keepImages) {}
  const bool keepImages;                           // a repair rebuilds entries from them
  bool convert = true;                             // entries need the ANSI image (beginSurvey)
  tablefile::LoadedTable loaded;
  std::string tablePrefix;                         // tn
  std::vector<uint32_t> records;                   // record numbers, ascending
  std::map<uint32_t, std::string> images;          // keepImages: record number -> ANSI image
  std::vector<SortedKeys> expected;                // per key: entry key parts
  std::vector<SortedKeys> present;                 // per key: entry key parts
  std::vector<tablefile::Statistics> keyStats;
  tablefile::Statistics dataStats;
  std::vector<std::string> orphanPieces;           // memo pieces without a record
  std::vector<std::string> problems;

  // Memo pieces: tn FC rn memo piece; per (record, memo) the pieces count
  // from 0 without a hole, every piece but the last holds 256 bytes. They
  // come in key order, so the pieces of one (record, memo) come together.
  struct Group {
    uint32_t record = 0;
    uint8_t memo = 0;
    uint16_t next = 0;  // the piece expected next
    size_t bytes = 0;   // the bytes of its pieces so far
  };
  std::optional<Group> group;

  bool hasRecord(uint32_t rn) const { return std::binary_search(records.begin(), records.end(), rn); }

  // One record of the table (key "tn kind ...", longer than "tn kind");
  // the records must come in key order: the key entries (kinds below 0xF0),
  // the data records (F3), the memo pieces (FC). Other kinds are not
  // surveyed here.
  void take(const TableDecl& decl, tablefile::RecordView r);
  void takeData(const TableDecl& decl, tablefile::RecordView r);
  void takeMemoPiece(const TableDecl& decl, tablefile::RecordView r);
  // After the last record: the lists sorted and without repeats.
  void settleAll();
};

void Survey::take(const TableDecl& decl, tablefile::RecordView r) {
  const std::string_view key = r.key();
  if (key.size() <= tablePrefix.size() + 1 || key.compare(0, tablePrefix.size(), tablePrefix) != 0) return;
  const auto kind = static_cast<uint8_t>(key[tablePrefix.size()]);
  if (kind == tablefile::kKindData) {
    takeData(decl, r);
  } else if (kind == tablefile::kKindMemo) {
    takeMemoPiece(decl, r);
  } else if (kind < decl.keys.size()) {
    present[kind].emplace_back(key);
  }
}

void Survey::takeData(const TableDecl& decl, tablefile::RecordView r) {
  const uint32_t rn = tablefile::getBE32(r.key(), 5);
  if (r.key().size() != 9 || r.data().size() != decl.recordLength) {
    problems.push_back("record " + std::to_string(rn) + " has " + std::to_string(r.data().size()) +
                       " bytes instead of " + std::to_string(decl.recordLength));
    return;
  }
  std::string converted;
  std::string_view image = r.data();
  if (convert) {
    converted = tablefile::callerImage(decl, loaded.oem, r.data());
    image = converted;
  }
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    if (!tablefile::hasKeyEntry(decl, k, image)) continue;
    Record entry = tablefile::buildKeyEntry(loaded.table, decl, k, loaded.collation, loaded.oem, image,
                                            tablefile::RecordNumber{rn});
    expected[k].emplace_back(entry.key());
  }
  records.push_back(rn);
  if (keepImages) images.emplace(rn, convert ? std::move(converted) : std::string(image));
}

void Survey::takeMemoPiece(const TableDecl& decl, tablefile::RecordView r) {
  const std::string_view key = r.key();
  const uint32_t rn = tablefile::getBE32(key, 5);
  const auto memo = static_cast<uint8_t>(key.size() > 9 ? key[9] : 0);
  const uint16_t piece = tablefile::getBE16(key, 10);
  auto where = [&] { return "memo " + std::to_string(memo) + " of record " + std::to_string(rn); };
  if (key.size() != 12 || !hasRecord(rn) || memo >= decl.memos.size()) {
    orphanPieces.push_back(std::string(key));
    problems.push_back("a memo piece (" + where() + ") belongs to no record");
    return;
  }
  if (!group || group->record != rn || group->memo != memo) group = Group{rn, memo, 0, 0};
  uint16_t& next = group->next;
  size_t& bytes = group->bytes;
  if (piece != next) {
    problems.push_back(where() + " misses piece " + std::to_string(next));
  }
  if (r.data().size() > tablefile::kMemoPieceSize || r.data().empty()) {
    problems.push_back(where() + ": piece " + std::to_string(piece) + " holds " + std::to_string(r.data().size()) +
                       " bytes");
  }
  next = static_cast<uint16_t>(piece + 1);
  bytes += r.data().size();
  if (bytes > decl.memos[memo].size && bytes - r.data().size() <= decl.memos[memo].size) {
    problems.push_back(where() + " is longer than " + std::to_string(decl.memos[memo].size) + " bytes");
  }
}

void Survey::settleAll() {
  if (!std::is_sorted(records.begin(), records.end())) std::sort(records.begin(), records.end());
  for (SortedKeys& keys : expected) settle(&keys);
  for (SortedKeys& keys : present) settle(&keys);
}

// The table's definition and statistics, before its records are taken.
// Requires: store.mutex() held, one operation open.
Error beginSurvey(RecordStore& store, const TableDecl& decl, Survey* s) {
  Error e = tablefile::loadTable(store, tablefile::kUnnamedTable, decl, &s->loaded);
  if (!tablefile::ok(e)) return e;
  const tablefile::TableNumber tn = s->loaded.table;
  const size_t keys = decl.keys.size();
  s->tablePrefix = tablefile::tablePrefix(tn);
  s->expected.assign(keys, {});
  s->present.assign(keys, {});
  s->keyStats.assign(keys, {});
  // Without an OEM page or images to keep, the stored image serves the
  // entries of keys on fields the conversion leaves alone.
  s->convert = s->loaded.oem && s->keepImages;
  for (size_t k = 0; k < keys && s->loaded.oem; ++k) {
    if (!tablefile::keyFieldsUnconverted(decl, k)) s->convert = true;
  }
  for (size_t k = 0; k < keys; ++k) {
    e = tablefile::readStatistics(store, tn, static_cast<uint8_t>(k), &s->keyStats[k]);
    if (!tablefile::ok(e)) return e;
  }
  return tablefile::readStatistics(store, tn, tablefile::kDataStatisticsIndex, &s->dataStats);
}

// Reads everything the checks and the repair need through the store, in one
// walk over the table's records in key order. Requires: store.mutex() held,
// one operation open. Returns an error only when the file could not be
// read; problems found go into survey->problems.
Error surveyTable(RecordStore& store, const TableDecl& decl, Survey* s) {
  Error e = beginSurvey(store, decl, s);
  if (!tablefile::ok(e)) return e;
  e = forEach(store, s->tablePrefix, [&](const Record& r) { s->take(decl, r); });
  if (!tablefile::ok(e)) return e;
  s->settleAll();
  return Error::kOk;
}

// The problems of a surveyed table with its keys and statistics.
void judge(const TableDecl& decl, Survey* s) {
  for (size_t k = 0; k < decl.keys.size(); ++k) {
    const std::string& name = decl.keys[k].name;
    const bool dup = (decl.keys[k].flags & tablefile::kKeyDuplicates) != 0;
    eachMissing(s->expected[k], s->present[k], [&](const std::string& entry) {
      Record r(entry, "");
      s->problems.push_back("record " + std::to_string(tablefile::keyEntryRecordNumber(r, dup).value) +
                            " has no entry in " + name);
    });
    eachMissing(s->present[k], s->expected[k], [&](const std::string& entry) {
      Record r(entry, "");
      const uint32_t rn = tablefile::keyEntryRecordNumber(r, dup).value;
      if (s->hasRecord(rn)) {
        s->problems.push_back("an entry of " + name + " for record " + std::to_string(rn) +
                              " does not match the record");
      } else {
        s->problems.push_back("an entry of " + name + " names record " + std::to_string(rn) +
                              ", which does not exist");
      }
    });
    if (s->keyStats[k].count != s->present[k].size()) {
      s->problems.push_back("the statistics of " + name + " count " + std::to_string(s->keyStats[k].count) +
                            " entries; the key holds " + std::to_string(s->present[k].size()));
    }
    if (s->keyStats[k].rebuildMark != 0) {
      s->problems.push_back(name + " is marked for rebuilding from record " +
                            std::to_string(s->keyStats[k].rebuildMark));
    }
  }
  if (s->dataStats.count != s->records.size()) {
    s->problems.push_back("the statistics count " + std::to_string(s->dataStats.count) +
                          " records; the file holds " + std::to_string(s->records.size()));
  }
}

// The last issued number of the header at 0; false when it cannot be read
// or a log is pending (the committed header is then in the log).
bool lastIssuedNumber(const std::string& path, uint32_t* out) {
  std::unique_ptr<platform::File> file;
  platform::OpenOptions o;
  o.access = platform::OpenAccess::kReadOnly;
  if (platform::openFile(path, o, &file) != 0) return false;
  std::string raw(tablefile::kHeaderSize, '\0');
  size_t got = 0;
  tablefile::FileHeader h;
  if (file->read(0, raw.data(), raw.size(), &got) != 0 || got != raw.size() ||
      !tablefile::ok(tablefile::FileHeader::decode(raw, &h)) || h.pendingLog()) {
    return false;
  }
  *out = h.lastNumberValue();
  return true;
}

// Checks one file; prints one line per problem. True when sound.
//
// The table's definition and statistics are read through the engine, and
// under that operation's reader slot (no commit runs while it is held) the
// verifier's walk over the tree hands every record to the survey: each page
// is read once, and everything checked is one committed state. The survey
// counts only when the verifier finds the structure sound.
bool checkFile(const std::string& dir, dictionary::FileId file) {
  const std::string path = dataPath(dir, file);
  const std::string label = diskFileName(file);
  std::vector<std::string> problems;
  bool opened = false, absent = false;
  size_t records = 0;
  const TableDecl decl = declIn(dir, file);
  std::unique_ptr<tablefile::TableFile> tf;
  tablefile::TableFileOptions options;
  options.readOnly = true;
  options.share = tablefile::ShareMode::kDenyNone;
  Error e = tablefile::TableFile::open(path, options, &tf);
  if (!tablefile::ok(e)) {
    problems = tablefile::verifyTableFile(path);
    if (problems.empty()) problems.push_back("cannot be opened: " + describe(e));
  } else {
    Survey s(false);
    {
      std::lock_guard lock(tf->mutex());
      e = beginSurvey(*tf, decl, &s);
      if (tablefile::ok(e)) {
        problems = tablefile::verifyTableFile(path, [&](const tablefile::RecordView& r) { s.take(decl, r); });
        s.settleAll();
      } else {
        problems = tablefile::verifyTableFile(path);
      }
      (void)tf->endOperation();
    }
    (void)tf->close();
    if (problems.empty()) {
      opened = true;
      if (e == Error::kFileNotFound && holdsNoRecords(path)) {
        // Its creation was cut short; the program creates the table.
        absent = true;
      } else if (e == Error::kFileNotFound) {
        problems.push_back("holds no table UNNAMED");
      } else if (e == Error::kInvalidDeclaration || e == Error::kUnsupportedDataType) {
        problems.push_back("its table definition is not the program's: " + describe(e));
      } else if (!tablefile::ok(e)) {
        problems.push_back("cannot be read: " + describe(e));
      } else {
        judge(decl, &s);
        problems.insert(problems.end(), s.problems.begin(), s.problems.end());
        records = s.records.size();
        // Every add draws the number after the last issued one: a counter
        // below a number in use makes every later add fail.
        uint32_t highest = s.loaded.table.value;
        if (!s.records.empty()) highest = std::max(highest, s.records.back());
        uint32_t last = 0;
        if (lastIssuedNumber(path, &last) && last < highest) {
          problems.push_back("the header's last issued number is " + std::to_string(last) +
                             ", below number " + std::to_string(highest) +
                             " in use: every later add would fail (repair sets it)");
        }
      }
    }
  }
  for (const std::string& p : problems) std::cout << label << ": " << p << "\n";
  if (problems.empty() && absent) {
    std::cout << label << ": sound, no table yet (its creation was cut short; the program creates it)\n";
  } else if (problems.empty() && opened) {
    std::cout << label << ": sound, " << records << " record(s)\n";
  }
  return problems.empty();
}

}  // namespace

bool structureSound(const std::string& path, const std::string& label, const std::string& command) {
  for (const std::string& p : tablefile::verifyTableFile(path)) {
    if (p.rfind("commit log: the pending log is unusable", 0) == 0) continue;  // recovery drops it
    if (p == tablefile::kVerifierBusy) {
      // Busy, not damaged: nothing for salvage to do.
      printError(label + ": " + p + "; " + command + " did not run, nothing changed; try again in a moment");
      return false;
    }
    printError(label + ": " + p + "; " + command +
               " cannot work on a file whose structure is damaged (kalvo-data salvage " + label +
               " NEW_FILE saves the records that can be read); nothing changed");
    return false;
  }
  return true;
}

int runCheck(const std::string& dir, const std::vector<std::string>& files) {
  std::vector<dictionary::FileId> chosen;
  for (const std::string& name : files) {
    const auto id = namedFile(name);
    if (!id) return kExitUsage;
    chosen.push_back(*id);
  }
  if (!std::filesystem::is_directory(dir.empty() ? "." : dir)) {
    printError(dir + " is not a directory");
    return kExitFailure;
  }
  const bool all = chosen.empty();
  if (all) {
    for (int f = 0; f < dictionary::kFileCount; ++f) chosen.push_back(static_cast<dictionary::FileId>(f));
  }
  bool sound = true;
  for (dictionary::FileId id : chosen) {
    if (platform::fileExists(dataPath(dir, id))) {
      sound = checkFile(dir, id) && sound;
    } else if (all) {
      // A missing file is a normal state: the program creates it empty.
      std::cout << diskFileName(id) << ": not present (the program creates it empty)\n";
    } else {
      std::cout << diskFileName(id) << ": does not exist\n";
      sound = false;
    }
  }
  std::cout << std::flush;
  return sound ? kExitOk : kExitFailure;
}

int runRepair(const std::string& dir, const std::string& name) {
  const auto file = namedFile(name);
  if (!file) return kExitUsage;
  const std::string path = dataPath(dir, *file);
  const std::string label = diskFileName(*file);
  if (!platform::fileExists(path)) {
    printError(path + " does not exist");
    return kExitFailure;
  }

  // Refuse while another process writes: its writer byte is locked.
  bool pending = false;
  {
    std::unique_ptr<platform::File> probe;
    platform::OpenOptions options;
    if (platform::openFile(path, options, &probe) != 0) {
      printError(path + " cannot be opened for writing");
      return kExitFailure;
    }
    const int lock = probe->lock(tablefile::file_format::kWriterByte, 1);
    if (lock == platform::kLockConflict) {
      printError(label + " is being written by another process; nothing changed");
      return kExitFailure;
    }
    if (lock == 0) (void)probe->unlock(tablefile::file_format::kWriterByte, 1);
    std::string header(tablefile::kHeaderSize, '\0');
    size_t got = 0;
    tablefile::FileHeader h;
    if (probe->read(0, header.data(), header.size(), &got) == 0 && got == header.size() &&
        tablefile::ok(tablefile::FileHeader::decode(header, &h))) {
      pending = h.pendingLog();
    }
  }

  if (holdsNoRecords(path)) {
    std::cout << label << ": no table yet (its creation was cut short; the program creates it); nothing to repair\n";
    return kExitOk;
  }
  // Damage to the pages or the tree is beyond a rebuild of keys.
  if (!structureSound(path, label, "repair")) return kExitFailure;

  const TableDecl decl = declIn(dir, *file);
  std::unique_ptr<tablefile::TableFile> tf;
  tablefile::TableFileOptions options;
  options.readOnly = false;
  options.share = tablefile::ShareMode::kDenyNone;
  Error e = tablefile::TableFile::open(path, options, &tf);
  if (!tablefile::ok(e)) {
    printError(label + " cannot be opened: " + describe(e) + "; nothing changed");
    return kExitFailure;
  }
  std::vector<std::string> changes;
  if (pending) changes.push_back("recovered the pending commit log");
  {
    std::lock_guard lock(tf->mutex());
    // The whole repair is one transaction: the writer byte is held from the
    // first access to the commit, and a failure leaves the file as it was.
    e = tf->beginTransaction();
    Survey s(true);
    if (tablefile::ok(e)) e = tf->enterWriterMode();
    if (tablefile::ok(e)) e = surveyTable(*tf, decl, &s);
    const tablefile::TableNumber tn = s.loaded.table;
    for (size_t k = 0; tablefile::ok(e) && k < decl.keys.size(); ++k) {
      size_t added = 0, removed = 0;
      eachMissing(s.present[k], s.expected[k], [&](const std::string& entry) {
        if (!tablefile::ok(e)) return;
        e = tf->remove(entry);
        ++removed;
      });
      const bool dup = (decl.keys[k].flags & tablefile::kKeyDuplicates) != 0;
      eachMissing(s.expected[k], s.present[k], [&](const std::string& entry) {
        if (!tablefile::ok(e)) return;
        Record probe(entry, "");
        const uint32_t rn = tablefile::keyEntryRecordNumber(probe, dup).value;
        Record full = tablefile::buildKeyEntry(tn, decl, k, s.loaded.collation, s.loaded.oem,
                                               s.images[rn], tablefile::RecordNumber{rn});
        e = tf->insert(full);
        ++added;
      });
      if (added + removed > 0) {
        changes.push_back("rebuilt " + decl.keys[k].name + ": " + std::to_string(added) + " entr" +
                          (added == 1 ? "y" : "ies") + " added, " + std::to_string(removed) + " removed");
      }
      const tablefile::Statistics wanted{static_cast<uint32_t>(s.expected[k].size()), 0};
      if (tablefile::ok(e) && !(s.keyStats[k] == wanted)) {
        e = tablefile::writeStatistics(*tf, tn, static_cast<uint8_t>(k), wanted);
        changes.push_back("statistics of " + decl.keys[k].name + ": " + std::to_string(s.keyStats[k].count) +
                          " -> " + std::to_string(wanted.count) + " entries" +
                          (s.keyStats[k].rebuildMark != 0 ? ", rebuild mark cleared" : ""));
      }
    }
    if (tablefile::ok(e) && s.dataStats.count != s.records.size()) {
      tablefile::Statistics wanted = s.dataStats;
      wanted.count = static_cast<uint32_t>(s.records.size());
      e = tablefile::writeStatistics(*tf, tn, tablefile::kDataStatisticsIndex, wanted);
      changes.push_back("statistics of the records: " + std::to_string(s.dataStats.count) + " -> " +
                        std::to_string(wanted.count));
    }
    for (const std::string& piece : s.orphanPieces) {
      if (tablefile::ok(e)) e = tf->remove(piece);
    }
    if (tablefile::ok(e) && !s.orphanPieces.empty()) {
      changes.push_back("removed " + std::to_string(s.orphanPieces.size()) +
                        " memo piece(s) of records that do not exist");
    }
    uint32_t highest = tn.value, last = 0;
    if (!s.records.empty()) highest = std::max(highest, s.records.back());
    if (tablefile::ok(e) && lastIssuedNumber(path, &last) && last < highest) {
      uint32_t issued = last;
      while (tablefile::ok(e) && issued < highest) e = tf->nextRecordNumber(&issued);
      changes.push_back("last issued number: " + std::to_string(last) + " -> " + std::to_string(highest));
    }
    if (tablefile::ok(e)) {
      e = tf->commitTransaction();
    } else if (tf->inTransaction()) {
      tf->rollbackTransaction();
    }
    (void)tf->endOperation();
  }
  const Error closed = tf->close();
  if (tablefile::ok(e)) e = closed;
  if (!tablefile::ok(e)) {
    const char* what = e == Error::kFileNotFound ? "holds no table UNNAMED"
                       : e == Error::kInvalidDeclaration ? "its table definition is not the program's"
                                                         : "cannot be repaired";
    printError(label + " " + what + ": " + describe(e) + "; nothing changed");
    return kExitFailure;
  }
  if (changes.empty()) {
    std::cout << label << ": nothing to repair\n";
  } else {
    for (const std::string& c : changes) std::cout << label << ": " << c << "\n";
  }
  return kExitOk;
}

}  // namespace kalvo::datatool
