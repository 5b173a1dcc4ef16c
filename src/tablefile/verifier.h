// A structural verifier of a table file: it reads the file without writing
// (a pending log is read through a replay map), under a reader slot like
// every reader so that no commit runs meanwhile, and lists what is wrong
// with the header, the area map, the pages and the record tree.
//
// What it checks:
//  1. Header: length, magic, own offset 0, block size 0x200, zero bytes.
//  2. Area map: the invariants of AreaMap and the compaction every commit
//     leaves behind; the file reaches its logical end.
//  3. Every page of the tree: decodable (with the check number when not), in
//     its area, own offset and size estimate as stored, level as its parent
//     says, not empty, within the split rule.
//  4. The tree: keys ascending across all leaves starting with the empty
//     record, every separator equal to the first key of its child's subtree,
//     every page reached exactly once, no page of the areas left out.
//
// Invariants: an empty result means the file is sound; at most kMaxProblems
// lines are returned. A visitor, when given, sees every record of every
// leaf the walk reaches, in the order of the walk (key order when the
// result is empty), during that walk: the walk reads each page once, and
// what the visitor saw describes the file only when the result is empty.
//
// Thread rules: a function of the file's committed bytes; any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tablefile/record.h"

namespace kalvo::tablefile {

inline constexpr size_t kMaxProblems = 200;
// The one line returned when other processes kept the file locked past the
// wait for a reader slot: the file is busy, not damaged.
inline constexpr const char* kVerifierBusy = "not checked: other processes kept the file locked (check 1013)";

// The record is valid for the length of the call.
using VerifiedRecordVisitor = std::function<void(const RecordView&)>;

std::vector<std::string> verifyTableFile(const std::string& path, const VerifiedRecordVisitor& visit = {});

}  // namespace kalvo::tablefile
