/*
 * Opens table files once per list and lets several users share them. acquire() looks a file up by
 * its upper-cased absolute name and asks the provider to open it when there is no entry; release()
 * undoes this when the count reaches 0. The provider owns the TableFile objects, while a
 * SharedFile carries a plain pointer to its store and the table of who holds which lock number.
 * The list's mutex is held across provider calls, so opening, closing and deleting through one
 * list happen one at a time.
 */
#include "tablefile/table_file_list.h"

#include <cerrno>
#include <utility>

#include "platform/fileio.h"
#include "tablefile/table_name.h"

namespace kalvo::tablefile {

// Bits outside the masks 0x03 and 0x70 are ignored. Mode 0x42 gives read and write with deny none;
// 0x12 gives read and write, exclusive. A refused mode returns before anything is stored in
// *options.
Error decodeAccessMode(uint8_t mode, bool create, TableFileOptions* options) {
  switch (mode & 0x03) {
    case kAccessReadOnly: options->readOnly = true; break;
    case kAccessReadWrite: options->readOnly = false; break;
    default: return Error::kAccessDenied;  // write only (and the unused value 3)
  }
  switch (mode & 0x70) {
    case 0x00:
    case kDenyNone: options->share = ShareMode::kDenyNone; break;
    case kDenyWrite: options->share = ShareMode::kDenyWrite; break;
    // Also takes the sharing values 0x50 to 0x70, so an unknown value gets the strictest mode.
    default: options->share = ShareMode::kExclusive; break;  // deny all, deny read
  }
  options->create = create;
  return Error::kOk;
}

namespace {

class TableFileProvider : public StoreProvider {
 public:
  Error open(const std::string& path, const TableFileOptions& options, RecordStore** out) override {
    std::unique_ptr<TableFile> file;
    Error e = TableFile::open(path, options, &file);
    if (!ok(e)) return e;
    *out = file.get();
    std::lock_guard<std::mutex> guard(mutex_);
    // The pointer is read before emplace runs, and std::move is just a cast until then, so the key
    // is never null.
    files_.emplace(file.get(), std::move(file));
    return Error::kOk;
  }

  Error close(RecordStore* store) override {
    std::unique_ptr<TableFile> file;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = files_.find(store);
      if (it == files_.end()) return Error::kFileNotOpen;
      // Taken out of the map first, so the close runs without this mutex and the object is
      // destroyed on return even when close() fails.
      file = std::move(it->second);
      files_.erase(it);
    }
    return file->close();
  }

  Error removeFile(const std::string& path) override {
    return fromSystemError(platform::removeFile(path));
  }

 private:
  std::mutex mutex_;
  std::map<RecordStore*, std::unique_ptr<TableFile>> files_;
};

}  // namespace

std::unique_ptr<StoreProvider> makeTableFileProvider() {
  return std::make_unique<TableFileProvider>();
}

// Holds are not counted: a repeated call by the same owner returns kLocked without touching the
// store, and one releaseNumber() ends them all. A failed lock leaves no entry, so it can be tried
// again.
LockResult SharedFile::holdNumber(uint32_t n, const void* owner) {
  auto it = holders_.find(n);
  if (it != holders_.end()) return it->second == owner ? LockResult::kLocked : LockResult::kConflict;
  const LockResult r = store_->lockNumber(n);
  if (r == LockResult::kLocked) holders_.emplace(n, owner);
  return r;
}

void SharedFile::releaseNumber(uint32_t n, const void* owner) {
  auto it = holders_.find(n);
  if (it == holders_.end() || it->second != owner) return;
  holders_.erase(it);
  store_->unlockNumber(n);
}

void SharedFile::releaseAll(const void* owner) {
  for (auto it = holders_.begin(); it != holders_.end();) {
    if (it->second == owner) {
      store_->unlockNumber(it->first);
      // erase() returns the next entry, which keeps the loop valid while it removes.
      it = holders_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SharedFile::holds(uint32_t n, const void* owner) const {
  auto it = holders_.find(n);
  return it != holders_.end() && it->second == owner;
}

TableFileList& TableFileList::instance() {
  // Never destroyed: OpenTables of threads still running at exit may use it.
  static TableFileList* list = new TableFileList(makeTableFileProvider());
  return *list;
}

TableFileList::TableFileList(std::unique_ptr<StoreProvider> provider)
    : provider_(std::move(provider)) {}

TableFileList::~TableFileList() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& [key, file] : files_) (void)provider_->close(&file->store());
  files_.clear();
}

std::string TableFileList::keyOf(const std::string& fileName) {
  return upperCase(platform::absolutePath(fileName));
}

Error TableFileList::acquire(const std::string& fileName, const TableFileOptions& options,
                             SharedFile** out) {
  const std::string path = platform::absolutePath(fileName);
  const std::string key = upperCase(path);
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(key);
  if (it == files_.end()) {
    RecordStore* store = nullptr;
    Error e = provider_->open(path, options, &store);
    if (!ok(e)) return e;
    // Stored after a successful open, so a failed one leaves no entry. The count starts at 0 and
    // is raised below for new and found entries alike.
    it = files_.emplace(key, std::make_unique<SharedFile>(path, store)).first;
  }
  ++it->second->useCount_;
  *out = it->second.get();
  return Error::kOk;
}

Error TableFileList::release(SharedFile* file) {
  std::unique_ptr<SharedFile> closing;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      // Compared by address before any use, so a pointer that is not in the list is never
      // dereferenced and ends in kFileNotOpen.
      if (it->second.get() != file) continue;
      if (--file->useCount_ > 0) return Error::kOk;
      // Keeps the SharedFile alive past the erase, as its store is still needed for the close. The
      // entry is gone even if that close reports an error.
      closing = std::move(it->second);
      files_.erase(it);
      break;
    }
    if (!closing) return Error::kFileNotOpen;
    // Closed under the list's mutex, so that an open of the same file cannot
    // run while this one is still being closed.
    return provider_->close(&closing->store());
  }
}

int TableFileList::useCount(const std::string& fileName) const {
  const std::string key = keyOf(fileName);
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = files_.find(key);
  return it == files_.end() ? 0 : it->second->useCount_;
}

Error TableFileList::removeFile(const std::string& fileName) {
  const std::string path = platform::absolutePath(fileName);
  std::lock_guard<std::mutex> guard(mutex_);
  // Checked under the same mutex as the delete, so no acquire() on this list can open the file in
  // between.
  if (files_.count(upperCase(path)) != 0) return Error::kAccessDenied;
  return provider_->removeFile(path);
}

}  // namespace kalvo::tablefile
