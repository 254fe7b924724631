// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small BIN/CUE disc images for tests, in a temporary directory of their own.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace platform::disc_image {
class DiscImage;
struct ImageSegment;
// Beside the type, where GoogleTest's argument-dependent lookup finds it.
void PrintTo(const ImageSegment& s, std::ostream* os);
}  // namespace platform::disc_image

namespace testkit {

/// Track tones in Hz of the images below; 0 marks a data track.
struct TestDisc {
  std::string cue;
  std::vector<double> tones;
  double trackSeconds = 0;
};

class DiscImages {
 public:
  static constexpr double kTrackSeconds = 6.0;

  /// Writes both images; ok() false when that failed.
  DiscImages();
  ~DiscImages();
  DiscImages(const DiscImages&) = delete;
  DiscImages& operator=(const DiscImages&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_.path(); }
  /// Three audio tracks: 440, 660 and 880 Hz.
  const TestDisc& tones() const { return tones_; }
  /// 440 Hz audio, a data track of noise-like bytes, 880 Hz audio.
  const TestDisc& withData() const { return withData_; }

  /// Writes another image into the same directory; false on failure.
  bool write(const std::string& name, const std::vector<double>& tones, double trackSeconds, TestDisc& out);

 private:
  TempDir dir_;
  TestDisc tones_;
  TestDisc withData_;
  bool ok_ = false;
  std::string error_;
};

/// Writes "titled.bin" and "titled.cue" into `dir`: three two-second tracks of
/// silence, titles for the disc and every track, a performer for the disc and
/// for track 2 only. The CUE sheet's path.
std::string WriteTitledImage(const TempDir& dir);

/// The samples of `count` sectors from `lsn` on, read through a fresh reader
/// of `image`; as many as it gave, none when it would not open (a failure).
std::vector<std::int16_t> ReadSectors(const platform::disc_image::DiscImage& image, int lsn, int count);

}  // namespace testkit
