// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A disc's table of contents as libcdio gives it, and how it maps to the
// frame positions of mci::CdAudioDevice.
#include <cdio/cdio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace platform::disc {

/// Frames between an audio session's last track and a data session's first
/// track: lead-out (6750), lead-in (4500) and the data track's pregap (150).
constexpr std::int32_t kSessionGapFrames = 11400;

struct TocEntry {
  int number = 0;
  std::int32_t lsn = 0;
  bool audio = true;
  bool operator==(const TocEntry&) const = default;
};

struct Toc {
  std::vector<TocEntry> entries;  // in disc order
  std::int32_t leadoutLsn = 0;
  std::int32_t lastSessionLsn = 0;  // first lsn of the last session; 0 on a single-session disc
  mci::DiscText text{};             // CD-Text, or the sheet's titles
  bool operator==(const Toc&) const = default;
};

/// Positions count from the first track's first sector, whatever its kind, so
/// tmsf addresses name the tracks as the TOC numbers them. An audio track
/// directly before the last session's data track ends where its session ends.
std::vector<mci::CdTrack> TracksFromToc(const Toc& toc);

/// Tells discs apart: two reads of one disc give the same value.
std::uint64_t TocFingerprint(const Toc& toc);

/// Reads the TOC through libcdio (loaded: `cdio` came from it); nullopt with `error` set when there is none
/// or when CheckToc refuses it.
std::optional<Toc> ReadToc(CdIo_t* cdio, std::string& error);

/// The longest disc a TOC may describe: 100 minutes, the reach of an MSF address.
constexpr std::int32_t kMaxDiscFrames = 100 * 60 * mci::kFramesPerSecond;

/// False, with `error` set, for a TOC no disc can have: tracks out of order
/// or starting at or past the lead-out, or a disc past 99:59:74. Such a TOC
/// reads as no disc, so no position derived from it can overflow.
bool CheckToc(const Toc& toc, std::string& error);

/// A run of audio frames [begin, end).
struct PlaySegment {
  std::int32_t begin = 0;
  std::int32_t end = 0;
  bool operator==(const PlaySegment&) const = default;
};

/// What playing from `frame` to the end of the disc sends to the speakers:
/// adjacent audio tracks joined, data tracks left out. Starting inside a data
/// track starts at the next audio track.
std::vector<PlaySegment> PlayPlan(const std::vector<mci::CdTrack>& tracks, std::int32_t frame);

}  // namespace platform::disc
