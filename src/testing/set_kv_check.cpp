/*
 * Checks the question count at its full 64-bit width before storing it, so 259 is refused instead
 * of being narrowed to 3.
 */
#include "shell/globals.h"
#include "testing/set_kv.h"

namespace kalvo::testing {

bool acceptKv(uint64_t entered) {
  if (entered < 1 || entered > kMaxKv) return false;
  shell::KV.store(static_cast<uint8_t>(entered));
  return true;
}

}  // namespace kalvo::testing
