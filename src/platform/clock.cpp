// The clock over the C library's time functions and std::chrono.

#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace kalvo::platform {

int64_t utcSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t localSecondsAt(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return utc;  // no zone data: UTC
  return utc + local.tm_gmtoff;
}

int64_t localSeconds() { return localSecondsAt(utcSeconds()); }

LocalDate dateOf(int64_t localSeconds) {
  // Local seconds are already shifted, so the UTC calendar of them is the
  // local calendar.
  const time_t t = static_cast<time_t>(localSeconds);
  struct tm parts {};
  if (gmtime_r(&t, &parts) == nullptr) return LocalDate{1970, 1, 1};
  return LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

LocalDate today() { return dateOf(localSeconds()); }

uint64_t tickCount() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

long processClock() { return static_cast<long>(std::clock()); }

}  // namespace kalvo::platform
