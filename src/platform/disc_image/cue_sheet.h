// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CUE sheets as ripping tools write them, read strictly: anything this
// reader does not understand refuses the sheet, naming the line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cd_drive {

enum class CueFileType {
  Binary,    // raw 16-bit stereo, little-endian
  Motorola,  // raw 16-bit stereo, big-endian
  Wave,      // the rest are decoded audio files
  Aiff,
  Flac,
  Ogg,
  Mp3,
};

/// True for the types whose bytes are the disc's sectors as they stand.
constexpr bool IsRawType(CueFileType type) { return type == CueFileType::Binary || type == CueFileType::Motorola; }

struct CueFile {
  std::string name;  // as the sheet writes it
  std::string path;  // resolved against the sheet's folder; empty from ParseCueSheet
  CueFileType type = CueFileType::Binary;
  int line = 0;
};

struct CueIndex {
  int number = 0;
  int file = 0;             // into CueSheet::files
  std::int32_t sector = 0;  // from the start of its file, 75 a second
  int line = 0;
};

struct CueTrack {
  int number = 0;
  bool audio = true;
  int line = 0;
  std::vector<CueIndex> indexes;  // INDEX 00 (if any), 01, 02, ... in order
  std::int32_t pregap = 0;        // sectors of silence before the first index
  std::int32_t postgap = 0;       // sectors of silence after the track's data
  std::string isrc;
  std::string title;
  std::string performer;
  std::string songwriter;
  std::vector<std::string> flags;
};

struct CueSheet {
  std::string catalog;
  std::string title;
  std::string performer;
  std::string songwriter;
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
};

/// Sheets larger than this are no CUE sheet.
constexpr std::size_t kMaxCueSheetBytes = 1 << 20;

/// Parses the text of a sheet; FILE names stay unresolved. On a refusal
/// `error` reads "line N: reason".
std::optional<CueSheet> ParseCueSheet(std::string_view text, std::string& error);

/// Reads the sheet at `path`, which must be a regular file, and resolves each
/// FILE against the sheet's folder (absolute names stand as they are).
std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error);

}  // namespace platform::cd_drive
