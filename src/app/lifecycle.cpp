// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the size lock, EXIT and the closing of the window.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "app/handler.h"
#include "app/main_window.h"
#include "platform/ui/twips.h"

namespace app {

void MainWindow::onLoad() {
  if (loaded_) return;
  loaded_ = true;
  app::Handler([this] {
    refreshTimer->stop();
    cdPanel.skipSeconds = 5;
    cdPanel.discReady = cd::CdPanel::kFalse;
    // Sent unchecked: without a drive the window and its mixer stay usable, and
    // each refresh tries the open again.
    const bool opened = cdPanel.MciSend("open cdaudio alias cd wait shareable", cd::CdPanel::kFalse);
    cdPanel.DeviceOpened(opened);
    if (opened) {
      cdPanel.MciSend("set cd time format tmsf wait", cd::CdPanel::kTrue);
    } else {
      cdPanel.positionDisplay->setText(QStringLiteral("Cd in use"));
      cdPanel.MciSend("set cd time format tmsf wait", cd::CdPanel::kFalse);
    }
    refreshTimer->start();
    onMixerStartup();
  });
}

void MainWindow::onMixerStartup() {
  app::Handler([this] { mixerPanel->onMixerStartup(); });
}

void MainWindow::onRefreshTick() {
  app::Handler([this] { cdPanel.RefreshCd(); });
}

void MainWindow::onResize() {
  // A minimized window refuses size changes; the restored one is locked again.
  if (isMinimized() || !isVisible()) return;
  // The window's own outer size, compared as single-precision twips, exactly.
  // A window manager's decorations lie outside it, as they do outside the
  // fixed size the window asks the manager for.
  const float outerWidth = static_cast<float>(platform::ui::PixelsToTwips(width()));
  if (outerWidth != kOuterWidth) resize(platform::ui::TwipsToPixels(kOuterWidth), height());
  const float outerHeight = static_cast<float>(platform::ui::PixelsToTwips(height()));
  if (outerHeight != kOuterHeight) resize(width(), platform::ui::TwipsToPixels(kOuterHeight));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  onResize();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) onResize();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  onResize();
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const QSize outer(platform::ui::TwipsToPixels(kOuterWidth), platform::ui::TwipsToPixels(kOuterHeight));
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
  }
}

void MainWindow::onExit() {
  app::Handler([this] {
    cdPanel.MciSend("close all", cd::CdPanel::kFalse);
    cdPanel.mciCommand = "close all";
    cdPanel.MciSend(cdPanel.mciCommand, cd::CdPanel::kTrue);
    close();
  });
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Qt gives these keys to the buttons of dialogs only; the focused button
  // lets them through to the window.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  auto* button = qobject_cast<QAbstractButton*>(focusWidget());
  if (!enter || button == nullptr || !button->isEnabled()) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (!event->isAutoRepeat()) button->click();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  cdPanel.MciSend("close all", cd::CdPanel::kFalse);
  ended_ = true;
  event->accept();
}

}  // namespace app
