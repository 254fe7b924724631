#include <QApplication>

#include "app/form4.h"
#include "app/mpris.h"
#include "platform/ui/app_icon.h"
#include "platform/ui/single_instance.h"

int main(int argc, char** argv) {
  // Before any window or device: a second copy ends here, silently.
  platform::ui::SingleInstanceLock instance("orvex-cd-mixer");
  if (instance.state() == platform::ui::SingleInstanceLock::State::HeldElsewhere) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvex-cd-mixer"));
  QApplication::setDesktopFileName(QStringLiteral("orvex-cd-mixer"));
  QApplication::setWindowIcon(platform::ui::AppIcon());

  Form4 form;
  form.Form_Load();
  // A refused start-up command has already closed the window.
  if (form.ended()) return 0;
  form.show();
  // Media keys and the desktop's media controls.
  app::Mpris mpris(form);
  return app.exec();
}
