// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every disc-image format the program reads, by the suffixes of its name.
// The loader and the drive's "is this an image?" both look here, so a
// format added as one row is both loaded and recognised.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/disc_image/disc_image.h"

namespace platform::disc_image {

/// Reads and lays out the image at `path`; nullptr with `error` set.
using ImageLoader = std::shared_ptr<const DiscImage> (*)(const std::string& path, std::string& error);

struct ImageFormat {
  std::string_view name;
  std::span<const std::string_view> suffixes;  // lower case, with the dot
  ImageLoader load;
};

/// The formats, the CUE sheet first: it also reads a file whose name has
/// none of the suffixes (a sheet called "album.txt" is still a sheet).
std::span<const ImageFormat> ImageFormats();

/// The format whose suffix `path` ends with, whatever its case; nullptr for none.
const ImageFormat* ImageFormatBySuffix(std::string_view path);

/// The format `path` is loaded as: by its suffix, else the CUE sheet.
const ImageFormat& ImageFormatFor(std::string_view path);

}  // namespace platform::disc_image
