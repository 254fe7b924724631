// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private PipeWire with its PulseAudio protocol server and one null sink,
// as a desktop without a session would run it: pipewire, then wireplumber on
// a private D-Bus session bus, then pipewire-pulse, all in one temporary
// XDG_RUNTIME_DIR and HOME. While it runs PULSE_SERVER in this process points
// at its socket, so libpulse clients reach only this server.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_server.h"
#include "support/pulse_server.h"

namespace testkit {

class PipeWireServer : public PrivateServer {
 public:
  static constexpr int kSampleRate = 44100;

  /// Starts everything and waits (bounded) until the null sink is listed.
  explicit PipeWireServer(std::string sinkName = "orvex_test");

  const std::string& sinkName() const { return sinkName_; }
  // address(): "unix:/path/to/socket" of pipewire-pulse.

  /// pipewire-pulse, the process libpulse clients talk to (for SIGSTOP in a test).
  pid_t serverPid() const { return processes().size() == 4 ? processes()[3]->pid() : -1; }

  ProcessResult pactl(const std::vector<std::string>& args) const { return Pactl(address(), args); }
  /// The daemons' logs, for failure messages.
  std::string log() const;

 private:
  bool startDaemon(const std::vector<std::string>& argv, const std::string& logName);
  bool start();

  std::string sinkName_;
  EnvChanges env_;  // for the daemons
};

}  // namespace testkit
