#pragma once
// A real CD: a drive through libcdio and paranoia, or a BIN/CUE disc image,
// played digitally through ALSA.
//
// - Positions cover every track as the TOC numbers them (see cd_toc.h); data
//   tracks are never played: playing skips to the next audio track.
// - Play at the end of the disc starts it over; the end itself is a valid seek.
// - Pause holds the PCM (snd_pcm_pause); where that fails the engine is ended
//   and Play starts a new one from the kept position.
// - On an image the door is simulated: open removes the disc, close loads the
//   image again. On a drive a monitor thread polls the drive status every
//   500 ms with its own fd, reads the TOC of each disc that comes in, and
//   moves the tray, so no command waits for the drive.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mci/cd_audio_device.h"
#include "platform/cd_drive/cd_toc.h"
#include "platform/cd_drive/playback_engine.h"

namespace platform::cd_drive {

class CdioDrive final : public mci::CdAudioDevice {
 public:
  /// `source` is a device node, a .cue image, or empty for the machine's
  /// default drive; `pcmName` the ALSA device to play on.
  static std::unique_ptr<CdioDrive> Open(const std::string& source, const std::string& pcmName,
                                         std::string& error);
  ~CdioDrive() override;
  CdioDrive(const CdioDrive&) = delete;
  CdioDrive& operator=(const CdioDrive&) = delete;

  mci::CdStatus status() override;
  std::vector<mci::CdTrack> tracks() override;
  std::uint32_t play(std::optional<std::int32_t> fromFrame) override;
  std::uint32_t pause() override;
  std::uint32_t stop() override;
  std::uint32_t seek(std::int32_t frame) override;
  std::uint32_t setDoor(bool open) override;

  bool isImage() const { return image_; }
  /// Of the engine now playing; for measurements.
  std::optional<std::chrono::microseconds> firstSound() const;

  /// True when `source` names a disc image rather than a drive.
  static bool IsImagePath(const std::string& source);

 private:
  // What the drive monitor found; the command thread takes it over in sync().
  struct DriveState {
    mci::CdMode mode = mci::CdMode::NotReady;  // NotReady or Open when there is no disc
    bool disc = false;
    Toc toc;
    std::uint64_t generation = 0;  // counts the discs seen
    std::uint64_t doorMoves = 0;   // door requests carried out before this look
  };
  enum class DoorRequest { None, Open, Close };

  CdioDrive(std::string source, std::string pcmName, bool image);
  void sync();
  void adoptDisc(const Toc* toc);
  void endEngine();
  bool hasDisc() const;
  std::uint32_t startEngine(std::int32_t frame);
  void monitorLoop(std::stop_token stop);

  const std::string source_;
  const std::string pcmName_;
  const bool image_;

  // Command-thread state.
  std::vector<mci::CdTrack> tracks_;
  std::int32_t lsnOffset_ = 0;
  bool discPresent_ = false;
  mci::CdMode mode_ = mci::CdMode::NotReady;
  std::int32_t position_ = 0;
  std::unique_ptr<PlaybackEngine> engine_;
  bool imageDoorOpen_ = false;
  std::uint64_t seenGeneration_ = 0;
  bool doorPending_ = false;  // a door move was asked for and the monitor has not seen it yet
  std::uint64_t doorTicket_ = 0;
  mci::CdMode doorPendingMode_ = mci::CdMode::NotReady;
  bool canEject_ = true;
  bool canClose_ = true;

  // Shared with the monitor thread.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  DriveState published_;
  DoorRequest doorRequest_ = DoorRequest::None;
  std::uint64_t doorAsked_ = 0;

  std::jthread monitor_;  // last: stops before the members it reads
};

}  // namespace platform::cd_drive
