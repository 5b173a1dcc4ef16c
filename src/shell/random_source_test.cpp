#include "shell/random_source.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kalvo::shell {
namespace {

std::vector<uint32_t> values(BaseGenerator g, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(g.next());
  return out;
}

TEST(BaseGenerator, SeedFixesTheSequence) {
  BaseGenerator a, b, c, unseeded, one;
  a.seed(1734567890u);
  b.seed(1734567890u);
  c.seed(1734567891u);
  one.seed(1);
  // Well past one turn of the 55 words, so both index wraps are crossed.
  EXPECT_EQ(values(a, 200), values(b, 200));
  EXPECT_NE(values(a, 200), values(c, 200));
  EXPECT_EQ(values(unseeded, 200), values(one, 200));
  for (uint32_t v : values(a, 500)) EXPECT_LT(v, 32768u);
}

TEST(BaseGenerator, IntegersStayInRangeAndUseThreeValues) {
  BaseGenerator g, h;
  g.seed(42);
  h.seed(42);
  std::set<uint32_t> seen;
  for (int i = 0; i < 400; ++i) {
    uint32_t v = g.integer(1, 10);
    ASSERT_GE(v, 1u);
    ASSERT_LE(v, 10u);
    seen.insert(v);
    uint32_t r1 = h.next(), r2 = h.next(), r3 = h.next();
    EXPECT_EQ(v, 1u + ((r1 * 32768u + r2) * 32768u + r3) % 10u);
  }
  EXPECT_EQ(seen.size(), 10u);
  // A one-value range takes nothing from the generator.
  BaseGenerator x, y;
  x.seed(7);
  y.seed(7);
  EXPECT_EQ(x.integer(5, 5), 5u);
  EXPECT_EQ(x.next(), y.next());
  // The whole 32-bit range does not divide by zero.
  (void)x.integer(0, 0xFFFFFFFFu);
}


// Known answers, worked out from the definition. Seed 1: the first word is
// (1 x 3141592621 + 17) >> 16 = 3141592638 >> 16 = 47936; the first value
// steps j to 53 and k to 22 and is (S[53] + S[22]) mod 32768 with S[53] =
// 49493 and S[22] = 26360, so 75853 mod 32768 = 10317. Values 55 to 60 come
// after j has wrapped from 0 to 54 (and k from 0 to 54 before that).
TEST(BaseGenerator, KnownValuesFromFixedSeeds) {
  struct Case {
    uint32_t seed;
    std::vector<uint32_t> first6;
    std::vector<uint32_t> values55to60;
    std::vector<uint32_t> integers1to10;  // randomInteger(1, 10), six in turn
  };
  const Case cases[] = {
      {1, {10317, 14361, 17551, 21084, 13774, 26731}, {14411, 12480, 526, 19699, 27013, 26499},
       {4, 4, 10, 10, 7, 6}},
      // Seed 0: S[0] = 17 >> 16 = 0; first value (21453 + 16576) mod 32768.
      {0, {5261, 2643, 18483, 15101, 9594, 5274}, {10196, 17575, 9703, 30564, 22694, 20592},
       {2, 1, 3, 10, 3, 6}},
      {12345, {32068, 5458, 16877, 30223, 22801, 27717}, {17784, 1781, 29772, 23107, 14561, 24659},
       {2, 8, 5, 6, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    BaseGenerator g;
    g.seed(c.seed);
    const std::vector<uint32_t> v = values(g, 60);
    EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 6), c.first6);
    EXPECT_EQ(std::vector<uint32_t>(v.begin() + 54, v.end()), c.values55to60);
    BaseGenerator h;
    h.seed(c.seed);
    std::vector<uint32_t> ints;
    for (int i = 0; i < 6; ++i) ints.push_back(h.integer(1, 10));
    EXPECT_EQ(ints, c.integers1to10);
  }
  // The program's source gives the same integers once seeded.
  seedRandom(1);
  std::vector<uint32_t> ints;
  for (int i = 0; i < 6; ++i) ints.push_back(randomInteger(1, 10));
  EXPECT_EQ(ints, cases[0].integers1to10);
}

}  // namespace
}  // namespace kalvo::shell
