#include "platform/gui/application.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "platform/gui/dialog_units.h"

static void initKalvoResources() { Q_INIT_RESOURCE(kalvo_gui); }

namespace kalvo::gui {

struct GuiApplication::Impl {
  std::unique_ptr<QApplication> app;
};

GuiApplication::GuiApplication(int& argc, char** argv, Mode mode) : impl_(std::make_unique<Impl>()) {
  if (mode == kOffscreen && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  impl_->app = std::make_unique<QApplication>(argc, argv);
  initKalvoResources();
  // The program ends when its frame procedure returns, not when some
  // top-level window happens to be the last one closed.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setFont(windowFont());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kalvo/icons/kalvo.png")));
}

GuiApplication::~GuiApplication() = default;

}  // namespace kalvo::gui
