// The look of controls beyond Qt's defaults: red and bold texts that still
// look disabled when their control is, and the program's translations of
// Qt's own texts (message box buttons, the printer dialog).
//
// Invariants:
//  1. setRed colours only the active and inactive palette groups; a
//     disabled control keeps the style's disabled colour, red or not.
//  2. A bold control drawn disabled is grey like any disabled text.
//  3. loadQtTranslations installs at most one translator for Qt's own texts
//     (Russian), found in Qt's translations folder; without it Qt's English
//     texts stay and nothing fails.
//
// Thread rules: GUI thread only.
#pragma once

class QWidget;

namespace kalvo::gui::look {

void setRed(QWidget* w, bool red);
void setBold(QWidget* w, bool bold);
bool isRed(const QWidget* w);

// Installs Qt's Russian translations; false when they are not installed.
bool loadQtTranslations();

}  // namespace kalvo::gui::look
