/*
 * Converts between dialog units and pixels, scaled by the window font: a horizontal unit is a
 * quarter of its average character width, a vertical one an eighth of its height.
 */
#include "platform/gui/dialog_units.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace kalvo::gui {

QFont windowFont() {
  // Chosen once, on the first call, so the Qt application object must exist by then.
  static const QFont font = [] {
    const QString wanted = QStringLiteral("MS Sans Serif");
    QFont f;
    if (QFontDatabase::families().contains(wanted)) {
      f = QFont(wanted);
    } else {
      f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
      f.setStyleHint(QFont::SansSerif);
    }
    f.setPointSize(8);
    return f;
  }();
  return font;
}

DialogUnits DialogUnits::of(const QFont& font) {
  QFontMetricsF m(font);
  DialogUnits du;
  // An average width of 6 gives 1.5 pixels a unit, so 9 units round to 14 pixels.
  if (m.averageCharWidth() > 0) du.pixelsPerUnitX = m.averageCharWidth() / 4.0;
  if (m.height() > 0) du.pixelsPerUnitY = m.height() / 8.0;
  return du;
}

DialogUnits DialogUnits::forWindowFont() {
  static const DialogUnits du = of(windowFont());
  return du;
}

int DialogUnits::toPixelsX(int dlu) const { return static_cast<int>(std::lround(dlu * pixelsPerUnitX)); }
int DialogUnits::toPixelsY(int dlu) const { return static_cast<int>(std::lround(dlu * pixelsPerUnitY)); }
int DialogUnits::toUnitsX(int px) const { return static_cast<int>(std::lround(px / pixelsPerUnitX)); }
int DialogUnits::toUnitsY(int px) const { return static_cast<int>(std::lround(px / pixelsPerUnitY)); }

// Position and size round separately: at 1.5, x=1 and w=1 end at 4, though toPixelsX(2) is 3.
QRect DialogUnits::toPixels(int x, int y, int w, int h) const {
  return QRect(toPixelsX(x), toPixelsY(y), toPixelsX(w), toPixelsY(h));
}

}  // namespace kalvo::gui
