/*
 * Moves whole blocks between a table file and memory and turns failures into Error values, with a
 * Check number where a block or page read goes wrong. A header goes through readHeaderBytes and
 * then decodeHeader; a page goes through readPageBytes, which finds its size and place, and then
 * Page::decode. SnapshotPages keeps the pages that readPage decoded, so a repeated request gets
 * the same object without another read.
 */
#include "tablefile/table_io.h"

#include <cerrno>

namespace kalvo::tablefile {

Error readBlock(platform::File& file, uint64_t offset, size_t len, std::string* out, Check* check) {
  if (len % 64 != 0) {
    *check = Check::kReadLength;
    return Error::kFileSystemError;
  }
  out->resize(len);
  size_t got = 0;
  if (file.read(offset, out->data(), len, &got) != 0) {
    *check = Check::kReadFailed;
    return Error::kFileSystemError;
  }
  if (got != len) {
    *check = Check::kReadShort;
    return Error::kFileSystemError;
  }
  return Error::kOk;
}

Error writeBlock(platform::File& file, uint64_t offset, std::string_view bytes, Check* check) {
  if (bytes.size() % 64 != 0) {
    *check = Check::kWriteLength;
    return Error::kFileSystemError;
  }
  // From here on only the returned value tells of a failure; *check is set for a bad length alone.
  const int rc = file.write(offset, bytes.data(), bytes.size());
  return fromSystemError(rc);
}

Error flushFile(platform::File& file) {
  const int rc = file.flush();
  return fromSystemError(rc);
}

Error readHeaderBytes(platform::File& file, std::string* bytes, bool* empty) {
  *empty = false;
  bytes->resize(kHeaderSize);
  size_t got = 0;
  // A read that fails is the disk's error, not a sign of a foreign file.
  if (const int rc = file.read(0, bytes->data(), bytes->size(), &got); rc != 0) return fromSystemError(rc);
  if (got == 0) {
    uint64_t size = 0;
    if (file.size(&size) == 0 && size == 0) {
      *empty = true;
      return Error::kOk;
    }
    return Error::kInvalidDataFile;
  }
  bytes->resize(got);
  return Error::kOk;
}

Error decodeHeader(platform::File& file, std::string_view bytes, FileHeader* header, bool* empty) {
  *empty = false;
  Error e = FileHeader::decode(bytes, header);
  // The scan of the whole file runs only after the decoding refused the bytes, so a good header
  // does not pay for it.
  if (e == Error::kInvalidDataFile && holdsOnlyZeros(file)) {
    // A creation cut short before anything was written: no data, a new file.
    *empty = true;
    return Error::kOk;
  }
  return e;
}

Error readHeader(platform::File& file, FileHeader* header, bool* empty) {
  std::string bytes;
  Error e = readHeaderBytes(file, &bytes, empty);
  if (!ok(e) || *empty) return e;
  return decodeHeader(file, bytes, header, empty);
}

bool holdsOnlyZeros(platform::File& file) {
  uint64_t size = 0;
  if (file.size(&size) != 0 || size == 0) return false;
  std::string chunk(64 * 1024, '\0');
  for (uint64_t at = 0; at < size; at += chunk.size()) {
    size_t got = 0;
    if (file.read(at, chunk.data(), chunk.size(), &got) != 0 || got == 0) return false;
    // For a chunk of zeros the search gives npos, the largest size_t, which is never below got. A
    // nonzero byte at index 10 of 4096 bytes read gives 10 < 4096 and ends the scan.
    if (chunk.find_first_not_of('\0', 0) < got) return false;
  }
  return true;
}

Error readPageBytes(platform::File& file, const AreaMap& areas, const ReplayMap& map, PageNumber p,
                    std::string* bytes, uint32_t* units, Check* check) {
  *units = areas.areaOf(p);
  if (*units == 0) {
    *check = Check::kPageInNoArea;
    return Error::kFileSystemError;
  }
  // Page 3 has its home at 3 * 256 + 512 = 1280. If the map holds 1280 -> 9216, the block is read
  // at 9216 instead, with the length still taken from the page's area.
  uint64_t at = pageOffset(p).value;
  if (!map.empty()) {
    auto it = map.find(static_cast<uint32_t>(at));
    if (it != map.end()) at = it->second;
  }
  return readBlock(file, at, size_t{*units} * kUnit, bytes, check);
}

Error readPage(platform::File& file, const AreaMap& areas, const ReplayMap& map, PageNumber p,
               std::unique_ptr<Page>* out, Check* check) {
  thread_local std::string bytes;
  uint32_t units = 0;
  Error e = readPageBytes(file, areas, map, p, &bytes, &units, check);
  if (!ok(e)) return e;
  return Page::decode(bytes, units, p, out, check);
}

Error SnapshotPages::page(PageNumber number, Page** out) {
  auto it = pages_.find(number.value);
  if (it == pages_.end()) {
    std::unique_ptr<Page> p;
    Check c = Check::kNone;
    Error e = readPage(*file_, header_.areas, map_, number, &p, &c);
    if (!ok(e)) return fail(c);
    // Only a decoded page enters the map, so a failed one is read again on the next request. The
    // map owns the page; the pointer handed out lasts as long as this object.
    it = pages_.emplace(number.value, std::move(p)).first;
  }
  *out = it->second.get();
  return Error::kOk;
}

}  // namespace kalvo::tablefile
