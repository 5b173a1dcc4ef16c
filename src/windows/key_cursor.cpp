/*
 * Passes the traversal steps to the thread's file manager, adding the key fixed at construction
 * where a call takes one, while fast() and flush() go to the open table itself.
 */
#include "windows/key_cursor.h"

namespace kalvo::windows {


FileKeyCursor::FileKeyCursor(dictionary::FileId file, int key) : file_(dictionary::fileManager(file)), key_(key) {}

Error FileKeyCursor::toStart() { return file_.setKeyOrder(key_); }
Error FileKeyCursor::toBufferValue() { return file_.setKeyOrderFromValue(key_); }
Error FileKeyCursor::toPosition(std::string_view handle) { return file_.reset(handle, key_); }
Error FileKeyCursor::next() { return file_.next(); }
Error FileKeyCursor::previous() { return file_.previous(); }
Error FileKeyCursor::position(std::string* handle) { return file_.position(handle, key_); }

Error FileKeyCursor::reread(std::string_view handle) {
  // Must precede the read, since the watch is meant for that read.
  file_.watch();
  return file_.reread(handle, key_);
}

Error FileKeyCursor::fast(bool on) {
  tablefile::OpenTable* t = file_.table();
  if (t == nullptr) return Error::kFileNotOpen;
  // Switching fast reading off is the same table call as flush().
  return on ? t->stream() : t->flush();
}

Error FileKeyCursor::flush() {
  tablefile::OpenTable* t = file_.table();
  return t ? t->flush() : Error::kFileNotOpen;
}

}  // namespace kalvo::windows
