// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A disc image as a drive would read it: a CUE sheet, a cdrdao .toc or a
// Nero .nrg through the program's own readers and sample sources. Nothing
// of the image is ever written.
#include <memory>
#include <string>

#include "platform/disc/cd_sector_reader.h"
#include "platform/disc/cd_toc.h"
#include "platform/disc_image/cue_image.h"

namespace platform::disc_image {

class DiscImage {
 public:
  /// Loads the image at `path` as the format its name says (see
  /// image_formats.h; a name of no format is read as a CUE sheet). nullptr
  /// with `error` set to the reason: where in the image the fault lies and
  /// the file it names, never `path` itself.
  static std::shared_ptr<const DiscImage> Load(const std::string& path, std::string& error);

  virtual ~DiscImage() = default;
  const disc::Toc& toc() const { return toc_; }
  /// A reader with handles of its own, for the player's reader thread.
  virtual std::unique_ptr<disc::SectorReader> openReader(std::string& error) const = 0;

 protected:
  explicit DiscImage(disc::Toc toc) : toc_(std::move(toc)) {}

 private:
  const disc::Toc toc_;
};

/// A disc laid out by one of the program's own readers, read through its
/// sample sources.
std::shared_ptr<const DiscImage> DiscImageFromLayout(CueImage layout);

/// The loaders of the formats table.
std::shared_ptr<const DiscImage> LoadCueDiscImage(const std::string& path, std::string& error);
std::shared_ptr<const DiscImage> LoadCdrdaoDiscImage(const std::string& path, std::string& error);

}  // namespace platform::disc_image
