// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real CD: a drive through libcdio and paranoia, or a disc image (a CUE
// sheet, a cdrdao .toc, a Nero .nrg; see disc_image.h), played digitally on
// the sound server natively or on an ALSA device.
//
// - Positions cover every track as the TOC numbers them (see cd_toc.h); data
//   tracks are never played: playing skips to the next audio track.
// - Play at the end of the disc starts it over; the end itself is a valid seek.
// - The commands change the drive's state at once; the engine's output
//   follows when the device answers (pause by cork or snd_pcm_pause, or a
//   drop where the device cannot hold), so a frozen server never holds one.
// - Play is never refused for the sound: without an output the disc plays
//   on unheard and the output is tried again (see SoundOutputChoice).
// - The door is a DiscDoor (disc_door.h): simulated on an image, which a
//   loader thread reads, the tray moved by a monitor thread on a drive, so
//   no command waits for the drive or for a hung file.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd_drive/disc_door.h"
#include "platform/disc/cd_toc.h"
#include "platform/mci/cd_audio_device.h"
#include "platform/playback/playback_engine.h"

namespace platform::cd_drive {

class CdioDrive final : public mci::CdAudioDevice {
 public:
  /// `source` is a device node, a disc image, or empty for the machine's
  /// default drive; `pcmName` the ALSA device to play on, empty for the
  /// sound server natively (ALSA "default" when none answers).
  static std::unique_ptr<CdioDrive> Open(const std::string& source, const std::string& pcmName,
                                         std::string& error);
  /// The same, playing where ORVEX_PCM says.
  static std::unique_ptr<CdioDrive> Open(const std::string& source, std::string& error);
  ~CdioDrive() override;
  CdioDrive(const CdioDrive&) = delete;
  CdioDrive& operator=(const CdioDrive&) = delete;

  mci::CdStatus status() override;
  mci::DiscText text() override;
  std::vector<mci::CdTrack> tracks() override;
  std::uint32_t play(std::optional<std::int32_t> fromFrame) override;
  std::uint32_t pause() override;
  std::uint32_t stop() override;
  std::uint32_t seek(std::int32_t frame) override;
  std::uint32_t setDoor(bool open) override;
  /// A drive's tray, or an image's, on another image: the drive is an
  /// image's from then on.
  bool insertImage(const std::string& image, std::string& error) override;

  bool isImage() const { return image_; }
  /// Of the engine now playing; for measurements.
  std::optional<std::chrono::microseconds> firstSound() const;
  /// The engine now playing is heard on a real output (not the unplugged one).
  bool heardOnAnOutput() const;

  /// True when `source` names a disc image rather than a drive.
  static bool IsImagePath(const std::string& source);
  /// True when `source` ends in the suffix of an image format (any case).
  static bool NamesImage(std::string_view source);

 private:
  CdioDrive(std::string source, std::string pcmName, bool image, std::unique_ptr<DiscDoor> door);
  void sync();
  void apply(const DoorEvent& event);
  void adoptDisc(const disc::Toc* toc);
  void endEngine();
  void dropEngine();
  bool hasDisc() const;
  bool settling() const;
  std::uint32_t startEngine(std::int32_t frame);

  const std::string source_;
  bool image_;
  const std::shared_ptr<sound_output::SoundOutputChoice> output_;

  std::vector<mci::CdTrack> tracks_;
  mci::DiscText text_;
  std::int32_t lsnOffset_ = 0;
  bool discPresent_ = false;
  mci::CdMode mode_ = mci::CdMode::NotReady;
  std::int32_t position_ = 0;
  std::unique_ptr<playback::PlaybackEngine> engine_;
  std::unique_ptr<DiscDoor> door_;
  std::shared_ptr<const disc_image::DiscImage> disc_;  // the image in the drive; null on a drive
  static constexpr auto kSwapSettle = std::chrono::milliseconds(1200);
  std::chrono::steady_clock::time_point settledAt_{};
};

}  // namespace platform::cd_drive
