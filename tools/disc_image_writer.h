// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes audio CD images as BIN/CUE: raw 2352-byte sectors in one file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace orvex::disc {

using platform::mci::kSampleRate;

struct ImageTrack {
  bool audio = true;
  std::vector<std::int16_t> samples;  // audio: interleaved stereo, padded with silence to whole sectors
  std::int32_t dataSectors = 0;       // data: MODE1/2352 sectors of noise-like bytes
};

/// Writes the .cue at `cuePath` and the .bin beside it (same stem).
bool WriteBinCue(const std::filesystem::path& cuePath, const std::vector<ImageTrack>& tracks, std::string& error);

/// A steady sine on both channels, with 5 ms fades so track edges do not click.
std::vector<std::int16_t> SineTone(double hz, double seconds, double amplitude = 0.5);

/// A soft bell-like note (fundamental plus a quiet octave, decaying), added
/// into `stereo` from `startSeconds` on; `pan` -1 left .. 1 right.
void AddBellNote(std::vector<std::int16_t>& stereo, double hz, double startSeconds, double seconds,
                 double amplitude, double pan);

}  // namespace orvex::disc
