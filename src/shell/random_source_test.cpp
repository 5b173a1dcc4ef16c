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

}  // namespace
}  // namespace kalvo::shell
