// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/toc_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/disc_image/regular_file.h"
#include "platform/disc_image/sheet_fields.h"
#include "platform/disc_image/sheet_text.h"

namespace platform::disc_image {
namespace {

// Turns a parsed .toc and the lengths of its files into a disc: a run of segments that each name a
// file region or silence. LoadTocImage parses the sheet, measures the files and hands both to
// LayOutTocImage, which runs a Layout once. Layout takes the tracks in order and keeps one running
// position, disc_, which only fileRun and silence advance, so each segment starts where the one
// before it ended. The lengths go by the sheet's file index, in stereo frames for audio and bytes
// for data, with -1 for a file not measured. A refusal sets `error` and gives no image.
class Layout {
 public:
  Layout(const TocSheet& sheet, const std::vector<std::int64_t>& lengths) : sheet_(sheet), lengths_(lengths) {}

  // Meant for one call per object, as the finished image is moved out at the end.
  std::optional<CueImage> run(std::string& error) {
    // Only audio files are read; data tracks play as nothing.
    imageFile_.assign(sheet_.files.size(), -1);
    for (std::size_t f = 0; f < sheet_.files.size(); ++f) {
      const TocFile& file = sheet_.files[f];
      if (file.kind == TocFileKind::Data) continue;
      // Leaving out data files shifts the numbers: a sheet with a data file and then an audio file
      // gives imageFile_ {-1, 0}.
      imageFile_[f] = static_cast<int>(image_.files.size());
      image_.files.push_back(
          ImageFile{file.path, file.kind == TocFileKind::Decoded ? CueFileType::Wave : CueFileType::Motorola,
                    lengths_[f], file.line, file.byteOffset, file.blockBytes});
    }
    for (const TocTrack& track : sheet_.tracks) {
      if (!layOutTrack(track, error)) return std::nullopt;
    }
    image_.totalFrames = disc_;
    for (std::size_t t = 0; t < image_.tracks.size(); ++t) {
      // A track ends where the next one starts, after that one's pregap, so the pregap counts to
      // the track before. This needs every track laid out first; the last one ends with the disc.
      image_.tracks[t].endFrame = t + 1 < image_.tracks.size() ? image_.tracks[t + 1].startFrame : disc_;
    }
    TakeDiscTexts(sheet_, image_);
    return std::move(image_);
  }

 private:
  // Adds up the track's pieces, emitting segments for audio as it goes, then rounds to whole
  // sectors, settles the pregap and checks the indexes. A refusal can leave segments behind, but
  // run() then returns no image.
  bool layOutTrack(const TocTrack& track, std::string& error) {
    const std::int64_t begin = disc_;
    // Audio tracks count stereo frames, data tracks bytes.
    const std::int64_t perSector = track.audio ? kPcmFramesPerSector : track.blockBytes;
    // Bounds this track's own sum while it grows; the disc as a whole is checked after the padding
    // below.
    const std::int64_t most = (kMaxDiscSectors + 1) * perSector;
    std::int64_t units = 0;
    std::int64_t unitsAtStart = 0;
    for (std::size_t k = 0; k < track.pieces.size(); ++k) {
      // The start falls before piece k, so the sum so far is the pregap. A start after the last
      // piece is caught behind the loop.
      if (track.startAfterPieces == k) unitsAtStart = units;
      const TocPiece& piece = track.pieces[k];
      std::int64_t length = piece.length;
      // A data file whose length the .toc gives is never opened.
      if (piece.kind == TocPiece::Kind::File && (track.audio || length < 0)) {
        const TocFile& file = sheet_.files[piece.file];
        const std::int64_t held = lengths_[piece.file];
        if (held < 0) {
          error = LineText(piece.line) + "no length for " + file.name;
          return false;
        }
        // The start is checked first, so the subtraction cannot go below zero. With 1000 held and
        // a start at 400, a length of 700 is refused because only 600 remain.
        if (piece.start > held || (length >= 0 && length > held - piece.start)) {
          error = LineText(piece.line) + regionText(track, piece) + " lies past the end of " + file.name + " (" +
                  lengthText(track, held) + ")";
          return false;
        }
        if (length < 0) length = held - piece.start;
        if (track.audio) fileRun(imageFile_[piece.file], piece.start, length);
      } else if (track.audio) {
        silence(length);
      }
      units += length;
      if (units > most) return longerThanACd(piece.line, begin / kPcmFramesPerSector + units / perSector, error);
    }
    if (track.startAfterPieces == track.pieces.size()) unitsAtStart = units;
    // Rounds up to whole sectors: 1000 frames of audio take (1000 + 587) / 588 = 2.
    const std::int64_t sectors = (units + perSector - 1) / perSector;
    // A pregap the sheet gives outright wins over the one worked out from the start position.
    const std::int64_t pregap = track.pregapSectors.value_or((unitsAtStart + perSector - 1) / perSector);
    const std::string what = "track " + std::to_string(track.number);
    if (sectors - pregap < 1) {
      error = LineText(track.line) + what +
              (pregap > 0 ? " holds nothing after its pregap (" + MsfText(pregap) + ")" : " holds nothing");
      return false;
    }
    for (std::size_t i = 0; i < track.indexes.size(); ++i) {
      // Indexes count from the track's start, after the pregap: with 10 sectors there, 9 is the
      // last allowed.
      if (track.indexes[i] >= sectors - pregap) {
        error = LineText(track.indexLines[i]) + "INDEX " + MsfText(track.indexes[i]) + " lies past the end of " +
                what + " (" + MsfText(sectors - pregap) + ")";
        return false;
      }
    }
    // A data track's sectors, and the zeros that fill the last sector of an
    // audio track, are silence to the player.
    silence(begin + sectors * kPcmFramesPerSector - disc_);
    if (disc_ / kPcmFramesPerSector > kMaxDiscSectors) {
      return longerThanACd(track.line, disc_ / kPcmFramesPerSector, error);
    }
    ImageTrack out = ImageTrackOf(track);
    out.pregapFrame = begin;
    out.startFrame = begin + pregap * kPcmFramesPerSector;
    image_.tracks.push_back(std::move(out));
    return true;
  }

  static bool longerThanACd(int line, std::int64_t sectors, std::string& error) {
    error = LineText(line) + "the disc would run " + MsfText(sectors) + ", longer than a CD can (99:59:74)";
    return false;
  }

  // A length as the .toc would write it: MM:SS:FF, and the samples or bytes
  // when it is no whole number of sectors.
  static std::string lengthText(const TocTrack& track, std::int64_t units) {
    const std::int64_t perSector = track.audio ? kPcmFramesPerSector : track.blockBytes;
    std::string text = MsfText(units / perSector);
    const std::int64_t rest = units % perSector;
    if (rest != 0)
      text += " and " + std::to_string(rest) + (track.audio ? " sample" : " byte") + (rest > 1 ? "s" : "");
    return text;
  }
  static std::string regionText(const TocTrack& track, const TocPiece& piece) {
    if (piece.length < 0) return "a start at " + lengthText(track, piece.start);
    return lengthText(track, piece.length) + " from " + lengthText(track, piece.start);
  }

  void fileRun(int file, std::int64_t fileFrame, std::int64_t frames) {
    if (frames <= 0) return;
    ImageSegment* last = image_.segments.empty() ? nullptr : &image_.segments.back();
    // A piece that goes on in the same file exactly where the last segment stopped lengthens that
    // segment.
    if (last != nullptr && last->file == file && last->fileFrame + last->frames == fileFrame) {
      last->frames += frames;
    } else {
      image_.segments.push_back(ImageSegment{disc_, frames, file, fileFrame});
    }
    disc_ += frames;
  }
  void silence(std::int64_t frames) {
    if (frames <= 0) return;
    // A negative file number marks silence; neighbouring silences merge, so a padded end and a
    // silent pregap after it become one segment.
    if (!image_.segments.empty() && image_.segments.back().file < 0) {
      image_.segments.back().frames += frames;
    } else {
      image_.segments.push_back(ImageSegment{disc_, frames, -1, 0});
    }
    disc_ += frames;
  }

  const TocSheet& sheet_;
  const std::vector<std::int64_t>& lengths_;
  std::vector<int> imageFile_;  // each of the sheet's files in image_.files, -1 for data
  CueImage image_;
  // Where the next segment goes, in stereo frames from the start of the disc, for data tracks too.
  std::int64_t disc_ = 0;
};

// Bytes of a data file from `offset` on.
std::optional<std::int64_t> DataFileBytes(const TocFile& file, std::string& error) {
  disc::UniqueFd fd = OpenRegularFile(file.path, error);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = file.path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // An offset right at the end passes and gives 0 bytes.
  if (file.byteOffset > st.st_size) {
    error = file.path + ": #" + std::to_string(file.byteOffset) + " lies past its end (" +
            std::to_string(st.st_size) + " bytes)";
    return std::nullopt;
  }
  return st.st_size - file.byteOffset;
}

}  // namespace

std::optional<CueImage> LayOutTocImage(const TocSheet& sheet, const std::vector<std::int64_t>& fileLengths,
                                       std::string& error) {
  // Pieces index both lists with the same number, so the lengths must match the files one for one.
  if (fileLengths.size() != sheet.files.size()) {
    error = "no length for every file";
    return std::nullopt;
  }
  return Layout(sheet, fileLengths).run(error);
}

std::optional<CueImage> LoadTocImage(const std::string& tocPath, std::string& error) {
  std::optional<TocSheet> sheet = ReadTocSheet(tocPath, error);
  if (!sheet) return std::nullopt;
  // A data track is never read: its file is opened only to measure it.
  std::vector<bool> measure(sheet->files.size(), false);
  for (const TocTrack& t : sheet->tracks) {
    for (const TocPiece& p : t.pieces) {
      // A negative length means the piece runs to the end of its file, which only the file itself
      // can tell.
      if (p.kind == TocPiece::Kind::File && p.length < 0) measure[p.file] = true;
    }
  }
  std::vector<std::int64_t> lengths(sheet->files.size(), -1);
  for (std::size_t i = 0; i < sheet->files.size(); ++i) {
    const TocFile& f = sheet->files[i];
    std::string fileError;
    if (f.kind == TocFileKind::Data) {
      if (!measure[i]) continue;
      const std::optional<std::int64_t> bytes = DataFileBytes(f, fileError);
      if (!bytes) {
        error = LineText(f.line) + fileError;
        return std::nullopt;
      }
      lengths[i] = *bytes;
      continue;
    }
    const ImageFile file{f.path,
                         f.kind == TocFileKind::Decoded ? CueFileType::Wave : CueFileType::Motorola,
                         0,
                         f.line,
                         f.byteOffset,
                         f.blockBytes};
    // Opened to learn its length and to refuse an unplayable file now, with its line in the sheet;
    // the source is let go at the end of each pass.
    auto source = OpenImageFile(file, fileError);
    if (!source) {
      error = LineText(f.line) + fileError;
      return std::nullopt;
    }
    lengths[i] = source->frames();
  }
  return LayOutTocImage(*sheet, lengths, error);
}

}  // namespace platform::disc_image
