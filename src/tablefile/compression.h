// Run-length compression of the record-entry bytes of a page.
//
// The compressed form is a sequence of pairs: a literal count L and L bytes,
// then a repeat count N meaning N more copies of the last byte produced.
// The stream may end after any literal. Counts are variable-length: seven
// bits per byte, least significant group first, bit 7 set on every byte but
// the last (200 is C8 01, 127 is 7F).
//
// Invariants:
//  1. compressRuns() turns every maximal run of 4 or more equal bytes into a
//     literal that ends with the run's first byte plus a repeat count of the
//     rest; runs of 3 or fewer stay literal. Its output always ends with a
//     (possibly empty) literal.
//  2. decompressRuns() of compressRuns(x) with x.size() as the expected size
//     gives x back.
//  3. decompressRuns() never reads past its input nor writes past outSize
//     bytes, whatever the input.
//
// Thread rules: pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tablefile/error.h"

namespace kalvo::tablefile {

// Appends a count in the variable-length form to *out.
void appendRunCount(std::string* out, uint64_t count);

// Appends the compressed form of in to *out. Returns false (and appends
// nothing) when in holds no run of 4 or more equal bytes: such input is kept
// plain.
bool compressRuns(std::string_view in, std::string* out);

// Expands in into exactly outSize bytes at out.
// Requires: out has room for outSize bytes.
// Returns Check::kNone on success; on corrupt input:
//  - kLiteralOverrun (522): a literal count exceeds the bytes still to produce;
//  - kRepeatOverrun (530): a repeat count exceeds the bytes still to produce;
//  - kEntriesOverrun (1602): the input ends before outSize bytes are produced
//    (also inside a count or a literal), or a non-zero repeat count comes
//    before any byte was produced.
// Bytes of the input after the output is complete are ignored. On failure
// the contents of out are unspecified.
Check decompressRuns(std::string_view in, char* out, size_t outSize);

}  // namespace kalvo::tablefile
