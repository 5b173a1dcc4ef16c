#include "platform/gui/message_box.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gui/application.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/message_box_internal.h"

namespace kalvo::gui {
namespace {

using internal::toQt;

std::atomic<int> g_openBoxes{0};

// One answer slot shared by the asking thread and the GUI thread.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Button button = kNoButton;

  void set(Button b) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    button = b;
    cv.notify_all();
  }
  Button wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return done; });
    return button;
  }
};

struct OpenBox {
  QPointer<QMessageBox> box;
  std::shared_ptr<Answer> answer;
  unsigned buttons;
};

std::vector<OpenBox>& openBoxes() {
  static std::vector<OpenBox> list;  // GUI thread only
  return list;
}

constexpr Button kOrder[] = {kOk, kYes, kNo, kCancel};

unsigned normaliseButtons(unsigned buttons) {
  buttons &= (kOk | kYes | kNo | kCancel);
  return buttons == 0 ? kOk : buttons;
}

Button normaliseDefault(unsigned buttons, Button wanted) {
  if (buttons & wanted) return wanted;
  for (Button b : kOrder) {
    if (buttons & b) return b;
  }
  return kOk;
}

QMessageBox::StandardButton toStandard(Button b) {
  switch (b) {
    case kOk: return QMessageBox::Ok;
    case kYes: return QMessageBox::Yes;
    case kNo: return QMessageBox::No;
    case kCancel: return QMessageBox::Cancel;
    default: return QMessageBox::NoButton;
  }
}

Button fromStandard(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Ok: return kOk;
    case QMessageBox::Yes: return kYes;
    case QMessageBox::No: return kNo;
    case QMessageBox::Cancel: return kCancel;
    default: return kNoButton;
  }
}

void removeBox(QMessageBox* box) {
  auto& list = openBoxes();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->box == box) {
      list.erase(it);
      --g_openBoxes;
      return;
    }
  }
}

// Builds the box on the GUI thread and registers it; the answer is set when
// a button is pressed (or the box is closed by the frame).
// owner: the asking thread; a box of a procedure thread blocks only that
// thread's windows (the frame and other lists stay usable), a box of the GUI
// thread is modal to the frame.
QMessageBox* createBox(const MessageBoxRequest& request, const std::shared_ptr<Answer>& answer,
                       std::thread::id owner, bool guiThread) {
  const unsigned buttons = normaliseButtons(request.buttons);
  const Button def = normaliseDefault(buttons, request.defaultButton);
  QWidget* parent = internal::frameWidget();
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setWindowTitle(toQt(request.caption));
  box->setText(toQt(messageBoxText(request.text)));
  box->setTextFormat(Qt::PlainText);
  box->setIcon(request.icon == Icon::kQuestion      ? QMessageBox::Question
               : request.icon == Icon::kExclamation ? QMessageBox::Warning
                                                    : QMessageBox::NoIcon);
  QMessageBox::StandardButtons std;
  for (Button b : kOrder) {
    if (buttons & b) std |= toStandard(b);
  }
  box->setStandardButtons(std);
  box->setDefaultButton(toStandard(def));
  box->setEscapeButton(toStandard(fallbackAnswer(buttons)));
  if (guiThread) {
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  } else {
    box->setWindowModality(Qt::NonModal);
    internal::threadBoxOpened(owner);
  }
  box->setAttribute(Qt::WA_DeleteOnClose);
  openBoxes().push_back(OpenBox{QPointer<QMessageBox>(box), answer, buttons});
  ++g_openBoxes;
  // The thread's windows take input again as soon as the box is answered
  // (or, failing that, when it goes), once.
  auto released = std::make_shared<bool>(guiThread);
  auto release = [owner, released] {
    if (*released) return;
    *released = true;
    internal::threadBoxClosed(owner);
  };
  QObject::connect(box, &QObject::destroyed, release);
  QObject::connect(box, &QMessageBox::finished, box, release);
  QObject::connect(box, &QMessageBox::finished, box, [box, answer, buttons](int) {
    Button b = kNoButton;
    if (QAbstractButton* clicked = box->clickedButton()) {
      b = fromStandard(box->standardButton(clicked));
    }
    if (!(buttons & b)) b = fallbackAnswer(buttons);
    answer->set(b);
    removeBox(box);
  });
  return box;
}

}  // namespace

Button fallbackAnswer(unsigned buttons) {
  buttons = normaliseButtons(buttons);
  if (buttons & kCancel) return kCancel;
  if (buttons & kNo) return kNo;
  return kOk;
}

std::string messageBoxText(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c == '|') c = '\n';
  }
  return out;
}

int openMessageBoxCount() { return g_openBoxes.load(); }

Button showMessageBox(const MessageBoxRequest& request) {
  auto answer = std::make_shared<Answer>();
  const unsigned buttons = normaliseButtons(request.buttons);
  if (isGuiThread()) {
    if (!internal::frameAcceptsWindows() && internal::frameWidget() != nullptr) {
      return fallbackAnswer(buttons);
    }
    // The GUI thread cannot wait for itself: the box's own modal loop.
    QPointer<QMessageBox> box = createBox(request, answer, std::this_thread::get_id(), true);
    box->exec();
    if (!answer->done) answer->set(fallbackAnswer(buttons));
    return answer->button;
  }
  bool shown = false;
  const std::thread::id owner = std::this_thread::get_id();
  const bool ran = internal::runOnGui([&] {
    if (!internal::frameAcceptsWindows() && internal::frameWidget() != nullptr) return;
    QMessageBox* box = createBox(request, answer, owner, false);
    // show(), not open(): open() would make it modal to the whole frame.
    box->show();  // no nested event loop on the GUI thread
    box->raise();
    box->activateWindow();
    shown = true;
  });
  if (!ran || !shown) return fallbackAnswer(buttons);
  return answer->wait();
}

namespace internal {

void closeAllMessageBoxes() {
  std::vector<OpenBox> copy = openBoxes();
  for (OpenBox& b : copy) {
    b.answer->set(fallbackAnswer(b.buttons));
    if (b.box) {
      b.box->done(0);
    } else {
      removeBox(nullptr);
    }
  }
}

std::vector<QMessageBox*> messageBoxes() {
  std::vector<QMessageBox*> out;
  for (OpenBox& b : openBoxes()) {
    if (b.box) out.push_back(b.box);
  }
  return out;
}

}  // namespace internal
}  // namespace kalvo::gui
