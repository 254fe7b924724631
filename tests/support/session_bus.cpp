// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/session_bus.h"

#include <chrono>

namespace testkit {

// Runs dbus-daemon on a socket in the private folder. start() spawns it and polls until the socket
// accepts connections, and only then exports the address, so clients in this process never see a
// bus that is not ready. If a step fails, the constructor stops everything.
SessionBus::SessionBus() : PrivateServer("orvex-dbus", std::chrono::seconds(2)) {
  if (!start()) stop();
}

bool SessionBus::start() {
  if (!dir().ok()) return false;
  runtime_ = dir().mkdir("run");
  const std::string socket = dir().path("bus");
  setAddress("unix:path=" + socket);
  // The daemon gets its address as an option and needs nothing from the user's session.
  const EnvChanges env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
  ChildProcess* daemon =
      spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address()}, env,
            "dbus-daemon.log", "cannot start dbus-daemon (is the dbus package installed?): ");
  if (daemon == nullptr) return false;
  const bool listening = WaitUntil(
      std::chrono::seconds(10), [&] { return Accepts(socket); }, [&] { return daemon->exited().has_value(); });
  if (!listening) return fail("dbus-daemon gave no socket within 10 s");
  started("DBUS_SESSION_BUS_ADDRESS");
  return true;
}

}  // namespace testkit
