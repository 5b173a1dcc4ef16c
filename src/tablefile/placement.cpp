/*
 * Keeps pages sorted by size in a run of areas, where a page in area k takes k units, and shifts
 * pages when an area gains or loses one. place empties the old slot through leave and gets a new
 * one from allocate, which tries moveDown first and falls back on moveUp. A move is a renumber
 * through the host followed by new bounds in the area map, which the host holds and these methods
 * share. A host error is returned at once. compact comes last, when the commit's pages have slots.
 */
#include "tablefile/placement.h"

#include <cassert>

namespace kalvo::tablefile {

namespace {
constexpr int kTopArea = file_format::kAreas - 1;
}

Error Placement::move(uint32_t from, uint32_t to) {
  if (from == to) return Error::kOk;
  return host_->renumber(PageNumber{static_cast<int32_t>(from)}, PageNumber{static_cast<int32_t>(to)});
}

Error Placement::place(PageNumber current, uint32_t units, PageNumber* placed) {
  assert(units >= 1 && units <= kMaxUnits);
  AreaMap& a = host_->areas();
  if (current.placed()) {
    const uint32_t m = a.areaOf(current);
    if (m == 0) return host_->fail(Check::kPageInNoArea);
    if (m == units) {
      *placed = current;
      return Error::kOk;
    }
    // The temporary number empties the slot before leave moves the area's last page into it, and
    // keeps this page out of the areas while allocate shifts them.
    const PageNumber temp = host_->newNumber();
    Error e = host_->renumber(current, temp);
    if (!ok(e)) return e;
    e = leave(current);
    if (!ok(e)) return e;
    current = temp;
  }
  PageNumber slot;
  Error e = allocate(units, &slot);
  if (!ok(e)) return e;
  e = host_->renumber(current, slot);
  if (!ok(e)) return e;
  *placed = slot;
  return Error::kOk;
}

// The slot is empty now: the last page of its area fills it.
Error Placement::leave(PageNumber slot) {
  AreaMap& a = host_->areas();
  const uint32_t m = a.areaOf(slot);
  if (m == 0) return host_->fail(Check::kPageInNoArea);
  Error e = move(a.end[m] - m, static_cast<uint32_t>(slot.value));
  if (!ok(e)) return e;
  a.end[m] -= m;
  return Error::kOk;
}

Error Placement::freeSlots(std::set<int32_t> slots) {
  AreaMap& a = host_->areas();
  while (!slots.empty()) {
    const int32_t h = *slots.begin();
    const uint32_t m = a.areaOf(PageNumber{h});
    if (m == 0) return host_->fail(Check::kPageInNoArea);
    const uint32_t last = a.end[m] - m;
    // For slots {1, 3} in area 1 ending at 4, last is 3: it is dropped, the end falls to 3, and
    // then the page at 2 fills slot 1.
    if (last != static_cast<uint32_t>(h) && slots.count(static_cast<int32_t>(last))) {
      // The last page left the tree too: drop it, h waits for the next one.
      slots.erase(static_cast<int32_t>(last));
      a.end[m] -= m;
      continue;
    }
    Error e = leave(PageNumber{h});
    if (!ok(e)) return e;
    slots.erase(h);
  }
  return Error::kOk;
}

Error Placement::allocate(uint32_t units, PageNumber* slot) {
  AreaMap& a = host_->areas();
  const int n = static_cast<int>(units);
  bool below = a.gap(n - 1) >= n;
  if (!below) {
    Error e = moveDown(n - 1, n, &below);
    if (!ok(e)) return e;
  }
  if (below) {
    a.start[n] -= units;
    *slot = PageNumber{static_cast<int32_t>(a.start[n])};
    return Error::kOk;
  }
  Error e = moveUp(n, n);
  if (!ok(e)) return e;
  *slot = PageNumber{static_cast<int32_t>(a.end[n])};
  a.end[n] += units;
  return Error::kOk;
}

// Makes gap(k) at least room by moving area k (and those below it) down.
// Impossibility shows only at area 0, before anything has moved.
Error Placement::moveDown(int k, int64_t room, bool* possible) {
  AreaMap& a = host_->areas();
  *possible = false;
  if (k == 0) return Error::kOk;
  if (a.gap(k) >= room) {
    *possible = true;
    return Error::kOk;
  }
  const int64_t need = room - a.gap(k);
  // Area k moves in steps of its own size, so the shortfall is rounded up to a multiple of k: with
  // k = 2 and 3 units missing, (3 + 1) / 2 * 2 asks for 4.
  const int64_t needWhole = (need + k - 1) / k * k;
  bool lower = false;
  Error e = moveDown(k - 1, needWhole, &lower);
  if (!ok(e) || !lower) return e;
  const auto size = static_cast<uint32_t>(k);
  // Taking the last page to just below the first shifts the area by one page with a single
  // renumber; the pages between stay put.
  while (a.gap(k) < room) {
    if (a.start[k] != a.end[k]) {
      e = move(a.end[k] - size, a.start[k] - size);
      if (!ok(e)) return e;
    }
    a.start[k] -= size;
    a.end[k] -= size;
  }
  *possible = true;
  return Error::kOk;
}

// Makes gap(k) at least room (room <= k) by moving the areas above k up;
// above area 59 the room is unlimited.
Error Placement::moveUp(int k, int64_t room) {
  AreaMap& a = host_->areas();
  if (k >= kTopArea || a.gap(k) >= room) return Error::kOk;
  const int up = k + 1;
  const auto size = static_cast<uint32_t>(up);
  Error e;
  // The first page goes behind the last and frees k + 1 units, enough since room <= k. The areas
  // above must give way first, or the target would not be free.
  if (a.pageCount(up) >= 2) {
    e = moveUp(up, up);
    if (!ok(e)) return e;
    e = move(a.start[up], a.end[up]);
    if (!ok(e)) return e;
    a.start[up] += size;
    a.end[up] += size;
    return Error::kOk;
  }
  // With one page or none, the area shifts by just the shortfall, so a page may overlap its old
  // place: 3 units at 1 move to 2.
  const int64_t by = room - a.gap(k);
  e = moveUp(up, by);
  if (!ok(e)) return e;
  const auto step = static_cast<uint32_t>(by);
  if (a.start[up] != a.end[up]) {
    e = move(a.start[up], a.start[up] + step);
    if (!ok(e)) return e;
  }
  a.start[up] += step;
  a.end[up] += step;
  return Error::kOk;
}

Error Placement::compact() {
  AreaMap& a = host_->areas();
  // Runs upward because area i is set against a.end[i - 1], which must be final by then.
  for (int i = 2; i <= kTopArea; ++i) {
    const auto size = static_cast<uint32_t>(i);
    const uint32_t pages = a.pageCount(i);
    if (pages >= 2) {
      while (a.gap(i - 1) >= i) {
        Error e = move(a.end[i] - size, a.start[i] - size);
        if (!ok(e)) return e;
        a.start[i] -= size;
        a.end[i] -= size;
      }
    } else if (pages == 1) {
      Error e = move(a.start[i], a.end[i - 1]);
      if (!ok(e)) return e;
      a.start[i] = a.end[i - 1];
      a.end[i] = a.start[i] + size;
    } else {
      // Closing an empty area onto the one below lets the next area see all the free space beneath
      // it as its gap.
      a.start[i] = a.end[i] = a.end[i - 1];
    }
  }
  return Error::kOk;
}

}  // namespace kalvo::tablefile
