// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which sound output the player writes to, opened afresh whenever the last
// one was lost, and the one notice to the user per outage. Every open runs
// on a thread of its own, which the player walks away from when it does not
// answer in time: a device that never answers holds that thread, and
// nothing else.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "platform/sound_output/sound_output.h"

namespace platform::sound_output {

class PulseConnection;

/// The ALSA device ORVEX_PCM names; empty when it is unset or empty.
std::string ConfiguredPcmName();

class SoundOutputChoice : public std::enable_shared_from_this<SoundOutputChoice> {
 public:
  /// How long the player waits for an open before it plays on unheard.
  static constexpr auto kOpenBound = std::chrono::milliseconds(1500);
  /// Sound heard this long ends an outage: the next one is told again.
  static constexpr auto kOutageEndsAfter = std::chrono::seconds(3);

  /// An open under way on its own thread. Its output goes to whoever takes
  /// it first; one nobody takes is closed with the last share of it.
  class Opening {
   public:
    explicit Opening(std::shared_ptr<SoundOutputChoice> choice);
    /// Until the open has its answer, `stop` is requested or `timeout`
    /// passes; true once it has.
    bool wait(std::stop_token stop, std::chrono::milliseconds timeout);
    bool answered() const;
    /// The output opened, once; nullptr while under way, after a failure, or once taken.
    std::unique_ptr<SoundOutput> take();
    /// Tells the user (once per outage) when the open has been under way
    /// for longer than kOpenBound.
    void tellWhenOverdue();

   private:
    friend class SoundOutputChoice;
    using Clock = std::chrono::steady_clock;
    void trying(const std::string& name);
    void finish(std::unique_ptr<SoundOutput> output);
    /// Answered and taken, or answered without an output.
    bool spent() const;

    const std::shared_ptr<SoundOutputChoice> choice_;
    const Clock::time_point started_ = Clock::now();
    mutable std::mutex mutex_;
    std::condition_variable_any done_;
    bool answered_ = false;
    bool overdueTold_ = false;
    std::string trying_;
    std::unique_ptr<SoundOutput> output_;
  };

  /// `pcmName` empty: the sound server natively, else ALSA "default"; a
  /// name: that ALSA device and nothing else. Made with std::make_shared.
  explicit SoundOutputChoice(std::string pcmName);
  ~SoundOutputChoice();

  /// Starts an open on a thread of its own, or hands out the one under way
  /// (or answered and not taken yet): however often a player starts,
  /// at most one thread at a time waits on the device.
  std::shared_ptr<Opening> open();
  /// The last open failed or did not answer, and none has opened since: a
  /// player that starts need not wait for the next one.
  bool inOutage() const;
  /// Sound has been heard on an output for kOutageEndsAfter: the outage,
  /// if there was one, is over.
  void soundPlayed();

 private:
  void run(Opening& opening);
  void tell(const std::string& reasons);

  const std::string pcmName_;
  std::once_flag connectionMade_;
  std::shared_ptr<PulseConnection> connection_;  // for every native output
  mutable std::mutex mutex_;
  bool told_ = false;
  bool outage_ = false;
  std::weak_ptr<Opening> underWay_;
};

}  // namespace platform::sound_output
