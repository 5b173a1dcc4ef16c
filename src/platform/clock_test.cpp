/*
 * Checks the clock functions against fixed instants and against each other. ZoneGuard switches the
 * process's time zone for one scope, so results that depend on the zone do not depend on the
 * machine. TZ belongs to the whole process, so these tests must not run beside other threads that
 * read or set the environment.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kalvo::platform {
namespace {

// Sets TZ for the test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied before setenv(), which may invalidate the pointer getenv() returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // localtime_r() need not reread TZ by itself, so each change of the variable is followed by
    // tzset().
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set, which the destructor restores as unset, not as an empty string.
  std::optional<std::string> old_;
};

TEST(Clock, LocalSecondsFollowTheZoneOffset) {
  struct Case {
    const char* zone;
    int64_t utc;
    int64_t local;
  };
  // POSIX zone strings need no zone database. 2021-07-01 12:00 UTC is
  // 1625140800, 2021-01-15 12:00 UTC is 1610712000.
  const Case cases[] = {
      {"UTC0", 1625140800, 1625140800},
      {"MSK-3", 1625140800, 1625140800 + 3 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", 1625140800, 1625140800 - 4 * 3600},  // summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1610712000, 1610712000 - 5 * 3600},  // winter time
      {"MSK-3", 0, 3 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
    ZoneGuard zone(c.zone);
    EXPECT_EQ(localSecondsAt(c.utc), c.local);
  }
}

TEST(Clock, DateOfLocalSeconds) {
  struct Case {
    int64_t seconds;
    LocalDate date;
  };
  const Case cases[] = {
      {0, {1970, 1, 1}},
      {86399, {1970, 1, 1}},
      {86400, {1970, 1, 2}},
      {951782400, {2000, 2, 29}},   // leap day
      {4102444799, {2099, 12, 31}},  // beyond 32-bit seconds
  };
  // dateOf() uses no zone, so no guard is needed; 86399 is the last second of the first day.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    LocalDate d = dateOf(c.seconds);
    EXPECT_EQ(d.year, c.date.year);
    EXPECT_EQ(d.month, c.date.month);
    EXPECT_EQ(d.day, c.date.day);
  }
}

TEST(Clock, TodayIsTheDateOfTheLocalClock) {
  ZoneGuard zone("MSK-3");
  LocalDate before = dateOf(localSeconds());
  LocalDate d = today();
  LocalDate after = dateOf(localSeconds());
  // Around midnight the date may move on between the calls.
  bool matches = (d.year == before.year && d.month == before.month && d.day == before.day) ||
                 (d.year == after.year && d.month == after.month && d.day == after.day);
  EXPECT_TRUE(matches);
}

TEST(Clock, TickCountNeverGoesBackwards) {
  uint64_t last = tickCount();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = tickCount();
    // Equal values pass, since many calls fit into one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace kalvo::platform
