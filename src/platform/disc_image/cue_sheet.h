// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CUE sheets as ripping tools write them, read strictly: anything this
// reader does not understand refuses the sheet, naming the line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::disc_image {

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

/// Bytes of an audio sector, and of the raw data sectors most rips hold.
constexpr int kRawSectorBytes = 2352;

struct CueFile {
  std::string name;  // as the sheet writes it
  std::string path;  // resolved against the sheet's folder; empty from ParseCueSheet
  CueFileType type = CueFileType::Binary;
  int line = 0;
  /// False for a file of data tracks only: never read, only its length counts.
  bool holdsAudio = true;
  int sectorBytes = kRawSectorBytes;  // of a data file's sectors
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
  int sectorBytes = kRawSectorBytes;
  /// A data track whose data the files do not hold (EAC's MODEx/2xxx, a
  /// data track with no INDEX 01 or in an audio file): it keeps its place
  /// on the disc with a few seconds of its own that never play.
  bool placeholder = false;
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

/// Parses the text of a sheet (UTF-8, or UTF-16 either way round after its
/// byte-order mark; any line ends); FILE names stay unresolved. Strict about
/// the structure, lenient about what the player never uses: a malformed
/// ISRC, CATALOG or FLAGS value is dropped, not refused. On a refusal
/// `error` reads "line N: reason".
std::optional<CueSheet> ParseCueSheet(std::string_view text, std::string& error);

/// Reads the sheet at `path`, which must be a regular file, and resolves each
/// FILE against the sheet's folder (absolute names stand as they are). A
/// name with backslashes that names nothing is tried with them as folder
/// separators, as a sheet written on Windows means it.
std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error);

}  // namespace platform::disc_image
