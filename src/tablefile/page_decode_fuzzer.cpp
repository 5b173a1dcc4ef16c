// Page decoding on arbitrary bytes: the first byte picks the area size
// (1..59 units), the next units * 256 bytes are the page image. Whatever
// decodes must be a sound page that encodes, decodes to the same records and
// encodes to the same bytes again; nothing may crash or read outside the
// input. The image is also made the root of a one-page file, whose walks (its
// child pointers lead anywhere) must end.
//
// The searches answered from the image itself must agree with the decoded
// page: the same record, or (walking the whole image) the same check.
//
// The bytes behind the image are a program of page operations (insert,
// erase, split, move, set child, the four searches, round trips) run on the
// decoded page, or on an empty page when the image does not decode, side by
// side with a std::map holding the same records: every answer and the whole
// content must agree, and the page must encode and decode back to the map.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <cstdio>
#include <iterator>
#include <map>
#include <unistd.h>

#include "tablefile/file_header.h"
#include "tablefile/fuzz_walk.h"
#include "tablefile/page.h"

using kalvo::tablefile::Check;
using kalvo::tablefile::Page;
using kalvo::tablefile::PageNumber;
using kalvo::tablefile::RecordView;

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

// The operation program's bytes; reads past the end give zeros.
class Program {
 public:
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return size_ == 0 || steps_ >= kMaxSteps; }
  void step() { ++steps_; }
  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }

 private:
  static constexpr int kMaxSteps = 3000;
  const uint8_t* data_;
  size_t size_;
  int steps_ = 0;
};

struct Entry {
  std::string bytes;
  uint16_t keyLength;
  PageNumber child;
};
using Model = std::map<std::string, Entry>;  // the same unsigned byte order

size_t indexOf(const Model& m, Model::const_iterator it) {
  return it == m.end() ? Page::npos : static_cast<size_t>(std::distance(m.begin(), it));
}

// The page holds the model's records, in order; children too when asked (a
// leaf's children do not survive encoding).
void expectSame(const Page& page, const Model& model, bool children) {
  if (!page.checkInvariants() || page.count() != model.size()) std::abort();
  size_t i = 0;
  size_t bytes = 0;
  for (const auto& [key, e] : model) {
    const RecordView r = page.record(i);
    if (r.bytes != e.bytes || r.keyLength != e.keyLength || r.key() != key) std::abort();
    if (children && page.child(i) != e.child) std::abort();
    bytes += e.bytes.size();
    ++i;
  }
  if (page.memoryUse() < sizeof(Page) + bytes) std::abort();
}

// Encodes, decodes and compares; a page over the largest page's estimate may
// be refused for its size only.
void roundTrip(const Page& page, const Model& model) {
  std::string image;
  Check failed = Check::kNone;
  if (!ok(page.encode(&image, &failed))) {
    if (failed != Check::kPageTooLarge || page.sizeEstimate() <= kalvo::tablefile::kMaxPageBytes) std::abort();
    return;
  }
  std::unique_ptr<Page> back;
  if (!ok(Page::decode(image, static_cast<uint32_t>(image.size() / 256), page.number(), &back, &failed))) {
    std::abort();
  }
  if (back->level() != page.level() || back->sizeEstimate() != page.sizeEstimate()) std::abort();
  expectSame(*back, model, !page.isLeaf());
  std::string again;
  if (!ok(back->encode(&again, &failed)) || again != image) std::abort();
}

// A key from the program: mostly a near neighbour of a key in the model (so
// that searches and inserts land beside, before and on existing keys), else
// a short string over a small alphabet, some behind a long common stem (keys
// that agree in their leading bytes and differ later, as a page's keys do).
std::string keyFrom(Program* prog, const Model& model) {
  const uint8_t how = prog->byte();
  std::string key;
  if (!model.empty() && (how & 0x80)) {
    key = std::next(model.begin(), static_cast<std::ptrdiff_t>(prog->word() % model.size()))->first;
    switch (how & 3) {
      case 0: break;                                      // the key itself
      case 1: if (!key.empty()) key.pop_back(); break;    // a prefix: before it
      case 2: key.push_back(static_cast<char>(prog->byte() % 3)); break;  // just after it
      default:
        if (!key.empty()) key.back() = static_cast<char>(key.back() + (how & 4 ? 1 : -1));
        break;
    }
    return key;
  }
  if (how & 0x40) key.assign(6 + (how & 0x38) / 8, 'a');
  for (size_t n = how % 9; n > 0; --n) key.push_back(static_cast<char>("\x00\x01" "ab\xFF"[prog->byte() % 5]));
  return key;
}

void runProgram(std::unique_ptr<Page> page, Model model, Program prog) {
  using kalvo::tablefile::kMaxPageBytes;
  const uint32_t perRecord = 5 + (page->isLeaf() ? 0 : 4);
  while (!prog.done()) {
    prog.step();
    switch (prog.byte() % 8) {
      case 0:
      case 1: {  // insert a new record
        const std::string key = keyFrom(&prog, model);
        std::string data;
        if (page->isLeaf()) {
          const uint8_t shape = prog.byte();
          const uint8_t fill = prog.byte();
          // Long runs of one byte (they compress) or short varied data.
          const size_t length = shape & 0x80 ? static_cast<size_t>(shape & 0x7F) * 24 : shape % 40;
          for (size_t j = 0; j < length; ++j) {
            data.push_back(static_cast<char>(shape & 0x80 ? fill : fill + j * 13));
          }
        }
        const PageNumber child{static_cast<int32_t>(prog.word()) - 100};
        if (model.count(key)) {
          if (page->find(key) == Page::npos) std::abort();
          break;
        }
        if (page->sizeEstimate() + key.size() + data.size() + perRecord > kMaxPageBytes) break;
        const kalvo::tablefile::Record r(key, data);
        const auto it = model.emplace(key, Entry{r.bytes, r.keyLength, child}).first;
        if (page->insert(r, child) != indexOf(model, it)) std::abort();
        break;
      }
      case 2: {  // erase
        if (model.empty()) break;
        const size_t i = prog.word() % model.size();
        page->erase(i);
        model.erase(std::next(model.begin(), static_cast<std::ptrdiff_t>(i)));
        break;
      }
      case 3: {  // split at an index (or move everything), keep one part
        const uint8_t how = prog.byte();
        const size_t from = prog.word() % (model.size() + 1);
        const bool all = (how & 6) == 0;
        std::unique_ptr<Page> upper = all ? page->moveAllTo(PageNumber{-1}) : page->splitOff(from, PageNumber{-1});
        const auto mid = std::next(model.begin(), static_cast<std::ptrdiff_t>(all ? 0 : from));
        Model upperModel(mid, model.end());
        model.erase(mid, model.end());
        if (upper->level() != page->level()) std::abort();
        expectSame(*page, model, true);
        expectSame(*upper, upperModel, true);
        if (how & 1) {
          page = std::move(upper);
          model = std::move(upperModel);
        }
        break;
      }
      case 4: {  // set a child
        if (model.empty()) break;
        const size_t i = prog.word() % model.size();
        const PageNumber child{static_cast<int32_t>(prog.word() << 8)};
        page->setChild(i, child);
        std::next(model.begin(), static_cast<std::ptrdiff_t>(i))->second.child = child;
        break;
      }
      case 5:
      case 6: {  // the searches
        const std::string key = keyFrom(&prog, model);
        const auto upper = model.upper_bound(key);
        const auto lower = model.lower_bound(key);
        if (page->find(key) != indexOf(model, model.find(key))) std::abort();
        if (page->firstAfter(key) != indexOf(model, upper)) std::abort();
        if (page->lastAtOrBefore(key) != (upper == model.begin() ? Page::npos : indexOf(model, std::prev(upper)))) {
          std::abort();
        }
        if (page->lastBefore(key) != (lower == model.begin() ? Page::npos : indexOf(model, std::prev(lower)))) {
          std::abort();
        }
        break;
      }
      default: {  // insert a record made of the page's own bytes, or a round trip
        const uint8_t how = prog.byte();
        if (how & 1 || model.empty()) {
          roundTrip(*page, model);
          break;
        }
        const RecordView from = page->record(prog.word() % model.size());
        const size_t keyLength = prog.byte() % (from.keyLength + 1);
        const size_t length = page->isLeaf() ? keyLength + prog.byte() % (from.length() - keyLength + 1) : keyLength;
        const RecordView part(from.bytes.substr(0, length), static_cast<uint16_t>(keyLength));
        const std::string key(part.key());
        if (model.count(key) || page->sizeEstimate() + length + perRecord > kMaxPageBytes) break;
        const auto it = model.emplace(key, Entry{std::string(part.bytes), part.keyLength, PageNumber{3}}).first;
        if (page->insert(part, PageNumber{3}) != indexOf(model, it)) std::abort();
        break;
      }
    }
    if (model.size() <= 64 || prog.done()) expectSame(*page, model, true);
  }
  expectSame(*page, model, true);
  roundTrip(*page, model);
}

// The searches answered from the image against those of the decoded page
// (page null: the image did not decode, with check failed): a whole walk
// gives the same record or the same check, a walk to the answer the same
// record where the image decodes.
void searchLikeDecoding(std::string_view image, uint32_t units, const Page* page, Check failed, Program prog) {
  std::string probes[16];
  size_t count = 0;
  if (page) {
    for (size_t i = 0; i < page->count() && count < 8; i += 1 + page->count() / 8) {
      probes[count++] = std::string(page->record(i).key());
    }
  }
  while (count < 16) {
    std::string key = count > 0 && prog.byte() & 1 ? probes[prog.byte() % count] : std::string();
    const uint8_t edit = prog.byte();
    if (edit & 1 && !key.empty()) key.pop_back();
    if (edit & 2) key.push_back(static_cast<char>(prog.byte()));
    if (edit & 4 && !key.empty()) key.back() = static_cast<char>(key.back() + 1);
    probes[count++] = key;
  }
  using Search = Page::Search;
  for (const std::string& key : probes) {
    for (const Search how : {Search::kExact, Search::kFirstAfter, Search::kLastBefore}) {
      size_t at = Page::npos;
      if (page) {
        at = how == Search::kExact ? page->find(key) : how == Search::kFirstAfter ? page->firstAfter(key)
                                                                                 : page->lastBefore(key);
      }
      for (const Page::Walk walk : {Page::Walk::kWhole, Page::Walk::kToAnswer}) {
        kalvo::tablefile::Record out("held", "");
        bool found = false;
        Check c = Check::kNone;
        const bool done = ok(Page::searchImage(image, units, key, how, walk, &out, &found, &c));
        if (done != (c == Check::kNone) || (!done && found)) std::abort();
        if (!found && !(out == kalvo::tablefile::Record("held", ""))) std::abort();
        if (!page && walk == Page::Walk::kToAnswer) continue;  // any answer, or any check
        if (!page) {
          if (c != failed) std::abort();
          continue;
        }
        if (!done || found != (at != Page::npos)) std::abort();
        if (found && !(RecordView(out) == page->record(at))) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t units = 1 + data[0] % 59;
  // Decoding reads no further than the area; what follows is the program.
  const size_t imageSize = std::min(size - 1, size_t{units} * 256);
  const std::string_view image(reinterpret_cast<const char*>(data + 1), imageSize);
  const Program program(data + 1 + imageSize, size - 1 - imageSize);

  walkAsRoot(image, units);
  std::unique_ptr<Page> page;
  Check failed = Check::kNone;
  const bool decoded = ok(Page::decode(image, units, PageNumber{7}, &page, &failed));
  searchLikeDecoding(image, units, decoded ? page.get() : nullptr, failed, program);
  if (!decoded) {
    // The image as the program of an empty page, so that operations are
    // searched for from any input.
    const auto level = static_cast<uint8_t>(data[0] / 59 % 2);
    runProgram(std::make_unique<Page>(PageNumber{7}, level), Model(),
               Program(data + 1, size - 1));
    return 0;
  }
  if (!page->checkInvariants()) std::abort();

  Model model;
  for (size_t i = 0; i < page->count(); ++i) {
    const RecordView r = page->record(i);
    model.emplace(std::string(r.key()), Entry{std::string(r.bytes), r.keyLength, page->child(i)});
  }

  std::string again;
  if (!ok(page->encode(&again, &failed))) {
    // A page packed in another way may not fit once packed this way; only
    // the size limit may refuse it.
    if (failed != Check::kPageTooLarge) std::abort();
    runProgram(std::move(page), std::move(model), program);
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
  runProgram(std::move(page), std::move(model), program);
  return 0;
}
