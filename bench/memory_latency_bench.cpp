// The machine's side of the growth lines: the time of one dependent load (a
// pointer chase through 64-byte lines in random order) by the size of the
// memory it runs over. The engine's gets on a table of 100,000 records run
// over some ten megabytes, those on 10,000 over about one: where this curve
// bends, from the processor's second-level cache to the shared third level
// and from that to memory, is what their ratio follows.
//
// Usage: memory_latency_bench [--rounds R] [--huge]
// (--huge: the buffers are asked for in huge pages, to tell address
// translation from the caches)
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr size_t kLine = 64;

// Nanoseconds per load of a chase through bytes of memory, fastest of rounds.
double chase(size_t bytes, int rounds, bool huge) {
  const size_t lines = bytes / kLine;
  // Aligned to a huge page, in whole huge pages (as aligned_alloc requires).
  constexpr size_t kHuge = size_t{2} << 20;
  void* raw = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
  if (raw == nullptr) {
    std::fprintf(stderr, "memory_latency_bench: no memory for %zu bytes\n", bytes);
    std::exit(2);
  }
  if (huge) (void)madvise(raw, bytes, MADV_HUGEPAGE);
  char* buf = static_cast<char*>(raw);
  std::vector<size_t> order(lines);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
  // One cycle through every line: each line holds the address of the next.
  for (size_t i = 0; i < lines; ++i) {
    char* next = buf + order[(i + 1) % lines] * kLine;
    std::memcpy(buf + order[i] * kLine, &next, sizeof next);
  }
  constexpr long kSteps = 10'000'000;
  char* p = buf + order[0] * kLine;
  for (size_t i = 0; i < lines; ++i) std::memcpy(&p, p, sizeof p);  // warm
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kSteps; ++i) std::memcpy(&p, p, sizeof p);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ns / kSteps);
  }
  // The chase's end is used, so that it is not optimized away.
  if (p == nullptr) std::puts("");
  std::free(raw);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool huge = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--huge") == 0) {
      huge = true;
    } else {
      std::fprintf(stderr, "usage: memory_latency_bench [--rounds R] [--huge]\n");
      return 2;
    }
  }
  for (size_t kib : {256, 512, 1024, 2048, 4096, 8192, 12288, 16384, 32768, 131072}) {
    std::printf("%7zu KiB: %6.1f ns per dependent load\n", kib, chase(kib << 10, rounds, huge));
    std::fflush(stdout);
  }
  return 0;
}
