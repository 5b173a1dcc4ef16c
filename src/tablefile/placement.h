// Placement: where the pages of a commit go in the areas of the area map.
// It assigns slots to pages of a size class (moving areas down or up to make
// room), frees the slots of pages that left the tree, and compacts the areas
// after a commit's pages are placed. Every page it moves is renumbered
// through PlacementHost::renumber, which also fixes the parent's child entry
// or the root number.
//
// Invariants:
//  1. The area map stays sound (AreaMap::problem() is "") after each call.
//  2. A page is renumbered before the bounds of its area change, so a page
//     that must be read to move it is still inside its area.
//  3. After compact(): an area of two or more pages has less than its size
//     free below it; an area of one page or none starts at the end of the area
//     below; area 1 is not moved.
//  4. An attempt to make room below an area either succeeds or moves nothing.
//
// Thread rules: used under the owning TableFile's mutex during a commit.
#pragma once

#include <cstdint>
#include <set>

#include "tablefile/error.h"
#include "tablefile/file_header.h"
#include "tablefile/types.h"

namespace kalvo::tablefile {

class PlacementHost {
 public:
  virtual ~PlacementHost() = default;
  virtual AreaMap& areas() = 0;
  // Gives the page numbered from the number to (loading it when it is not
  // cached), marks it dirty and points its parent (or the header root) at to.
  virtual Error renumber(PageNumber from, PageNumber to) = 0;
  virtual PageNumber newNumber() = 0;  // next temporary number
  virtual Error fail(Check check) = 0;
};

class Placement {
 public:
  explicit Placement(PlacementHost* host) : host_(host) {}

  // Gives the page numbered current a slot in area units (1..59): it stays
  // when it is already there, else it leaves its area (the last page of that
  // area fills the hole) and takes a new slot. *placed is its number then.
  Error place(PageNumber current, uint32_t units, PageNumber* placed);
  // Frees the slots of placed pages that left the tree; each hole is filled
  // by the last page of its area.
  Error freeSlots(std::set<int32_t> slots);
  Error compact();

 private:
  Error leave(PageNumber slot);
  Error allocate(uint32_t units, PageNumber* slot);
  Error moveDown(int k, int64_t room, bool* possible);
  Error moveUp(int k, int64_t room);
  Error move(uint32_t from, uint32_t to);

  PlacementHost* host_;
};

}  // namespace kalvo::tablefile
