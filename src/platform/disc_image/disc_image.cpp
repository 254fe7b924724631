// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/disc_image.h"

#include <optional>

#include "platform/disc_image/image_formats.h"
#include "platform/disc_image/toc_image.h"

namespace platform::disc_image {
namespace {

// Whole sectors of a laid-out disc.
class LayoutSectorReader final : public disc::SectorReader {
 public:
  // The reader owns its source, so two readers over the same image share no read position through
  // this class.
  explicit LayoutSectorReader(std::unique_ptr<SampleSource> source) : source_(std::move(source)) {}
  // Turns sector numbers into PCM frames for the source, and the frames it delivers back into
  // sectors. The division rounds down, so a read that stops partway through a sector reports only
  // the whole sectors before it.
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
  // The base class is initialised before image_, so the table of contents is built from the
  // parameter while it is still full; only then is it moved from.
  explicit LayoutDiscImage(CueImage image) : DiscImage(CueImageToc(image)), image_(std::move(image)) {}
  std::unique_ptr<disc::SectorReader> openReader(std::string&) const override {
    return std::make_unique<LayoutSectorReader>(OpenCueImageSource(image_));
  }

 private:
  const CueImage image_;
};

}  // namespace

std::shared_ptr<const DiscImage> DiscImageFromLayout(CueImage layout) {
  return std::make_shared<LayoutDiscImage>(std::move(layout));
}

std::shared_ptr<const DiscImage> LoadCueDiscImage(const std::string& path, std::string& error) {
  std::optional<CueImage> sheet = LoadCueImage(path, error);
  return sheet ? DiscImageFromLayout(std::move(*sheet)) : nullptr;
}

std::shared_ptr<const DiscImage> LoadCdrdaoDiscImage(const std::string& path, std::string& error) {
  std::optional<CueImage> toc = LoadTocImage(path, error);
  return toc ? DiscImageFromLayout(std::move(*toc)) : nullptr;
}

// ImageFormatFor falls back to the CUE sheet, so there is always a loader to call. With path
// "a.nrg", the reason "a.nrg: Permission denied" is cut to "Permission denied", the 2 being the
// colon and the space.
std::shared_ptr<const DiscImage> DiscImage::Load(const std::string& path, std::string& error) {
  std::shared_ptr<const DiscImage> image = ImageFormatFor(path).load(path, error);
  // The caller names the image; a file it names stays in the reason.
  if (!image && error.starts_with(path + ": ")) error.erase(0, path.size() + 2);
  return image;
}

}  // namespace platform::disc_image
