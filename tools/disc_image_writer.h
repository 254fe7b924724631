// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes audio CD images: as BIN/CUE, raw 2352-byte sectors in one file, or
// as a Nero .nrg, the same sectors followed by the chunks that list them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

enum class NeroLayout {
  DiscAtOnce,   // CUEX/DAOX (or CUES/DAOI): pregaps in the file
  TrackAtOnce,  // ETN2 (or ETNF): no pregaps in the file
};

struct NeroOptions {
  NeroLayout layout = NeroLayout::DiscAtOnce;
  bool wide = true;  // NER5 with 64-bit offsets; false: NERO with 32-bit ones
  /// Disc-at-once: the silent sectors before track 1's INDEX 01 (Nero
  /// writes two seconds), and before each later track's.
  int firstPregapSectors = 150;
  int pregapSectors = 0;
  /// CD-Text titles and performers (ISO 8859-1): [0] the disc's, [n] track n's.
  std::vector<std::pair<std::string, std::string>> text = {};
};

/// The bytes of a Nero image of `tracks`: audio as raw little-endian
/// sectors, data as 2048-byte mode 1 sectors.
std::string NeroImage(const std::vector<ImageTrack>& tracks, const NeroOptions& options);

/// NeroImage written to `path`.
bool WriteNero(const std::filesystem::path& path, const std::vector<ImageTrack>& tracks,
               const NeroOptions& options, std::string& error);

struct NamedImage {
  std::string name;
  std::string bytes;
};

/// Three small .nrg files that each ended a process reading them through
/// libcdio 2.1's Nero driver: a bare "NER5", a CUEX chunk claiming nearly
/// 4 GiB, an old-style CUES chunk claiming 2 GiB.
std::vector<NamedImage> HostileNeroImages();

/// A steady sine on both channels, with 5 ms fades so track edges do not click.
std::vector<std::int16_t> SineTone(double hz, double seconds, double amplitude = 0.5);

/// A soft bell-like note (fundamental plus a quiet octave, decaying), added
/// into `stereo` from `startSeconds` on; `pan` -1 left .. 1 right.
void AddBellNote(std::vector<std::int16_t>& stereo, double hz, double startSeconds, double seconds,
                 double amplitude, double pan);

}  // namespace orvex::disc
