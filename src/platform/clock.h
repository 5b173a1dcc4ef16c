// The clock: local date and time, a millisecond tick count, and the C
// library processor clock value. All functions are thread-safe.
#pragma once

#include <cstdint>

namespace kalvo::platform {

// Seconds since 1970-01-01 00:00 local time (UTC shifted by the local offset).
int64_t localSeconds();
// Seconds since 1970-01-01 00:00 UTC.
int64_t utcSeconds();

struct LocalDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};
LocalDate today();

// Milliseconds from an arbitrary fixed point; never goes backwards.
uint64_t tickCount();

// The C library clock() value (processor time in clock ticks).
long processClock();

}  // namespace kalvo::platform
