// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a disc image's audio comes from: 44.1 kHz 16-bit stereo frames, read
// from a region of a raw file or decoded from an audio file.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mci/cd_audio_device.h"

namespace platform::disc_image {

using mci::kPcmFramesPerSector;

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  /// How many stereo frames the source holds.
  virtual std::int64_t frames() const = 0;
  /// Reads up to `count` frames from `frame` on into `out` (interleaved,
  /// native byte order); returns how many were read, fewer than asked only
  /// at the end or on a read error.
  virtual std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) = 0;
};

enum class ByteOrder { Little, Big };

/// `frames` stereo frames of a raw file from `byteOffset` on; a negative
/// `frames` takes every whole frame to the end of the file. Refused when the
/// file is not a regular file or is shorter than the region.
std::unique_ptr<SampleSource> OpenRawSource(const std::string& path, std::int64_t byteOffset, std::int64_t frames,
                                            ByteOrder order, std::string& error);

/// The same, in sectors of `blockBytes` bytes: a sector's 2352 bytes of
/// audio, then sub-channel data that is skipped (2448-byte sectors).
std::unique_ptr<SampleSource> OpenRawSectorSource(const std::string& path, std::int64_t byteOffset, int blockBytes,
                                                  std::int64_t frames, ByteOrder order, std::string& error);

/// An audio file libsndfile decodes (WAV, FLAC, AIFF, Ogg, ...) or a WavPack
/// file libwavpack does (with its .wvc correction file when there is one
/// beside it): only 44100 Hz stereo with 16-bit samples (or a lossy codec,
/// which has no sample size); anything else is refused, never resampled,
/// and a format neither decodes (APE, TTA, ...) is refused by its name.
std::unique_ptr<SampleSource> OpenDecodedSource(const std::string& path, std::string& error);

}  // namespace platform::disc_image
