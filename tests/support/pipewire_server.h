// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private PipeWire with its PulseAudio protocol server and one null sink,
// as a desktop without a session would run it: pipewire, then wireplumber on
// a private D-Bus session bus, then pipewire-pulse, all in one temporary
// XDG_RUNTIME_DIR and HOME. While it runs PULSE_SERVER in this process points
// at its socket, so libpulse clients reach only this server.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testkit {

class PipeWireServer {
 public:
  static constexpr int kSampleRate = 44100;

  /// Starts everything and waits (bounded) until the null sink is listed.
  explicit PipeWireServer(std::string sinkName = "orvex_test");
  ~PipeWireServer();
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& sinkName() const { return sinkName_; }
  /// "unix:/path/to/socket" of pipewire-pulse.
  const std::string& address() const { return address_; }

  /// pipewire-pulse, the process libpulse clients talk to (for SIGSTOP in a test).
  pid_t serverPid() const { return daemons_.size() == 4 ? daemons_[3]->pid() : -1; }

  ProcessResult pactl(const std::vector<std::string>& args) const { return Pactl(address_, args); }
  /// The daemons' logs, for failure messages.
  std::string log() const;

 private:
  bool startDaemon(const std::vector<std::string>& argv, const std::string& logName);
  void start();
  void stop();

  std::string sinkName_;
  std::optional<TempDir> dir_;
  std::string address_;
  std::vector<std::unique_ptr<ChildProcess>> daemons_;  // in start order
  EnvChanges env_;                                      // for the daemons
  bool ok_ = false;
  std::string error_;
  std::optional<ScopedEnv> pulseServer_;  // PULSE_SERVER while it runs
};

}  // namespace testkit
