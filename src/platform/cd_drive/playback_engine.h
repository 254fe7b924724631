#pragma once
// Digital playback: a reader thread fills a few seconds of read-ahead, a
// writer thread feeds an ALSA PCM and tracks what has become audible.
#include <poll.h>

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

#include "platform/cd_drive/cd_handles.h"
#include "platform/cd_drive/cd_sector_reader.h"
#include "platform/cd_drive/cd_toc.h"
#include "platform/cd_drive/playback_position.h"
#include "platform/cd_drive/playback_ring.h"

namespace platform::cd_drive {

struct PlaybackRequest {
  std::vector<PlaySegment> plan;  // disc frames to play, in order
  std::int32_t lsnOffset = 0;     // lsn = disc frame + lsnOffset
  /// Called on the reader thread, so a slow drive never holds up the caller.
  std::function<std::unique_ptr<SectorReader>(std::string& error)> openReader;
  std::string pcmName = "default";
};

class PlaybackEngine {
 public:
  static constexpr std::size_t kReadAheadSectors = 4 * mci::kFramesPerSecond;  // 4 s
  static constexpr std::size_t kRefillSectors = 40;         // the reader wakes for this much room
  static constexpr unsigned kBufferMicroseconds = 200000;   // PCM buffer asked for, at least two periods
  static constexpr unsigned kPeriodMicroseconds = 100000;   // the writer wakes once a period

  /// Opens the PCM here, so a device that cannot be had fails the call at once.
  static std::unique_ptr<PlaybackEngine> Start(PlaybackRequest request, std::string& error);
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  /// The disc frame being heard.
  std::int32_t position() const { return position_.load(); }
  /// Played out to the end of the plan, or stopped by a read or PCM failure.
  bool finished() const { return finished_.load(); }
  /// Holds the PCM in place; false when the device cannot pause (the caller
  /// then ends this engine and starts a new one from position()).
  bool pause();
  void resume();
  /// From Start to the first frame the PCM reported as played.
  std::optional<std::chrono::microseconds> firstSound() const;

 private:
  enum class Request { None, Pause, Resume };

  PlaybackEngine(PlaybackRequest request, PcmPtr pcm, bool canPause, UniqueFd wake,
                 snd_pcm_uframes_t periodFrames);
  void readLoop(std::stop_token stop);
  void writeLoop(std::stop_token stop);
  /// Tops the unwritten staged frames up from the ring to one period; false when none.
  bool stage(std::chrono::milliseconds wait);
  /// Sleeps until the PCM wants data or a request or stop comes; false on a PCM failure.
  bool waitForPcm(std::chrono::milliseconds timeout);
  void drain(std::stop_token& stop);
  bool handleRequests(std::stop_token& stop);
  void updatePosition();
  bool sendRequest(Request request);
  void wakeWriter();

  PlaybackRequest request_;
  PcmPtr pcm_;
  const bool canPause_;
  UniqueFd wake_;  // eventfd: wakes the writer out of its poll
  SectorRing ring_{kReadAheadSectors, kRefillSectors};
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  // Writer-thread state.
  std::vector<std::int16_t> staged_;  // interleaved stereo, gain applied
  std::size_t stagedDone_ = 0;        // PCM frames of staged_ already written
  std::size_t stageFrames_ = 0;       // unwritten frames kept staged
  std::int64_t written_ = 0;          // PCM frames
  std::vector<pollfd> pollFds_;       // the PCM's descriptors, then wake_
  HeardCounter heard_;
  SectorTimeline timeline_;
  bool paused_ = false;

  std::atomic<std::int32_t> position_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> firstSoundUs_{-1};

  std::mutex requestMutex_;
  std::condition_variable requestChanged_;
  Request pending_ = Request::None;
  bool lastRequestOk_ = false;

  // Last members: the threads go first, before anything they use.
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace platform::cd_drive
