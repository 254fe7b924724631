// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A CUE sheet laid out as a disc: its files end to end on one timeline of
// stereo frames, with the sheet's PREGAP and POSTGAP silences between, and
// the tracks where their indexes fall.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/disc/cd_toc.h"
#include "platform/disc_image/cue_sheet.h"
#include "platform/disc_image/sample_source.h"

namespace platform::disc_image {

struct ImageFile {
  std::string path;
  CueFileType type = CueFileType::Binary;
  std::int64_t frames = 0;  // stereo frames it holds, 588 to a sector of any size
  int line = 0;             // of its FILE line
  // Raw files only: where the audio starts, and a sector's bytes in the
  // file (more than 2352 with sub-channel data after each sector's audio).
  std::int64_t byteOffset = 0;
  int blockBytes = mci::kBytesPerSector;
  bool audio = true;  // false: data only, never read (its runs read as silence)
};

/// A data track whose data no file holds keeps this much of the disc, the
/// shortest a track may be.
constexpr std::int64_t kPlaceholderSectors = 4 * 75;

/// Which of an image's files the user has been told about, shared by all
/// the image's readers: a file that falls short is told once, not at every
/// seek.
class ImageFileNotices {
 public:
  /// True the first time it is asked for `file`.
  bool first(std::size_t file);

 private:
  std::mutex mutex_;
  std::vector<bool> told_;
};

/// A run of the disc: frames of one file, or silence when `file` is -1.
struct ImageSegment {
  std::int64_t discFrame = 0;
  std::int64_t frames = 0;
  int file = -1;
  std::int64_t fileFrame = 0;
  bool operator==(const ImageSegment&) const = default;
};

struct ImageTrack {
  int number = 0;
  bool audio = true;
  std::int64_t pregapFrame = 0;  // where its pregap starts; startFrame without one
  std::int64_t startFrame = 0;   // INDEX 01: where the track's own time starts
  std::int64_t endFrame = 0;     // the next track's INDEX 01, or the end of the disc
  std::string isrc;
  std::string title;
  std::string performer;
  std::string songwriter;
};

struct CueImage {
  std::vector<ImageFile> files;
  std::vector<ImageSegment> segments;  // in disc order, back to back from 0
  std::vector<ImageTrack> tracks;
  std::int64_t totalFrames = 0;  // whole sectors
  std::string catalog;
  std::string title;
  std::string performer;
  std::string songwriter;
  std::shared_ptr<ImageFileNotices> notices = std::make_shared<ImageFileNotices>();
};

/// The longest disc there is, 99:59:74.
constexpr std::int64_t kMaxDiscSectors = (99 * 60 + 59) * 75 + 74 + 1;

/// Lays the sheet out, given how many frames each of its files holds (-1
/// for a data file that is not there: its tracks keep their places without
/// their data). Refuses ("line N: reason") an index past the end of its
/// file, a track with no audio and a disc longer than a CD.
std::optional<CueImage> LayOutCueImage(const CueSheet& sheet, const std::vector<std::int64_t>& fileFrames,
                                       std::string& error);

/// Reads the sheet at `cuePath`, opens each file it names to check it and
/// learn its length, and lays the disc out. Writes nothing. A file of data
/// tracks only is never decoded, and one that is missing is no refusal.
std::optional<CueImage> LoadCueImage(const std::string& cuePath, std::string& error);

/// The table of contents a drive would read from the disc: each track at
/// the sector of its INDEX 01, the lead-out after the last sector.
disc::Toc CueImageToc(const CueImage& image);

/// One file of an image, raw or decoded as its type says.
std::unique_ptr<SampleSource> OpenImageFile(const ImageFile& file, std::string& error);

/// The whole disc as one source, frame 0 the start of the first file. Its
/// files are opened when first read, on the caller's thread, and closed
/// once the reads have passed them, so only a few are open at a time. What
/// a file no longer holds (it has shrunk, lost its end, changed its format
/// since the layout) reads as silence, and the disc goes on; the user is
/// told once per file on stderr.
std::unique_ptr<SampleSource> OpenCueImageSource(const CueImage& image);

}  // namespace platform::disc_image
