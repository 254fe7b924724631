#include "platform/ui/raise_window.h"

#include <QWidget>

namespace platform::ui {

void RaiseWindow(QWidget* window) {
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace platform::ui
