// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The disc in the virtual drive: a BIN/CUE image read into a table of
// contents and a map from sector address to the bytes in the image files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcd {

constexpr int kRawSector = 2352;  // bytes of a raw CD sector
constexpr int kMsfOffset = 150;   // sectors before address 0 (the 2 s lead-in)

struct Track {
  int number = 0;
  bool audio = true;
  std::uint8_t control = 0;  // Q-channel control bits: 4 data, 2 copy permitted, 8 four channels, 1 pre-emphasis
  std::int32_t start = 0;    // address of INDEX 01
  std::int32_t length = 0;   // sectors up to the next track or the lead-out
  std::string title;
  std::string performer;
  std::string isrc;
};

class Disc {
 public:
  /// Reads the sheet and opens its BINARY files; nullptr and `error` on failure.
  static std::shared_ptr<const Disc> Load(const std::string& cuePath, std::string& error);
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  const std::string& path() const { return path_; }
  const std::vector<Track>& tracks() const { return tracks_; }
  std::int32_t leadout() const { return leadout_; }
  const std::string& catalog() const { return catalog_; }
  /// The track holding `lba`, or nullptr in the lead-out.
  const Track* trackAt(std::int32_t lba) const;
  /// The 2352 bytes at `lba` as the image holds them (pregaps are silence);
  /// false when the image file cannot be read there.
  bool readRaw(std::int32_t lba, std::uint8_t* out) const;
  /// The CD-Text packs (TITLE, PERFORMER and the size information) of the
  /// sheet's texts, 18 bytes each; empty when the sheet has none.
  std::vector<std::uint8_t> cdTextPacks() const;

 private:
  struct Extent {
    std::int32_t lba = 0;
    std::int32_t count = 0;
    int file = -1;                // index into fds_, -1 for silence
    std::int64_t fileSector = 0;  // first sector of the extent in that file
    bool swap = false;            // MOTOROLA: big-endian samples
  };
  Disc() = default;

  std::string path_;
  std::vector<Track> tracks_;
  std::vector<Extent> extents_;
  std::vector<int> fds_;
  std::int32_t leadout_ = 0;
  std::string catalog_;
  std::string title_;
  std::string performer_;
};

}  // namespace vcd
