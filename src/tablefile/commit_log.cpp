#include "tablefile/commit_log.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "tablefile/byte_order.h"
#include "tablefile/file_format.h"

namespace kalvo::tablefile {

Error CommitLog::walk(const FileHeader& disk, LogWalk* walk) {
  *walk = LogWalk{};
  if (disk.logEnd < disk.logStart) return Error::kOk;
  std::string bytes(kHeaderSize, '\0');
  uint64_t pos = disk.logStart;
  while (pos < disk.logEnd) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kHeaderSize, disk.logEnd - pos));
    size_t got = 0;
    if (file_->read(pos, bytes.data(), kHeaderSize, &got) != 0) {
      check_ = Check::kReadFailed;
      return Error::kFileSystemError;
    }
    if (got < want || got < 6) return Error::kOk;  // short: the log is unusable
    const uint32_t home = load32(bytes.data());
    const uint32_t size = (load16(bytes.data() + 4) + kUnit - 1) / kUnit * kUnit;
    if (size == 0 || pos + size > disk.logEnd) return Error::kOk;
    // A home must be the header or a page start below the lock regions.
    const bool homeSound = home == 0 || (home >= kHeaderSize && (home - kHeaderSize) % kUnit == 0 &&
                                         uint64_t{home} + size <= uint64_t{kMaxPageNumber} * kUnit + kHeaderSize);
    if (!homeSound || (home == 0 && size != kHeaderSize)) return Error::kOk;
    walk->blocks.push_back(LogBlock{home, static_cast<uint32_t>(pos), size});
    pos += size;
  }
  // The header copy: the last block whose home is 0, else the header at 0.
  uint64_t headerAt = 0;
  for (const LogBlock& b : walk->blocks) {
    if (b.home == 0) headerAt = b.position;
  }
  std::string header;
  Check c = Check::kNone;
  if (!ok(readBlock(*file_, headerAt, kHeaderSize, &header, &c))) return Error::kOk;
  if (!ok(FileHeader::decode(header, &walk->committed))) return Error::kOk;
  for (const LogBlock& b : walk->blocks) {
    if (b.home != 0) walk->map[b.home] = b.position;
  }
  walk->usable = true;
  return Error::kOk;
}

namespace {

// The blocks written at their offsets; the first failure ends it. From
// kJoinFromBlocks blocks on (a large commit, where the calls cost more than
// the bytes) they go out in ascending order, those that follow one another
// joined into one write of up to kJoinedWrite bytes. The bytes land where
// the same writes one by one would put them.
constexpr size_t kJoinFromBlocks = 64;
constexpr size_t kJoinedWrite = size_t{1} << 20;

Error writeInOrder(platform::File& file, std::vector<std::pair<uint64_t, std::string_view>> blocks, Check* check) {
  if (blocks.size() < kJoinFromBlocks) {
    for (const auto& [offset, bytes] : blocks) {
      if (Error e = writeBlock(file, offset, bytes, check); !ok(e)) return e;
    }
    return Error::kOk;
  }
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A joined write names its blocks where they lie.
  std::vector<std::string_view> joined;
  size_t joinedSize = 0;
  uint64_t at = 0;
  auto flush = [&]() -> Error {
    if (joined.empty()) return Error::kOk;
    const int rc = file.writeParts(at, joined.data(), joined.size());
    joined.clear();
    joinedSize = 0;
    return fromSystemError(rc);
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& [offset, bytes] = blocks[i];
    const bool follows =
        !joined.empty() && offset == at + joinedSize && joinedSize + bytes.size() <= kJoinedWrite;
    if (!follows) {
      if (Error e = flush(); !ok(e)) return e;
      const bool nextFollows = i + 1 < blocks.size() && blocks[i + 1].first == offset + bytes.size();
      if (!nextFollows || bytes.size() % 64 != 0) {
        // Alone: written from where it lies.
        if (Error e = writeBlock(file, offset, bytes, check); !ok(e)) return e;
        continue;
      }
      at = offset;
    }
    if (bytes.size() % 64 != 0) {
      if (Error e = flush(); !ok(e)) return e;
      if (Error e = writeBlock(file, offset, bytes, check); !ok(e)) return e;
      continue;
    }
    joined.push_back(bytes);
    joinedSize += bytes.size();
  }
  return flush();
}

}  // namespace

Error CommitLog::phase1(const FileHeader& oldHeader, uint64_t oldEnd, FileHeader* header,
                        const std::vector<CommitPage>& pages) {
  check_ = Check::kNone;
  // Log positions in the order of the pages; the writes in file order.
  std::vector<std::pair<uint64_t, std::string_view>> blocks;
  blocks.reserve(pages.size());
  for (const CommitPage& page : pages) {
    uint64_t at = page.home;
    if (page.home < oldEnd) {
      at = header->logEnd;
      header->logEnd += static_cast<uint32_t>(page.bytes.size());
    }
    blocks.emplace_back(at, page.bytes);
  }
  if (Error e = writeInOrder(*file_, std::move(blocks), &check_); !ok(e)) return e;
  const uint64_t copyAt = header->logEnd;
  header->logEnd += kHeaderSize;
  Error e = writeBlock(*file_, copyAt, header->encode(), &check_);
  if (!ok(e)) return e;
  e = flushFile(*file_);
  if (!ok(e)) return e;
  // The bytes at 0 as they are, to put back should the last flush fail.
  std::string before;
  e = readBlock(*file_, 0, kHeaderSize, &before, &check_);
  if (!ok(e)) return e;
  FileHeader pointer = oldHeader;
  pointer.logStart = header->logStart;
  pointer.logEnd = header->logEnd;
  e = writeBlock(*file_, 0, pointer.encode(), &check_);
  if (!ok(e)) return e;
  e = flushFile(*file_);
  if (!ok(e)) {
    // The header naming the log was written, and whether it reached the
    // disk is unknown; left there, it would make the next open replay a
    // commit reported as failed. The header that was at 0 goes back instead,
    // so the file shows the state the failure reports. Only when that is
    // durable is the commit known not to stand.
    Check ignored = Check::kNone;
    if (!ok(writeBlock(*file_, 0, before, &ignored)) || !ok(flushFile(*file_))) {
      return Error::kCommitOutcomeUnknown;
    }
  }
  return e;
}

Error CommitLog::phase2(const FileHeader& header, uint64_t oldEnd, const std::vector<CommitPage>& pages,
                        FileHeader* final) {
  check_ = Check::kNone;
  std::vector<std::pair<uint64_t, std::string_view>> blocks;
  for (const CommitPage& page : pages) {
    // Phase 1 wrote a page beyond the old end at its home, and flushed it.
    if (page.home < oldEnd) blocks.emplace_back(page.home, page.bytes);
  }
  if (Error e = writeInOrder(*file_, std::move(blocks), &check_); !ok(e)) return e;
  Error e = writeBlock(*file_, 0, header.encode(), &check_);
  if (!ok(e)) return e;
  return closeLog(true, final);
}

Error CommitLog::closeLog(bool flushBefore, FileHeader* final) {
  if (flushBefore) {
    Error e = flushFile(*file_);
    if (!ok(e)) return e;
  }
  std::string bytes;
  Error e = readBlock(*file_, 0, kHeaderSize, &bytes, &check_);
  if (!ok(e)) return e;
  FileHeader h;
  if (!ok(FileHeader::decode(bytes, &h))) {
    check_ = Check::kReadShort;
    return Error::kFileSystemError;
  }
  const auto end = static_cast<uint32_t>(h.areas.logicalEnd());
  h.logStart = h.logEnd = end;
  h.changeCounter = FileHeader::nextCounter(h.changeCounter);
  e = writeBlock(*file_, 0, h.encode(), &check_);
  if (!ok(e)) return e;
  e = flushFile(*file_);
  if (!ok(e)) return e;
  *final = h;
  return Error::kOk;
}

}  // namespace kalvo::tablefile
