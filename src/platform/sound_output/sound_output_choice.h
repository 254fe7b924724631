// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which sound output the player writes to, opened afresh whenever the last
// one was lost, and the one notice to the user while none can be had.
#include <memory>
#include <mutex>
#include <string>

#include "platform/sound_output/sound_output.h"

namespace platform::cd_drive {

/// The ALSA device ORVEX_PCM names; empty when it is unset or empty.
std::string ConfiguredPcmName();

class SoundOutputChoice {
 public:
  /// `pcmName` empty: the sound server natively, else ALSA "default"; a
  /// name: that ALSA device and nothing else.
  explicit SoundOutputChoice(std::string pcmName);

  /// Opens an output; may wait (bounded) on the device, so never from the
  /// window's thread. nullptr when none can be had: the first such answer
  /// after an output was had (or the first of all) is told to the user, on
  /// stderr and in a notice.
  std::unique_ptr<SoundOutput> open();

 private:
  void tell(const std::string& reasons);

  const std::string pcmName_;
  std::mutex mutex_;
  bool told_ = false;
};

}  // namespace platform::cd_drive
