// The clock: local date and time in seconds, a millisecond tick count, and
// the C library processor clock value.
//
// Invariants:
//  1. Local seconds are UTC seconds shifted by the local offset in force at
//     that instant (daylight saving included), so they count a day as 86400
//     seconds from 1970-01-01 00:00 local time.
//  2. tickCount() never goes backwards (a steady clock, not the wall clock).
//
// Thread rules: every function is thread-safe (localtime_r, no shared state).
#pragma once

#include <cstdint>

namespace kalvo::platform {

// Seconds since 1970-01-01 00:00 local time (UTC shifted by the local offset).
int64_t localSeconds();
// Seconds since 1970-01-01 00:00 UTC.
int64_t utcSeconds();
// The local seconds of the instant utc (UTC seconds); localSeconds() is
// localSecondsAt(utcSeconds()).
int64_t localSecondsAt(int64_t utc);

struct LocalDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};
LocalDate today();
// The calendar date of a count of local seconds (today() is
// dateOf(localSeconds())).
LocalDate dateOf(int64_t localSeconds);

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t tickCount();

// The C library clock() value (processor time in clock ticks).
long processClock();

}  // namespace kalvo::platform
