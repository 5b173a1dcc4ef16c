// The program's global variables and the accessors of its two global
// services (the error reporter and the settings-file manager).
//
// Invariants:
//  1. One copy of each variable for the whole program, shared by all
//     threads; all start at 0.
//  2. pendingRequest holds 0 (none) or a request kind (kInsertRecord,
//     kChangeRecord, kDeleteRecord); lastResponse holds 0 or a response
//     (kResponseCompleted, kResponseCancelled).
//  3. A procedure sets pendingRequest immediately before it calls another
//     procedure on its own thread; the called procedure takes it over with
//     takePendingRequest() as its first step, which clears both variables.
//  4. errorReporter() and settingsManager() return the single objects; they
//     are constructed on first use and live until the process ends.
//
// Thread rules: the variables are std::atomic and may be read and written by
// any thread; the last writer wins (kk and KV are shared on purpose). The
// two services guard their own state.
#pragma once

#include <atomic>
#include <cstdint>

namespace kalvo::shell {

class ErrorReporter;
class SettingsManager;

// Request kinds handed through pendingRequest.
inline constexpr uint8_t kNoRequest = 0;
inline constexpr uint8_t kInsertRecord = 1;
inline constexpr uint8_t kChangeRecord = 2;
inline constexpr uint8_t kDeleteRecord = 3;

// Responses left in lastResponse.
inline constexpr uint8_t kNoResponse = 0;
inline constexpr uint8_t kResponseCompleted = 1;
inline constexpr uint8_t kResponseCancelled = 2;

// The request kind the next called procedure takes over.
extern std::atomic<uint8_t> pendingRequest;
// The response of the procedure that ended last.
extern std::atomic<uint8_t> lastResponse;
// Records counted at the last refresh of a question list (modulo 256).
extern std::atomic<uint8_t> kk;
// Questions per topic and kind, 1 to 10 (0 until the count dialog set it).
extern std::atomic<uint8_t> KV;
// The show-window-contents-while-dragging setting as it was at start-up.
extern std::atomic<int32_t> savedDragSetting;

// The opening step of every window procedure: returns the pending request
// and sets pendingRequest and lastResponse to 0.
uint8_t takePendingRequest();

// Sets every variable back to 0 (start-up step 1, and tests).
void resetGlobals();

// The single error reporter and settings-file manager.
ErrorReporter& errorReporter();
SettingsManager& settingsManager();

}  // namespace kalvo::shell
