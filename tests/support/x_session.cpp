// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/x_session.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace testkit {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

}  // namespace

XSession::XSession(bool windowManager) { ok_ = start(windowManager); }

XSession::~XSession() {
  // The manager is a client of the server: it goes first.
  manager_.stop();
  server_.stop();
}

bool XSession::start(bool windowManager) {
  if (!dir_.ok()) {
    error_ = dir_.error();
    return false;
  }
  // Xvfb picks a free display and writes its number once it listens.
  const std::string displayFile = dir_.path("display");
  const std::vector<std::string> xvfb = {
      "sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", displayFile};
  if (!server_.startEndingWithThisThread(xvfb, {.env = {}, .logPath = dir_.path("x.log")}, error_)) return false;
  const bool listening = WaitUntil(
      kWait,
      [&] {
        // Whole once the newline is there.
        std::ifstream in(displayFile);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = text.find('\n');
        if (end == std::string::npos || end == 0) return false;
        display_ = ":" + text.substr(0, end);
        return true;
      },
      [&] { return server_.exited().has_value(); }, std::chrono::milliseconds(50));
  if (!listening) {
    error_ = "Xvfb gave no display:\n" + server_.log();
    return false;
  }
  if (!windowManager) return true;

  // Its default configuration, not the user's, and no session bus.
  const EnvChanges env = {{"DISPLAY", display_},
                          {"HOME", dir_.mkdir("home")},
                          {"XDG_CONFIG_HOME", dir_.mkdir("home/.config")},
                          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  if (!manager_.startEndingWithThisThread({"openbox", "--sm-disable"},
                                          {.env = env, .logPath = dir_.path("wm.log")}, error_))
    return false;
  // A manager announces itself on the root window once it runs.
  const bool managing = WaitUntil(
      kWait,
      [&] {
        const ProcessResult r = RunProcess({"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"});
        return r.exitCode == 0 && r.out.find("window id") != std::string::npos;
      },
      [&] { return manager_.exited().has_value(); }, std::chrono::milliseconds(50));
  if (!managing) {
    error_ = "openbox did not take the screen:\n" + manager_.log();
    return false;
  }
  return true;
}

}  // namespace testkit
