// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/notice.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <mutex>

namespace platform::ui {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

NoticeHandler& CurrentHandler() {
  static NoticeHandler handler;
  return handler;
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
        // Parented to the active window so it stays above it; deletes itself when closed.
        auto* box =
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
