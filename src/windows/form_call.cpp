/*
 * Runs a record form once for a list and then rebuilds the list's page. The highlighted record is
 * read again first, the request and response pass through shell globals, and the page is refilled
 * around a position handle.
 */
#include "windows/form_call.h"

#include "shell/globals.h"

namespace kalvo::windows {

namespace {

FormCallResult fromPager(FormCallResult r, const ListPager& pager, bool ok) {
  if (!ok) {
    r.failure = pager.failure();
    r.error = pager.error();
  }
  return r;
}

}  // namespace

FormCallResult callForm(ListPager& pager, KeyCursor& cursor, uint8_t kind,
                        const std::function<void()>& clearRecord, const std::function<void()>& form) {
  FormCallResult result;
  result.response = shell::kResponseCancelled;
  const ListRow* row = pager.current();
  if (row == nullptr && kind != shell::kInsertRecord) return result;
  // Copied before the form runs, so the later refills do not depend on the row pointer.
  const std::string oldHandle = row ? row->handle : std::string();
  const int oldRow = row ? pager.highlighted() : 1;
  if (row != nullptr) {
    Error e = cursor.reread(oldHandle);
    if (e == Error::kRecordNotFound) {
      // Deleted from another window meanwhile: show the page as it is now.
      return fromPager(result, pager, pager.fillAround(oldHandle, oldRow));
    }
    if (!tablefile::ok(e)) {
      result.failure = Failure::kRead;
      result.error = e;
      return result;
    }
  }
  if (kind == shell::kInsertRecord) clearRecord();

  shell::pendingRequest = kind;
  form();
  // The exchange also resets the global, so this response cannot be taken for the answer to a
  // later call.
  uint8_t response = shell::lastResponse.exchange(shell::kNoResponse);
  if (response != shell::kResponseCompleted) response = shell::kResponseCancelled;
  result.response = response;

  if (response == shell::kResponseCompleted) {
    (void)cursor.flush();
    std::string handle;
    // A completed insert or change recentres on the cursor's current record; a delete, or a failed
    // position(), falls through to the old handle.
    if (kind != shell::kDeleteRecord && tablefile::ok(cursor.position(&handle))) {
      return fromPager(result, pager, pager.fillAround(handle, oldRow));
    }
  }
  const bool ok = oldHandle.empty() ? pager.fillFromStart() : pager.fillAround(oldHandle, oldRow);
  return fromPager(result, pager, ok);
}

}  // namespace kalvo::windows
