// A window's place and state as the settings-file manager keeps it, for the
// frame and for every child window alike.
//
// Invariants:
//  1. Positions and sizes are dialog units of the window font; the
//     position is the client area's (without a window manager's frame), the
//     size the client's.
//
// Thread rules: plain data.
#pragma once

namespace kalvo::gui {

// Geometry of a window in dialog units (for the settings-file manager).
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;
  bool minimised = false;
  bool resizable = false;
};

}  // namespace kalvo::gui
