// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words of the MCI command strings this stand-in understands, and nothing more:
//   open cdaudio alias cd [wait] [shareable]
//   close all [wait]
//   set cd time format tmsf|milliseconds [wait]
//   set cd door open|closed [wait]
//   status cd media present|number of tracks|length|length track N|type track N|position|mode [wait]
//   play cd [from POSITION] [wait]
//   pause cd [wait]      stop cd [wait]      seek cd to POSITION [wait]
//   info cd title|performer [track N] [wait]   (the disc's or a track's, empty when unknown)
// Words are matched in any letter case and may be separated by several blanks.
// Every command is carried out before the call returns, so `wait` changes nothing;
// "play cd wait" starts the disc and returns rather than block until it ends.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::mci {

enum class MciVerb { Open, CloseAll, Set, Status, Play, Pause, Stop, Seek, Info };

enum class MciInfoItem { Title, Performer };

enum class MciSetting { TimeFormatTmsf, TimeFormatMilliseconds, DoorOpen, DoorClosed };

enum class MciStatusItem { MediaPresent, NumberOfTracks, Length, LengthTrack, TypeTrack, Position, Mode };

struct MciCommand {
  MciVerb verb = MciVerb::Open;
  MciSetting setting = MciSetting::TimeFormatTmsf;  // Set
  MciStatusItem item = MciStatusItem::Mode;         // Status
  MciInfoItem info = MciInfoItem::Title;            // Info
  /// LengthTrack, TypeTrack and Info: the track asked for (0: the disc's, for
  /// Info); numbers past int32 saturate (and are then out of range).
  std::int32_t track = 0;
  /// Play from / Seek to: the position as written, read later in the device's time format.
  std::string position;
  bool hasPosition = false;
  bool wait = false;
  bool shareable = false;
};

/// Fills `command` and returns kMciOk, or returns kMciErrUnrecognizedCommand.
std::uint32_t ParseMciCommand(std::string_view text, MciCommand& command);

/// Reads a run of decimal digits, saturating at `limit` (at most INT64_MAX / 10); false when `text` is empty or
/// not all digits.
bool ReadDecimal(std::string_view text, std::int64_t limit, std::int64_t& value);

}  // namespace platform::mci
