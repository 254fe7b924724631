// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/mci_session.h"

#include <cstdio>
#include <limits>

#include "platform/mci/cd_device_factory.h"

namespace platform::mci {
namespace {

// Carries out parsed MCI commands on the one device a session may hold open. execute parses the
// text, sends an open to open() and shows other text to the open device's script first; what the
// script leaves over goes by verb to a method or straight to the device. Frames are the common
// unit: readPosition turns text into frames for play and seek, and the format functions turn
// frames back into text. The milliseconds_ flag picks the notation in both directions and returns
// to tmsf whenever a device is opened or dropped.
std::string TwoDigit(std::int64_t value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// Rounds down, so frame 1 at 75 frames a second reads as 13 ms. The 64-bit parameter keeps the
// product from overflowing for any int32 frame count.
std::int64_t FramesToMilliseconds(std::int64_t frames) { return frames * 1000 / kFramesPerSecond; }

std::string ModeWord(CdMode mode) {
  switch (mode) {
    case CdMode::Playing: return "playing";
    case CdMode::Paused: return "paused";
    case CdMode::Stopped: return "stopped";
    case CdMode::Open: return "open";
    case CdMode::NotReady: break;
  }
  return "not ready";
}

// An empty result means the device has no scripted answer for this text and the caller must go on
// itself. A failing answer loses its reply, so text never accompanies an error code.
std::optional<MciOutcome> ScriptedOutcome(CdAudioDevice& device, std::string_view text) {
  std::optional<ScriptedAnswer> answer = device.scripted(text);
  if (!answer) return std::nullopt;
  if (answer->code != kMciOk) return MciOutcome{answer->code, std::nullopt};
  return MciOutcome{kMciOk, std::move(answer->reply)};
}

}  // namespace

std::string FormatMsf(std::int32_t frames) {
  const std::int32_t seconds = frames / kFramesPerSecond;
  return TwoDigit(seconds / 60) + ":" + TwoDigit(seconds % 60) + ":" + TwoDigit(frames % kFramesPerSecond);
}

std::string FormatTmsf(std::int32_t frame, const std::vector<CdTrack>& tracks) {
  // The last track starting at or before the frame holds it; the end of the disc
  // reads as the end of the last track.
  std::size_t index = 0;
  // Relies on tracks being in order of start frame, as the last match wins. With tracks starting
  // at 0 and 18997, frame 19100 lies 103 frames into the second and reads "02:00:01:28".
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].startFrame <= frame) index = i;
  }
  const std::int32_t offset = tracks.empty() ? frame : frame - tracks[index].startFrame;
  return TwoDigit(static_cast<std::int64_t>(index) + 1) + ":" + FormatMsf(offset);
}

MciSession::MciSession(DeviceOpener opener) : opener_(std::move(opener)) {
  if (!opener_) opener_ = [](std::string& error) { return OpenCdAudioDevice(error); };
}

// openAttempts_ and reported_ survive, so closing and reopening neither restarts the count of
// attempts nor repeats a failure message.
void MciSession::reset() {
  device_.reset();
  milliseconds_ = false;
}

bool MciSession::insertDisc(const std::string& image, std::string& error) {
  return !device_ || device_->insertImage(image, error);
}

void MciSession::reportOpenFailure(const std::string& error) {
  if (error.empty() || !reported_.insert(error).second) return;
  std::fprintf(stderr, "orvex: CD audio device not opened: %s\n", error.c_str());
}

MciOutcome MciSession::execute(std::string_view text) {
  MciCommand command;
  const bool understood = ParseMciCommand(text, command) == kMciOk;
  // Open is handled before the script is asked, because the device already open, if any, must not
  // answer for a new one.
  if (understood && command.verb == MciVerb::Open) return open(text);
  if (device_) {
    // A scripted drive answers first, even what no drive would understand.
    if (std::optional<MciOutcome> answer = ScriptedOutcome(*device_, text)) return *answer;
  }
  if (!understood) return {kMciErrUnrecognizedCommand, std::nullopt};
  if (!device_) {
    if (command.verb == MciVerb::CloseAll) return {};
    return {kMciErrInvalidDevice, std::nullopt};
  }
  switch (command.verb) {
    case MciVerb::CloseAll: reset(); return {};
    case MciVerb::Set: return set(command);
    case MciVerb::Status: return status(command);
    case MciVerb::Info: return info(command);
    case MciVerb::Play:
    case MciVerb::Seek: return position(command);
    case MciVerb::Pause: return {device_->pause(), std::nullopt};
    case MciVerb::Stop: return {device_->stop(), std::nullopt};
    case MciVerb::Open: break;
  }
  return {kMciErrUnrecognizedCommand, std::nullopt};
}

// Keeps the new device in a local and moves it into device_ only when every step has agreed, so a
// failed open leaves the session closed.
MciOutcome MciSession::open(std::string_view text) {
  if (device_) return {kMciErrDeviceOpen, std::nullopt};
  std::string error;
  std::unique_ptr<CdAudioDevice> device = opener_(error);
  if (!device) {
    reportOpenFailure(error);
    return {kMciErrInvalidDevice, std::nullopt};
  }
  // Only attempts that got a device from the opener are counted, starting at 1. Returning destroys
  // the local device, so each retry asks the opener again.
  if (const std::uint32_t code = device->admitOpen(++openAttempts_); code != kMciOk) return {code, std::nullopt};
  MciOutcome outcome;
  if (std::optional<MciOutcome> answer = ScriptedOutcome(*device, text)) {
    if (answer->code != kMciOk) return *answer;  // the device goes with it
    outcome = std::move(*answer);
  }
  device_ = std::move(device);
  milliseconds_ = false;
  return outcome;
}

MciOutcome MciSession::set(const MciCommand& command) {
  switch (command.setting) {
    case MciSetting::TimeFormatTmsf: milliseconds_ = false; return {};
    case MciSetting::TimeFormatMilliseconds: milliseconds_ = true; return {};
    case MciSetting::DoorOpen: return {device_->setDoor(true), std::nullopt};
    case MciSetting::DoorClosed: return {device_->setDoor(false), std::nullopt};
  }
  return {kMciErrUnrecognizedCommand, std::nullopt};
}

std::string MciSession::formatPosition(std::int32_t frame, const std::vector<CdTrack>& tracks) const {
  return milliseconds_ ? std::to_string(FramesToMilliseconds(frame)) : FormatTmsf(frame, tracks);
}

std::string MciSession::formatLength(std::int32_t frames) const {
  return milliseconds_ ? std::to_string(FramesToMilliseconds(frames)) : FormatMsf(frames);
}

MciOutcome MciSession::status(const MciCommand& command) {
  const CdStatus now = device_->status();
  // Presence and mode can be answered without a disc, so they are settled before the check that
  // turns the remaining items into not ready.
  if (command.item == MciStatusItem::MediaPresent) return {kMciOk, now.mediaPresent ? "true" : "false"};
  if (command.item == MciStatusItem::Mode) return {kMciOk, ModeWord(now.mode)};
  if (!now.mediaPresent) return {kMciErrDeviceNotReady, std::nullopt};
  const std::vector<CdTrack> tracks = device_->tracks();
  switch (command.item) {
    case MciStatusItem::NumberOfTracks: return {kMciOk, std::to_string(tracks.size())};
    case MciStatusItem::Length: return {kMciOk, formatLength(DiscEndFrame(tracks))};
    case MciStatusItem::LengthTrack:
    case MciStatusItem::TypeTrack: {
      if (command.track < 1 || static_cast<std::size_t>(command.track) > tracks.size()) {
        return {kMciErrOutOfRange, std::nullopt};
      }
      const CdTrack& track = tracks[static_cast<std::size_t>(command.track) - 1];
      if (command.item == MciStatusItem::TypeTrack) return {kMciOk, track.audio ? "audio" : "other"};
      return {kMciOk, formatLength(track.lengthFrames)};
    }
    case MciStatusItem::Position: return {kMciOk, formatPosition(now.positionFrame, tracks)};
    case MciStatusItem::MediaPresent:
    case MciStatusItem::Mode: break;
  }
  return {kMciErrUnrecognizedCommand, std::nullopt};
}

MciOutcome MciSession::info(const MciCommand& command) {
  if (!device_->status().mediaPresent) return {kMciErrDeviceNotReady, std::nullopt};
  const DiscText text = device_->text();
  DiscText::Entry entry = text.disc;
  if (command.track != 0) {
    if (static_cast<std::size_t>(command.track) > device_->tracks().size())
      return {kMciErrOutOfRange, std::nullopt};
    const auto index = static_cast<std::size_t>(command.track) - 1;
    // The disc text may cover fewer tracks than the disc has; a track without an entry answers
    // with an empty string, not an error.
    entry = index < text.tracks.size() ? text.tracks[index] : DiscText::Entry{};
  }
  return {kMciOk, command.info == MciInfoItem::Title ? entry.title : entry.performer};
}

MciOutcome MciSession::position(const MciCommand& command) {
  std::optional<std::int32_t> target;
  if (command.hasPosition) {
    if (!device_->status().mediaPresent) return {kMciErrDeviceNotReady, std::nullopt};
    std::int32_t frame = 0;
    if (const std::uint32_t code = readPosition(command.position, device_->tracks(), frame); code != kMciOk) {
      return {code, std::nullopt};
    }
    target = frame;
  }
  // The parser gives every Seek a position, so target holds a value here. A play without one
  // passes on an empty target and leaves the starting point to the device.
  if (command.verb == MciVerb::Seek) return {device_->seek(*target), std::nullopt};
  return {device_->play(target), std::nullopt};
}

std::uint32_t MciSession::readPosition(std::string_view text, const std::vector<CdTrack>& tracks,
                                       std::int32_t& frame) const {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  const std::int64_t end = DiscEndFrame(tracks);
  if (milliseconds_) {
    const bool negative = text.starts_with('-');
    std::int64_t ms = 0;
    if (!ReadDecimal(negative ? text.substr(1) : text, kLimit, ms)) return kMciErrUnrecognizedCommand;
    if (negative && ms != 0) return kMciErrOutOfRange;
    // Nearest frame, so that every position this session writes in ms reads back as its frame.
    const std::int64_t frames = (ms * kFramesPerSecond + 500) / 1000;
    // Frame 1 is written as 13 ms, and 13 * 75 + 500 is 1475, which gives 1 again where plain
    // division would give 0. The end of the disc itself is a valid position.
    if (frames > end) return kMciErrOutOfRange;
    frame = static_cast<std::int32_t>(frames);
    return kMciOk;
  }
  // tt[:mm[:ss[:ff]]], counted from the start of track tt.
  std::int64_t fields[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    const std::string_view field = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
    // A fifth field is refused before it could be stored past the array; an empty one, as in
    // "2::5" or "2:", fails in ReadDecimal.
    if (count == 4 || !ReadDecimal(field, kLimit, fields[count])) return kMciErrUnrecognizedCommand;
    ++count;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const std::int64_t track = fields[0];
  if (track < 1 || static_cast<std::size_t>(track) > tracks.size()) return kMciErrOutOfRange;
  // Seconds and frames must stay below the value that would carry, while minutes have no cap of
  // their own and are bounded by the track length below.
  if (fields[2] >= 60 || fields[3] >= kFramesPerSecond) return kMciErrOutOfRange;
  const CdTrack& chosen = tracks[static_cast<std::size_t>(track) - 1];
  // "2:1:3:10" is (1 * 60 + 3) * 75 + 10 = 4735 frames into track 2. An offset equal to the track
  // length is allowed and names the frame just after the track.
  const std::int64_t offset = (fields[1] * 60 + fields[2]) * kFramesPerSecond + fields[3];
  if (offset > chosen.lengthFrames) return kMciErrOutOfRange;
  frame = static_cast<std::int32_t>(chosen.startFrame + offset);
  if (frame > end) return kMciErrOutOfRange;
  return kMciOk;
}

MciSession& ProcessMciSession() {
  static MciSession session;
  return session;
}

}  // namespace platform::mci
