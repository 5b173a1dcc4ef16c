// The window tests' entry: a QApplication on the offscreen platform around
// every test (GoogleTest's own main yields to this one).
#include <gtest/gtest.h>

#include "platform/gui/application.h"

int main(int argc, char** argv) {
  kalvo::gui::GuiApplication app(argc, argv, kalvo::gui::GuiApplication::kOffscreen);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
