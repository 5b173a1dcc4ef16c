/*
 * Steps two indices through 55 words to make each value and folds three values into a range; the
 * free functions run one shared generator under a mutex.
 */
#include "shell/random_source.h"

#include <mutex>

namespace kalvo::shell {

void BaseGenerator::seed(uint32_t x) {
  j_ = 54;
  k_ = 23;
  for (uint32_t& word : s_) {
    x = x * 3141592621u + 17u;
    word = x >> 16;
  }
}

uint32_t BaseGenerator::next() {
  // Both indices are 0 only before seeding: afterwards j_ stays 31 ahead of k_ modulo 55, starting
  // from 54 and 23.
  if (j_ == 0 && k_ == 0) seed(1);
  if (j_ == 0) {
    j_ = 54;
    k_ = k_ - 1;
  } else {
    j_ = j_ - 1;
    k_ = k_ - 1;
  }
  if (k_ < 0) k_ = 54;  // k = 0 stepping down becomes 54
  s_[j_] = s_[j_] + s_[k_];
  return s_[j_] % 32768u;
}

uint32_t BaseGenerator::integer(uint32_t low, uint32_t high) {
  if (low == high) return low;
  // Separate statements fix the order of the draws.
  uint32_t r1 = next();
  uint32_t r2 = next();
  uint32_t r3 = next();
  uint32_t v = (r1 * 32768u + r2) * 32768u + r3;
  uint32_t span = high - low + 1u;
  return span == 0 ? v : low + v % span;  // span 0: the whole 32-bit range
}

namespace {
std::mutex sourceMutex;
BaseGenerator source;  // guarded by sourceMutex
}  // namespace

void seedRandom(uint32_t seed) {
  std::lock_guard lock(sourceMutex);
  source.seed(seed);
}

uint32_t randomInteger(uint32_t low, uint32_t high) {
  std::lock_guard lock(sourceMutex);
  return source.integer(low, high);
}

}  // namespace kalvo::shell
