/*
 * Finds the procedure for a menu field and starts procedures on threads. Lookup tries the
 * replacements first and falls back to the constant table, so removing a replacement brings the
 * built-in function back.
 */
#include "frame/procedures.h"

#include <map>
#include <mutex>
#include <new>

#include "banks/banks.h"
#include "platform/thread.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "testing/results_list.h"

namespace kalvo::frame {

using namespace kalvo::shell;  // the services below the frame

namespace {

// The list windows put their procedure functions here as they are built.
const std::vector<ProcedureSlot> kProcedures = {
    {-5, "?3", "Probel", &banks::Probel},
    {-6, "?4", "Verno", &banks::Verno},
    {-7, "?5", "Otvet", &banks::Otvet},
    {-9, "?7", "Test", &testing::Test},
    {-10, "?8", "Vybor", &testing::Vybor},
};

std::mutex replacementsMutex;
std::map<int, std::function<void()>> replacements;  // guarded by replacementsMutex

}  // namespace

const std::vector<ProcedureSlot>& procedureSlots() { return kProcedures; }

std::function<void()> procedureFor(int field) {
  {
    // Only the map needs the lock; it is released before the constant table is searched.
    std::lock_guard lock(replacementsMutex);
    auto it = replacements.find(field);
    // Returns a copy, so a later setProcedure() cannot pull the function away from a caller.
    if (it != replacements.end()) return it->second;
  }
  for (const ProcedureSlot& slot : kProcedures) {
    if (slot.field == field && slot.function != nullptr) return slot.function;
  }
  return {};
}

void setProcedure(int field, std::function<void()> procedure) {
  std::lock_guard lock(replacementsMutex);
  if (procedure) {
    replacements[field] = std::move(procedure);
  } else {
    replacements.erase(field);
  }
}

int startProcedure(std::function<void()> procedure) {
  return platform::startThread(
      [procedure = std::move(procedure)] {
        // An exception cannot cross from the new thread to the caller of startProcedure(), so it
        // has to be caught here.
        try {
          procedure();
        } catch (const std::bad_alloc&) {
          errorReporter().raiseFatal(kOutOfMemoryTitle, kOutOfMemoryText);
        }
      },
      kProcedureStack);
}

}  // namespace kalvo::frame
