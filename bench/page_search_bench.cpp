// The in-page searches alone: many decoded pages shaped like those of a
// results file at 100,000 records (key-entry leaves of 69-byte keys, about
// 200 to a page; separator pages of 9-byte record keys, about 800 to a page),
// more of them than the processor caches hold, searched at random. Prints
// nanoseconds per search (the fastest of the rounds, the machine being
// shared).
//
// Usage: page_search_bench [--pages N] [--searches M] [--rounds R]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tablefile/page.h"

namespace {

using kalvo::tablefile::Check;
using kalvo::tablefile::Page;
using kalvo::tablefile::PageNumber;
using kalvo::tablefile::Record;
using kalvo::tablefile::RecordView;

void putBig32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

// A key entry of the surname key: table, key number, 60 bytes of value,
// record number.
std::string keyEntry(uint32_t value, uint32_t record) {
  std::string k;
  putBig32(&k, 1);
  k.push_back('\x02');
  std::string v = "\x88\x82\x80\x8D\x8E\x82 " + std::to_string(value) + " \x88.\x88.";
  v.resize(60, ' ');
  k += v;
  putBig32(&k, record);
  return k;
}

// A record key of the data tree: table, 0xF3, record number.
std::string recordKey(uint32_t record) {
  std::string k;
  putBig32(&k, 1);
  k.push_back('\xF3');
  putBig32(&k, record);
  return k;
}

// Pages of perPage sorted keys each, encoded and decoded as the cache holds
// them.
std::vector<std::unique_ptr<Page>> pagesOf(const std::vector<std::string>& keys, size_t perPage, uint8_t level) {
  std::vector<std::unique_ptr<Page>> pages;
  for (size_t at = 0; at < keys.size(); at += perPage) {
    Page built(PageNumber{static_cast<int32_t>(pages.size())}, level);
    for (size_t i = at; i < std::min(keys.size(), at + perPage); ++i) {
      built.insert(RecordView::keyOnly(keys[i]), PageNumber{static_cast<int32_t>(i)});
    }
    std::string image;
    Check failed = Check::kNone;
    std::unique_ptr<Page> page;
    if (!ok(built.encode(&image, &failed)) ||
        !ok(Page::decode(image, static_cast<uint32_t>(image.size() / kalvo::tablefile::kUnit), built.number(),
                         &page, &failed))) {
      std::fprintf(stderr, "page_search_bench: page %zu does not encode and decode\n", pages.size());
      std::exit(2);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

struct Probe {
  size_t page;
  std::string key;
};

// The fastest round's nanoseconds per search; the answers are summed so that
// no search is left out.
template <typename Search>
double timeSearches(const std::vector<Probe>& probes, int rounds, Search search) {
  double best = 1e30;
  size_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (const Probe& p : probes) sum += search(p);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s * 1e9 / static_cast<double>(probes.size()));
  }
  if (sum == 0) std::printf("(no answers)\n");
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t pages = 1500;
  size_t searches = 1000000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::strtoul(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--searches") == 0) searches = std::strtoul(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[++i]);
  }
  std::mt19937 rng(5);

  // Key-entry leaves: values as the read bench makes them, sorted as bytes.
  const size_t perLeaf = 200;
  std::vector<std::string> entries;
  for (uint32_t n = 0; n < pages * perLeaf; ++n) {
    entries.push_back(keyEntry((static_cast<unsigned>(n) * 2654435761u) % 1000003u, n));
  }
  std::sort(entries.begin(), entries.end());
  const auto leaves = pagesOf(entries, perLeaf, 0);
  std::vector<Probe> probes;
  for (size_t i = 0; i < searches; ++i) {
    const size_t at = rng() % entries.size();
    probes.push_back(Probe{at / perLeaf, entries[at].substr(0, entries[at].size() - 4)});  // the value alone
  }
  const double leafNs =
      timeSearches(probes, rounds, [&](const Probe& p) { return leaves[p.page]->firstAfter(p.key) + 1; });

  // Separator pages of record keys.
  const size_t perNode = 800;
  std::vector<std::string> separators;
  for (uint32_t n = 0; n < pages * perNode / 4; ++n) separators.push_back(recordKey(n * 14));
  const auto nodes = pagesOf(separators, perNode, 1);
  probes.clear();
  for (size_t i = 0; i < searches; ++i) {
    const size_t at = rng() % separators.size();
    probes.push_back(Probe{at / perNode, recordKey(static_cast<uint32_t>(at * 14 + rng() % 14))});
  }
  const double nodeNs =
      timeSearches(probes, rounds, [&](const Probe& p) { return nodes[p.page]->lastAtOrBefore(p.key) + 1; });

  size_t memory = 0;
  for (const auto& p : leaves) memory += p->memoryUse();
  for (const auto& p : nodes) memory += p->memoryUse();
  std::printf("key-entry leaves: %zu pages of %zu, firstAfter %.1f ns\n", leaves.size(), perLeaf, leafNs);
  std::printf("separator pages:  %zu pages of %zu, lastAtOrBefore %.1f ns\n", nodes.size(), perNode, nodeNs);
  std::printf("pages hold %.1f MiB\n", static_cast<double>(memory) / (1024.0 * 1024.0));
  return 0;
}
