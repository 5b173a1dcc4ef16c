// The check of the question-count dialog.
#include <gtest/gtest.h>

#include "shell/globals.h"
#include "testing/set_kv.h"

namespace kalvo::testing {
namespace {

TEST(SetKvCheck, OnlyOneToTenReachKv) {
  shell::resetGlobals();
  struct Case {
    uint64_t entered;
    bool accepted;
    int kvAfter;
  };
  // In order: refusals before any value keep 0; each later refusal keeps
  // the last accepted value.
  const Case cases[] = {{0, false, 0}, {11, false, 0}, {10, true, 10}, {999, false, 10},
                        {0, false, 10}, {1, true, 1},   {256 + 3, false, 1}, {7, true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    EXPECT_EQ(acceptKv(c.entered), c.accepted);
    EXPECT_EQ(shell::KV.load(), c.kvAfter);
  }
  shell::resetGlobals();
}

}  // namespace
}  // namespace kalvo::testing
