#include "platform/gui/wait_cursor.h"

#include <QApplication>
#include <QCursor>
#include <atomic>

#include "platform/gui/gui_internal.h"

namespace kalvo::gui {
namespace {
std::atomic<int> g_depth{0};
}  // namespace

void showWaitCursor() {
  ++g_depth;
  internal::runOnGui([] { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); });
}

void restoreCursor() {
  // A restore without a show is ignored rather than popping someone else's.
  int depth = g_depth.load();
  while (depth > 0 && !g_depth.compare_exchange_weak(depth, depth - 1)) {
  }
  if (depth <= 0) return;
  internal::runOnGui([] { QApplication::restoreOverrideCursor(); });
}

int waitCursorDepth() { return g_depth.load(); }

}  // namespace kalvo::gui
