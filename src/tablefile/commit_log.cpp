#include "tablefile/commit_log.h"

#include <algorithm>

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

Error CommitLog::phase1(const FileHeader& oldHeader, uint64_t oldEnd, FileHeader* header,
                        const std::vector<CommitPage>& pages) {
  check_ = Check::kNone;
  for (const CommitPage& page : pages) {
    uint64_t at = page.home;
    if (page.home < oldEnd) {
      at = header->logEnd;
      header->logEnd += static_cast<uint32_t>(page.bytes.size());
    }
    Error e = writeBlock(*file_, at, page.bytes, &check_);
    if (!ok(e)) return e;
  }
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
  for (const CommitPage& page : pages) {
    // Phase 1 wrote a page beyond the old end at its home, and flushed it.
    if (page.home >= oldEnd) continue;
    Error e = writeBlock(*file_, page.home, page.bytes, &check_);
    if (!ok(e)) return e;
  }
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
