// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/simulated_drive.h"

#include <algorithm>
#include <cctype>

#include "platform/mci/mci_command.h"

namespace platform::mci {
namespace {

// Plays a disc that exists only as a list of track lengths, following a clock instead of hardware.
// ParseSimulatedDriveOptions reads the drive's settings from text, and the constructor lays the
// tracks end to end from them. No thread moves the position: catchUp works it out from the clock,
// so status, play, pause and stop call it before they use the mode or position. Opening the door
// hides the tracks but keeps them.
constexpr std::size_t kMaxTracks = 99;

// Yields at least one part, an empty one for empty text, so a value such as "disc=" reaches the
// item checks instead of passing as an empty list. The parts are views into text, which must
// outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::optional<int> TwoDigits(std::string_view text) {
  if (text.size() != 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1]))) {
    return std::nullopt;
  }
  return (text[0] - '0') * 10 + (text[1] - '0');
}

bool Fail(std::string& error, std::string_view what, std::string_view text) {
  error = std::string(what) + ": \"" + std::string(text) + "\"";
  return false;
}

}  // namespace

// "04:13:22" is (4 * 60 + 13) * 75 + 22 = 18997 frames. Each field needs exactly two digits, which
// caps a track at 99:59:74 or 449999 frames; 99 such tracks still fit an int32.
std::optional<std::int32_t> ParseTrackLength(std::string_view text) {
  const std::vector<std::string_view> fields = Split(text, ':');
  if (fields.size() != 3) return std::nullopt;
  const std::optional<int> minutes = TwoDigits(fields[0]);
  const std::optional<int> seconds = TwoDigits(fields[1]);
  const std::optional<int> frames = TwoDigits(fields[2]);
  if (!minutes || !seconds || !frames || *seconds >= 60 || *frames >= kFramesPerSecond) return std::nullopt;
  const std::int32_t total = (*minutes * 60 + *seconds) * kFramesPerSecond + *frames;
  if (total == 0) return std::nullopt;
  return total;
}

bool ParseSimulatedDriveOptions(std::string_view text, SimulatedDriveOptions& options, std::string& error) {
  // Everything is collected here and handed over at the end, so a failure leaves the caller's
  // options as they were.
  SimulatedDriveOptions parsed;
  bool seenDisc = false, seenDoor = false, seenRefuse = false, seenReply = false, seenBusy = false;
  for (std::string_view option : Split(text, ';')) {
    if (option.empty()) continue;  // "a;;b" and a trailing ';' are harmless
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) return Fail(error, "option without '='", option);
    const std::string_view key = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (key == "disc") {
      if (seenDisc) return Fail(error, "disc given twice", option);
      seenDisc = true;
      if (value == "demo") {
        parsed.disc = DemoDiscTrackFrames();
        continue;
      }
      std::vector<std::int32_t> lengths;
      for (std::string_view length : Split(value, ',')) {
        const std::optional<std::int32_t> frames = ParseTrackLength(length);
        if (!frames) return Fail(error, "bad track length (MM:SS:FF, not zero)", length);
        lengths.push_back(*frames);
      }
      if (lengths.size() > kMaxTracks) return Fail(error, "more than 99 tracks", value);
      parsed.disc = std::move(lengths);
    } else if (key == "door") {
      if (seenDoor) return Fail(error, "door given twice", option);
      seenDoor = true;
      if (value == "open") {
        parsed.doorOpen = true;
      } else if (value != "closed") {
        return Fail(error, "door must be open or closed", option);
      }
    } else if (key == "data") {
      if (!parsed.dataTracks.empty()) return Fail(error, "data given twice", option);
      for (std::string_view number : Split(value, ',')) {
        std::int64_t track = 0;
        // The limit of 1000 only has to exceed 99: a larger number saturates there and is still
        // refused.
        if (!ReadDecimal(number, 1000, track) || track < 1 || track > static_cast<std::int64_t>(kMaxTracks)) {
          return Fail(error, "data track must be a number from 1 to 99", number);
        }
        parsed.dataTracks.push_back(static_cast<int>(track));
      }
    } else if (key == "busy") {
      std::int64_t opens = 0;
      if (seenBusy || !ReadDecimal(value, 1000000, opens))
        return Fail(error, "busy must be given once, a number", option);
      seenBusy = true;
      parsed.busyOpens = static_cast<int>(opens);
    } else if (key == "refuse") {
      if (seenRefuse) return Fail(error, "refuse given twice", option);
      seenRefuse = true;
      for (std::string_view refusal : Split(value, '|')) {
        // An empty text would be a prefix of every command and refuse them all.
        if (refusal.empty()) return Fail(error, "empty text to refuse", option);
        parsed.refusals.emplace_back(refusal);
      }
    } else if (key == "reply") {
      if (seenReply) return Fail(error, "reply given twice", option);
      seenReply = true;
      for (std::string_view entry : Split(value, '|')) {
        const std::size_t arrow = entry.find('>');
        // The first '>' divides the entry, so TEXT may contain others and may be empty, while an
        // empty PREFIX would match every command.
        if (arrow == std::string_view::npos || arrow == 0) {
          return Fail(error, "reply entry must be PREFIX>TEXT", entry);
        }
        parsed.replies.emplace_back(std::string(entry.substr(0, arrow)), std::string(entry.substr(arrow + 1)));
      }
    } else {
      return Fail(error, "unknown option", option);
    }
  }
  // Checked after the loop because data may be given before disc.
  for (int track : parsed.dataTracks) {
    if (!parsed.disc || static_cast<std::size_t>(track) > parsed.disc->size()) {
      return Fail(error, "data track not on the disc", std::to_string(track));
    }
  }
  options = std::move(parsed);
  return true;
}

std::vector<std::int32_t> DemoDiscTrackFrames() {
  static constexpr std::string_view kLengths[] = {
      "04:13:22", "03:20:45", "05:01:00", "03:47:12", "04:05:60", "02:58:33",
      "06:12:08", "03:33:70", "04:41:15", "05:19:49", "03:02:05", "04:27:38",
  };
  std::vector<std::int32_t> frames;
  // The result is dereferenced unchecked, so each literal must stay valid for ParseTrackLength.
  for (std::string_view length : kLengths) frames.push_back(*ParseTrackLength(length));
  return frames;
}

SimulatedDrive::SimulatedDrive(SimulatedDriveOptions options, std::shared_ptr<Clock> clock)
    : options_(std::move(options)), clock_(std::move(clock)), doorOpen_(options_.doorOpen) {
  if (options_.disc) {
    std::int32_t start = 0;
    for (std::int32_t length : *options_.disc) {
      // Numbers count from 1, as in the data option. The demo disc's first two tracks, of 18997
      // and 15045 frames, put the third at frame 34042.
      const int number = static_cast<int>(tracks_.size()) + 1;
      const bool data = std::ranges::find(options_.dataTracks, number) != options_.dataTracks.end();
      tracks_.push_back(CdTrack{start, length, !data});
      start += length;
    }
  }
  mode_ = doorOpen_ ? CdMode::Open : (mediaPresent() ? CdMode::Stopped : CdMode::NotReady);
}

bool SimulatedDrive::mediaPresent() const { return !doorOpen_ && !tracks_.empty(); }

std::int32_t SimulatedDrive::endFrame() const { return DiscEndFrame(tracks_); }

void SimulatedDrive::catchUp() {
  if (mode_ != CdMode::Playing) return;
  // A clock that was set back gives a negative difference; it counts as 0, and the position falls
  // back to where playing began.
  const std::int64_t elapsed = std::max<std::int64_t>(0, (clock_->now() - playOrigin_).count());
  // Started at frame 1000, the disc is at 1000 + 150 = 1150 after 2000 ms. The origin is left
  // alone, so the rounding down does not add up over many calls.
  const std::int64_t frame = playOriginFrame_ + elapsed * kFramesPerSecond / 1000;
  if (frame >= endFrame()) {
    positionFrame_ = endFrame();
    mode_ = CdMode::Stopped;
  } else {
    positionFrame_ = static_cast<std::int32_t>(frame);
  }
}

void SimulatedDrive::startPlaying(std::int32_t frame) {
  positionFrame_ = frame;
  playOrigin_ = clock_->now();
  playOriginFrame_ = frame;
  mode_ = frame >= endFrame() ? CdMode::Stopped : CdMode::Playing;
}

CdStatus SimulatedDrive::status() {
  catchUp();
  return CdStatus{mediaPresent(), mode_, mediaPresent() ? positionFrame_ : 0};
}

std::vector<CdTrack> SimulatedDrive::tracks() { return mediaPresent() ? tracks_ : std::vector<CdTrack>{}; }

std::uint32_t SimulatedDrive::play(std::optional<std::int32_t> fromFrame) {
  if (!mediaPresent()) return kMciErrDeviceNotReady;
  // Brings a disc that has meanwhile run out to Stopped, so that a plain play starts it over and
  // does not take it as still playing.
  catchUp();
  if (fromFrame) {
    // A refused position returns before playback is touched, so a running disc plays on.
    if (*fromFrame < 0 || *fromFrame > endFrame()) return kMciErrOutOfRange;
    startPlaying(*fromFrame);
  } else if (mode_ != CdMode::Playing) {
    // Resumes after a pause or stop where the position was left; at the end of the disc it starts
    // again from frame 0.
    startPlaying(positionFrame_ >= endFrame() ? 0 : positionFrame_);
  }
  return kMciOk;
}

std::uint32_t SimulatedDrive::pause() {
  if (!mediaPresent()) return kMciErrDeviceNotReady;
  catchUp();
  if (mode_ == CdMode::Playing) mode_ = CdMode::Paused;
  return kMciOk;
}

std::uint32_t SimulatedDrive::stop() {
  if (!mediaPresent()) return kMciErrDeviceNotReady;
  catchUp();
  mode_ = CdMode::Stopped;
  return kMciOk;
}

std::uint32_t SimulatedDrive::seek(std::int32_t frame) {
  if (!mediaPresent()) return kMciErrDeviceNotReady;
  if (frame < 0 || frame > endFrame()) return kMciErrOutOfRange;
  // No catchUp is needed before this, as position and mode are both overwritten.
  positionFrame_ = frame;
  mode_ = CdMode::Stopped;
  return kMciOk;
}

// The position returns to 0 on each call, even when the door is already as asked. Closing brings
// back the same tracks, or NotReady when there are none.
std::uint32_t SimulatedDrive::setDoor(bool open) {
  doorOpen_ = open;
  positionFrame_ = 0;
  mode_ = open ? CdMode::Open : (mediaPresent() ? CdMode::Stopped : CdMode::NotReady);
  return kMciOk;
}

std::uint32_t SimulatedDrive::admitOpen(int attempt) {
  // Attempts count from 1: with busyOpens 2 the first two are refused and the third is admitted.
  return attempt <= options_.busyOpens ? kMciErrDeviceInUse : kMciOk;
}

std::optional<ScriptedAnswer> SimulatedDrive::scripted(std::string_view command) {
  // Refusals win over replies, and within each list the first match in the given order wins. The
  // text is compared as sent, so letter case and blanks count here, unlike in parsed commands.
  for (const std::string& refusal : options_.refusals) {
    if (command.starts_with(refusal)) return ScriptedAnswer{kMciErrHardware, {}};
  }
  for (const auto& [prefix, reply] : options_.replies) {
    if (command.starts_with(prefix)) return ScriptedAnswer{kMciOk, reply};
  }
  return std::nullopt;
}

}  // namespace platform::mci
