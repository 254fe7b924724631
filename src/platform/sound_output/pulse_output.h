// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound server reached natively through libpulse (PulseAudio, or
// PipeWire through pipewire-pulse). A long queue at the server keeps the
// writer asleep most of the time; pause, volume and mute act at the server,
// so they are heard at once whatever is queued. libpulse's loop has no thread
// of its own: the writer runs it while it waits for room. Outputs made one
// after another (a seek, a track change) share one connection, so each is a
// new stream at the server, not a new client.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/sound_output/sound_output.h"

namespace platform::sound_output {

/// One client of the sound server, kept while streams come and go, and
/// connected again only once the server has dropped it. Used from any thread.
class PulseConnection;

class PulseOutput final : public SoundOutput {
 public:
  struct Options {
    std::string server;                            // empty: libpulse's default (PULSE_SERVER, ...)
    std::chrono::milliseconds queue{2000};         // kept at the server
    std::chrono::milliseconds request{1000};       // written at a time: the writer wakes for this much room
    std::chrono::milliseconds sinkLatency{500};    // asked of the sink; one that runs shorter stays so
    std::chrono::milliseconds startAfter{40};      // queued before the first sound
    std::chrono::milliseconds answerWithin{2000};  // connecting and setting the stream up
  };

  static std::shared_ptr<PulseConnection> NewConnection();

  /// On a connection of its own.
  PulseOutput();
  explicit PulseOutput(Options options);
  /// On `connection`, which every output made on it shares; they all name the same server.
  PulseOutput(Options options, std::shared_ptr<PulseConnection> connection);
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  bool open(std::string& error) override;
  std::string name() const override;
  std::size_t chunkFrames() const override;
  long writableFrames() override;
  long write(const std::int16_t* samples, std::size_t frames) override;
  bool waitWritable(std::size_t frames, std::chrono::milliseconds timeout) override;
  void wake() override;
  bool setPaused(bool paused) override;
  void flush() override;
  void playOut() override;
  std::optional<std::int64_t> delayFrames() override;
  std::optional<std::int64_t> delayFramesNow() override;
  bool setLineVolume(std::uint32_t left, std::uint32_t right, bool muted) override;

  /// The stream's index at the server (pactl's "Sink Input #"); PA_INVALID_INDEX before open.
  std::uint32_t sinkInput() const;
  /// After a failed open: the server took the connection and then did not
  /// answer within the bound (it is stopped, or swamped), rather than refusing.
  bool serverSilent() const;

 private:
  struct Loop;
  bool usable() const;
  using StreamRequest = pa_operation* (*)(pa_stream*, pa_stream_success_cb_t, void*);
  /// Sends a request about the stream without waiting for its answer.
  void sendUnwaited(StreamRequest request);
  /// The server's latency as last read, interpolated; `askAgain` sends for a new one when it is due.
  std::optional<std::int64_t> latencyFrames(bool askAgain);
  void close();

  const Options options_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace platform::sound_output
