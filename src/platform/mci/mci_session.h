// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MCI system behind mciSendStringA: the alias table (here the one alias "cd"),
// the time format of the open device, and the command words turned into device calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mci/cd_audio_device.h"
#include "platform/mci/mci_command.h"

namespace platform::mci {

struct MciOutcome {
  std::uint32_t code = kMciOk;
  /// The text a status query answers; no value for commands that answer nothing.
  std::optional<std::string> reply;
};

/// A second "open" while "cd" is open is refused (kMciErrDeviceOpen), as an alias
/// names one device; "close all" is accepted with nothing open.
class MciSession {
 public:
  using DeviceOpener = std::function<std::unique_ptr<CdAudioDevice>(std::string& error)>;

  /// `opener` is asked for the device at each "open"; the factory by default.
  explicit MciSession(DeviceOpener opener = {});

  MciOutcome execute(std::string_view command);
  bool isOpen() const { return device_ != nullptr; }
  /// Puts the disc image `image` in the open device's drive; true with none
  /// open (the next open is the caller's to steer).
  bool insertDisc(const std::string& image, std::string& error);
  /// Drops the device without asking it.
  void reset();

 private:
  MciOutcome open(std::string_view text);
  MciOutcome set(const MciCommand& command);
  MciOutcome status(const MciCommand& command);
  MciOutcome info(const MciCommand& command);
  MciOutcome position(const MciCommand& command);
  /// Reads a position in the current time format into frames, or fails with a return code.
  std::uint32_t readPosition(std::string_view text, const std::vector<CdTrack>& tracks, std::int32_t& frame) const;
  std::string formatPosition(std::int32_t frame, const std::vector<CdTrack>& tracks) const;
  std::string formatLength(std::int32_t frames) const;
  void reportOpenFailure(const std::string& error);

  DeviceOpener opener_;
  std::unique_ptr<CdAudioDevice> device_;
  bool milliseconds_ = false;
  int openAttempts_ = 0;
  std::set<std::string> reported_;  // each open failure is told once
};

/// Tmsf "tt:mm:ss:ff" of `frame`, counted in the track that holds it.
std::string FormatTmsf(std::int32_t frame, const std::vector<CdTrack>& tracks);
/// "mm:ss:ff" of a length in frames; minutes get more digits past 99.
std::string FormatMsf(std::int32_t frames);

/// The session behind mciSendStringA; use it only under mciSendStringA's lock.
MciSession& ProcessMciSession();
/// A fresh session for mciSendStringA (no device, nothing reported yet), untraced;
/// for tests that leave a device open or need an open failure told again.
void ResetProcessMciSession();

}  // namespace platform::mci
