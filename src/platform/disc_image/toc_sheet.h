// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// cdrdao tables of contents (.toc), as cdrdao read-toc and read-cd write them
// and as people edit them, read strictly: anything this reader does not
// understand refuses the file, naming the line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace platform::disc_image {

/// Texts larger than this are no table of contents.
constexpr std::size_t kMaxTocBytes = 1 << 20;
/// The longest string a .toc may hold: a file name or a CD-Text field.
constexpr std::size_t kMaxTocString = 4096;
/// Files and regions of files (a name at another #offset counts again).
constexpr std::size_t kMaxTocFiles = 200;

/// Where a track's audio comes from: raw samples, big-endian as cdrdao reads
/// and writes them, or a file a decoder reads (named .wav, .mp3 or .ogg).
enum class TocFileKind { RawBigEndian, Decoded, Data };

struct TocFile {
  std::string name;  // as the .toc writes it
  std::string path;  // resolved against the .toc's folder; empty from ParseTocSheet
  TocFileKind kind = TocFileKind::RawBigEndian;
  std::int64_t byteOffset = 0;            // the #offset
  int blockBytes = mci::kBytesPerSector;  // a sector's bytes in the file, sub-channel data included
  int line = 0;                           // of its first statement
};

/// One statement that adds to a track's data, in the track's units: stereo
/// frames in an audio track, bytes in a data track.
struct TocPiece {
  enum class Kind { Zeros, File };
  Kind kind = Kind::Zeros;
  int file = -1;             // into TocSheet::files
  std::int64_t start = 0;    // File: where in the file, in the track's units
  std::int64_t length = -1;  // -1 (or a File's 0): to the end of the file
  int line = 0;
};

struct TocTrack {
  int number = 0;
  bool audio = true;
  int blockBytes = mci::kBytesPerSector;  // the track's sector size, sub-channel data included
  int line = 0;
  std::vector<TocPiece> pieces;
  /// START with a time, or PREGAP: sectors before INDEX 01.
  std::optional<std::int64_t> pregapSectors;
  /// START without one: INDEX 01 after this many of the pieces, rounded up to a sector.
  std::optional<std::size_t> startAfterPieces;
  std::vector<std::int64_t> indexes;  // INDEX 02, 03, ...: sectors from INDEX 01
  std::vector<int> indexLines;
  bool copy = false;
  bool preEmphasis = false;
  bool fourChannels = false;
  std::string isrc;
  std::string title;  // CD-Text of language 0
  std::string performer;
  std::string songwriter;
};

struct TocSheet {
  std::string catalog;
  std::string title;  // CD-Text of language 0
  std::string performer;
  std::string songwriter;
  std::vector<TocFile> files;
  std::vector<TocTrack> tracks;
};

/// Parses the text of a .toc; file names stay unresolved. On a refusal
/// `error` reads "line N: reason".
std::optional<TocSheet> ParseTocSheet(std::string_view text, std::string& error);

/// Reads the .toc at `path`, which must be a regular file, and resolves each
/// file name against its folder (absolute names stand as they are).
std::optional<TocSheet> ReadTocSheet(const std::string& path, std::string& error);

}  // namespace platform::disc_image
