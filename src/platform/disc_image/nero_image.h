// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Nero .nrg images: the disc's sectors, then a chain of chunks that lists
// the tracks, then a footer pointing at the chain ("NER5" and a 64-bit
// offset, or "NERO" and a 32-bit one). Every number in it is big-endian;
// audio sectors are raw 2352-byte CD-DA, little-endian as a drive reads them.
#include <memory>
#include <optional>
#include <string>

#include "platform/disc_image/cue_image.h"
#include "platform/disc_image/disc_image.h"

namespace platform::disc_image {

/// At most this many chunks, and this many bytes of them, are read.
constexpr int kMaxNeroChunks = 64;
constexpr std::int64_t kMaxNeroChainBytes = 1 << 20;

/// Reads the image at `path` and lays its disc out: a disc-at-once image
/// (DAOX/DAOI) with the pregaps it holds, a track-at-once one (ETN2/ETNF)
/// with the two seconds of silence before each track after the first that
/// it does not hold. Refuses ("offset N: reason", N the byte of the file at
/// fault) anything it does not know or that does not fit in the file.
std::optional<CueImage> LoadNeroImage(const std::string& path, std::string& error);

/// LoadNeroImage as a disc image, for the formats table.
std::shared_ptr<const DiscImage> LoadNeroDiscImage(const std::string& path, std::string& error);

}  // namespace platform::disc_image
