// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the drive monitor makes of the drive's status and its TOC: whether a
// disc is in, and whether it is a disc not seen before.
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/disc/cd_toc.h"
#include "platform/mci/cd_audio_device.h"

namespace platform::cd_drive {

class DiscWatch {
 public:
  struct State {
    bool disc = false;
    mci::CdMode mode = mci::CdMode::NotReady;  // without a disc: NotReady or Open
    disc::Toc toc;
    std::uint64_t generation = 0;  // one more for every disc put in
  };

  /// One look: `driveStatus` is what CDROM_DRIVE_STATUS returned (negative
  /// when it failed). `readToc` is called only when the TOC must be read: a
  /// disc just came in, the door moved, or the drive cannot tell its status
  /// (then every 4th look, and a changed fingerprint is a new disc).
  void look(int driveStatus, const std::function<std::optional<disc::Toc>()>& readToc);
  /// After a tray move the next look reads the TOC, whatever the status says.
  void doorMoved() { lastStatus_ = kUnknown; }
  const State& state() const { return state_; }

 private:
  static constexpr int kUnknown = -1000;
  State state_;
  int lastStatus_ = kUnknown;
  bool haveToc_ = false;
  std::uint64_t fingerprint_ = 0;
  unsigned looks_ = 0;
};

}  // namespace platform::cd_drive
