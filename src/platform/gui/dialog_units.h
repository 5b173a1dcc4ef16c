// Dialog units: the unit of every window position and size. One horizontal
// unit is a quarter of the window font's average character width, one
// vertical unit an eighth of its height. The window font is "MS Sans Serif"
// 8 points; where that family is missing a sans-serif font of 8 points
// stands in.
//
// Invariants:
//  1. toPixels and toDialogUnits round to the nearest whole number, so a
//     round trip px -> dlu -> px is off by at most one unit's width.
//  2. The metrics are computed once per font and are constant after.
//
// Thread rules: GUI thread only (font metrics need the QApplication).
#pragma once

#include <QFont>
#include <QRect>

namespace kalvo::gui {

// The window font (the family above, or the stand-in, at 8 points).
QFont windowFont();

struct DialogUnits {
  double pixelsPerUnitX = 1.5;  // average char width / 4
  double pixelsPerUnitY = 1.625; // char height / 8

  static DialogUnits of(const QFont& font);
  static DialogUnits forWindowFont();

  int toPixelsX(int dlu) const;
  int toPixelsY(int dlu) const;
  int toUnitsX(int px) const;
  int toUnitsY(int px) const;
  QRect toPixels(int x, int y, int w, int h) const;
};

}  // namespace kalvo::gui
