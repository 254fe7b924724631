// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the MCI command parser drives: one CD audio device, whatever is behind it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mci {

/// Non-zero MCI return codes of this stand-in.
enum MciError : std::uint32_t {
  kMciOk = 0,
  kMciErrInvalidDevice = 257,
  kMciErrUnrecognizedCommand = 261,
  kMciErrHardware = 262,
  kMciErrDeviceNotReady = 276,
  kMciErrOutOfRange = 282,
  kMciErrDeviceOpen = 263,
  kMciErrUnsupportedFunction = 274,
  kMciErrDeviceInUse = 288,
};

/// The text mciGetErrorStringA gives for `code`; nullptr for a code this stand-in never returns.
const char* MciErrorText(std::uint32_t code);

enum class CdMode { NotReady, Open, Stopped, Playing, Paused };

// The audio CD format. A frame (a sector) is 1/75 s; positions count frames
// from the start of the disc's first track.
constexpr std::int32_t kFramesPerSecond = 75;
constexpr int kSampleRate = 44100;        // Hz, 16-bit stereo
constexpr int kPcmFramesPerSector = 588;  // stereo sample frames
constexpr int kSamplesPerSector = kPcmFramesPerSector * 2;
constexpr int kBytesPerSector = 2352;  // a raw audio sector
static_assert(kSampleRate == kFramesPerSecond * kPcmFramesPerSector);
static_assert(kBytesPerSector == kSamplesPerSector * 2);

struct CdTrack {
  std::int32_t startFrame = 0;
  std::int32_t lengthFrames = 0;
  bool audio = true;
};

/// The end of the last track, where a disc played out stands; 0 without tracks.
inline std::int32_t DiscEndFrame(const std::vector<CdTrack>& tracks) {
  return tracks.empty() ? 0 : tracks.back().startFrame + tracks.back().lengthFrames;
}

struct CdStatus {
  bool mediaPresent = false;
  CdMode mode = CdMode::NotReady;
  std::int32_t positionFrame = 0;  // audible position
};

/// Titles a disc carries (CD-Text, or a CUE sheet's TITLE and PERFORMER); empty
/// strings where it has none.
struct DiscText {
  struct Entry {
    std::string title;
    std::string performer;
    bool operator==(const Entry&) const = default;
  };
  Entry disc;
  std::vector<Entry> tracks;  // track N at N - 1; may be shorter than the disc
  bool operator==(const DiscText&) const = default;
};

/// An answer a simulated device gives to a command instead of carrying it out.
struct ScriptedAnswer {
  std::uint32_t code = 0;
  std::string reply;
};

/// One CD audio device. Every call returns promptly; codes are MciError values.
class CdAudioDevice {
 public:
  virtual ~CdAudioDevice() = default;
  virtual CdStatus status() = 0;
  /// The table of contents; empty without media.
  virtual std::vector<CdTrack> tracks() = 0;
  /// Plays from `fromFrame`, or from where the disc stands.
  virtual std::uint32_t play(std::optional<std::int32_t> fromFrame) = 0;
  virtual std::uint32_t pause() = 0;
  virtual std::uint32_t stop() = 0;
  /// Moves to `frame` and leaves the disc stopped there.
  virtual std::uint32_t seek(std::int32_t frame) = 0;
  virtual std::uint32_t setDoor(bool open) = 0;
  /// The code a device answers its open with; `attempt` counts, from 1, the opens
  /// the MCI session has tried. Lets a simulated drive stand for one another program holds.
  virtual std::uint32_t admitOpen(int /*attempt*/) { return kMciOk; }
  /// The titles of the disc in the drive, as read with its table of contents.
  virtual DiscText text() { return {}; }
  /// Puts the disc image `image` in the drive, as a user puts a disc in its
  /// tray and closes it; false with `error` when the device takes no image.
  virtual bool insertImage(const std::string& /*image*/, std::string& error) {
    error = "the CD device takes no disc image";
    return false;
  }
  /// Lets a simulated device refuse or answer a command before it is parsed.
  virtual std::optional<ScriptedAnswer> scripted(std::string_view /*command*/) { return std::nullopt; }
};

/// Time source of simulated devices: the steady clock in the program, a virtual one in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::milliseconds now() const = 0;
};

}  // namespace platform::mci
