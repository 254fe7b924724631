// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/cue_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/disc_image/regular_file.h"
#include "platform/disc_image/sheet_fields.h"
#include "platform/disc_image/sheet_text.h"

namespace platform::disc_image {
namespace {

// Walks the sheet in disc order and writes the timeline behind it.
class Layout {
 public:
  // Keeps a reference to the sheet, which must outlive this object. A negative length marks a
  // missing file; fileFrames needs one entry for each file, which LayOutCueImage checks.
  Layout(const CueSheet& sheet, const std::vector<std::int64_t>& fileFrames) : sheet_(sheet) {
    // A data file that is not there is as long as its indexes need.
    for (std::size_t f = 0; f < sheet.files.size(); ++f) {
      missing_.push_back(fileFrames[f] < 0);
      fileFrames_.push_back(std::max<std::int64_t>(fileFrames[f], 0));
    }
    for (const CueTrack& track : sheet.tracks) {
      for (const CueIndex& index : track.indexes) {
        if (missing_[index.file]) {
          // The highest index wins: at 588 frames a sector, one at sector 1000 makes the file
          // 588000 frames long. The range check in run() therefore never refuses an index of a
          // missing file.
          fileFrames_[index.file] =
              std::max(fileFrames_[index.file], std::int64_t{index.sector} * kPcmFramesPerSector);
        }
      }
    }
  }

  // Good for one call only: it advances the counters and moves the image out at the end. Track
  // ends are filled in by a second pass, because each needs the start of the track after it.
  std::optional<CueImage> run(std::string& error) {
    for (std::size_t f = 0; f < sheet_.files.size(); ++f) {
      const CueFile& file = sheet_.files[f];
      ImageFile out{file.path, file.type, fileFrames_[f], file.line};
      // Without this flag CueImageSource never opens the file, and its stretch of the disc plays
      // as silence.
      out.audio = file.holdsAudio && !missing_[f];
      image_.files.push_back(std::move(out));
    }
    bool placeholderBefore = false;
    for (std::size_t t = 0; t < sheet_.tracks.size(); ++t) {
      const CueTrack& track = sheet_.tracks[t];
      ImageTrack out = ImageTrackOf(track);
      // One index in a missing file is enough to make a data track a placeholder, which is then
      // given sectors of its own when the next track or the end of the disc is reached.
      const bool placeholder =
          track.placeholder || (!track.audio && std::any_of(track.indexes.begin(), track.indexes.end(),
                                                            [&](const CueIndex& i) { return missing_[i.file]; }));
      for (std::size_t i = 0; i < track.indexes.size(); ++i) {
        const CueIndex& index = track.indexes[i];
        const std::int64_t at = index.sector * kPcmFramesPerSector;
        // An index right at the end of the file passes: in a file of 10 sectors, sector 10 is
        // accepted and sector 11 refused.
        if (at > fileFrames_[index.file]) {
          error = LineText(index.line) + "INDEX " + MsfText(index.sector) + " lies past the end of " +
                  sheet_.files[index.file].name + " (" + MsfText(fileFrames_[index.file] / kPcmFramesPerSector) +
                  ")";
          return std::nullopt;
        }
        // File data up to the index has to be laid out before any gap, since disc_ is then the
        // index's place on the disc.
        advanceTo(index.file, at);
        if (i == 0) {
          // The track before ends here: its sectors of its own if it had
          // no data, its POSTGAP, then this one's PREGAP.
          if (placeholderBefore) silence(kPlaceholderSectors * kPcmFramesPerSector);
          // Say the index falls at disc sector 1000, with a POSTGAP of 75 sectors before it and a
          // PREGAP of 150 after. The track's pregapFrame is then sector 1075, and an INDEX 01 here
          // starts it at 1225.
          silence(postgap_);
          postgap_ = 0;
          out.pregapFrame = disc_;
          silence(static_cast<std::int64_t>(track.pregap) * kPcmFramesPerSector);
          // Without INDEX 01 its first index stands for it.
          if (placeholder) out.startFrame = disc_;
        }
        if (index.number == 1) out.startFrame = disc_;
      }
      // Held back until the next track's first index, because the rest of this track's data has
      // yet to be laid out.
      postgap_ = static_cast<std::int64_t>(track.postgap) * kPcmFramesPerSector;
      placeholderBefore = placeholder;
      image_.tracks.push_back(std::move(out));
    }
    if (!sheet_.files.empty()) advanceTo(static_cast<int>(sheet_.files.size()) - 1, fileFrames_.back());
    if (placeholderBefore) silence(kPlaceholderSectors * kPcmFramesPerSector);
    silence(postgap_);
    // The last sector filled out with silence, so the disc is whole sectors.
    silence((kPcmFramesPerSector - disc_ % kPcmFramesPerSector) % kPcmFramesPerSector);
    // Padding has made this a multiple of a sector: 1000 frames gained 176 to reach 1176, while an
    // already whole disc gained none.
    image_.totalFrames = disc_;
    for (std::size_t t = 0; t < image_.tracks.size(); ++t) {
      ImageTrack& track = image_.tracks[t];
      // The end is the next track's start and not its pregapFrame, so a gap counts as part of the
      // track before it.
      track.endFrame = t + 1 < image_.tracks.size() ? image_.tracks[t + 1].startFrame : disc_;
      // A track must hold at least one sector: the table of contents counts in sectors.
      if (track.endFrame - track.startFrame < kPcmFramesPerSector) {
        error = LineText(sheet_.tracks[t].line) + "track " + std::to_string(track.number) + " holds no audio";
        return std::nullopt;
      }
    }
    // This limit also keeps the sector numbers within the 32 bits that CueImageToc narrows them
    // to.
    if (disc_ / kPcmFramesPerSector > kMaxDiscSectors) {
      error = "the disc would run " + MsfText(disc_ / kPcmFramesPerSector) + ", longer than a CD can (99:59:74)";
      return std::nullopt;
    }
    TakeDiscTexts(sheet_, image_);
    return std::move(image_);
  }

 private:
  // Lays out the files up to frame `at` of file `file`.
  void advanceTo(int file, std::int64_t at) {
    // Each file passed on the way is laid out to its end before emitted_ restarts at 0. With 500
    // of file 0's 800 frames out, advanceTo(1, 200) adds the other 300, then 200 of file 1. Files
    // must be asked for in rising order, as current_ only grows.
    while (current_ < file) {
      if (current_ >= 0) fileRun(fileFrames_[current_]);
      ++current_;
      emitted_ = 0;
    }
    fileRun(at);
  }
  void fileRun(std::int64_t to) {
    // `to` is a position in the file and not a count, so asking again for the same place adds
    // nothing.
    if (to <= emitted_) return;
    ImageSegment* last = image_.segments.empty() ? nullptr : &image_.segments.back();
    // Runs that follow on in the same file share one segment. Silence in between has file -1, so
    // the file's next run starts a new one.
    if (last != nullptr && last->file == current_ && last->fileFrame + last->frames == emitted_) {
      last->frames += to - emitted_;
    } else {
      image_.segments.push_back(ImageSegment{disc_, to - emitted_, current_, emitted_});
    }
    disc_ += to - emitted_;
    emitted_ = to;
  }
  void silence(std::int64_t frames) {
    // Callers can pass a gap of zero freely. Segments are therefore never empty and each starts
    // where the last ended, which the search in CueImageSource::read relies on.
    if (frames <= 0) return;
    image_.segments.push_back(ImageSegment{disc_, frames, -1, 0});
    disc_ += frames;
  }

  const CueSheet& sheet_;
  std::vector<std::int64_t> fileFrames_;
  std::vector<bool> missing_;
  CueImage image_;
  std::int64_t disc_ = 0;
  int current_ = -1;
  std::int64_t emitted_ = 0;
  std::int64_t postgap_ = 0;
};

// Plays the laid-out timeline, opening files as reads reach them. It copies what it needs, so the
// image may go away first. The reading state has no lock: calls to read() must not overlap.
class CueImageSource final : public SampleSource {
 public:
  // Enough for a track's file, the next one's and a gap's.
  static constexpr std::size_t kMostOpen = 3;

  explicit CueImageSource(const CueImage& image)
      : files_(image.files),
        segments_(image.segments),
        frames_(image.totalFrames),
        notices_(image.notices ? image.notices : std::make_shared<ImageFileNotices>()),
        open_(image.files.size()),
        readable_(image.files.size(), std::numeric_limits<std::int64_t>::max()),
        lastUse_(image.files.size(), 0),
        discEnd_(image.files.size(), 0) {
    // Gaps can split a file into several runs, so the furthest end is kept; closing at an earlier
    // one would mean opening the file again.
    for (const ImageSegment& s : segments_) {
      if (s.file >= 0) discEnd_[s.file] = std::max(discEnd_[s.file], s.discFrame + s.frames);
    }
  }

  std::int64_t frames() const override { return frames_; }

  // A file that fails does not shorten the result: the count returned is below the one asked for
  // only at the end of the disc, and 0 for a frame outside it.
  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (frame < 0 || count <= 0 || frame >= frames_) return 0;
    count = std::min(count, frames_ - frame);
    closeFilesBefore(frame);
    // Finds the first segment that starts after `frame`, then steps back to the one holding it.
    // With starts at 0, 500 and 800, frame 500 finds 800 and steps back to 500.
    auto seg = std::upper_bound(segments_.begin(), segments_.end(), frame,
                                [](std::int64_t f, const ImageSegment& s) { return f < s.discFrame; });
    if (seg == segments_.begin()) return 0;
    --seg;
    std::int64_t done = 0;
    while (done < count && seg != segments_.end()) {
      const std::int64_t at = frame + done;
      const std::int64_t inSeg = at - seg->discFrame;
      // A read across a border is split: 100 frames from 450 take 50 up to a segment starting at
      // 500 and 50 from it.
      const std::int64_t n = std::min(count - done, seg->frames - inSeg);
      std::int16_t* dst = out + done * 2;
      const std::int64_t got = seg->file >= 0 ? readFile(seg->file, seg->fileFrame + inSeg, n, dst) : 0;
      // Silence for what the file does not give: the disc plays on.
      std::memset(dst + got * 2, 0, static_cast<std::size_t>(n - got) * 2 * sizeof(std::int16_t));
      done += n;
      ++seg;
    }
    return done;
  }

 private:
  std::int64_t readFile(int index, std::int64_t from, std::int64_t count, std::int16_t* out) {
    const ImageFile& file = files_[index];
    if (!file.audio || from >= readable_[index]) return 0;
    SampleSource* source = open(index);
    if (source == nullptr) return 0;
    std::int64_t got = 0;
    // A source may give less than asked for without being at its end, so only a result of 0 or
    // less stops the loop.
    while (got < count) {
      const std::int64_t n = source->read(from + got, count - got, out + got * 2);
      if (n <= 0) break;
      got += n;
    }
    if (got < count) {
      // If 400 of 1000 frames come from file frame 5000, the limit becomes 5400. Later reads from
      // there on return at once, while earlier frames can still be read.
      readable_[index] = from + got;
      tell(index, file.path + ": no audio from " + MsfText((from + got) / kPcmFramesPerSector) + " on, of its " +
                      MsfText(file.frames / kPcmFramesPerSector));
    }
    return got;
  }

  SampleSource* open(int index) {
    // A running count serves as the clock for picking the file used longest ago.
    lastUse_[index] = ++uses_;
    std::unique_ptr<SampleSource>& s = open_[index];
    if (s) return s.get();
    // Room is made before the new file is opened, so no more than kMostOpen are held at once. The
    // returned pointer stays owned by open_ and dies when its file is closed.
    if (openCount() >= kMostOpen) {
      // The one used longest ago: reads run forwards.
      int oldest = -1;
      for (std::size_t i = 0; i < open_.size(); ++i) {
        if (open_[i] && (oldest < 0 || lastUse_[i] < lastUse_[oldest])) oldest = static_cast<int>(i);
      }
      open_[oldest].reset();
    }
    std::string error;
    s = OpenImageFile(files_[index], error);
    // A limit of 0 makes readFile turn back before it gets here, so a file that would not open is
    // not tried again on each read.
    if (!s) {
      // Gone or changed under the player since the layout.
      readable_[index] = 0;
      tell(index, error);
    }
    return s.get();
  }

  std::size_t openCount() const {
    return static_cast<std::size_t>(std::count_if(open_.begin(), open_.end(), [](const auto& s) { return !!s; }));
  }

  // Files whose last frame on the disc lies before `frame` are done with.
  void closeFilesBefore(std::int64_t frame) {
    // A seek backwards may need a file closed here; open() then opens it anew.
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i] && discEnd_[i] <= frame) open_[i].reset();
    }
  }

  void tell(int index, const std::string& what) {
    if (notices_->first(static_cast<std::size_t>(index))) {
      std::fprintf(stderr, "orvex: %s; the rest of it plays as silence\n", what.c_str());
    }
  }

  const std::vector<ImageFile> files_;
  const std::vector<ImageSegment> segments_;
  const std::int64_t frames_;
  const std::shared_ptr<ImageFileNotices> notices_;
  std::vector<std::unique_ptr<SampleSource>> open_;
  std::vector<std::int64_t> readable_;  // no audio from here on, as far as is known
  std::vector<std::uint64_t> lastUse_;
  std::vector<std::int64_t> discEnd_;  // where each file's last run on the disc ends
  std::uint64_t uses_ = 0;
};

}  // namespace

bool ImageFileNotices::first(std::size_t file) {
  // Test and mark happen under one lock, so of several sources sharing the notices only one is
  // told true for a file.
  std::lock_guard lock(mutex_);
  if (told_.size() <= file) told_.resize(file + 1, false);
  if (told_[file]) return false;
  told_[file] = true;
  return true;
}

std::optional<CueImage> LayOutCueImage(const CueSheet& sheet, const std::vector<std::int64_t>& fileFrames,
                                       std::string& error) {
  if (fileFrames.size() != sheet.files.size()) {
    error = "no length for every file";
    return std::nullopt;
  }
  return Layout(sheet, fileFrames).run(error);
}

disc::Toc CueImageToc(const CueImage& image) {
  disc::Toc toc;
  for (const ImageTrack& t : image.tracks) {
    // A start inside a sector is rounded down: frame 1000 gives sector 1. As each track holds at
    // least a sector, starts still rise strictly, as CheckToc demands. lastSessionLsn stays 0, so
    // no session gap is cut.
    toc.entries.push_back(
        disc::TocEntry{t.number, static_cast<std::int32_t>(t.startFrame / kPcmFramesPerSector), t.audio});
  }
  toc.leadoutLsn = static_cast<std::int32_t>(image.totalFrames / kPcmFramesPerSector);
  // The sheet's TITLE and PERFORMER stand for the CD-Text a pressed disc carries.
  toc.text.disc = {image.title, image.performer};
  for (const ImageTrack& t : image.tracks) {
    if (t.number < 1) continue;
    if (toc.text.tracks.size() < static_cast<std::size_t>(t.number)) toc.text.tracks.resize(t.number);
    toc.text.tracks[static_cast<std::size_t>(t.number) - 1] = {t.title, t.performer};
  }
  return toc;
}

std::unique_ptr<SampleSource> OpenImageFile(const ImageFile& file, std::string& error) {
  switch (file.type) {
    case CueFileType::Binary:
      return OpenRawSectorSource(file.path, file.byteOffset, file.blockBytes, -1, ByteOrder::Little, error);
    case CueFileType::Motorola:
      return OpenRawSectorSource(file.path, file.byteOffset, file.blockBytes, -1, ByteOrder::Big, error);
    default: return OpenDecodedSource(file.path, error);
  }
}

// Lengths are gathered in the sheet's file order. An audio file that cannot be opened fails the
// whole load, while a data file only gets the length -1.
std::optional<CueImage> LoadCueImage(const std::string& cuePath, std::string& error) {
  std::optional<CueSheet> sheet = ReadCueSheet(cuePath, error);
  if (!sheet) return std::nullopt;
  std::vector<std::int64_t> frames;
  for (const CueFile& f : sheet->files) {
    std::string fileError;
    if (!f.holdsAudio) {
      // Data is never played: only its length counts, and a rip without it
      // (or with it in an audio file) still plays its audio.
      disc::UniqueFd fd = IsRawType(f.type) ? OpenRegularFile(f.path, fileError) : disc::UniqueFd();
      struct stat st {};
      const bool there = fd && ::fstat(fd.get(), &st) == 0;
      // A partial sector at the end is dropped: 2353000 bytes at 2352 a sector count as 1000
      // sectors.
      frames.push_back(there ? st.st_size / f.sectorBytes * kPcmFramesPerSector : -1);
      continue;
    }
    // Opened only to learn its length and closed again at the end of this turn; playing opens it
    // afresh.
    auto source = OpenImageFile(ImageFile{f.path, f.type, 0, f.line}, fileError);
    if (!source) {
      error = LineText(f.line) + fileError;
      return std::nullopt;
    }
    frames.push_back(source->frames());
  }
  return LayOutCueImage(*sheet, frames, error);
}

std::unique_ptr<SampleSource> OpenCueImageSource(const CueImage& image) {
  return std::make_unique<CueImageSource>(image);
}

}  // namespace platform::disc_image
