#include "tablefile/compression.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace kalvo::tablefile {

namespace {

// Reads one variable-length count at in[*pos]. Returns false when the input
// ends inside the count. Counts too large for 64 bits saturate; every caller
// compares the count against a bound far below that.
bool readCount(std::string_view in, size_t* pos, uint64_t* count) {
  // Most counts fit one byte.
  if (*pos < in.size() && static_cast<uint8_t>(in[*pos]) < 0x80) {
    *count = static_cast<uint8_t>(in[(*pos)++]);
    return true;
  }
  uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    if (*pos >= in.size()) return false;
    const auto c = static_cast<uint8_t>(in[(*pos)++]);
    const uint64_t group = c & 0x7Fu;
    if (group != 0) {
      if (shift >= 64 || (group << shift) >> shift != group) {
        value = UINT64_MAX;
      } else {
        value |= group << shift;
      }
    }
    if (c < 0x80) break;
    if (shift < 64) shift += 7;
  }
  *count = value;
  return true;
}

// The scans below look at eight bytes at a time where the byte order lets
// the first differing byte be found from the low end of a word.
constexpr bool kWordScan = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first k >= i with p[k] == p[k + 1]; len - 1 (or i) when there is none.
size_t nextPair(const char* p, size_t i, size_t len) {
  if constexpr (kWordScan) {
    while (i + 9 <= len) {
      const uint64_t x = load64(p + i) ^ load64(p + i + 1);
      // The lowest marked byte is exactly the first zero byte of x.
      const uint64_t zero = (x - kOnes) & ~x & kHighs;
      if (zero != 0) return i + static_cast<size_t>(std::countr_zero(zero)) / 8;
      i += 8;
    }
  }
  while (i + 1 < len && p[i] != p[i + 1]) ++i;
  return i;
}

// The first j > i with p[j] != p[i], or len.
size_t runEnd(const char* p, size_t i, size_t len) {
  size_t j = i + 1;
  if constexpr (kWordScan) {
    const uint64_t pattern = kOnes * static_cast<uint8_t>(p[i]);
    while (j + 8 <= len) {
      const uint64_t x = load64(p + j) ^ pattern;
      if (x != 0) return j + static_cast<size_t>(std::countr_zero(x)) / 8;
      j += 8;
    }
  }
  while (j < len && p[j] == p[i]) ++j;
  return j;
}

}  // namespace

void appendRunCount(std::string* out, uint64_t count) {
  while (count >= 0x80) {
    out->push_back(static_cast<char>(0x80 | (count & 0x7F)));
    count >>= 7;
  }
  out->push_back(static_cast<char>(count));
}

bool compressRuns(std::string_view in, std::string* out) {
  const size_t start = out->size();
  const size_t len = in.size();
  size_t pos = 0;  // first byte of the pending literal
  size_t i = 0;
  bool anyRun = false;
  while (i < len) {
    // Bytes unlike their successor are runs of one: part of the literal.
    i = nextPair(in.data(), i, len);
    const size_t j = runEnd(in.data(), i, len);
    if (j - i >= 4) {
      if (!anyRun) out->reserve(start + len + 16);
      // The run's first byte closes the literal; the repeat count covers the rest.
      appendRunCount(out, i - pos + 1);
      out->append(in.data() + pos, i - pos + 1);
      appendRunCount(out, j - i - 1);
      pos = j;
      anyRun = true;
    }
    i = j;
  }
  if (!anyRun) return false;
  appendRunCount(out, len - pos);
  out->append(in.data() + pos, len - pos);
  return true;
}

Check decompressRuns(std::string_view in, char* out, size_t outSize) {
  size_t pos = 0;
  size_t done = 0;
  while (done < outSize) {
    uint64_t literal = 0;
    if (!readCount(in, &pos, &literal)) return Check::kEntriesOverrun;
    if (literal > outSize - done) return Check::kLiteralOverrun;
    if (literal > in.size() - pos) return Check::kEntriesOverrun;
    std::memcpy(out + done, in.data() + pos, literal);
    pos += literal;
    done += literal;
    if (done == outSize) break;

    uint64_t repeat = 0;
    if (!readCount(in, &pos, &repeat)) return Check::kEntriesOverrun;
    if (repeat > outSize - done) return Check::kRepeatOverrun;
    if (repeat > 0) {
      if (done == 0) return Check::kEntriesOverrun;  // nothing to repeat yet
      std::memset(out + done, out[done - 1], repeat);
      done += repeat;
    }
  }
  return Check::kNone;
}

RunReader::RunReader(std::string_view in, size_t outSize, bool packed) : in_(in), outSize_(outSize) {
  if (!packed) {
    // One literal of everything.
    literal_ = in.data();
    end_ = outSize;
    pos_ = outSize;
  }
}

// The same steps and checks as decompressRuns(), one piece at a time.
bool RunReader::refill() {
  for (;;) {
    uint64_t count = 0;
    if (pos_ < in_.size() && static_cast<uint8_t>(in_[pos_]) < 0x80) {
      count = static_cast<uint8_t>(in_[pos_++]);
    } else if (!readCount(in_, &pos_, &count)) {
      return failWith(Check::kEntriesOverrun);
    }
    const size_t room = outSize_ - end_;
    if (literalNext_) {
      if (count > room) return failWith(Check::kLiteralOverrun);
      if (count > in_.size() - pos_) return failWith(Check::kEntriesOverrun);
      literal_ = in_.data() + pos_;
      pos_ += count;
      end_ += count;
      literalNext_ = false;
      if (count > 0) {
        last_ = literal_[count - 1];
        return true;
      }
    } else {
      if (count > room) return failWith(Check::kRepeatOverrun);
      literalNext_ = true;
      if (count > 0) {
        if (end_ == 0) return failWith(Check::kEntriesOverrun);  // nothing to repeat yet
        literal_ = nullptr;
        fill_ = last_;
        end_ += count;
        return true;
      }
    }
  }
}

bool RunReader::readAcross(char* out, size_t n) {
  assert(n <= left());
  while (n > 0) {
    if (at_ == end_ && !refill()) return false;
    const size_t take = std::min(n, end_ - at_);
    if (literal_) {
      std::memcpy(out, literal_, take);
      literal_ += take;
    } else {
      std::memset(out, fill_, take);
    }
    out += take;
    at_ += take;
    n -= take;
  }
  return true;
}

// The counts of the pieces passed are read in one loop, with the checks of
// refill(); the piece the skip ends in is set up once, at the end.
bool RunReader::skipAcross(size_t n) {
  assert(n <= left());
  const size_t target = at_ + n;
  const char* data = in_.data();
  const size_t size = in_.size();
  size_t pos = pos_;
  size_t end = end_;
  bool literalNext = literalNext_;
  while (end < target) {
    // Counts of one and two bytes (runs up to 16383) without a call.
    uint64_t count = 0;
    if (pos < size && static_cast<uint8_t>(data[pos]) < 0x80) {
      count = static_cast<uint8_t>(data[pos++]);
    } else if (size - pos >= 2 && static_cast<uint8_t>(data[pos + 1]) < 0x80) {
      count = (static_cast<uint8_t>(data[pos]) & 0x7Fu) | uint64_t{static_cast<uint8_t>(data[pos + 1])} << 7;
      pos += 2;
    } else if (!readCount(in_, &pos, &count)) {
      return failWith(Check::kEntriesOverrun);
    }
    const size_t room = outSize_ - end;
    if (literalNext) {
      if (count > room) return failWith(Check::kLiteralOverrun);
      if (count > size - pos) return failWith(Check::kEntriesOverrun);
      pos += count;
      end += count;
      if (count > 0) last_ = data[pos - 1];
    } else {
      if (count > room) return failWith(Check::kRepeatOverrun);
      if (count > 0 && end == 0) return failWith(Check::kEntriesOverrun);  // nothing to repeat yet
      end += count;
    }
    literalNext = !literalNext;
  }
  if (end != end_) {
    // A new piece: the last one read (a literal when the next count is a repeat).
    if (!literalNext) {
      literal_ = data + pos - (end - target);
    } else {
      literal_ = nullptr;
      fill_ = last_;
    }
  } else if (literal_) {
    literal_ += n;
  }
  pos_ = pos;
  end_ = end;
  literalNext_ = literalNext;
  at_ = target;
  return true;
}

Check RunReader::finish() {
  if (failure_ == Check::kNone) skip(left());
  return failure_;
}

}  // namespace kalvo::tablefile
