// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Digital playback: a reader thread fills a few seconds of read-ahead, a
// writer thread feeds a sound output and tracks what has become audible.
// Nothing here waits for the writer or the device: commands are posted,
// stop() silences it at once, and the owner destroys it off its own thread
// (see retire.h), since the join may wait on a reader or an output.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/disc/cd_sector_reader.h"
#include "platform/disc/cd_toc.h"
#include "platform/playback/playback_position.h"
#include "platform/playback/playback_ring.h"
#include "platform/sound_output/sound_output.h"
#include "platform/sound_output/sound_output_choice.h"

namespace platform::playback {

struct PlaybackRequest {
  std::vector<disc::PlaySegment> plan;  // disc frames to play, in order
  std::int32_t lsnOffset = 0;           // lsn = disc frame + lsnOffset
  /// Called on the reader thread, so a slow drive never holds up the caller.
  std::function<std::unique_ptr<disc::SectorReader>(std::string& error)> openReader;
  /// Where the sound goes; opened on the writer thread, and again while none can be had.
  std::shared_ptr<sound_output::SoundOutputChoice> output;
};

class PlaybackEngine {
 public:
  static constexpr std::size_t kReadAheadSectors = 4 * mci::kFramesPerSecond;  // 4 s
  static constexpr std::size_t kRefillSectors = 40;               // the reader wakes for this much room
  static constexpr auto kRetry = std::chrono::milliseconds(500);  // a lost output is tried again this often
  /// An output that says it has played this much more than real time could
  /// takes samples faster than it plays them (ALSA's null device, a file):
  /// its writing is then held to the clock, this far ahead of it, more than
  /// any real output queues (the sound server two seconds).
  static constexpr std::int64_t kFastOutputFrames = sound_output::SoundOutput::kRate / 2;
  static constexpr std::int64_t kPacedLeadFrames = 3 * sound_output::SoundOutput::kRate;

  /// Starts playing at once; the output is opened on the writer thread, and
  /// until one can be had the disc plays on unheard.
  static std::unique_ptr<PlaybackEngine> Start(PlaybackRequest request);
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  /// The disc frame being heard.
  std::int32_t position() const;
  /// Played out to the end of the plan, or stopped by a read failure.
  bool finished() const { return finished_.load(); }
  /// Ends playing at once without waiting: the writer drops its output as
  /// soon as it wakes. The destructor then joins.
  void stop();
  /// Holds playback where it is heard; posted, the position stops at once.
  void pause();
  void resume();
  /// From Start to the first frame the output reported as played.
  std::optional<std::chrono::microseconds> firstSound() const;
  /// A real output (not the unplugged one) is being written to.
  bool heardOnAnOutput() const { return plugged_.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  explicit PlaybackEngine(PlaybackRequest request);
  void readLoop(std::stop_token stop);
  void writeLoop(std::stop_token stop);
  /// Swaps in the output the writer writes to; the old one is closed after.
  void useOutput(std::unique_ptr<sound_output::SoundOutput> output, bool plugged);
  /// Tries the real output again when the unplugged one has been in use long enough.
  void reconnectWhenDue();
  /// The output the open under way brought, once it has answered; nullptr
  /// while it has not, or when it failed (the next is then due after kRetry).
  std::unique_ptr<sound_output::SoundOutput> takeOpened();
  /// Follows pause/resume and the CD line's level.
  void followRequests();
  /// Tops the unwritten staged frames up from the ring to `frames`; false when none.
  bool stage(std::size_t frames, std::chrono::milliseconds wait);
  /// Frames in staged_, written or not.
  std::size_t stagedFrames() const { return staged_.size() / 2; }
  /// Staged frames the output has not taken yet.
  std::size_t unwritten() const { return stagedFrames() - stagedDone_; }
  /// Writes up to `frames` of the unwritten ones; what the output took, -1 once it failed.
  long writeStaged(std::size_t frames);
  /// Until a pause ends or a request comes.
  void sleepWhilePaused(std::stop_token& stop);
  /// Until the output has room for a chunk, or the real output is due again.
  void sleepUntilWritable();
  /// Frames real time lets be written now: kPacedLeadFrames ahead of the
  /// clock on a fast output, no limit on any other.
  long pacedRoom();
  /// Until real time lets `frames` more be written, or a request comes.
  void sleepUntilPaced(std::stop_token& stop, long frames);
  /// Reads the output's delay into the heard count.
  void updateHeard();
  void drain(std::stop_token& stop);
  void wakeWriter();
  std::int64_t heardNowLocked(Clock::time_point now) const;

  PlaybackRequest request_;
  SectorRing ring_{kReadAheadSectors, kRefillSectors};
  const Clock::time_point started_ = Clock::now();

  // Writer-thread state.
  std::unique_ptr<sound_output::SoundOutput> output_;  // swapped under outputMutex_
  bool softwareGain_ = true;                           // the output has no volume: scale the samples
  std::uint64_t lineSeen_ = 0;
  Clock::time_point retryAt_{};
  std::shared_ptr<sound_output::SoundOutputChoice::Opening> opening_;  // under way, not waited for
  std::int64_t heardWhenPlugged_ = 0;                                  // frames
  bool outageEndTold_ = false;
  bool pausedAtOutput_ = false;
  bool fastOutput_ = false;           // it has played ahead of real time
  std::vector<std::int16_t> staged_;  // interleaved stereo, gain applied where needed
  std::size_t stagedDone_ = 0;        // frames of staged_ already written
  std::vector<SectorSlot> taken_;     // from the ring, before staging
  HeardCounter heardCounter_;

  // What has been heard, for position() on any thread.
  mutable std::mutex heardMutex_;
  SectorTimeline timeline_;
  PlayoutClock clock_;        // no output is heard ahead of it
  std::int64_t written_ = 0;  // frames
  std::int64_t heard_ = 0;    // frames
  Clock::time_point heardAt_ = Clock::now();
  bool flowing_ = false;  // heard_ grows with the clock between readings
  bool paused_ = false;

  mutable std::mutex outputMutex_;
  std::mutex wakeMutex_;
  std::condition_variable woken_;
  bool wakeAsked_ = false;

  std::atomic<bool> wantPaused_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> plugged_{false};
  std::atomic<std::int64_t> firstSoundUs_{-1};
  int watch_ = 0;  // of the CD line's changes

  // Last members: the threads go first, before anything they use.
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace platform::playback
