// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/window_messages.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <utility>

namespace platform::ui {
namespace {

// Carries messages from posting threads to a window's handler on the application's thread. The
// handler lives in a child object of its window, so it is destroyed with the window, and the
// QPointer in the map then reads null.
class HandlerObject : public QObject {
 public:
  HandlerObject(QWidget* window, WindowMessageHandler handler) : QObject(window), handler_(std::move(handler)) {}
  void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) const {
    handler_(message, wParam, lParam);
  }

 private:
  WindowMessageHandler handler_;
};

// Touched only on the application's thread: by SetWindowMessageHandler and
// by the queued deliveries, never by the posting threads.
std::map<void*, QPointer<HandlerObject>>& Handlers() {
  static std::map<void*, QPointer<HandlerObject>> handlers;
  return handlers;
}

}  // namespace

void* WindowHandle(QWidget* window) { return window; }

void SetWindowMessageHandler(QWidget* window, WindowMessageHandler handler) {
  QPointer<HandlerObject>& slot = Handlers()[window];
  // Without this the replaced object would stay a child of the window until the window goes; on
  // first use the pointer is null and deleting it does nothing.
  delete slot.data();
  slot = new HandlerObject(window, std::move(handler));
}

void PostWindowMessage(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [window, message, wParam, lParam] {
        // Looked up on delivery, not on posting: a message queued before its handler was replaced
        // reaches the new one.
        const auto it = Handlers().find(window);
        if (it == Handlers().end() || it->second.isNull()) return;
        it->second->deliver(message, wParam, lParam);
      },
      Qt::QueuedConnection);
}

}  // namespace platform::ui
