// Page decoding on arbitrary bytes: the first byte picks the area size
// (1..59 units), the rest is the page image. Whatever decodes must be a sound
// page that encodes, decodes to the same records and encodes to the same
// bytes again; nothing may crash or read outside the input. The image is
// also made the root of a one-page file, whose walks (its child pointers
// lead anywhere) must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <cstdio>
#include <unistd.h>

#include "tablefile/file_header.h"
#include "tablefile/fuzz_walk.h"
#include "tablefile/page.h"

using kalvo::tablefile::Check;
using kalvo::tablefile::Page;
using kalvo::tablefile::PageNumber;

namespace {

// A file of one area holding the image as page 0, the root of the tree.
void walkAsRoot(std::string_view image, uint32_t units) {
  using namespace kalvo::tablefile;
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/kalvo-page-fuzz-" + std::to_string(getpid()) + ".TPS";
  }();
  FileHeader h = FileHeader::newEmpty();
  h.changeCounter = 1;
  h.root = 0;
  for (uint32_t i = 1; i < 60; ++i) {
    h.areas.start[i] = i <= units ? 0 : units;
    h.areas.end[i] = i < units ? 0 : units;
  }
  std::string page(image.substr(0, size_t{units} * 256));
  page.resize(size_t{units} * 256, '\xB0');
  if (page.size() >= 4) page.replace(0, 4, std::string("\x00\x02\x00\x00", 4));  // its own offset
  const std::string bytes = h.encode() + page;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  walkWholeFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t units = 1 + data[0] % 59;
  const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);

  walkAsRoot(image, units);
  std::unique_ptr<Page> page;
  Check failed = Check::kNone;
  if (!ok(Page::decode(image, units, PageNumber{7}, &page, &failed))) return 0;
  if (!page->checkInvariants()) std::abort();

  std::string again;
  if (!ok(page->encode(&again, &failed))) {
    // A page packed in another way may not fit once packed this way; only
    // the size limit may refuse it.
    if (failed != Check::kPageTooLarge) std::abort();
    return 0;
  }
  std::unique_ptr<Page> back;
  if (!ok(Page::decode(again, static_cast<uint32_t>(again.size() / 256), PageNumber{7}, &back, &failed))) {
    std::abort();
  }
  if (back->count() != page->count() || back->level() != page->level() ||
      back->sizeEstimate() != page->sizeEstimate()) {
    std::abort();
  }
  for (size_t i = 0; i < page->count(); ++i) {
    if (!(back->record(i) == page->record(i))) std::abort();
    if (!page->isLeaf() && back->child(i) != page->child(i)) std::abort();
  }
  std::string third;
  if (!ok(back->encode(&third, &failed)) || third != again) std::abort();
  return 0;
}
