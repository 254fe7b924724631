// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two doors of CdioDrive: an image's simulated door and a drive's tray.
// Each tells the drive what became of the disc; the drive keeps the disc,
// the position and the engine.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/disc/cd_toc.h"
#include "platform/disc_image/disc_image.h"
#include "platform/mci/cd_audio_device.h"

namespace platform::cd_drive {

/// What a look at the door or a door move did to the disc in the drive.
struct DoorEvent {
  enum class Disc { Kept, Removed, Loaded };
  Disc disc = Disc::Kept;
  disc::Toc toc;                                       // the disc that came in, when Loaded
  std::shared_ptr<const disc_image::DiscImage> image;  // and its image, on an image's door
  std::optional<mci::CdMode> mode;                     // the mode from now on, when it changes
  bool stopPlaying = false;                            // Kept: the playing ends all the same
};

class DiscDoor {
 public:
  virtual ~DiscDoor() = default;
  /// What changed behind the drive's back since the last look.
  virtual DoorEvent look() { return {}; }
  /// The mode to show while the door is on its way or the disc is being
  /// read; nullopt when it stands.
  virtual std::optional<mci::CdMode> moving() const { return std::nullopt; }
  /// "set cdaudio door open|closed": an MciError code, and what it did.
  virtual std::uint32_t move(bool open, DoorEvent& event) = 0;
};

/// An image: opening removes the disc, closing loads the image again, so a
/// rewritten sheet or file counts as a new disc (or as none, said once on
/// stderr, when it no longer loads). The image loads on a loader thread, as
/// a drive reads its disc: a file on a hung mount leaves the drive "not
/// ready" until it answers, and no command waits on it beyond a short bound.
class ImageDoor final : public DiscDoor {
 public:
  /// How long an open or a closing door waits for the load, so that an
  /// image on a local disk is there at once.
  static constexpr auto kLoadWait = std::chrono::milliseconds(200);

  /// Starts loading `image` and waits up to `wait` for it; nullptr with
  /// `error` set when the load failed within that time.
  static std::unique_ptr<ImageDoor> Open(const std::string& image, std::chrono::milliseconds wait,
                                         std::string& error);
  /// A door just closed on `image`, as a user puts a disc in: the load has
  /// started and a later look tells what came in; later Closes wait `wait`.
  static std::unique_ptr<ImageDoor> Closed(const std::string& image, std::chrono::milliseconds wait);
  /// Waits for a load under way: retire the door rather than destroy it.
  ~ImageDoor() override;
  ImageDoor(const ImageDoor&) = delete;
  ImageDoor& operator=(const ImageDoor&) = delete;

  DoorEvent look() override;
  std::optional<mci::CdMode> moving() const override;
  std::uint32_t move(bool open, DoorEvent& event) override;

 private:
  // A load the loader finished.
  struct Load {
    std::uint64_t ticket = 0;
    std::shared_ptr<const disc_image::DiscImage> image;
    std::string error;
  };

  ImageDoor(std::string image, std::chrono::milliseconds wait);
  void startLoad();
  // The load asked for last once it is done, waiting up to `wait`.
  std::optional<Load> finished(std::chrono::milliseconds wait);
  static DoorEvent Arrived(Load load, const std::string& image);
  void loaderLoop(std::stop_token stop);

  const std::string image_;
  const std::chrono::milliseconds wait_;

  // Command-thread state.
  bool open_ = false;
  bool loading_ = false;
  std::uint64_t ticket_ = 0;

  // Shared with the loader thread.
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t asked_ = 0;
  Load done_;

  std::jthread loader_;  // last: stops before the members it reads
};

/// A drive's tray. A monitor thread polls the drive status every 500 ms with
/// its own fd, reads the TOC of each disc that comes in, and moves the tray,
/// so no command waits for the drive.
class DriveTray final : public DiscDoor {
 public:
  /// nullptr with `error` set when `device` is not a CD drive.
  static std::unique_ptr<DriveTray> Open(const std::string& device, std::string& error);
  ~DriveTray() override;
  DriveTray(const DriveTray&) = delete;
  DriveTray& operator=(const DriveTray&) = delete;

  DoorEvent look() override;
  std::optional<mci::CdMode> moving() const override;
  std::uint32_t move(bool open, DoorEvent& event) override;

 private:
  // What the monitor found; look() takes it over.
  struct DriveState {
    mci::CdMode mode = mci::CdMode::NotReady;  // NotReady or Open when there is no disc
    bool disc = false;
    disc::Toc toc;
    std::uint64_t generation = 0;  // counts the discs seen
    std::uint64_t doorMoves = 0;   // door requests carried out before this look
  };
  enum class Request { None, Open, Close };

  DriveTray(std::string device, bool canEject, bool canClose);
  void monitorLoop(std::stop_token stop);

  const std::string device_;
  const bool canEject_;
  const bool canClose_;

  // Command-thread state.
  std::uint64_t seenGeneration_ = 0;
  std::optional<mci::CdMode> moving_;  // a move was asked for and the monitor has not seen it yet
  std::uint64_t ticket_ = 0;

  // Shared with the monitor thread.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  DriveState published_;
  Request request_ = Request::None;
  std::uint64_t asked_ = 0;

  std::jthread monitor_;  // last: stops before the members it reads
};

}  // namespace platform::cd_drive
