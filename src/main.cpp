// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdlib.h>

#include <QApplication>
#include <optional>

#include "app/first_paint.h"
#include "app/main_window.h"
#include "app/mpris.h"
#include "platform/mixer/mixer_api.h"
#include "platform/ui/app_icon.h"
#include "platform/ui/raise_window.h"
#include "platform/ui/single_instance.h"

int main(int argc, char** argv) {
  // Before any window or device: a second copy ends here, silently, once it
  // has asked the running copy to show its window.
  platform::ui::SingleInstanceLock instance("orvex-cd-mixer");
  if (instance.state() == platform::ui::SingleInstanceLock::State::HeldElsewhere) {
    QCoreApplication core(argc, argv);
    if (!app::AskRunningCopyToRaise()) platform::ui::AskToRaiseThroughSocket(instance.path());
    return 0;
  }

  // On X, a repaint through shared memory waits for the server's answer
  // first, a wake-up of two threads each second for the few pixels the
  // refresh changes; sent over the socket they cost less. A user's own
  // setting stands.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
  QApplication app(argc, argv);
  // The mixer's device opens (through a sound server, some milliseconds)
  // while the window is being built; the start-up reads its levels as before.
  // After QApplication: it may change the environment the open reads.
  mixerBeginOpen(0);
  QApplication::setApplicationName(QStringLiteral("orvex-cd-mixer"));
  QApplication::setDesktopFileName(QStringLiteral("orvex-cd-mixer"));
  QApplication::setWindowIcon(platform::ui::AppIcon());

  app::MainWindow form;
  form.onLoad();
  // A refused start-up command has already closed the window.
  if (form.ended()) return form.exitStatus();
  app::ReportFirstPaint(form);
  form.show();
  // Media keys, the desktop's media controls, and later starts.
  app::Mpris mpris(form);
  std::optional<platform::ui::RaiseListener> raiser;
  if (instance.state() == platform::ui::SingleInstanceLock::State::Acquired)
    raiser.emplace(instance.path(), [&form] { platform::ui::RaiseWindow(&form); });
  const int status = QApplication::exec();
  return form.exitStatus() != 0 ? form.exitStatus() : status;
}
