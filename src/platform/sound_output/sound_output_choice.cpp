// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sound_output/sound_output_choice.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/sound_output/alsa_output.h"
#include "platform/sound_output/pulse_output.h"
#include "platform/ui/notice.h"

namespace platform::cd_drive {

std::string ConfiguredPcmName() {
  const char* pcm = std::getenv("ORVEX_PCM");
  return pcm != nullptr ? pcm : "";
}

SoundOutputChoice::SoundOutputChoice(std::string pcmName) : pcmName_(std::move(pcmName)) {}

std::unique_ptr<SoundOutput> SoundOutputChoice::open() {
  std::vector<std::unique_ptr<SoundOutput>> candidates;
  if (pcmName_.empty()) {
    PulseOutput::Options options;
    options.answerWithin = std::chrono::milliseconds(1000);  // the writer tries again soon anyway
    candidates.push_back(std::make_unique<PulseOutput>(options));
    candidates.push_back(std::make_unique<AlsaOutput>("default"));
  } else {
    candidates.push_back(std::make_unique<AlsaOutput>(pcmName_));
  }
  std::string reasons;
  for (std::unique_ptr<SoundOutput>& output : candidates) {
    std::string error;
    if (output->open(error)) {
      std::lock_guard lock(mutex_);
      told_ = false;
      return std::move(output);
    }
    reasons += (reasons.empty() ? "" : "; ") + output->name() + ": " + error;
  }
  tell(reasons);
  return nullptr;
}

void SoundOutputChoice::tell(const std::string& reasons) {
  {
    std::lock_guard lock(mutex_);
    if (told_) return;
    told_ = true;
  }
  std::cerr << "orvex: no sound (" << reasons
            << "); the CD plays on without it and the sound output is tried again every second\n";
  platform::ui::PostNotice(
      "Orvex CD Player + Mixer",
      "The CD has no sound: " + reasons +
          ".\n\nIt plays on without it, and the sound starts as soon as the output can be had.");
}

}  // namespace platform::cd_drive
