// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the player's audio comes from: sectors of a disc image (disc_image.h)
// or of a drive.
#include <cstdint>
#include <memory>
#include <string>

namespace platform::disc {

class SectorReader {
 public:
  virtual ~SectorReader() = default;
  /// Reads up to `count` audio sectors starting at `lsn` into `out`
  /// (588 stereo frames each); returns how many were read, 0 on failure.
  virtual int read(std::int32_t lsn, int count, std::int16_t* out) = 0;
};

/// Paranoia reads of a drive, which mend jitter and scratches as well as they can.
std::unique_ptr<SectorReader> OpenDriveReader(const std::string& device, std::string& error);

}  // namespace platform::disc
