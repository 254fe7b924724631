// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/at_spi.h"

#include <cstdlib>

namespace testkit {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

/// The address the launcher gives out, or empty while it gives none.
std::string AskAddress() {
  const ProcessResult r = RunProcess({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                      "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                                     std::chrono::seconds(2));
  // ('unix:path=/...,guid=...',)
  const std::size_t open = r.out.find('\'');
  const std::size_t close = open == std::string::npos ? open : r.out.find('\'', open + 1);
  if (r.exitCode != 0 || close == std::string::npos) return {};
  return r.out.substr(open + 1, close - open - 1);
}

}  // namespace

AtSpiBus::AtSpiBus() : PrivateServer("orvex-atspi", std::chrono::seconds(2)) {
  if (!start()) stop();
}

bool AtSpiBus::start() {
  if (!dir().ok()) return false;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (session == nullptr || std::string(session).rfind("unix:path=/tmp/", 0) != 0) {
    return fail("no private session bus is named; start a SessionBus first");
  }
  // Its folders, its settings and no X display: the bus is found through
  // the session bus alone, and nothing of the user's is read or written.
  const EnvChanges env = {{"XDG_RUNTIME_DIR", dir().mkdir("run")},
                          {"HOME", dir().mkdir("home")},
                          {"XDG_CONFIG_HOME", dir().mkdir("home/.config")},
                          {"XDG_CACHE_HOME", dir().mkdir("home/.cache")},
                          {"GSETTINGS_BACKEND", "memory"},
                          {"DISPLAY", std::nullopt},
                          {"AT_SPI_BUS_ADDRESS", std::nullopt}};
  // Its process group holds the bus's dbus-daemon and the registry too:
  // they end with it.
  ChildProcess* launcher =
      spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, env, "launcher.log",
            "cannot start at-spi-bus-launcher (is at-spi2-core installed?): ");
  if (launcher == nullptr) return false;
  std::string address;
  const bool answering = WaitUntil(
      kWait,
      [&] {
        address = AskAddress();
        return !address.empty();
      },
      [&] { return launcher->exited().has_value(); }, std::chrono::milliseconds(50));
  if (!answering) return fail("at-spi-bus-launcher gave no bus within 10 s:\n" + launcher->log());
  setAddress(address);
  started();
  return true;
}

ProcessResult AtSpiBus::client(const std::string& app, const std::vector<std::string>& command,
                               std::chrono::milliseconds timeout) const {
  // The system's Python, the one python3-pyatspi is installed for.
  std::vector<std::string> argv = {"env",
                                   "-u",
                                   "DISPLAY",
                                   "AT_SPI_BUS_ADDRESS=" + address(),
                                   "/usr/bin/python3",
                                   ORVEX_TEST_SUPPORT_DIR "/at_spi_client.py",
                                   app};
  argv.insert(argv.end(), command.begin(), command.end());
  ProcessResult r = RunProcess(argv, timeout);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r;
}

}  // namespace testkit
