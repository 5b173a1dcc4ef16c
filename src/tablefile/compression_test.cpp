/*
 * Checks the run-length coder with tables of exact bytes, with random round trips, and against
 * plain byte-by-byte versions of the same rules. The tables fix the encoded form and the check
 * each kind of corrupt input gets; the random tests add word alignments, damaged input and
 * piecewise reading. Each generator starts from a fixed seed, so a rerun of the same build meets
 * the same input at the iteration number a failure prints.
 */
#include "tablefile/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>

namespace kalvo::tablefile {
namespace {

// Takes ints so that counts above 0x7F and characters can stand in one list without narrowing
// errors. Zero bytes are kept, where a plain C string would end at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A literal of n bytes without any two equal neighbours, ending in 'a'..'g'.
std::string noRuns(size_t n) {
  std::string s;
  // Seven letters in rotation keep neighbours different. noRuns(199) ends in 'c', so a following
  // "QQQQ" starts a run of its own and adds exactly one byte to the literal, making 200.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 7));
  return s;
}

// EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
// returns a value. The result has size bytes even after a failure, so the caller's comparison
// still runs.
std::string expandOk(std::string_view packed, size_t size) {
  std::string out(size, '\0');
  EXPECT_EQ(decompressRuns(packed, out.data(), size), Check::kNone);
  return out;
}

// The values sit on both sides of each change in length: 127 is the last one-byte count and 16383
// the last of two bytes. 16384 splits into the groups 0, 0, 1 and gives 80 80 01.
TEST(RunCount, SevenBitGroupsLeastSignificantFirst) {
  const struct {
    uint64_t count;
    std::string expected;
  } cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {200, bytes({0xC8, 0x01})},
      {16383, bytes({0xFF, 0x7F})},
      {16384, bytes({0x80, 0x80, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string out = "prefix";
    appendRunCount(&out, c.count);
    EXPECT_EQ(out, "prefix" + c.expected);
  }
}

// In "xAAAAy" the run spans offsets 1 to 4, so the literal is 2 bytes (x and the first A), the
// repeat count 3, and the final literal 1 byte. In "DDDAAAA" the short run does not close the
// literal, which therefore grows to 4 bytes.
TEST(CompressRuns, ExactBytes) {
  const std::string literal199 = noRuns(199);
  const std::string literal128 = noRuns(128);
  const struct {
    const char* name;
    std::string input;
    bool compressed;
    std::string expected;
  } cases[] = {
      {"empty input", "", false, ""},
      {"no run", "abcabc", false, ""},
      {"run of three stays literal", "xAAAy", false, ""},
      {"run of four", "xAAAAy", true, bytes({2, 'x', 'A', 3, 1, 'y'})},
      {"run at the start and nothing after", "AAAAA", true, bytes({1, 'A', 4, 0})},
      {"run at the end", "xyBBBB", true, bytes({3, 'x', 'y', 'B', 3, 0})},
      {"runs back to back", "AAAABBBBB", true, bytes({1, 'A', 3, 1, 'B', 4, 0})},
      {"three then four of one byte is one run", "CCCCCCC", true, bytes({1, 'C', 6, 0})},
      {"run of three before a run of four", "DDDAAAA", true, bytes({4, 'D', 'D', 'D', 'A', 3, 0})},
      {"repeat count 127", std::string(128, 'Z'), true, bytes({1, 'Z', 0x7F, 0})},
      {"repeat count 200", std::string(201, 'Z'), true, bytes({1, 'Z', 0xC8, 0x01, 0})},
      {"literal count 200", literal199 + "QQQQ", true,
       bytes({0xC8, 0x01}) + literal199 + bytes({'Q', 3, 0})},
      {"final literal of 128", "AAAA" + literal128, true, bytes({1, 'A', 3, 0x80, 0x01}) + literal128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading byte shows that output is appended and that a false return leaves the string as
    // it was.
    std::string out = "~";
    EXPECT_EQ(compressRuns(c.input, &out), c.compressed);
    EXPECT_EQ(out, "~" + c.expected);
    if (c.compressed) {
      // Expands the hand-written bytes, not the compressor's output, so the decoder is tested on
      // its own even when the compressor is wrong.
      EXPECT_EQ(expandOk(c.expected, c.input.size()), c.input);
    }
  }
}

TEST(CompressRuns, RandomRoundTrip) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 2000; ++iter) {
    // Every tenth input may reach 39999 bytes. With an alphabet of one it is a single run, whose
    // repeat count can then need three bytes.
    const size_t len = rng() % (iter % 10 == 0 ? 40000 : 600);
    const int alphabet = 1 + static_cast<int>(rng() % 6);  // small alphabets make runs
    const size_t maxRun = 1 + rng() % 300;
    std::string in;
    while (in.size() < len) {
      // The remainder is taken before the multiplication, so the bytes are 0, 37, 74 and so on up
      // to 185, which includes zero and values above 0x7F.
      const char c = static_cast<char>(rng() % alphabet * 37);
      in.append(std::min<size_t>(len - in.size(), 1 + rng() % maxRun), c);
    }
    std::string packed;
    // Input without a run of 4 leaves packed empty, so there is nothing to expand.
    if (!compressRuns(in, &packed)) continue;
    SCOPED_TRACE(iter);
    ASSERT_EQ(expandOk(packed, in.size()), in);
  }
}

// The output against a byte-by-byte reading of the rule, on runs of every
// length from 1 to 20 at every alignment (the scan looks at words).
TEST(CompressRuns, SameBytesAsTheRuleByteByByte) {
  // Reference compressor. pos marks the start of the pending literal and moves only past a run of
  // 4 or more, so shorter runs stay in the literal. It shares appendRunCount() with the code under
  // test, so a wrong count encoding would show in the RunCount test, not here.
  auto byRule = [](std::string_view in, std::string* out) {
    size_t pos = 0;
    bool anyRun = false;
    for (size_t i = 0; i < in.size();) {
      size_t j = i + 1;
      while (j < in.size() && in[j] == in[i]) ++j;
      if (j - i >= 4) {
        appendRunCount(out, i - pos + 1);
        out->append(in.substr(pos, i - pos + 1));
        appendRunCount(out, j - i - 1);
        pos = j;
        anyRun = true;
      }
      i = j;
    }
    if (!anyRun) return false;
    appendRunCount(out, in.size() - pos);
    out->append(in.substr(pos));
    return true;
  };
  std::mt19937 rng(11);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string in(rng() % 9, 'p');  // shifts what follows against the words
    const size_t len = in.size() + rng() % 200;
    while (in.size() < len) {
      // Runs of 1 to 20 of bytes 0, 0x80, 0xFF and others (the word tricks
      // must not mistake high or zero bytes).
      const char c = "\x00\x80\xFF" "ab"[rng() % 5];
      // Half of the appends are 1 to 3 bytes long, so literals build up between the longer runs.
      // Equal bytes drawn in a row merge, so a run can exceed 20.
      in.append(std::min<size_t>(len - in.size(), 1 + rng() % (rng() % 2 ? 3 : 20)), c);
    }
    std::string fast = "x";
    std::string slow = "x";
    ASSERT_EQ(compressRuns(in, &fast), byRule(in, &slow)) << iter;
    ASSERT_EQ(fast, slow) << iter;
  }
}

// An oversized literal count is reported as kLiteralOverrun even if the input is short too,
// because the output bound is tested first. In the 64-bit case the 1 arrives after twenty empty
// groups and must saturate; dropping or wrapping it would turn it into a small, acceptable count.
TEST(DecompressRuns, CorruptInputIsReported) {
  const struct {
    const char* name;
    std::string input;
    size_t outSize;
    Check expected;
  } cases[] = {
      {"literal past the output", bytes({5, 'a', 'b', 'c', 'd', 'e'}), 4, Check::kLiteralOverrun},
      {"repeat past the output", bytes({1, 'A', 5}), 4, Check::kRepeatOverrun},
      {"second literal past the output", bytes({1, 'A', 1, 3, 'x', 'y', 'z'}), 4, Check::kLiteralOverrun},
      {"huge count", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), 10,
       Check::kLiteralOverrun},
      {"count wider than 64 bits", std::string(20, '\x80') + bytes({0x01}), 10, Check::kLiteralOverrun},
      {"input ends inside a literal", bytes({5, 'a', 'b'}), 5, Check::kEntriesOverrun},
      {"input ends before the repeat count", bytes({1, 'A'}), 3, Check::kEntriesOverrun},
      {"input ends inside a count", bytes({0x81}), 5, Check::kEntriesOverrun},
      {"empty input", "", 1, Check::kEntriesOverrun},
      {"repeat before any byte", bytes({0, 3}), 3, Check::kEntriesOverrun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out(c.outSize, '\0');
    EXPECT_EQ(decompressRuns(c.input, out.data(), c.outSize), c.expected);
  }
}

// In the zero-length case the counts read as literal 1, repeat 0, literal 0, repeat 0, literal 1:
// empty pieces still alternate. 82 00 is the count 2 with an empty top group.
TEST(DecompressRuns, AcceptedForms) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"stops when the output is complete", bytes({2, 'a', 'b', 9, 9, 9}), "ab"},
      {"empty output reads nothing", "", ""},
      {"zero-length pieces", bytes({1, 'a', 0, 0, 0, 1, 'b'}), "ab"},
      {"non-minimal count", bytes({0x82, 0x00, 'a', 'b'}), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expandOk(c.input, c.expected.size()), c.expected);
  }
}

// Garbage must never read or write out of bounds (checked under the
// sanitizers) and must end in success or one of the three checks.
TEST(DecompressRuns, GarbageNeverOverruns) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 20000; ++iter) {
    std::string in(rng() % 64, '\0');
    // Three bytes in four are below 24, small enough as counts to fit the output often, so
    // decoding gets past the first piece before it fails.
    for (char& c : in) c = static_cast<char>(rng() % 4 == 0 ? 0x80 | (rng() & 0x7F) : rng() % 24);
    const size_t size = rng() % 200;
    std::string out(size, '\0');
    const Check c = decompressRuns(in, out.data(), size);
    ASSERT_TRUE(c == Check::kNone || c == Check::kLiteralOverrun || c == Check::kRepeatOverrun ||
                c == Check::kEntriesOverrun);
  }
}


// The bytes a packed input gives by the rule, one piece at a time, up to the
// first count that fails; *failed is that count's check (kNone when all
// outSize bytes come out).
std::string byTheRule(std::string_view in, size_t outSize, Check* failed) {
  std::string out;
  size_t pos = 0;
  bool literal = true;
  *failed = Check::kNone;
  auto count = [&](uint64_t* n) {
    *n = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (pos >= in.size()) return false;
      const auto c = static_cast<uint8_t>(in[pos++]);
      const uint64_t group = c & 0x7Fu;
      // Any count of 2^57 or more is past every size here.
      if (group != 0) *n = shift >= 57 ? UINT64_MAX : *n | group << shift;
      if (c < 0x80) return true;
    }
  };
  while (out.size() < outSize) {
    uint64_t n = 0;
    if (!count(&n)) {
      *failed = Check::kEntriesOverrun;
      break;
    }
    if (literal) {
      // The output bound comes before the input bound, as in decompressRuns(); a count that breaks
      // both must give kLiteralOverrun, or the two would disagree on the check.
      if (n > outSize - out.size()) {
        *failed = Check::kLiteralOverrun;
        break;
      }
      if (n > in.size() - pos) {
        *failed = Check::kEntriesOverrun;
        break;
      }
      out.append(in.substr(pos, n));
      pos += n;
    } else {
      if (n > outSize - out.size()) {
        *failed = Check::kRepeatOverrun;
        break;
      }
      if (n > 0 && out.empty()) {
        *failed = Check::kEntriesOverrun;
        break;
      }
      if (n > 0) out.append(n, out.back());
    }
    literal = !literal;
  }
  return out;
}

// A RunReader gives the bytes decompressRuns() gives, read in pieces of
// every size (bytes, copies, skips), and fails with its check at the first
// byte it cannot produce; over packed and garbage input and plain bytes.
TEST(RunReader, ReadsInPiecesWhatExpandingGives) {
  std::mt19937 rng(17);
  int failures = 0, whole = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::string in;
    size_t size = 0;
    bool packed = true;
    const uint32_t kind = rng() % 4;
    if (kind < 2) {
      // Packed input, damaged now and then.
      std::string plain;
      const size_t len = rng() % (iter % 20 == 0 ? 20000 : 700);
      while (plain.size() < len) {
        const char c = static_cast<char>(rng() % 4 * 41);
        plain.append(std::min<size_t>(len - plain.size(), 1 + rng() % (rng() % 2 ? 3 : 400)), c);
      }
      if (!compressRuns(plain, &in)) continue;
      size = plain.size();
      if (kind == 1 && !in.empty()) {
        // The changed byte may fall inside a literal or keep its value, so damaged input can still
        // expand in full; byTheRule() decides what to expect.
        in[rng() % in.size()] = static_cast<char>(rng());
        if (rng() % 3 == 0) in.resize(rng() % in.size());
      }
    } else if (kind == 2) {
      // Garbage.
      in.resize(rng() % 64);
      for (char& c : in) c = static_cast<char>(rng() % 4 == 0 ? 0x80 | (rng() & 0x7F) : rng() % 24);
      size = rng() % 200;
    } else {
      // Plain bytes as they stand.
      in.resize(rng() % 300);
      for (char& c : in) c = static_cast<char>(rng());
      // A plain reader requires size to be at most in.size(). Smaller sizes leave bytes behind the
      // end that must not be delivered.
      size = in.empty() ? 0 : rng() % (in.size() + 1);
      packed = false;
    }
    SCOPED_TRACE(iter);
    Check expected = Check::kNone;
    const std::string good = packed ? byTheRule(in, size, &expected) : in.substr(0, size);
    if (packed) {
      std::string out(size, '\0');
      ASSERT_EQ(decompressRuns(in, out.data(), size), expected);
      // After a failure the contents of out are unspecified, so they are compared only on success.
      if (expected == Check::kNone) {
        ASSERT_EQ(out, good);
      }
    }
    ASSERT_EQ(RunReader(in, size, packed).finish(), expected);

    RunReader reader(in, size, packed);
    size_t at = 0;
    bool failed = false;
    while (at < size) {
      const uint32_t how = rng() % 3;  // a byte, a copy, a skip
      // Capped at the bytes left, which read() and skip() require. Copies and skips may be of
      // length 0; one in four draws from up to 1999 bytes, enough to cross many pieces at once.
      const size_t n = how == 0 ? 1 : std::min<size_t>(size - at, rng() % (rng() % 4 ? 16 : 2000));
      std::string piece(n, '\0');
      bool read = false;
      if (how == 0) {
        uint8_t b = 0;
        read = reader.readByte(&b);
        piece[0] = static_cast<char>(b);
      } else if (how == 1) {
        read = reader.read(piece.data(), n);
      } else {
        read = reader.skip(n);
      }
      if (!read) {
        // A request may fail only if it reaches past the producible bytes. With 5 of them and at =
        // 3, asking for 2 must succeed and asking for 3 must fail; the ASSERT_LE below covers the
        // second half.
        ASSERT_GT(at + n, good.size()) << "failed at " << at << ", before the first byte not produced";
        ASSERT_EQ(reader.failure(), expected);
        failed = true;
        break;
      }
      ASSERT_LE(at + n, good.size());
      // Skipped bytes are not seen, but a skip that lands in the wrong place shows in a later read
      // or in the byte where the reader fails.
      if (how != 2) {
        ASSERT_EQ(piece, good.substr(at, n));
      }
      at += n;
      ASSERT_EQ(reader.left(), size - at);
    }
    if (failed) {
      ++failures;
    } else {
      ASSERT_EQ(expected, Check::kNone);
      ++whole;
    }
  }
  // Keeps the test meaningful when the generator is changed: both outcomes must occur often, or
  // one side of the checks above would hardly run.
  EXPECT_GT(failures, 1000);
  EXPECT_GT(whole, 1000);
}

}  // namespace
}  // namespace kalvo::tablefile
