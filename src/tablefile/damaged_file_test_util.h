// Damage done to the bytes of a sound table file, for the tests of what the
// engine, the data tool and the salvage make of damaged files: a separator
// raised or lowered, a child pointer into another level, a zeroed unit, a
// wrong unit in the area map, a truncated file, a file of zeros.
//
// Invariants:
//  1. Every function takes the bytes of a file without a pending log and
//     returns the damaged bytes; pages it rewrites keep their size class, so
//     only the named fault is introduced.
//  2. A damage that does not apply to the file (no page of the kind it needs)
//     records a test failure and returns the bytes unchanged.
//
// Thread rules: test code.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tablefile/engine_test_util.h"

namespace kalvo::tablefile::testing {

struct Damage {
  std::string name;
  std::function<std::string(const std::string&)> apply;
  // Whether every record still lies in a page that decodes (a salvage then
  // saves them all).
  bool leavesAllLeaves = true;
};

// The bytes of page after a change, when it still encodes to its size class
// (the bytes of the file are left alone otherwise).
inline bool reencode(const std::string& bytes, const Page& page, std::string* out) {
  std::string encoded;
  Check c = Check::kNone;
  if (!ok(page.encode(&encoded, &c))) return false;
  const FileHeader h = headerOf(bytes);
  if (encoded.size() != size_t{h.areas.areaOf(page.number())} * kUnit) return false;
  *out = bytes;
  out->replace(pageOffset(page.number()).value, encoded.size(), encoded);
  return true;
}

// The first non-leaf page at level 1 with at least three separators, or
// nullptr.
inline Page* firstBranch(std::map<int32_t, std::unique_ptr<Page>>& pages) {
  for (auto& [n, p] : pages) {
    if (p->level() == 1 && p->count() >= 3) return p.get();
  }
  ADD_FAILURE() << "no non-leaf page of three separators";
  return nullptr;
}

// Replaces separator j of a level-1 page by the key newKey(page, j) returns
// ("" to pass), for the first page and j >= 1 where the separator keeps its
// place among the others and the page its size class.
inline std::string moveSeparator(const std::string& bytes,
                                 const std::function<std::string(const Page&, const std::map<int32_t, std::unique_ptr<Page>>&, size_t)>& newKey) {
  auto pages = pagesOf(bytes);
  for (auto& [n, page] : pages) {
    if (page->level() != 1) continue;
    for (size_t j = 1; j < page->count(); ++j) {
      const std::string key = newKey(*page, pages, j);
      if (key.empty() || page->find(key) != Page::npos) continue;
      auto copy = std::make_unique<Page>(page->number(), page->level());
      for (size_t i = 0; i < page->count(); ++i) {
        if (i != j) copy->insert(page->record(i), page->child(i));
      }
      if (copy->insert(Record(key, {}), page->child(j)) != j) continue;
      std::string out;
      if (reencode(bytes, *copy, &out)) return out;
    }
  }
  ADD_FAILURE() << "no separator could be moved";
  return bytes;
}

// A separator raised above its child's first key (the last byte of the key
// one higher): a walk that trusts find-next comes back to that key for ever.
inline std::string raiseSeparator(const std::string& bytes) {
  return moveSeparator(bytes, [](const Page& page, const auto&, size_t j) {
    std::string key(page.record(j).key());
    if (key.empty() || key.back() == '\xFF') return std::string();
    key.back() = static_cast<char>(key.back() + 1);
    return key;
  });
}

// A separator lowered into the keys of the child before it: the records of
// that child above it are no longer found by a descent.
inline std::string lowerSeparator(const std::string& bytes) {
  return moveSeparator(bytes, [](const Page& page, const auto& pages, size_t j) {
    auto it = pages.find(page.child(j - 1).value);
    if (it == pages.end() || it->second->count() < 2) return std::string();
    const Page& left = *it->second;
    return std::string(left.record(left.count() / 2 + left.count() % 2).key());
  });
}

// Child 1 of a branch pointing at the branch itself (a page of its own level).
inline std::string childIntoOtherLevel(const std::string& bytes) {
  auto pages = pagesOf(bytes);
  Page* branch = firstBranch(pages);
  if (!branch) return bytes;
  branch->setChild(1, branch->number());
  std::string out;
  if (!reencode(bytes, *branch, &out)) ADD_FAILURE() << "the branch changed its size class";
  return out;
}

// The leaf zeroLeafUnit zeroes: of the leaves below level-1 pages, the one
// holding the most data records (key byte 4 is F3), so that records are
// lost with it; in a file of other records child 1 of the first branch.
inline PageNumber leafToZero(std::map<int32_t, std::unique_ptr<Page>>& pages) {
  PageNumber best{-1};
  size_t most = 0;
  for (auto& [n, p] : pages) {
    if (p->level() != 1) continue;
    for (size_t c = 0; c < p->count(); ++c) {
      auto it = pages.find(p->child(c).value);
      if (it == pages.end()) continue;
      size_t data = 0;
      for (size_t i = 0; i < it->second->count(); ++i) {
        const std::string_view k = it->second->record(i).key();
        if (k.size() == 9 && static_cast<unsigned char>(k[4]) == 0xF3) ++data;
      }
      if (data > most) {
        most = data;
        best = p->child(c);
      }
    }
  }
  if (best.placed()) return best;
  Page* branch = firstBranch(pages);  // records of other shapes: any leaf
  return branch ? branch->child(1) : best;
}

// The first 256-byte unit of a leaf of data records, zeroed.
inline std::string zeroLeafUnit(const std::string& bytes) {
  auto pages = pagesOf(bytes);
  const PageNumber leaf = leafToZero(pages);
  if (!leaf.placed()) return bytes;
  std::string out = bytes;
  out.replace(pageOffset(leaf).value, kUnit, kUnit, '\0');
  return out;
}

// The records of the leaf zeroLeafUnit zeroes (their key parts).
inline std::vector<std::string> keysOfZeroedLeaf(const std::string& bytes) {
  auto pages = pagesOf(bytes);
  const PageNumber leaf = leafToZero(pages);
  std::vector<std::string> keys;
  if (!leaf.placed()) return keys;
  const Page& p = *pages.at(leaf.value);
  for (size_t i = 0; i < p.count(); ++i) keys.emplace_back(p.record(i).key());
  return keys;
}

// The highest non-empty area made to end one unit early (its last page is
// no longer whole).
inline std::string areaUnitWrong(const std::string& bytes) {
  FileHeader h = headerOf(bytes);
  for (int i = file_format::kAreas - 1; i > 0; --i) {
    if (h.areas.start[i] != h.areas.end[i]) {
      h.areas.end[i] -= 1;
      break;
    }
  }
  std::string out = bytes;
  out.replace(0, kHeaderSize, h.encode());
  return out;
}

inline std::string truncatedTo(const std::string& bytes, size_t length) {
  return bytes.substr(0, std::min(length, bytes.size()));
}

// The damages every reader must survive, each with whether all leaves stay.
inline std::vector<Damage> pageDamages() {
  return {
      {"separator raised", raiseSeparator, true},
      {"separator lowered", lowerSeparator, true},
      {"child pointer into its own level", childIntoOtherLevel, true},
      {"a leaf's first unit zeroed", zeroLeafUnit, false},
      {"a unit of the area map wrong", areaUnitWrong, false},
      {"truncated mid-file", [](const std::string& b) { return truncatedTo(b, b.size() / 2); }, false},
      {"truncated to its header", [](const std::string& b) { return truncatedTo(b, kHeaderSize); }, false},
  };
}

}  // namespace kalvo::tablefile::testing
