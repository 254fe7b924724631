// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/disc_image.h"

#include <gtest/gtest.h>

#include <ostream>

#include "disc_image_writer.h"
#include "platform/disc_image/cue_image.h"
#include "platform/disc_image/disc_image.h"

namespace platform::disc_image {
// Builds small BIN/CUE images from lists of tone frequencies and reads sectors of an image back as
// samples, so tests can compare the two. The DiscImages constructor makes two standard images
// through write(), which tests may call again for more; all of them share one temporary directory
// and one error text. The segment printer makes failure messages readable.
void PrintTo(const ImageSegment& s, std::ostream* os) {
  *os << "{" << s.discFrame << ", " << s.frames << ", " << s.file << ", " << s.fileFrame << "}";
}
}  // namespace platform::disc_image

namespace testkit {

DiscImages::DiscImages() : dir_("orvex-discs") {
  if (!dir_.ok()) {
    error_ = dir_.error();
    return;
  }
  // The second image is not tried after the first fails, so error_ keeps the first reason. A tone
  // of 0 asks for a data track.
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
      // A second of CD is 75 sectors, so 6.0 seconds give 450; a part of a sector is cut off.
      track.dataSectors = static_cast<std::int32_t>(trackSeconds * 75);
    }
    tracks.push_back(std::move(track));
  }
  out.cue = dir_.path(name + ".cue");
  out.tones = tones;
  out.trackSeconds = trackSeconds;
  // `out` is filled in even when writing fails, so the result has to be checked before using it.
  return orvex::disc::WriteBinCue(out.cue, tracks, error_);
}

std::string WriteTitledImage(const TempDir& dir) {
  constexpr int kSectorBytes = 2352;
  constexpr int kTrackSectors = 2 * 75;
  // 3 * 150 * 2352 = 1,058,400 zero bytes. The INDEX times below follow from the two-second tracks
  // and must change with kTrackSectors.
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

std::vector<std::int16_t> ReadSectors(const platform::disc_image::DiscImage& image, int lsn, int count) {
  constexpr int kSector = platform::mci::kPcmFramesPerSector;
  std::string error;
  auto reader = image.openReader(error);
  EXPECT_TRUE(reader) << error;
  // EXPECT_TRUE records the failure but carries on, hence the explicit return; ASSERT_TRUE cannot
  // be used in a function that returns a value.
  if (!reader) return {};
  std::vector<std::int16_t> out(static_cast<std::size_t>(count) * kSector * 2);
  // Two samples, left and right, make a frame. The buffer shrinks to the sectors delivered, so a
  // short read is seen in its size.
  out.resize(static_cast<std::size_t>(reader->read(lsn, count, out.data())) * kSector * 2);
  return out;
}

}  // namespace testkit
