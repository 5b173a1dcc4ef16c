// The random integer source of the test sheet: an additive lagged generator
// on 55 words of 32 bits, seeded once at start-up, and random integers from a
// range built from three of its values.
//
// Invariants:
//  1. Seeding with x: j = 54, k = 23; for i = 0..54, x = x * 3141592621 + 17
//     (mod 2^32) and S[i] = x >> 16.
//  2. A generator never seeded (j = k = 0) seeds itself with 1 first.
//  3. Each value is S[j] mod 32768 after S[j] += S[k] (mod 2^32), the indices
//     stepping down with k wrapping from 0 to 54 and j from 0 to 54 (then k
//     steps as well).
//  4. randomInteger(low, high) with low == high is low and takes no value;
//     else v = ((r1 * 32768 + r2) * 32768 + r3) mod 2^32 over three values and
//     the result is low + v mod (high - low + 1), unsigned 32-bit arithmetic.
//
// Thread rules: BaseGenerator is plain data for one thread. The program's one
// source (seedRandom, randomInteger) is shared by all threads and guarded by
// a mutex, so one run's draws continue one sequence.
#pragma once

#include <array>
#include <cstdint>

namespace kalvo::shell {

class BaseGenerator {
 public:
  void seed(uint32_t x);
  // The next value, 0 to 32767.
  uint32_t next();
  // A whole number from low to high (invariant 4). Requires: low <= high.
  uint32_t integer(uint32_t low, uint32_t high);

 private:
  std::array<uint32_t, 55> s_{};
  int j_ = 0;
  int k_ = 0;
};

// The program's source: seeded once by start-up from the local date and time
// in seconds (mod 2^32).
void seedRandom(uint32_t seed);
uint32_t randomInteger(uint32_t low, uint32_t high);

}  // namespace kalvo::shell
