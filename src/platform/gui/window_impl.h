// The GUI side of one Window: the event queue the procedure thread waits on,
// and the widgets built from the definition (the controls by label, in
// window order). Shared by the handle (window.cpp), the control builder
// (control_builder.cpp) and the form widget (form_widget.cpp).
//
// Ownership (who keeps what alive):
//   Window handle --shared_ptr--> Impl --QPointer (weak)--> top widget, form
//   top widget, form, every callback --weak_ptr--> Impl
// The handle alone owns the Impl. Widgets and their callbacks hold weak
// references and do nothing once the Impl is gone, so no widget ever acts
// on a dead Impl. The handle's destructor closes the window (destroying its
// widgets on the GUI thread) before the Impl goes, so widgets do not outlive
// their window either; when no GUI thread runs any more, nothing is left to
// deliver events to them.
//
// Invariants:
//  1. controls, order, top, form and every widget are touched on the GUI
//     thread only; queue and closed under mu from any thread; bindings on the
//     owner thread only; state is atomic.
//  2. After markClosed() or closeByFrame(), closed is true for ever and the
//     queue holds at most the one kClosed event.
//  3. A control's ControlInfo::def points into Impl::def, which never
//     changes after construction.
//
// Thread rules: as invariant 1. No member may be called from a thread_local
// destructor of a procedure thread: the GUI thread joins those threads while
// it closes, and a call waiting for the GUI thread then never returns.
#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/binding.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/window.h"

class QButtonGroup;
class QKeyEvent;
class QScrollBar;
class QWidget;

namespace kalvo::gui {

class ListModel;
class FormWidget;

// One control as built.
struct ControlInfo {
  const ControlDef* def = nullptr;
  QWidget* widget = nullptr;  // owned by the form (Qt parent)
  QRect designed;             // pixels in the client area; natural sizes filled in
  std::string parent;         // enclosing control's label ("" = the window)
  int tabIndex = -1;          // kTab: its index in the sheet
  bool userHidden = false;
  QButtonGroup* radios = nullptr;  // kOption
  std::vector<std::string> radioLabels;
  ListModel* model = nullptr;    // kList
  QScrollBar* scroll = nullptr;  // paged kList
  QString lastAccepted;          // kEntry: text at the last kAccepted
  bool namedExplicitly = false;  // accessible name given by the definition
};

// A bound variable as the handle keeps it (owner thread only).
struct Binding {
  std::string label;
  VarRef var;
  Picture picture;
  const ControlDef* def;  // into the handle's own definition
};

struct Window::Impl : internal::ClosableWindow, std::enable_shared_from_this<Window::Impl> {
  // Event queue: any thread, guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> queue;
  bool closed = false;  // guarded by mu: nextEvent answers kClosed

  std::atomic<int> state{static_cast<int>(State::kDefined)};
  std::thread::id owner;          // constant after construction
  std::vector<Binding> bindings;  // owner thread only

  // GUI thread only from here on.
  WindowDef def;
  QPointer<QWidget> top;  // the QMdiSubWindow or QDialog
  QPointer<FormWidget> form;
  std::map<std::string, ControlInfo> controls;
  std::vector<std::string> order;
  std::string defaultButton;
  WindowGeometry lastGeometry;  // written on the GUI thread before closed is set
  bool registered = false;
  bool allowClose = false;
  bool opened = false;
  bool programmatic = false;  // suppresses user events while we set widgets
  QSize lastReportedSize;
  QSize designedPx;
  bool inLayout = false;
  bool layoutAgain = false;

  void push(Event e);
  void markClosed();
  ControlInfo* find(const std::string& label) {
    auto it = controls.find(label);
    return it == controls.end() ? nullptr : &it->second;
  }

  // window.cpp
  void closeByFrame() override;
  void destroyWidgets();
  WindowGeometry computeGeometry() const;

  // control_builder.cpp
  void build();
  void addControl(const ControlDef& d, const std::string& parent);
  void setAccessibleNames();

  // form_widget.cpp
  void layout();
  void layoutOnce();
  bool effectiveVisible(const ControlInfo& c) const;
  void applyVisibility();
  void pressDefault();
  bool handleKey(ControlInfo& c, QKeyEvent* e);
  void showPopup(ControlInfo& c, const QPoint& global);
  void showPopupAtRow(ControlInfo& c);
  int visibleRowsOf(const ControlInfo& c) const;
  // Refuses an entry's typed text visibly: the reason beside the field and
  // in the status line, the text kept, the focus back on the field.
  void refuseEntry(ControlInfo& c, const QString& reason);
};

using ImplRef = std::weak_ptr<Window::Impl>;

// The client area: places controls (the resizer) and routes their keys,
// focus changes, wheel and right button to the window.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(ImplRef impl) : impl_(std::move(impl)) {}

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  ImplRef impl_;
};

// Control trees of a definition.
const ControlDef* findDef(const std::vector<ControlDef>& list, const std::string& label);
void collectLabels(const std::vector<ControlDef>& list, std::vector<std::string>& out);

}  // namespace kalvo::gui
