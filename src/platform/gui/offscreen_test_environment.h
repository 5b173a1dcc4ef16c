// The application of a window test binary: one QApplication on the
// offscreen platform for all of the binary's tests, made before the first
// test and dropped after the last. A test file registers it once:
//
//   const auto* const kEnvironment =
//       ::testing::AddGlobalTestEnvironment(new gui::OffscreenTestEnvironment("kalvo_banks_test"));
//
// Invariants:
//  1. argc and argv live as long as the application (Qt keeps references).
//
// Thread rules: GoogleTest calls SetUp and TearDown on the main thread,
// which becomes the GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/gui/application.h"

namespace kalvo::gui {

class OffscreenTestEnvironment : public ::testing::Environment {
 public:
  explicit OffscreenTestEnvironment(std::string program) : name_(std::move(program)) {}
  void SetUp() override {
    argv_[0] = name_.data();
    app_ = std::make_unique<GuiApplication>(argc_, argv_, GuiApplication::kOffscreen);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<GuiApplication> app_;
};

}  // namespace kalvo::gui
