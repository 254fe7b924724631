// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/disc_image.h"

#include "disc_image_writer.h"

namespace testkit {

DiscImages::DiscImages() : dir_("orvex-discs") {
  if (!dir_.ok()) {
    error_ = dir_.error();
    return;
  }
  ok_ = write("tones", {440, 660, 880}, kTrackSeconds, tones_) &&
        write("with-data", {440, 0, 880}, kTrackSeconds, withData_);
}

DiscImages::~DiscImages() = default;

bool DiscImages::write(const std::string& name, const std::vector<double>& tones, double trackSeconds,
                       TestDisc& out) {
  std::vector<orvex::disc::ImageTrack> tracks;
  for (double hz : tones) {
    orvex::disc::ImageTrack track;
    if (hz > 0) {
      track.samples = orvex::disc::SineTone(hz, trackSeconds);
    } else {
      track.audio = false;
      track.dataSectors = static_cast<std::int32_t>(trackSeconds * 75);
    }
    tracks.push_back(std::move(track));
  }
  out.cue = dir_.path(name + ".cue");
  out.tones = tones;
  out.trackSeconds = trackSeconds;
  return orvex::disc::WriteBinCue(out.cue, tracks, error_);
}

std::string WriteTitledImage(const TempDir& dir) {
  constexpr int kSectorBytes = 2352;
  constexpr int kTrackSectors = 2 * 75;
  dir.write("titled.bin", std::string(3 * kTrackSectors * kSectorBytes, '\0'));
  return dir.write("titled.cue",
                   "PERFORMER \"The Orvex Band\"\n"
                   "TITLE \"Test Tones\"\n"
                   "FILE \"titled.bin\" BINARY\n"
                   "  TRACK 01 AUDIO\n"
                   "    TITLE \"Opening\"\n"
                   "    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n"
                   "    TITLE \"Duet\"\n"
                   "    PERFORMER \"Guest Singer\"\n"
                   "    INDEX 01 00:02:00\n"
                   "  TRACK 03 AUDIO\n"
                   "    TITLE \"Closing\"\n"
                   "    INDEX 01 00:04:00\n");
}

}  // namespace testkit
