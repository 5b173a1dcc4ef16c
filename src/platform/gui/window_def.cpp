// The check of a window definition (validateWindowDef in window_def.h).
// No Qt: it reads only the definition.
#include <map>
#include <set>

#include "platform/gui/picture.h"
#include "platform/gui/window_def.h"

namespace kalvo::gui {
namespace {

// Walks a window definition's control tree twice and gathers each rule violation as text, so one
// run reports all the problems found instead of stopping at the first. The collect pass indexes
// the labels; the check pass then tests nesting, pictures, list columns, references between
// controls and bounds against that index. Both passes recurse through children and share the
// problem list and the label map.
struct Checker {
  const WindowDef& def;
  std::vector<std::string> problems;
  // Points into def's own control vectors, so the definition must stay alive and unmodified while
  // the checker is in use.
  std::map<std::string, const ControlDef*> byLabel;

  void add(const std::string& where, const std::string& what) {
    problems.push_back(def.procedure + " " + where + ": " + what);
  }

  // Must cover the whole tree before check() starts, because a pop-up item, buddy or prompt may
  // name a control that stands later or in another branch.
  void collect(const std::vector<ControlDef>& list) {
    for (const ControlDef& c : list) {
      if (c.label.empty()) {
        // emplace keeps the first control under a repeated label, so later lookups resolve to that
        // one; an unlabelled control never enters the map.
        add("(a control without a label)", "every control needs a label");
      } else if (!byLabel.emplace(c.label, &c).second) {
        add(c.label, "label used twice");
      }
      collect(c.children);
    }
  }

  // parent is the direct container, null at the top level: a radio button in a group that itself
  // sits in an option group is still reported.
  void check(const std::vector<ControlDef>& list, const ControlDef* parent) {
    for (const ControlDef& c : list) {
      const std::string& l = c.label.empty() ? std::string("(no label)") : c.label;
      if (c.kind == ControlKind::kRadio && (parent == nullptr || parent->kind != ControlKind::kOption)) {
        add(l, "a radio button outside an option group");
      }
      if (c.kind == ControlKind::kTab && (parent == nullptr || parent->kind != ControlKind::kSheet)) {
        add(l, "a tab outside a tab sheet");
      }
      if (c.kind == ControlKind::kSheet) {
        for (const ControlDef& t : c.children) {
          if (t.kind != ControlKind::kTab) add(l, "a sheet holds only tabs, not " + t.label);
        }
        if (c.children.empty()) add(l, "a sheet without tabs");
      }
      if (c.kind == ControlKind::kOption) {
        for (const ControlDef& r : c.children) {
          if (r.kind != ControlKind::kRadio) add(l, "an option group holds only radio buttons, not " + r.label);
        }
      }
      if (!c.children.empty() && c.kind != ControlKind::kSheet && c.kind != ControlKind::kTab &&
          c.kind != ControlKind::kGroup && c.kind != ControlKind::kOption) {
        add(l, "only sheets, tabs and groups hold controls");
      }
      if (!c.picture.empty() && !parsePicture(c.picture)) add(l, "picture " + c.picture + " not understood");
      if (c.kind == ControlKind::kEntry && c.picture.empty()) add(l, "an entry needs a picture");
      if (c.kind == ControlKind::kList) {
        // The format string is parsed only when no explicit columns are given; an empty result
        // counts as a problem even if the parser left no error text.
        if (c.columns.empty()) {
          std::string error;
          if (parseListFormat(c.format, error).empty()) {
            add(l, "list format does not parse: " + (error.empty() ? std::string("no columns") : error));
          }
        } else {
          for (const ColumnDef& col : c.columns) {
            if (!col.picture.empty() && !parsePicture(col.picture)) {
              add(l, "column picture " + col.picture + " not understood");
            }
            if (col.width <= 0) add(l, "a column without width");
          }
        }
      }
      for (const PopupItemDef& p : c.popup) {
        if (p.text.empty()) add(l, "a pop-up item without text");
        // Without a pressLabel there is nothing to look up: choosing the item yields kMenuChoice
        // instead of a button press.
        if (p.pressLabel.empty()) continue;
        auto it = byLabel.find(p.pressLabel);
        if (it == byLabel.end()) {
          add(l, "pop-up item \"" + p.text + "\" presses " + p.pressLabel + ", which is no control");
        } else if (it->second->kind != ControlKind::kButton) {
          add(l, "pop-up item \"" + p.text + "\" presses " + p.pressLabel + ", which is no button");
        }
      }
      if (!c.buddy.empty()) {
        auto it = byLabel.find(c.buddy);
        if (it == byLabel.end() || it->second->kind != ControlKind::kPrompt) {
          add(l, "buddy " + c.buddy + " is no prompt");
        }
      }
      const std::string suffix = ":PROMPT";
      // The strict size comparison keeps the subtraction from wrapping and guarantees a non-empty
      // field name: "X:PROMPT" requires a control "X", while a bare ":PROMPT" is not tested.
      if (c.kind == ControlKind::kPrompt && c.label.size() > suffix.size() &&
          c.label.compare(c.label.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string field = c.label.substr(0, c.label.size() - suffix.size());
        if (byLabel.find(field) == byLabel.end()) add(l, "prompt of " + field + ", which is no control");
      }
      // Tabs are exempt from the bounds test, but their children are not. Nested controls too are
      // measured against the window, not their container.
      if (c.kind != ControlKind::kTab) {
        if (c.at.x < 0 || c.at.y < 0 || c.at.width < 0 || c.at.height < 0) {
          // Skipped when the window has no size, which is reported once already. In a window 200
          // wide, x 150 with width 50 fits and width 51 does not; x 200 with width 0 passes the
          // sum but fails the start test.
          add(l, "negative position or size");
        } else if (def.width > 0 && def.height > 0 &&
                   (c.at.x + c.at.width > def.width || c.at.y + c.at.height > def.height ||
                    c.at.x >= def.width || c.at.y >= def.height)) {
          add(l, "outside the window's designed size");
        }
      }
      check(c.children, &c);
    }
  }
};

}  // namespace

std::vector<std::string> validateWindowDef(const WindowDef& def) {
  Checker c{def, {}, {}};
  if (def.procedure.empty()) c.add("window", "no procedure name");
  if (def.width <= 0 || def.height <= 0) c.add("window", "no designed size");
  c.collect(def.controls);
  c.check(def.controls, nullptr);
  return c.problems;
}

}  // namespace kalvo::gui
