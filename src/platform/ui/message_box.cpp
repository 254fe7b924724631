// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/message_box.h"

#include <QMessageBox>

namespace platform::ui {
namespace {
// Both functions below share this one slot: an installed handler gets the message instead of the
// modal box. Nothing locks it, so set and call it on the same thread.
MessageBoxHandler& CurrentHandler() {
  static MessageBoxHandler handler;
  return handler;
}
}  // namespace

void MsgBox(QWidget* parent, const QString& title, const QString& text) {
  if (const auto& handler = CurrentHandler()) {
    handler(parent, title, text);
    return;
  }
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(CurrentHandler(), std::move(handler));
}

}  // namespace platform::ui
