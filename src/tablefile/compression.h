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
//  4. RunReader reads the same bytes decompressRuns() produces, and fails
//     with the check decompressRuns() reports at the first byte that
//     decompressRuns() could not produce.
//
// Thread rules: pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The bytes decompressRuns() would produce, read front to back without
// expanding them into a buffer: copied out a piece at a time or skipped, a
// run skipped in one step. A copy of a reader reads on from where the
// original stood. Never reads outside its input.
class RunReader {
 public:
  // packed: in is the compressed form of outSize bytes. Otherwise in holds
  // the outSize bytes as they stand. Requires: packed or in.size() >= outSize.
  RunReader(std::string_view in, size_t outSize, bool packed);

  size_t left() const { return outSize_ - at_; }  // bytes not read yet
  // Each requires n <= left() and returns false when the compressed bytes
  // fail before n more are produced; failure() then says how (the check of
  // decompressRuns()), and the reader is not used any more.
  bool read(char* out, size_t n) {
    if (n > end_ - at_) return readAcross(out, n);
    if (literal_) {
      std::memcpy(out, literal_, n);
      literal_ += n;
    } else {
      std::memset(out, fill_, n);
    }
    at_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (n > end_ - at_) return skipAcross(n);
    if (literal_) literal_ += n;
    at_ += n;
    return true;
  }
  bool readByte(uint8_t* b) {
    if (at_ == end_ && !refill()) return false;
    *b = static_cast<uint8_t>(literal_ ? *literal_++ : fill_);
    ++at_;
    return true;
  }
  // Reads the rest without keeping it: kNone when every byte up to outSize
  // is produced, else the check decompressRuns() reports.
  Check finish();
  Check failure() const { return failure_; }

 private:
  // The next piece of output: a literal or a run. Requires: at_ == end_ < outSize_.
  bool refill();
  bool readAcross(char* out, size_t n);
  bool skipAcross(size_t n);
  bool failWith(Check c) {
    failure_ = c;
    return false;
  }

  std::string_view in_;
  size_t pos_ = 0;      // next input byte (a count, when at_ == end_)
  size_t outSize_;
  size_t at_ = 0;       // bytes read so far
  size_t end_ = 0;      // bytes produced so far: the current piece ends here
  const char* literal_ = nullptr;  // the current piece's next byte; null in a run
  char fill_ = 0;       // the byte of the current run
  char last_ = 0;       // the last byte produced
  bool literalNext_ = true;  // the next count is a literal count
  Check failure_ = Check::kNone;
};

}  // namespace kalvo::tablefile
