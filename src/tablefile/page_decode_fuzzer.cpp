// Page decoding on arbitrary bytes: the first byte picks the area size
// (1..59 units), the rest is the page image. Whatever decodes must be a sound
// page that encodes, decodes to the same records and encodes to the same
// bytes again; nothing may crash or read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tablefile/page.h"

using kalvo::tablefile::Check;
using kalvo::tablefile::Page;
using kalvo::tablefile::PageNumber;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t units = 1 + data[0] % 59;
  const std::string_view image(reinterpret_cast<const char*>(data + 1), size - 1);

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
