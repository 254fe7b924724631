// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private PulseAudio server with one null sink, for tests that need a real
// sound server. It lives in its own temporary runtime directory and HOME, and
// while it runs PULSE_SERVER in this process points at it, so libpulse
// clients (ALSA device "pulse", pactl, parec) reach only this server and
// never the user's own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/private_server.h"
#include "support/temp_dir.h"

namespace testkit {

/// pactl against the server at `address` (any that speaks the PulseAudio
/// protocol); the result carries stdout, stderr, exit code.
ProcessResult Pactl(const std::string& address, const std::vector<std::string>& args);

/// Makes run/ and home/ (with .config) in `dir`, and the environment that
/// keeps a sound daemon in them: its own HOME, runtime and config folders,
/// no display, no sound server of the user's. Both servers start from it.
EnvChanges SoundDaemonEnv(const TempDir& dir);

/// Raw PulseAudio volumes: 65536 is 100 %.
struct SinkVolume {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};

class PulseServer : public PrivateServer {
 public:
  static constexpr int kSampleRate = 44100;  // Hz, s16le stereo

  /// Starts the server and waits (bounded) until pactl answers.
  /// On failure ok() is false and error() says why. The server also ends when
  /// the thread that made this object ends, so make it on one that outlives it.
  explicit PulseServer(std::string sinkName = "orvex_test");

  const std::string& sinkName() const { return sinkName_; }
  // address(): "unix:/path/to/socket", the value PULSE_SERVER holds while this runs.
  /// The server process, for freezing it (SIGSTOP) in a test.
  pid_t serverPid() const { return processes().empty() ? -1 : processes().front()->pid(); }

  ProcessResult pactl(const std::vector<std::string>& args) const { return Pactl(address(), args); }

  std::optional<SinkVolume> sinkVolume() const;
  std::optional<bool> sinkMuted() const;
  bool setSinkVolume(std::uint32_t left, std::uint32_t right) const;
  bool setSinkMuted(bool muted) const;

  /// The server's own log (stderr), for failure messages.
  std::string log() const;

 private:
  bool start();

  std::string sinkName_;
};

}  // namespace testkit
