/*
 * Converts the 512-byte header between its stored bytes and a FileHeader, and answers questions
 * about the area map inside it. Decoding accepts a header by length and magic alone, so whether
 * the map is sound is a separate question for problem(). compactionProblem() and logicalEnd()
 * build on a sound map, so problem() belongs before them.
 */
#include "tablefile/file_header.h"

#include <cstring>

#include "tablefile/byte_order.h"

namespace kalvo::tablefile {

namespace ff = file_format;

uint32_t AreaMap::areaOf(PageNumber p) const {
  // Must come before the cast, which would turn a negative number into a huge page number.
  if (!p.placed()) return 0;
  const auto n = static_cast<uint32_t>(p.value);
  for (int i = 1; i < ff::kAreas; ++i) {
    // An empty area cannot match, since its start equals its end. With area 2 at 3 to 7, page 5
    // gives 2 % 2 == 0 and lies in area 2, while 4 is the middle of a page and gives 0.
    if (start[i] <= n && n < end[i]) {
      // Pages lie on multiples of the size from the area start.
      return (n - start[i]) % static_cast<uint32_t>(i) == 0 ? static_cast<uint32_t>(i) : 0;
    }
  }
  return 0;
}

bool AreaMap::allEmpty() const {
  for (int i = 1; i < ff::kAreas; ++i) {
    if (start[i] != end[i]) return false;
  }
  return true;
}

uint64_t AreaMap::logicalEnd() const {
  for (int k = ff::kAreas - 1; k >= 1; --k) {
    // Areas ascend, so the first non-empty one from the top ends the file. Widening before the
    // multiplication keeps the product from wrapping at 32 bits; an end of 18 gives 18 * 256 + 512
    // = 5120.
    if (start[k] != end[k]) return uint64_t{end[k]} * kUnit + kHeaderSize;
  }
  return uint64_t{end[0]} * kUnit + kHeaderSize;
}

std::string AreaMap::problem() const {
  if (start[0] != 0 || end[0] != 0) return "area 0 is not empty at page 0";
  // Checked on every header refresh: the text is built only for a fault.
  for (int i = 1; i < ff::kAreas; ++i) {
    auto area = [i](const char* what) { return "area " + std::to_string(i) + what; };
    // Has to precede the next test, whose unsigned subtraction would wrap if start were above end.
    if (start[i] > end[i]) return area(" starts after its end");
    if ((end[i] - start[i]) % static_cast<uint32_t>(i) != 0) return area(" is not a whole number of pages");
    if (end[i - 1] > start[i]) return area(" overlaps the area below it");
    if (end[i] > kMaxPageNumber) return area(" reaches into the lock regions");
  }
  return "";
}

std::string AreaMap::compactionProblem() const {
  if (start[1] != 0) return "area 1 does not start at page 0";
  for (int i = 2; i < ff::kAreas; ++i) {
    const uint32_t pages = pageCount(i);
    const int64_t below = gap(i - 1);
    // A gap of at least i units could take one of this area's own pages. Two pages of area 2 above
    // 2 free units fail here; above 1 free unit they pass.
    if (pages >= 2 && below >= i) return "area " + std::to_string(i) + " is not compact";
    if (pages < 2 && below != 0) return "area " + std::to_string(i) + " leaves a gap below it";
  }
  return "";
}

FileHeader FileHeader::newEmpty() { return FileHeader{}; }

Error FileHeader::decode(std::string_view bytes, FileHeader* out) {
  if (bytes.size() < kHeaderSize) return Error::kInvalidDataFile;
  if (std::memcmp(bytes.data() + ff::kMagic, ff::kMagicBytes, 4) != 0) return Error::kInvalidDataFile;
  const char* b = bytes.data();
  // Filled apart from *out, so a rejected header leaves the caller's value alone.
  FileHeader h;
  h.logStart = load32(b + ff::kLogStart);
  h.logEnd = load32(b + ff::kLogEnd);
  // Copied byte for byte because this counter is big-endian, unlike the fields read by load32.
  std::memcpy(h.lastNumber.data(), b + ff::kLastNumber, 4);
  h.changeCounter = static_cast<int32_t>(load32(b + ff::kChangeCounter));
  h.root = static_cast<int32_t>(load32(b + ff::kRoot));
  for (int i = 0; i < ff::kAreas; ++i) {
    h.areas.start[i] = load32(b + ff::kStarts + 4 * i);
    h.areas.end[i] = load32(b + ff::kEnds + 4 * i);
  }
  *out = h;
  return Error::kOk;
}

std::string FileHeader::encode() const {
  // The zero fill also supplies the two bytes at kZero, which no store below touches.
  std::string out(kHeaderSize, '\0');
  char* b = out.data();
  store32(b + ff::kOwnOffset, 0);
  b[ff::kBlockSize] = static_cast<char>(ff::kHeaderBlockSize & 0xFF);
  b[ff::kBlockSize + 1] = static_cast<char>(ff::kHeaderBlockSize >> 8);
  store32(b + ff::kLogStart, logStart);
  store32(b + ff::kLogEnd, logEnd);
  std::memcpy(b + ff::kMagic, ff::kMagicBytes, 4);
  std::memcpy(b + ff::kLastNumber, lastNumber.data(), 4);
  store32(b + ff::kChangeCounter, static_cast<uint32_t>(changeCounter));
  store32(b + ff::kRoot, static_cast<uint32_t>(root));
  for (int i = 0; i < ff::kAreas; ++i) {
    store32(b + ff::kStarts + 4 * i, areas.start[i]);
    store32(b + ff::kEnds + 4 * i, areas.end[i]);
  }
  return out;
}

uint32_t FileHeader::lastNumberValue() const {
  return uint32_t{lastNumber[0]} << 24 | uint32_t{lastNumber[1]} << 16 | uint32_t{lastNumber[2]} << 8 |
         uint32_t{lastNumber[3]};
}

int32_t FileHeader::nextCounter(int32_t c) {
  const auto n = static_cast<int32_t>(static_cast<uint32_t>(c) + 1u);  // defined wrap
  // Stepping from -1 would reach 0, the mark for "no tree yet", so it goes to 1.
  return n == 0 ? 1 : n;
}

bool FileHeader::counterNewer(int32_t a, int32_t b) {
  // The unsigned difference read as signed gives the distance across the wrap: INT32_MIN minus
  // INT32_MAX is 1, so the first is newer. Equal counters give 0, hence false.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) > 0;
}

}  // namespace kalvo::tablefile
