// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A disc image as a drive would read it: a CUE sheet through the program's
// own reader and sample sources, a cdrdao .toc or a Nero .nrg through
// libcdio's drivers for them. Nothing of the image is ever written.
#include <memory>
#include <string>

#include "platform/disc/cd_sector_reader.h"
#include "platform/disc/cd_toc.h"

namespace platform::cd_drive {

class DiscImage {
 public:
  /// Loads the image at `path`, chosen by its name (.toc, .nrg; anything
  /// else is read as a CUE sheet). nullptr with `error` set to the reason:
  /// the line of a sheet at fault and the file it names, never `path` itself.
  static std::shared_ptr<const DiscImage> Load(const std::string& path, std::string& error);

  virtual ~DiscImage() = default;
  const Toc& toc() const { return toc_; }
  /// A reader with handles of its own, for the player's reader thread.
  virtual std::unique_ptr<SectorReader> openReader(std::string& error) const = 0;

 protected:
  explicit DiscImage(Toc toc) : toc_(std::move(toc)) {}

 private:
  const Toc toc_;
};

}  // namespace platform::cd_drive
