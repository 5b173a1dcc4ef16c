// What the test driver needs to see of the window layer's widgets beyond
// objectNames: the pop-up menu open right now, and the list model's roles.
//
// Invariants:
//  1. At most one pop-up menu of a control is open at a time.
//
// Thread rules: GUI thread only.
#pragma once

#include <Qt>

class QMenu;

namespace kalvo::gui::internal {

// The control pop-up menu that is open, or nullptr.
QMenu* currentPopup();

// List models answer this role on the horizontal header with the column's
// own header (the display role joins the group header above it).
constexpr int kColumnHeaderRole = Qt::UserRole + 1;
// ... and the header of the column's group ("" for none).
constexpr int kGroupHeaderRole = Qt::UserRole + 2;
// Widgets built from a definition carry their kind as this property.
constexpr const char* kKindProperty = "kalvoKind";
constexpr const char* kRedProperty = "kalvoRed";

}  // namespace kalvo::gui::internal
