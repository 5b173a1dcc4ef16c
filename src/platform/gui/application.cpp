#include "platform/gui/application.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "platform/gui/dialog_units.h"
#include "platform/gui/look.h"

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
  QIcon icon;
  for (int size : {16, 32, 48, 256}) icon.addFile(QStringLiteral(":/kalvo/icons/kalvo-%1.png").arg(size), QSize(size, size));
  QApplication::setWindowIcon(icon);
  // Qt's own texts in Russian (message box buttons, the printer dialog).
  look::loadQtTranslations();
}

GuiApplication::~GuiApplication() = default;

}  // namespace kalvo::gui
