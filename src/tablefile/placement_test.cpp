/*
 * Runs Placement against a host that keeps pages in a plain map from slot to page id, so the
 * result of the moves can be read back directly. One test sets up small layouts, does one step,
 * compacts and compares the exact slots and bounds. The other runs random commits in the order
 * free, place, compact and then checks that pages and area bounds agree. The map of pages and the
 * area map are separate state: Placement changes the bounds, while the host only records the
 * renumbering.
 */
#include "tablefile/placement.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

namespace kalvo::tablefile {
namespace {

// Pages are named by letters; the host records where each one lies.
class FakeHost : public PlacementHost {
 public:
  AreaMap& areas() override { return areas_; }
  // Refusing an unknown source or a taken target makes a wrong order of moves in Placement fail at
  // once instead of silently overwriting a page.
  Error renumber(PageNumber from, PageNumber to) override {
    auto it = at_.find(from.value);
    if (it == at_.end()) return fail(Check::kMovedPageParent);
    if (to.placed() && at_.count(to.value)) return fail(Check::kMovedPageParent2);  // slot taken
    at_[to.value] = it->second;
    at_.erase(from.value);
    ++moves_;
    return Error::kOk;
  }
  PageNumber newNumber() override { return PageNumber{--temp_}; }
  Error fail(Check c) override {
    failed_ = c;
    return Error::kFileSystemError;
  }

  // Records the page only; the caller must set area bounds that match.
  void put(int32_t slot, int name) { at_[slot] = name; }
  PageNumber addNew(int name) {
    const PageNumber n = newNumber();
    at_[n.value] = name;
    return n;
  }
  // "A0 B1 ...": every placed page with its slot, in slot order.
  std::string layout() const {
    std::string s;
    for (const auto& [slot, name] : at_) {
      if (slot < 0) continue;
      if (!s.empty()) s += ' ';
      // Ids are printed as characters, so this suits the lettered pages of the table and not the
      // ids from 1000 up in the random test.
      s += static_cast<char>(name) + std::to_string(slot);
    }
    return s;
  }
  // For a page that has no slot yet this gives its negative temporary number, which place accepts
  // as current.
  int32_t slotOf(int name) const {
    for (const auto& [slot, n] : at_) {
      if (n == name) return slot;
    }
    return -1;
  }

  AreaMap areas_;
  std::map<int32_t, int> at_;  // slot -> page id
  int32_t temp_ = 0;
  int moves_ = 0;
  Check failed_ = Check::kNone;
};

// Sets area i to [start, end) and every area above it (empty) to end.
void setArea(AreaMap* a, int i, uint32_t start, uint32_t end) {
  a->start[i] = start;
  a->end[i] = end;
  // This overwrites the areas above i, so several areas must be set in ascending order. A skipped
  // area ends up empty at the end of the one below it.
  for (int k = i + 1; k < 60; ++k) a->start[k] = a->end[k] = end;
}

std::string bounds(const AreaMap& a, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(a.start[i]) + "-" + std::to_string(a.end[i]) + " ";
  return s;
}

TEST(PlacementTest, PlacesPagesExactlyAsTheAreasMove) {
  struct Case {
    const char* name;
    std::function<void(FakeHost*)> setUp;
    std::function<Error(FakeHost*, Placement*)> act;
    const char* layout;
    const char* bounds1to4;  // start-end of areas 1..4 after compaction
  };
  const Case cases[] = {
      {"first page of a new file", [](FakeHost*) {},
       [](FakeHost* h, Placement* p) {
         PageNumber out;
         return p->place(h->addNew('R'), 1, &out);
       },
       "R0", "0-1 1-1 1-1 1-1 "},
      {"a page grows out of area 1",
       [](FakeHost* h) {
         // B gets a temporary number, C fills slot 1 and area 1 ends at 2. The gap of 1 is too
         // small for 2 units and area 1 cannot move down, so B lands at 3; compact then brings it
         // to 2.
         setArea(&h->areas_, 1, 0, 3);
         h->put(0, 'A'), h->put(1, 'B'), h->put(2, 'C');
       },
       [](FakeHost* h, Placement* p) {
         PageNumber out;
         return p->place(PageNumber{h->slotOf('B')}, 2, &out);
       },
       "A0 C1 B2", "0-2 2-4 4-4 4-4 "},
      {"room made below by moving area 2 down",
       [](FakeHost* h) {
         // Three units are missing under area 3. Area 2 moves in steps of 2, so P goes from 5 to 3
         // to 1, the gap becomes 4, and N takes 4 to 7 right below X.
         setArea(&h->areas_, 1, 0, 1);
         setArea(&h->areas_, 2, 5, 7);
         setArea(&h->areas_, 3, 7, 10);
         h->put(0, 'A'), h->put(5, 'P'), h->put(7, 'X');
       },
       [](FakeHost* h, Placement* p) {
         PageNumber out;
         return p->place(h->addNew('N'), 3, &out);
       },
       "A0 P1 N4 X7", "0-1 1-3 4-10 10-10 "},
      {"no room below: area 2 of two pages moves up",
       [](FakeHost* h) {
         // Area 1 can only grow upward. P moves from 2 to 6, behind Q, which frees 2 units; N
         // takes one. The unit left at 3 is less than a page of area 2, so compact leaves it.
         setArea(&h->areas_, 1, 0, 2);
         setArea(&h->areas_, 2, 2, 6);
         h->put(0, 'A'), h->put(1, 'B'), h->put(2, 'P'), h->put(4, 'Q');
       },
       [](FakeHost* h, Placement* p) {
         PageNumber out;
         return p->place(h->addNew('N'), 1, &out);
       },
       "A0 B1 N2 Q4 P6", "0-3 4-8 8-8 8-8 "},
      {"a single page moves up by what is missing",
       [](FakeHost* h) {
         // One unit is missing, so X moves by 1 and not by its full size of 3.
         setArea(&h->areas_, 1, 0, 1);
         setArea(&h->areas_, 3, 1, 4);
         h->put(0, 'A'), h->put(1, 'X');
       },
       [](FakeHost* h, Placement* p) {
         PageNumber out;
         return p->place(h->addNew('N'), 1, &out);
       },
       "A0 N1 X2", "0-2 2-2 2-5 5-5 "},
      {"a freed slot is filled by the last page",
       [](FakeHost* h) {
         setArea(&h->areas_, 1, 0, 3);
         h->put(0, 'A'), h->put(1, 'B'), h->put(2, 'C');
       },
       [](FakeHost* h, Placement* p) {
         // The page must be gone from the host first, or moving C into slot 1 would be refused as
         // taken.
         h->at_.erase(1);
         return p->freeSlots({1});
       },
       "A0 C1", "0-2 2-2 2-2 2-2 "},
      {"freed slots that include the last page",
       [](FakeHost* h) {
         setArea(&h->areas_, 1, 0, 4);
         h->put(0, 'A'), h->put(1, 'B'), h->put(2, 'C'), h->put(3, 'D');
       },
       [](FakeHost* h, Placement* p) {
         h->at_.erase(1);
         h->at_.erase(3);
         return p->freeSlots({1, 3});
       },
       "A0 C1", "0-2 2-2 2-2 2-2 "},
      {"compaction closes the gap under single pages",
       [](FakeHost* h) {
         // P drops from 3 to 1. The gap under area 4 is then 9 - 3 = 6, so Y goes from 13 to 5;
         // the 2 units that remain are too few for another step.
         setArea(&h->areas_, 1, 0, 1);
         setArea(&h->areas_, 2, 3, 5);
         setArea(&h->areas_, 4, 9, 17);
         h->put(0, 'A'), h->put(3, 'P'), h->put(9, 'X'), h->put(13, 'Y');
       },
       [](FakeHost*, Placement*) { return Error::kOk; },
       // Area 4 moves down while the gap below it holds a whole page.
       "A0 P1 Y5 X9", "0-1 1-3 3-3 5-13 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    c.setUp(&host);
    // Checks the setup itself, so that a bad starting map is not taken for an error in Placement.
    ASSERT_EQ(host.areas_.problem(), "");
    Placement placement(&host);
    ASSERT_EQ(c.act(&host, &placement), Error::kOk) << static_cast<int>(host.failed_);
    ASSERT_EQ(placement.compact(), Error::kOk);
    EXPECT_EQ(host.layout(), c.layout);
    EXPECT_EQ(bounds(host.areas_, 1, 4), c.bounds1to4);
    EXPECT_EQ(host.areas_.problem(), "");
    EXPECT_EQ(host.areas_.compactionProblem(), "");
  }
}

TEST(PlacementTest, RandomCommitsKeepEveryPageInItsArea) {
  // The fixed seed makes a failing commit come back on the next run of the same build.
  std::mt19937 rng(5);
  FakeHost host;
  Placement placement(&host);
  std::map<int, uint32_t> unitsOf;  // live pages and their size class
  int nextName = 1000;
  for (int commit = 0; commit < 400; ++commit) {
    SCOPED_TRACE(commit);
    // Free a few pages, grow or shrink a few, add a few.
    std::set<int32_t> freed;
    std::vector<int> dirty;
    for (auto& [name, units] : unitsOf) {
      const uint32_t r = rng() % 10;
      const int32_t slot = host.slotOf(name);
      if (r == 0) {
        freed.insert(slot);
      } else if (r < 3) {
        // Half of the draws stay within 1 to 6, so that small areas get several pages. The size
        // may come out unchanged, in which case place leaves the page where it is.
        units = 1 + rng() % (rng() % 2 ? 59 : 6);
        dirty.push_back(name);
      }
    }
    // The id is read from at_ before its entry goes. This waits until the loop over unitsOf is
    // done, since erasing the current element there would break the iteration.
    for (int32_t slot : freed) {
      unitsOf.erase(host.at_[slot]);
      host.at_.erase(slot);
    }
    for (int i = rng() % 4; i > 0; --i) {
      const int name = nextName++;
      unitsOf[name] = 1 + rng() % 59;
      host.addNew(name);
      dirty.push_back(name);
    }
    // Freeing comes before placing because the collected slot numbers hold only until pages start
    // to move.
    ASSERT_EQ(placement.freeSlots(freed), Error::kOk);
    for (int name : dirty) {
      // Pages move while others are placed: look each one up by name.
      PageNumber out;
      ASSERT_EQ(placement.place(PageNumber{host.slotOf(name)}, unitsOf.at(name), &out), Error::kOk)
          << static_cast<int>(host.failed_);
      // Holds only right after the call; placing the next page may move this one.
      ASSERT_EQ(host.slotOf(name), out.value);
    }
    ASSERT_EQ(placement.compact(), Error::kOk);
    ASSERT_EQ(host.areas_.problem(), "");
    ASSERT_EQ(host.areas_.compactionProblem(), "");
    size_t placed = 0;
    for (const auto& [slot, name] : host.at_) {
      ASSERT_GE(slot, 0) << "page " << name << " left without a slot";
      ASSERT_EQ(host.areas_.areaOf(PageNumber{slot}), unitsOf.at(name)) << "page " << name;
      ++placed;
    }
    // The loop above found each page in the area of its size, so equal counts mean that no slot is
    // left empty.
    size_t slots = 0;
    for (int i = 1; i < 60; ++i) slots += host.areas_.pageCount(i);
    ASSERT_EQ(placed, slots) << "every slot of the areas holds a page";
  }
}

}  // namespace
}  // namespace kalvo::tablefile
