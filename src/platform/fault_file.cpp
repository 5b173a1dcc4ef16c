/*
 * Wraps the files the process opens so that a chosen operation fails, stops all later writing or
 * ends the process. A plan names an action and a position; writes and flushes on all wrapped files
 * share one counter, and reads have their own. FaultFile asks countOperation() for a verdict
 * before it passes a write or flush to the inner file. Under a power-loss plan it first records
 * what each change overwrites, a successful flush drops that file's records, and the stop puts the
 * remaining ones back. The plan and counters are shared by the process, so setFaultPlan() resets
 * them before each run.
 */
#include "platform/fault_file.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/fileio.h"

namespace kalvo::platform {

namespace {

constexpr size_t kSector = 512;

std::atomic<FaultAction> faultAction{FaultAction::kNone};
std::atomic<long> faultAt{0};
std::atomic<int> faultErrno{EIO};
std::atomic<long> faultCount{0};
std::atomic<long> readCount{0};
std::atomic<bool> faultHasStopped{false};
std::atomic<bool> flushesFail{false};

// What a write or truncate overwrote, to put back at a power loss.
struct Undo {
  uint64_t offset = 0;
  std::string bytes;    // the bytes that were at offset
  uint64_t sizeBefore;  // the file's size before the change
};

// Per path: the changes since the last flush of that file.
std::mutex undoMutex;
// Keyed by path and not by object, so two handles on one file share a list, and the list outlives
// the handles that filled it.
std::map<std::string, std::vector<Undo>> unflushed;

enum class Verdict { kRun, kFail, kStopNow, kTearNow };

// Gives the operation its number, counted from 1, and decides its fate. The atomic increment hands
// each concurrent call a different number, so just one of them meets the planned position.
Verdict countOperation(bool isWrite) {
  const long n = faultCount.fetch_add(1) + 1;
  if (faultHasStopped.load()) return Verdict::kFail;
  const FaultAction action = faultAction.load();
  if (n != faultAt.load()) {
    // Once kFailFlushes has been triggered, later flushes keep failing while writes still run.
    // With position 3 on a write, that write succeeds and the next flush fails.
    if (!isWrite && flushesFail.load()) return Verdict::kFail;
    return Verdict::kRun;
  }
  switch (action) {
    // _exit() skips destructors, atexit handlers and stdio buffers, so the process ends without
    // any orderly closing.
    case FaultAction::kExit: _exit(kFaultExitStatus);
    case FaultAction::kFail: return Verdict::kFail;
    case FaultAction::kFailFlushes:
      flushesFail.store(true);
      return isWrite ? Verdict::kRun : Verdict::kFail;
    case FaultAction::kStop: return Verdict::kStopNow;
    case FaultAction::kPowerLoss: return Verdict::kStopNow;
    // A flush carries no data to tear, so at that position it becomes a plain stop.
    case FaultAction::kTear: return isWrite ? Verdict::kTearNow : Verdict::kStopNow;
    // The position of kFailRead counts reads, which read() handles itself, so a write or flush
    // with the same number runs normally.
    case FaultAction::kFailRead:
    case FaultAction::kNone: break;
  }
  return Verdict::kRun;
}

// After a stop the error is EIO, whatever errno the plan carries.
int failure() { return faultHasStopped.load() ? EIO : faultErrno.load(); }

// Puts back every change not yet flushed, newest first, through files of
// our own (the wrapped ones may be gone).
void loseUnflushedWrites() {
  std::lock_guard<std::mutex> lock(undoMutex);
  for (auto& [path, undos] : unflushed) {
    std::unique_ptr<File> file;
    OpenOptions o;
    // The system opener bypasses FaultFile, so the restoring writes are neither counted nor
    // refused. A file that cannot be opened is skipped.
    if (openSystemFile(path, o, &file) != 0) continue;
    // The order matters when changes overlap: if A was overwritten by B and then by C, the newest
    // record restores B and the older one then restores A.
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
      (void)file->truncate(std::max<uint64_t>(it->sizeBefore, it->offset + it->bytes.size()));
      if (!it->bytes.empty()) (void)file->write(it->offset, it->bytes.data(), it->bytes.size());
      (void)file->truncate(it->sizeBefore);
    }
  }
  unflushed.clear();
}

void stopNow() {
  if (faultAction.load() == FaultAction::kPowerLoss) loseUnflushedWrites();
  faultHasStopped.store(true);
}

class FaultFile final : public File {
 public:
  explicit FaultFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  int read(uint64_t offset, void* buffer, size_t len, size_t* got) override {
    const long n = readCount.fetch_add(1) + 1;
    if (faultAction.load() == FaultAction::kFailRead && n == faultAt.load()) {
      *got = 0;
      return EIO;
    }
    return inner_->read(offset, buffer, len, got);
  }

  int write(uint64_t offset, const void* buffer, size_t len) override {
    switch (countOperation(true)) {
      case Verdict::kFail: return failure();
      case Verdict::kStopNow: stopNow(); return EIO;
      case Verdict::kTearNow: {
        // Disks write whole sectors: the torn write keeps the sectors of its
        // first half.
        const size_t kept = len / 2 / kSector * kSector;
        remember(offset, len);
        // A 1500-byte write keeps 1500 / 2 / 512 * 512 = 512 bytes; one shorter than 1024 bytes
        // keeps nothing.
        if (kept > 0) (void)inner_->write(offset, buffer, kept);
        stopNow();
        return EIO;
      }
      case Verdict::kRun: break;
    }
    // Must come before the inner write, since it reads the old bytes from the file.
    remember(offset, len);
    return inner_->write(offset, buffer, len);
  }

  int flush() override {
    switch (countOperation(false)) {
      case Verdict::kFail: return failure();
      case Verdict::kStopNow:
      case Verdict::kTearNow: stopNow(); return EIO;
      case Verdict::kRun: break;
    }
    const int rc = inner_->flush();
    // A failed flush keeps the records, so a later power loss still undoes those changes.
    if (rc == 0) {
      std::lock_guard<std::mutex> lock(undoMutex);
      unflushed.erase(path());
    }
    return rc;
  }

  int truncate(uint64_t size) override {
    // Truncation takes no number and so cannot be the planned operation; it is only refused after
    // a stop.
    if (faultHasStopped.load()) return EIO;
    uint64_t now = 0;
    // Shrinking records the tail about to be cut off. Growing records just the old size, which is
    // enough to cut the file back.
    if (inner_->size(&now) == 0 && size < now) remember(size, now - size);
    else remember(now, 0);
    return inner_->truncate(size);
  }

  int size(uint64_t* size) override { return inner_->size(size); }
  int lock(uint64_t offset, uint64_t len) override { return inner_->lock(offset, len); }
  int unlock(uint64_t offset, uint64_t len) override { return inner_->unlock(offset, len); }
  int test(uint64_t offset, uint64_t len, bool* heldElsewhere) override {
    return inner_->test(offset, len, heldElsewhere);
  }
  const std::string& path() const override { return inner_->path(); }
  bool readsSeeWritesUnlocked() const override { return inner_->readsSeeWritesUnlocked(); }
  int readHead(void* buffer, size_t len, size_t* got) override { return inner_->readHead(buffer, len, got); }

 private:
  // Keeps what [offset, offset + len) holds now, for a power loss.
  void remember(uint64_t offset, size_t len) {
    if (faultAction.load() != FaultAction::kPowerLoss) return;
    Undo u;
    u.offset = offset;
    if (inner_->size(&u.sizeBefore) != 0) return;
    if (offset < u.sizeBefore) {
      // Only bytes before the old end exist to be kept. Writing 100 bytes at offset 950 of a
      // 1000-byte file keeps 50, and the recorded size removes the rest on undo.
      u.bytes.resize(std::min<uint64_t>(len, u.sizeBefore - offset));
      size_t got = 0;
      (void)inner_->read(offset, u.bytes.data(), u.bytes.size(), &got);
      u.bytes.resize(got);
    }
    std::lock_guard<std::mutex> lock(undoMutex);
    unflushed[path()].push_back(std::move(u));
  }

  std::unique_ptr<File> inner_;
};

int openFaultFile(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* file) {
  std::unique_ptr<File> inner;
  if (int rc = openSystemFile(path, options, &inner); rc != 0) return rc;
  *file = std::make_unique<FaultFile>(std::move(inner));
  return 0;
}

// Linked in, the wrapper serves every open of the process from the start.
const bool installed = [] {
  setFileOpener(openFaultFile);
  return true;
}();

}  // namespace

// Accepts an action name, a colon and a position, with ":enospc" allowed after it for fail and
// failflushes. "fail:3:enospc" gives kFail, 3 and ENOSPC. On false the plan is left untouched.
bool parseFaultPlan(const std::string& text, FaultPlan* plan) {
  struct Name {
    const char* prefix;
    FaultAction action;
  };
  static const Name names[] = {
      {"fail:", FaultAction::kFail},         {"failflushes:", FaultAction::kFailFlushes},
      {"stop:", FaultAction::kStop},         {"powerloss:", FaultAction::kPowerLoss},
      {"tear:", FaultAction::kTear},         {"failread:", FaultAction::kFailRead},
      {"exit:", FaultAction::kExit}};
  for (const Name& name : names) {
    // The prefix includes its colon, so "failflushes:2" does not match "fail:" and the order of
    // the names is free.
    const std::string prefix = name.prefix;
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string number = text.substr(prefix.size());
    int errnum = EIO;
    const bool takesErrno = name.action == FaultAction::kFail || name.action == FaultAction::kFailFlushes;
    if (const size_t colon = number.find(':'); colon != std::string::npos) {
      if (!takesErrno || number.substr(colon) != ":enospc") return false;
      errnum = ENOSPC;
      number.resize(colon);
    }
    // Digits only, so signs and spaces are refused; 18 digits always fit a 64-bit long.
    if (number.empty() || number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const long at = std::strtol(number.c_str(), nullptr, 10);
    if (at < 1) return false;
    plan->action = name.action;
    plan->at = at;
    plan->errnum = errnum;
    return true;
  }
  return false;
}

void setFaultPlan(const FaultPlan& plan) {
  (void)installed;
  setFileOpener(openFaultFile);  // also before the static initialiser ran
  // Disarm first, so no operation acts on a half-set plan.
  faultAction.store(FaultAction::kNone);
  faultHasStopped.store(false);
  flushesFail.store(false);
  faultCount.store(0);
  readCount.store(0);
  {
    std::lock_guard<std::mutex> lock(undoMutex);
    // Records of an earlier plan are dropped, not undone, so its writes stay in the files.
    unflushed.clear();
  }
  faultErrno.store(plan.errnum);
  faultAt.store(plan.at);
  // The action is stored last, so an operation that sees it also sees the new position and errno.
  faultAction.store(plan.action);
}

void clearFaultPlan() { setFaultPlan(FaultPlan{}); }

// Writes and flushes since the last setFaultPlan(), including those refused after a stop.
long faultOperationCount() { return faultCount.load(); }

bool faultStopped() { return faultHasStopped.load(); }

bool setFaultPlanFromEnvironment() {
  const char* text = std::getenv("KALVO_FAULT");
  FaultPlan plan;
  // An unset or malformed variable leaves the current plan in force.
  if (text == nullptr || !parseFaultPlan(text, &plan)) return false;
  setFaultPlan(plan);
  return true;
}

}  // namespace kalvo::platform
