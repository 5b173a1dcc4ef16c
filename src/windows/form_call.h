// The form call of a list window: what happens around one call of the
// list's record form for an insert, change or delete request, apart from
// the window. The record travels in the thread's record buffer of the file;
// the request goes out through the pending request and the answer comes back
// through the last response.
//
//   rows? --yes--> highlighted record read again in full (watched)
//     |               | read fails: stop (Failure::kRead)
//     v               v
//   insert: record buffer cleared
//     v
//   pendingRequest = kind; form(); response = lastResponse (0 = cancelled)
//     |
//     +-- completed: traversal flushed;
//     |     delete:          page read again around the old row's place
//     |     insert, change:  page read again on the record now in the buffer,
//     |                      on the highlighted row's screen place
//     +-- cancelled: page read again around the highlighted row
//
// The caller then recounts (question lists), sets its buttons and gives the
// list the focus.
//
// Thread rules: on the list's thread; the form runs on it too.
#pragma once

#include <cstdint>
#include <functional>

#include "windows/list_pager.h"

namespace kalvo::windows {

struct FormCallResult {
  uint8_t response = 0;               // kResponseCompleted or kResponseCancelled
  Failure failure = Failure::kNone;   // what failed, reading the record or the page
  Error error = Error::kOk;
  bool ok() const { return failure == Failure::kNone; }
};

// Requires: kind is kInsertRecord, kChangeRecord or kDeleteRecord; for a
// change or delete the pager has a highlighted row (else nothing is called
// and the answer is cancelled).
FormCallResult callForm(ListPager& pager, KeyCursor& cursor, uint8_t kind,
                        const std::function<void()>& clearRecord, const std::function<void()>& form);

}  // namespace kalvo::windows
