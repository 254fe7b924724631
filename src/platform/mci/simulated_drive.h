// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A CD drive that exists only in memory: a disc of given track lengths whose
// position moves on with a Clock while it plays.
//
// Options (the text after "sim:" in ORVEX_CDAUDIO), separated by ';':
//   disc=MM:SS:FF,MM:SS:FF,...  track lengths of the disc in the drive (1 to 99 tracks,
//                               two digits each field, seconds < 60, frames < 75);
//                               disc=demo: the 12-track demo disc; without disc= the drive is empty
//   door=open | door=closed     the tray's state at open (closed when not given)
//   data=N,N,...                the disc's tracks that are data tracks ("other"), not audio
//   busy=N                      another program holds the drive: the first N opens of
//                               the MCI session are refused (kMciErrDeviceInUse)
//   refuse=TEXT|TEXT|...        every command starting with one of the texts is refused
//                               (return code kMciErrHardware), whatever the drive's state
//   reply=PREFIX>TEXT|...       every command starting with PREFIX is answered with TEXT
//                               and code 0 instead of being carried out (TEXT may be empty);
//                               for feeding the program replies no drive would give
// Refusals are checked before replies; texts match case-sensitively.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace platform::mci {

struct SimulatedDriveOptions {
  /// Track lengths in frames; no value for an empty drive.
  std::optional<std::vector<std::int32_t>> disc;
  bool doorOpen = false;
  /// Track numbers, from 1, of the data tracks.
  std::vector<int> dataTracks;
  int busyOpens = 0;
  std::vector<std::string> refusals;
  std::vector<std::pair<std::string, std::string>> replies;  // prefix, reply
};

/// Reads the options above; on a malformed text returns false with `error` naming the offending part.
bool ParseSimulatedDriveOptions(std::string_view text, SimulatedDriveOptions& options, std::string& error);

/// Reads one "MM:SS:FF" length into frames; nullopt when malformed or zero.
std::optional<std::int32_t> ParseTrackLength(std::string_view text);

/// The disc the drive holds when nothing else is chosen: 12 tracks, each of its own length.
std::vector<std::int32_t> DemoDiscTrackFrames();

class SimulatedDrive final : public CdAudioDevice {
 public:
  SimulatedDrive(SimulatedDriveOptions options, std::shared_ptr<Clock> clock);

  CdStatus status() override;
  std::vector<CdTrack> tracks() override;
  /// Without `fromFrame` plays on from where the disc stands, or from the start
  /// once it has played to its end.
  std::uint32_t play(std::optional<std::int32_t> fromFrame) override;
  std::uint32_t pause() override;
  std::uint32_t stop() override;
  std::uint32_t seek(std::int32_t frame) override;
  std::uint32_t setDoor(bool open) override;
  std::uint32_t admitOpen(int attempt) override;
  std::optional<ScriptedAnswer> scripted(std::string_view command) override;

 private:
  bool mediaPresent() const;
  std::int32_t endFrame() const;
  /// Brings the position up to the clock's time; a disc played to its end stops there.
  void catchUp();
  void startPlaying(std::int32_t frame);

  SimulatedDriveOptions options_;
  std::shared_ptr<Clock> clock_;
  std::vector<CdTrack> tracks_;
  bool doorOpen_ = false;
  CdMode mode_ = CdMode::NotReady;
  std::int32_t positionFrame_ = 0;
  // While playing: the clock's time and the frame at the last start.
  std::chrono::milliseconds playOrigin_{0};
  std::int32_t playOriginFrame_ = 0;
};

}  // namespace platform::mci
