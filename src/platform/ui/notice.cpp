// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/notice.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <mutex>

namespace platform::ui {
namespace {

// Never destroyed: a device's thread may post while the statics go at exit.
std::mutex& HandlerMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

NoticeHandler& CurrentHandler() {
  static auto* handler = new NoticeHandler;
  return *handler;
}

// The box shown now, on the application's thread only.
QPointer<QMessageBox>& ShownBox() {
  static QPointer<QMessageBox> box;
  return box;
}

}  // namespace

void PostNotice(const std::string& title, const std::string& text) {
  {
    std::lock_guard lock(HandlerMutex());
    if (const NoticeHandler& handler = CurrentHandler()) {
      handler(title, text);
      return;
    }
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (qobject_cast<QApplication*>(app) == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [title = QString::fromStdString(title), text = QString::fromStdString(text)] {
        QPointer<QMessageBox>& box = ShownBox();
        // A later notice takes the place of the one still up: however many
        // come, one box stands over the window.
        if (box) {
          box->setWindowTitle(title);
          box->setText(text);
          box->raise();
          return;
        }
        // Parented to the active window so it stays above it; deletes itself when closed.
        box =
            new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
      },
      Qt::QueuedConnection);
}

NoticeHandler SetNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(HandlerMutex());
  return std::exchange(CurrentHandler(), std::move(handler));
}

}  // namespace platform::ui
