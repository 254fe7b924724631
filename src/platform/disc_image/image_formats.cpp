// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/image_formats.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/disc_image/nero_image.h"

namespace platform::disc_image {
namespace {

constexpr std::string_view kCueSuffixes[] = {".cue"};
constexpr std::string_view kCdrdaoSuffixes[] = {".toc"};
constexpr std::string_view kNeroSuffixes[] = {".nrg"};

// The order matters at the front: ImageFormatFor returns the first row for a path that no suffix
// matches.
constexpr std::array kFormats = {
    ImageFormat{"CUE sheet", kCueSuffixes, LoadCueDiscImage},
    ImageFormat{"cdrdao", kCdrdaoSuffixes, LoadCdrdaoDiscImage},
    ImageFormat{"Nero", kNeroSuffixes, LoadNeroDiscImage},
};

// Only the path is folded, so a suffix with a capital in the table would never match. The length
// test comes first because the subtraction from path.end() must not reach before the path's start.
bool EndsWithFolded(std::string_view path, std::string_view suffix) {
  return path.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char s, char p) { return s == std::tolower(static_cast<unsigned char>(p)); });
}

}  // namespace

std::span<const ImageFormat> ImageFormats() { return kFormats; }

// The result points into the constant table, so it stays valid for the whole run and nobody frees
// it.
const ImageFormat* ImageFormatBySuffix(std::string_view path) {
  for (const ImageFormat& format : kFormats) {
    for (std::string_view suffix : format.suffixes) {
      if (EndsWithFolded(path, suffix)) return &format;
    }
  }
  return nullptr;
}

const ImageFormat& ImageFormatFor(std::string_view path) {
  const ImageFormat* format = ImageFormatBySuffix(path);
  return format != nullptr ? *format : kFormats.front();
}

}  // namespace platform::disc_image
