// The procedures the frame's menu starts, by field number, and the thread
// start that runs each on a thread of its own.
//
// Invariants:
//  1. The table names the five working commands: -5 Probel ("?3"),
//     -6 Verno ("?4"), -7 Otvet ("?5"), -9 Test ("?7"), -10 Vybor ("?8").
//     An entry without a procedure function leaves its menu item disabled;
//     giving it one (in kProcedures, procedures.cpp) enables the item.
//  2. A procedure runs on a new thread with a requested stack of
//     kProcedureStack bytes (the thread facility raises it to a safe
//     floor); the frame never waits for it.
//  3. std::bad_alloc escaping a procedure ends in the fatal message, never
//     in an exception leaving its thread.
//
// Thread rules: procedureFor and setProcedure may be called from any thread
// (a mutex guards the replacements); the table itself is constant.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kalvo::frame {

inline constexpr size_t kProcedureStack = 25000;

struct ProcedureSlot {
  int field;              // menu field number
  const char* label;      // menu item label
  const char* procedure;  // procedure (and window) name
  void (*function)();     // nullptr until the procedure exists
};

// The five slots in menu order.
const std::vector<ProcedureSlot>& procedureSlots();

// The procedure of a field: a replacement set by setProcedure, else the
// table's function; empty when there is none.
std::function<void()> procedureFor(int field);

// Replaces the procedure of a field (tests register their own procedures;
// an empty function restores the table's). Requires: field is in the table.
void setProcedure(int field, std::function<void()> procedure);

// Starts procedure on a new thread (invariants 2 and 3). Returns 0, or the
// thread facility's error when no thread could be started.
[[nodiscard]] int startProcedure(std::function<void()> procedure);

}  // namespace kalvo::frame
