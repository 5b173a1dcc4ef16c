#include "shell/globals.h"

#include "shell/error_reporter.h"
#include "shell/settings_manager.h"

namespace kalvo::shell {

std::atomic<uint8_t> pendingRequest{0};
std::atomic<uint8_t> lastResponse{0};
std::atomic<uint8_t> kk{0};
std::atomic<uint8_t> KV{0};
std::atomic<int32_t> savedDragSetting{0};

uint8_t takePendingRequest() {
  uint8_t request = pendingRequest.exchange(kNoRequest);
  lastResponse.store(kNoResponse);
  return request;
}

void resetGlobals() {
  pendingRequest.store(0);
  lastResponse.store(0);
  kk.store(0);
  KV.store(0);
  savedDragSetting.store(0);
}

// Both services are created once and never destroyed: a procedure thread
// that is still ending when the process exits must never find them gone.
ErrorReporter& errorReporter() {
  static ErrorReporter* reporter = new ErrorReporter;
  return *reporter;
}

SettingsManager& settingsManager() {
  static SettingsManager* manager = new SettingsManager;
  return *manager;
}

}  // namespace kalvo::shell
