/*
 * Browses one file a page at a time and turns window events into pager moves or record form calls.
 * runList() hands a ListBody to runProcedure(), which calls window(), then opened(), then handle()
 * for the events. The body owns the cursor, pager and actions; ListWindow refers to them and puts
 * the pager's state on screen, both for the body and for setup.onEvent. Pager calls report failure
 * by answering false, and ListWindow::failed() then decides whether the list goes on.
 */
#include "windows/list_procedure.h"

#include "dictionary/data_access.h"
#include "platform/gui/wait_cursor.h"
#include "shell/error_reporter.h"
#include "shell/globals.h"
#include "windows/form_call.h"
#include "windows/procedure.h"

namespace kalvo::windows {

namespace {

constexpr int kMsgRecordRetrievalError = 1;
constexpr int kMsgViewOpenError = 40;
// The scale of the scroll bar in both directions: show() places the thumb on it and handle() reads
// a moved thumb back on it, so 500 is halfway.
constexpr int kThumbRange = 1000;

struct CellToGui {
  gui::Cell operator()(std::monostate) const { return std::monostate{}; }
  gui::Cell operator()(int64_t v) const { return v; }
  gui::Cell operator()(const std::string& s) const { return s; }
  gui::Cell operator()(const CellDate& d) const { return gui::Date{d.day, d.month, d.year}; }
};

class ListBody : public ProcedureBody {
 public:
  explicit ListBody(const ListSetup& setup)
      : setup_(setup),
        ownCursor_(setup.cursor ? setup.cursor(setup.file, setup.key)
                               : std::make_unique<FileKeyCursor>(setup.file, setup.key)),
        cursor_(*ownCursor_),
        pager_(cursor_, setup.rows),
        actions_(setup.buttons) {}

  gui::WindowDef window() override {
    gui::WindowDef def = setup_.window;
    if (setup_.actions) actions_.buildPopup(def);
    return def;
  }

  bool opened(gui::Window& w) override {
    list_ = std::make_unique<ListWindow>(setup_, w, pager_, cursor_, actions_);
    w.setHidden(setup_.selectLabel, true);
    w.setEnabled(setup_.selectLabel, false);
    actions_.setAllowed(w, setup_.actions);
    pager_.setPageSize(w.visibleRows(setup_.buttons.list));
    // failed() answers true after a positioning failure, so only a read failure ends the opening
    // here. list_ has to exist already, because the failure is reported through it.
    if (!pager_.fillFromStart() && !list_->failed()) return false;
    if (!list_->recount()) return false;
    w.setFocus(setup_.buttons.list);
    return true;
  }

  bool handle(gui::Window& w, const gui::Event& e) override {
    const std::string& list = setup_.buttons.list;
    if (e.kind == gui::EventKind::kCloseRequested ||
        (e.kind == gui::EventKind::kPressed && e.label == setup_.closeLabel)) {
      response = shell::kResponseCancelled;
      return false;
    }
    // Asked before the list's own events, because an action can also come from the list by key or
    // double-click, and must not be taken as a move.
    if (const ListAction a = actions_.action(e); a != ListAction::kNone) return formCall(w, a);
    if (e.label == list) {
      bool ok = true;
      bool moved = true;
      switch (e.kind) {
        case gui::EventKind::kKey:
          switch (e.key) {
            case gui::Key::kDown: ok = pager_.down(); break;
            case gui::Key::kUp: ok = pager_.up(); break;
            case gui::Key::kPageDown: ok = pager_.pageDown(); break;
            case gui::Key::kPageUp: ok = pager_.pageUp(); break;
            case gui::Key::kHome: ok = pager_.fillFromStart(); break;
            case gui::Key::kEnd: ok = pager_.fillFromEnd(); break;
            case gui::Key::kChar: ok = pager_.locate(e.text); break;
            // Not a move: the event falls through to the checks below and can still reach
            // setup.onEvent.
            default: moved = false; break;
          }
          break;
        case gui::EventKind::kSelectionChanged: pager_.select(e.row); break;
        case gui::EventKind::kScroll: ok = pager_.setThumb(e.value, kThumbRange); break;
        default: moved = false; break;
      }
      if (moved) {
        if (!ok && !list_->failed()) return false;
        list_->show();
        return true;
      }
    }
    if (e.kind == gui::EventKind::kResized) {
      const int rows = w.visibleRows(list);
      if (rows != pager_.pageSize()) {
        pager_.setPageSize(rows);
        if (!pager_.refill() && !list_->failed()) return false;
        return list_->recount();
      }
      return true;
    }
    if (setup_.onEvent) return setup_.onEvent(*list_, e);
    return true;
  }

 private:
  bool formCall(gui::Window& w, ListAction a) {
    // Whatever is neither insert nor change becomes a delete, so kNone has to be filtered out
    // before the call, as handle() does.
    const uint8_t kind = a == ListAction::kInsert   ? shell::kInsertRecord
                         : a == ListAction::kChange ? shell::kChangeRecord
                                                    : shell::kDeleteRecord;
    const dictionary::FileId file = setup_.file;
    const FormCallResult r = callForm(
        pager_, cursor_, kind, [file] { dictionary::clearRecordBuffer(file); },
        [this] {
          if (setup_.form) setup_.form();
        });
    if (!r.ok()) {
      dictionary::fileManager(setup_.file).reportError(r.error);
      if (r.failure == Failure::kRead) {
        shell::errorReporter().raise(kMsgRecordRetrievalError);
        return false;
      }
      shell::errorReporter().raise(kMsgViewOpenError);
    }
    if (!list_->recount()) return false;
    w.setFocus(setup_.buttons.list);
    return true;
  }

  const ListSetup& setup_;
  // Declared before cursor_ and pager_, since members are built in this order: cursor_ refers to
  // *ownCursor_, and pager_ is given cursor_.
  std::unique_ptr<KeyCursor> ownCursor_;
  KeyCursor& cursor_;
  ListPager pager_;
  ListActions actions_;
  std::unique_ptr<ListWindow> list_;
};

}  // namespace

gui::Row toGuiRow(const ListRow& row) {
  gui::Row out;
  out.reserve(row.cells.size());
  for (const ListCell& c : row.cells) out.push_back(std::visit(CellToGui{}, c));
  return out;
}

void ListWindow::show() {
  const std::string& list = setup_.buttons.list;
  // The buttons first: once a row can be seen, it can be acted on.
  actions_.setHasRows(window_, !pager_.rows().empty());
  // Rows are converted and sent only when the pager's generation differs from the one last shown;
  // otherwise just the highlight and the thumb are set. shownGeneration_ starts at the largest
  // value to make the first call send them.
  if (pager_.generation() != shownGeneration_) {
    std::vector<gui::Row> rows;
    rows.reserve(pager_.rows().size());
    for (const ListRow& r : pager_.rows()) rows.push_back(toGuiRow(r));
    window_.setRows(list, rows);
    shownGeneration_ = pager_.generation();
  }
  window_.setSelectedRow(list, pager_.highlighted());
  window_.setScroll(list, pager_.thumb(kThumbRange), kThumbRange);
}

bool ListWindow::recount() {
  if (setup_.countsRecords) {
    uint32_t n = 0;
    bool ok = false;
    {
      gui::WaitCursor wait;
      ok = pager_.recount(&n);
    }
    if (!ok) {
      dictionary::fileManager(setup_.file).reportError(pager_.error());
      shell::errorReporter().raise(pager_.failure() == Failure::kRead ? kMsgRecordRetrievalError
                                                                      : kMsgViewOpenError);
      if (pager_.failure() == Failure::kRead) return false;
    } else {
      // Keeps the low eight bits: 300 records leave 44, and 256 leave 0. After a positioning
      // failure kk keeps its earlier value, which is then shown.
      shell::kk = static_cast<uint8_t>(n & 0xFF);
    }
    if (!kkBound_) {
      // Bound once, by address, so kkShown_ must not move while the window lives; ListBody holds
      // this object by pointer. Later recounts change only the value.
      window_.bind(setup_.countLabel, &kkShown_);
      kkBound_ = true;
    }
    kkShown_ = shell::kk.load();
  } else {
    uint32_t n = 0;
    gui::WaitCursor wait;
    (void)pager_.recount(&n);  // the thumb's key range only
  }
  show();
  window_.display();
  return true;
}

// True means the list goes on, false that it must close. Callers therefore close only when both
// the pager call and failed() answer false.
bool ListWindow::failed() {
  dictionary::fileManager(setup_.file).reportError(pager_.error());
  if (pager_.failure() == Failure::kRead) {
    shell::errorReporter().raise(kMsgRecordRetrievalError);
    return false;
  }
  shell::errorReporter().raise(kMsgViewOpenError);
  show();
  return true;
}

void runList(const ListSetup& setup) {
  ListBody body(setup);
  (void)runProcedure(setup.procedure, {setup.file}, body);
}

}  // namespace kalvo::windows
