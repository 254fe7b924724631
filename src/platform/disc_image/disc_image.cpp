// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/disc_image.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/disc/c_handles.h"
#include "platform/disc_image/image_formats.h"
#include "platform/disc_image/regular_file.h"

namespace platform::cd_drive {
namespace {

// Whole sectors of a laid-out disc.
class LayoutSectorReader final : public SectorReader {
 public:
  explicit LayoutSectorReader(std::unique_ptr<SampleSource> source) : source_(std::move(source)) {}
  int read(std::int32_t lsn, int count, std::int16_t* out) override {
    if (count <= 0) return 0;
    const std::int64_t frames =
        source_->read(std::int64_t{lsn} * kPcmFramesPerSector, std::int64_t{count} * kPcmFramesPerSector, out);
    return static_cast<int>(frames / kPcmFramesPerSector);
  }

 private:
  std::unique_ptr<SampleSource> source_;
};

class LayoutDiscImage final : public DiscImage {
 public:
  explicit LayoutDiscImage(CueImage image) : DiscImage(CueImageToc(image)), image_(std::move(image)) {}
  std::unique_ptr<SectorReader> openReader(std::string&) const override {
    return std::make_unique<LayoutSectorReader>(OpenCueImageSource(image_));
  }

 private:
  const CueImage image_;
};

// One sector a call: libcdio's image drivers read a run as one stretch of
// the file, which is wrong across a gap the file does not hold. A sector it
// has no data for (it leaves the buffer as it was) plays as silence.
class CdioSectorReader final : public SectorReader {
 public:
  explicit CdioSectorReader(CdioPtr cdio) : cdio_(std::move(cdio)) {}
  int read(std::int32_t lsn, int count, std::int16_t* out) override {
    for (int i = 0; i < count; ++i) {
      std::int16_t* sector = out + static_cast<std::ptrdiff_t>(i) * mci::kSamplesPerSector;
      std::fill(sector, sector + mci::kSamplesPerSector, std::int16_t{0});
      if (cdio_read_audio_sectors(cdio_.get(), sector, lsn + i, 1) != DRIVER_OP_SUCCESS) return i;
    }
    return count;
  }

 private:
  CdioPtr cdio_;
};

// libcdio's cdrdao driver looks for a .toc's files from the current folder,
// not from the .toc's own. It is handed a copy with every file name made
// absolute, in a private folder that goes again once the copy is read.
class TocCopy {
 public:
  explicit TocCopy(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-toc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/image.toc";
    std::ofstream out(path_, std::ios::binary);
    out << text;
    if (!out.flush()) path_.clear();
  }
  ~TocCopy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TocCopy(const TocCopy&) = delete;
  TocCopy& operator=(const TocCopy&) = delete;
  /// Empty when the copy could not be written.
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The .toc's text with each FILE, AUDIOFILE and DATAFILE name made absolute;
// nullopt with `error` set when one names no regular file, which libcdio
// would otherwise fopen() and, for a FIFO, wait on for good.
std::optional<std::string> AbsoluteTocNames(const std::string& text, const std::filesystem::path& folder,
                                            std::string& error) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    std::size_t word = line.find_first_not_of(" \t");
    if (word != std::string::npos) {
      for (const char* command : {"FILE", "AUDIOFILE", "DATAFILE"}) {
        const std::size_t n = std::strlen(command);
        if (line.compare(word, n, command) != 0 || line.size() <= word + n ||
            (line[word + n] != ' ' && line[word + n] != '\t')) {
          continue;
        }
        const std::size_t open = line.find('"', word + n);
        const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::filesystem::path named(line.substr(open + 1, close - open - 1));
        const std::string resolved = (named.is_absolute() ? named : folder / named).string();
        if (!OpenRegularFile(resolved, error)) return std::nullopt;
        line.replace(open + 1, close - open - 1, resolved);
        break;
      }
    }
    out += line;
  }
  return out;
}

CdioPtr OpenWithCdio(const std::string& path, const std::string& tocText, driver_id_t driver) {
  if (driver != DRIVER_CDRDAO) return CdioPtr(cdio_open(path.c_str(), driver));
  TocCopy copy(tocText);
  return copy.path().empty() ? nullptr : CdioPtr(cdio_open(copy.path().c_str(), driver));
}

class CdioDiscImage final : public DiscImage {
 public:
  CdioDiscImage(Toc toc, std::string path, std::string tocText, driver_id_t driver)
      : DiscImage(std::move(toc)), path_(std::move(path)), tocText_(std::move(tocText)), driver_(driver) {}
  std::unique_ptr<SectorReader> openReader(std::string& error) const override {
    CdioPtr cdio = OpenWithCdio(path_, tocText_, driver_);
    if (!cdio) {
      error = "cannot open disc image " + path_;
      return nullptr;
    }
    return std::make_unique<CdioSectorReader>(std::move(cdio));
  }

 private:
  const std::string path_;
  const std::string tocText_;  // .toc only: the text libcdio is given
  const driver_id_t driver_;
};

std::shared_ptr<const DiscImage> LoadWithCdio(const std::string& path, driver_id_t driver, const char* kind,
                                              std::string& error) {
  // libcdio would fopen() a FIFO and wait for a writer.
  if (!OpenRegularFile(path, error)) return nullptr;
  std::string tocText;
  if (driver == DRIVER_CDRDAO) {
    if (!ReadRegularFile(path, kMaxCueSheetBytes, tocText, error)) return nullptr;
    auto absolute = AbsoluteTocNames(tocText, std::filesystem::path(path).parent_path(), error);
    if (!absolute) return nullptr;
    tocText = std::move(*absolute);
  }
  UseCdioLogHandler();
  CdioPtr cdio = OpenWithCdio(path, tocText, driver);
  if (!cdio) {
    error = std::string("not a ") + kind + " image libcdio reads";
    return nullptr;
  }
  std::optional<Toc> toc = ReadToc(cdio.get(), error);
  if (!toc) return nullptr;
  return std::make_shared<CdioDiscImage>(std::move(*toc), path, std::move(tocText), driver);
}

}  // namespace

std::shared_ptr<const DiscImage> DiscImageFromLayout(CueImage layout) {
  return std::make_shared<LayoutDiscImage>(std::move(layout));
}

std::shared_ptr<const DiscImage> LoadCueDiscImage(const std::string& path, std::string& error) {
  std::optional<CueImage> sheet = LoadCueImage(path, error);
  return sheet ? DiscImageFromLayout(std::move(*sheet)) : nullptr;
}

std::shared_ptr<const DiscImage> LoadCdrdaoDiscImage(const std::string& path, std::string& error) {
  return LoadWithCdio(path, DRIVER_CDRDAO, "cdrdao", error);
}

std::shared_ptr<const DiscImage> DiscImage::Load(const std::string& path, std::string& error) {
  std::shared_ptr<const DiscImage> image = ImageFormatFor(path).load(path, error);
  // The caller names the image; a file it names stays in the reason.
  if (!image && error.starts_with(path + ": ")) error.erase(0, path.size() + 2);
  return image;
}

}  // namespace platform::cd_drive
