// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording what a private PulseAudio server's null sink plays, from its
// monitor, as interleaved stereo s16 samples at PulseServer::kSampleRate.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

class PulseServer;

/// Records the sink's monitor from construction until destruction, so a test
/// can start it, make the program play, and then wait for the sound.
class Recording {
 public:
  /// Starts parec and waits (bounded) until the server lists its stream.
  explicit Recording(const PulseServer& server);
  /// The same on any server that speaks the PulseAudio protocol.
  Recording(const std::string& serverAddress, const std::string& sinkName);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  /// Waits until at least `frames` frames have arrived since start or the
  /// last clear(); false on timeout or when parec stopped.
  bool waitForFrames(std::size_t frames, std::chrono::milliseconds timeout);
  /// Interleaved stereo s16 samples recorded so far.
  std::vector<std::int16_t> samples() const;
  /// Drops what was recorded so far (for example before a level change).
  void clear();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
  std::string error_;
};

/// Records the sink's monitor for the given time. Fewer samples when parec
/// fails or stalls.
std::vector<std::int16_t> RecordSink(const PulseServer& server, std::chrono::milliseconds duration);

}  // namespace testkit
