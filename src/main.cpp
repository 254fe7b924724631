// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/first_paint.h"
#include "app/main_window.h"
#include "app/mpris.h"
#include "platform/mci/cd_audio_source.h"
#include "platform/mixer/mixer_api.h"
#include "platform/ui/app_icon.h"
#include "platform/ui/raise_window.h"
#include "platform/ui/single_instance.h"

namespace {

// Qt's own options are not taken: the devices and Qt are set up through the
// environment, and a name that looks like one would be misread.
int qtArgc = 1;

// A second copy: the running one shows its window, with the disc given put
// in its drive. Said on stderr when it does not take the disc; the second
// copy ends with status 0 either way.
int AskTheRunningCopy(char** argv, const std::optional<std::string>& source,
                      const platform::ui::SingleInstanceLock& instance) {
  QCoreApplication core(qtArgc, argv);
  std::optional<std::string> discUri;
  if (source && platform::mci::NamesDiscImage(*source)) {
    discUri = platform::mci::FileUri(*source);
  } else if (source) {
    std::fprintf(stderr, "orvex-cd-mixer: %s: a copy runs already, and only a disc image goes into its drive\n",
                 source->c_str());
  }
  std::string refusal;
  if (!app::AskRunningCopyToRaise(discUri, refusal))
    platform::ui::AskToRaiseThroughSocket(instance.path(), discUri, refusal);
  if (!refusal.empty())
    std::fprintf(stderr, "orvex-cd-mixer: the running copy took no disc: %s\n", refusal.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const app::CommandLine line = app::ReadCommandLine(argc, argv);
  switch (line.action) {
    case app::CommandLine::Action::Help: std::fputs(app::Usage().c_str(), stdout); return 0;
    case app::CommandLine::Action::Version: std::fputs(app::VersionLine().c_str(), stdout); return 0;
    case app::CommandLine::Action::Refused: std::fputs(line.refusal.c_str(), stderr); return 2;
    case app::CommandLine::Action::Run: break;
  }
  std::optional<std::string> source;
  if (line.device) {
    std::string error;
    if (!platform::mci::ReadCdAudioSource(*line.device, source.emplace(), error)) {
      std::fputs(app::Refusal("'" + *line.device + "': " + error).c_str(), stderr);
      return 2;
    }
  }

  // Before any window or device: a second copy ends here, once it has asked
  // the running copy to show its window.
  platform::ui::SingleInstanceLock instance("orvex-cd-mixer");
  if (instance.state() == platform::ui::SingleInstanceLock::State::HeldElsewhere)
    return AskTheRunningCopy(argv, source, instance);

  // The platform opens it at "open cdaudio", in place of ORVEX_CDAUDIO.
  if (source) platform::mci::SetCdAudioSource(*source);
  // With no bus named, Qt's accessibility bridge and theme still ask libdbus
  // for one, which on X starts a dbus-daemon through dbus-launch, and it
  // outlives the program.
  if (!app::SessionBusNamed()) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // On X, a repaint through shared memory waits for the server's answer
  // first, a wake-up of two threads each second for the few pixels the
  // refresh changes; sent over the socket they cost less. A user's own
  // setting stands.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
  QApplication app(qtArgc, argv);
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
  app::ReportPaintOnceShown(form, "disc shown",
                            [&form] { return !form.cdPanel.trackCountLabel->text().isEmpty(); });
  form.show();
  // A later start's disc, or the desktop's, goes into the drive as a user
  // puts one in.
  const auto insert = [](const std::string& uri, std::string& refusal) {
    return platform::mci::InsertCdAudioDisc(uri, refusal);
  };
  // Media keys, the desktop's media controls, and later starts.
  app::Mpris mpris(form);
  mpris.setDiscOpener(insert);
  std::optional<platform::ui::RaiseListener> raiser;
  if (instance.state() == platform::ui::SingleInstanceLock::State::Acquired) {
    raiser.emplace(instance.path(), [&form, insert](const platform::ui::RaiseRequest& request) {
      std::string refusal;
      if (request.discUri) insert(*request.discUri, refusal);
      platform::ui::RaiseWindow(&form);
      return refusal;
    });
  }
  const int status = QApplication::exec();
  return form.exitStatus() != 0 ? form.exitStatus() : status;
}
