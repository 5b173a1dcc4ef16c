#include "tablefile/compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>

namespace kalvo::tablefile {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A literal of n bytes without any two equal neighbours, ending in 'a'..'g'.
std::string noRuns(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 7));
  return s;
}

std::string expandOk(std::string_view packed, size_t size) {
  std::string out(size, '\0');
  EXPECT_EQ(decompressRuns(packed, out.data(), size), Check::kNone);
  return out;
}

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
    std::string out = "~";
    EXPECT_EQ(compressRuns(c.input, &out), c.compressed);
    EXPECT_EQ(out, "~" + c.expected);
    if (c.compressed) {
      EXPECT_EQ(expandOk(c.expected, c.input.size()), c.input);
    }
  }
}

TEST(CompressRuns, RandomRoundTrip) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 2000; ++iter) {
    const size_t len = rng() % (iter % 10 == 0 ? 40000 : 600);
    const int alphabet = 1 + static_cast<int>(rng() % 6);  // small alphabets make runs
    const size_t maxRun = 1 + rng() % 300;
    std::string in;
    while (in.size() < len) {
      const char c = static_cast<char>(rng() % alphabet * 37);
      in.append(std::min<size_t>(len - in.size(), 1 + rng() % maxRun), c);
    }
    std::string packed;
    if (!compressRuns(in, &packed)) continue;
    SCOPED_TRACE(iter);
    ASSERT_EQ(expandOk(packed, in.size()), in);
  }
}

// The output against a byte-by-byte reading of the rule, on runs of every
// length from 1 to 20 at every alignment (the scan looks at words).
TEST(CompressRuns, SameBytesAsTheRuleByteByByte) {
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
      in.append(std::min<size_t>(len - in.size(), 1 + rng() % (rng() % 2 ? 3 : 20)), c);
    }
    std::string fast = "x";
    std::string slow = "x";
    ASSERT_EQ(compressRuns(in, &fast), byRule(in, &slow)) << iter;
    ASSERT_EQ(fast, slow) << iter;
  }
}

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
    for (char& c : in) c = static_cast<char>(rng() % 4 == 0 ? 0x80 | (rng() & 0x7F) : rng() % 24);
    const size_t size = rng() % 200;
    std::string out(size, '\0');
    const Check c = decompressRuns(in, out.data(), size);
    ASSERT_TRUE(c == Check::kNone || c == Check::kLiteralOverrun || c == Check::kRepeatOverrun ||
                c == Check::kEntriesOverrun);
  }
}

}  // namespace
}  // namespace kalvo::tablefile
