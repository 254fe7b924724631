// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/x_session.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace testkit {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

}  // namespace

// The manager is started after the server, so it ends first: it is the server's client.
XSession::XSession(bool windowManager) : PrivateServer("orvex-x", std::chrono::seconds(1)) {
  if (start(windowManager)) started();
}

bool XSession::start(bool windowManager) {
  if (!dir().ok()) return false;
  // Xvfb picks a free display and writes its number once it listens. Left to
  // itself it resets each time its last client leaves, dropping any client
  // still connecting then (a program started right after the one a test
  // ended); a desktop's server is never without clients, so it never resets.
  const std::string displayFile = dir().path("display");
  const std::vector<std::string> xvfb = {
      "sh", "-c", "exec Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", displayFile};
  ChildProcess* server = spawn(xvfb, {}, "x.log", "");
  if (server == nullptr) return false;
  const bool listening = WaitUntil(
      kWait,
      [&] {
        // Whole once the newline is there.
        std::ifstream in(displayFile);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = text.find('\n');
        if (end == std::string::npos || end == 0) return false;
        setAddress(":" + text.substr(0, end));
        return true;
      },
      [&] { return server->exited().has_value(); }, std::chrono::milliseconds(50));
  if (!listening) return fail("Xvfb gave no display:\n" + server->log());
  if (!windowManager) return true;

  // Its default configuration, not the user's, and no session bus.
  const EnvChanges env = {{"DISPLAY", display()},
                          {"HOME", dir().mkdir("home")},
                          {"XDG_CONFIG_HOME", dir().mkdir("home/.config")},
                          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  ChildProcess* manager = spawn({"openbox", "--sm-disable"}, env, "wm.log", "");
  if (manager == nullptr) return false;
  // A manager announces itself on the root window once it runs.
  const bool managing = WaitUntil(
      kWait,
      [&] {
        const ProcessResult r = RunProcess({"xprop", "-display", display(), "-root", "_NET_SUPPORTING_WM_CHECK"});
        return r.exitCode == 0 && r.out.find("window id") != std::string::npos;
      },
      [&] { return manager->exited().has_value(); }, std::chrono::milliseconds(50));
  if (!managing) return fail("openbox did not take the screen:\n" + manager->log());
  return true;
}

}  // namespace testkit
