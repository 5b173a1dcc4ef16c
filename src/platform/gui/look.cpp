/*
 * Changes a widget's text colour and weight through its palette and font, and loads Russian texts
 * for Qt itself; setRed also leaves a property on the widget, which isRed reads back.
 */
#include "platform/gui/look.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QTranslator>
#include <QWidget>

#include "platform/gui/window_internal.h"

namespace kalvo::gui::look {

void setRed(QWidget* w, bool red) {
  // The application's palette for this kind of widget supplies the normal colours, so red can be
  // undone; p starts from the widget's own palette to keep its other colours.
  const QPalette base = QApplication::palette(w);
  QPalette p = w->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
      p.setColor(g, r, red ? QColor(Qt::red) : base.color(g, r));
    }
  }
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    p.setColor(QPalette::Disabled, r, base.color(QPalette::Disabled, r));
  }
  w->setPalette(p);
  w->setProperty(internal::kRedProperty, red);
}

void setBold(QWidget* w, bool bold) {
  QFont f = w->font();
  f.setBold(bold);
  w->setFont(f);
}

bool isRed(const QWidget* w) { return w->property(internal::kRedProperty).toBool(); }

bool loadQtTranslations() {
  // Set only on success, so a failed load is tried again on the next call.
  static QTranslator* installed = nullptr;
  if (installed != nullptr) return true;
  auto* t = new QTranslator(QCoreApplication::instance());
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"), dir)) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  installed = t;
  return true;
}

}  // namespace kalvo::gui::look
