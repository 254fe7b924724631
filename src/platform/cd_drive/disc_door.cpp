#include "platform/cd_drive/disc_door.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cd_drive/cd_disc_watch.h"
#include "platform/cd_drive/cd_handles.h"

namespace platform::cd_drive {
namespace {

constexpr auto kMonitorInterval = std::chrono::milliseconds(500);

UniqueFd OpenDriveFd(const std::string& device) {
  // O_NONBLOCK: opens without a disc and leaves the door unlocked.
  return UniqueFd(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

std::uint32_t ImageDoor::move(bool open, DoorEvent& event) {
  // Never libcdio's eject on an image handle: it frees the image under the handle.
  if (open) {
    open_ = true;
    event.disc = DoorEvent::Disc::Removed;
    event.mode = mci::CdMode::Open;
    return mci::kMciOk;
  }
  if (!open_) return mci::kMciOk;
  open_ = false;
  std::string error;
  if (auto image = DiscImage::Load(image_, error)) {
    event.disc = DoorEvent::Disc::Loaded;
    event.toc = image->toc();
    event.image = std::move(image);
  } else {
    std::fprintf(stderr, "orvex: %s: %s\n", image_.c_str(), error.c_str());
    event.disc = DoorEvent::Disc::Removed;
    event.mode = mci::CdMode::NotReady;
  }
  return mci::kMciOk;
}

std::unique_ptr<DriveTray> DriveTray::Open(const std::string& device, std::string& error) {
  UniqueFd fd = OpenDriveFd(device);
  if (!fd) {
    error = "cannot open CD drive " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const int caps =
      ::fstat(fd.get(), &st) == 0 && S_ISBLK(st.st_mode) ? ::ioctl(fd.get(), CDROM_GET_CAPABILITY, 0) : -1;
  if (caps < 0) {
    error = device + " is not a CD drive";
    return nullptr;
  }
  std::unique_ptr<DriveTray> tray(
      new DriveTray(device, (caps & CDC_OPEN_TRAY) != 0, (caps & CDC_CLOSE_TRAY) != 0));
  tray->monitor_ = std::jthread([t = tray.get()](std::stop_token st) { t->monitorLoop(st); });
  return tray;
}

DriveTray::DriveTray(std::string device, bool canEject, bool canClose)
    : device_(std::move(device)), canEject_(canEject), canClose_(canClose) {}

DriveTray::~DriveTray() = default;

DoorEvent DriveTray::look() {
  DriveState seen;
  {
    std::lock_guard lock(mutex_);
    seen = published_;
  }
  if (moving_ && seen.doorMoves >= ticket_) moving_.reset();
  DoorEvent event;
  if (moving_) return event;
  if (seen.disc && seen.generation != seenGeneration_) {
    // A new disc, or the same one put back: the TOC is read afresh either way.
    event.disc = DoorEvent::Disc::Loaded;
    event.toc = std::move(seen.toc);
    seenGeneration_ = seen.generation;
  } else if (!seen.disc) {
    event.disc = DoorEvent::Disc::Removed;
    event.mode = seen.mode;
  }
  return event;
}

std::optional<mci::CdMode> DriveTray::moving() const { return moving_; }

std::uint32_t DriveTray::move(bool open, DoorEvent& event) {
  if (open ? !canEject_ : !canClose_) return mci::kMciErrUnsupportedFunction;
  // The tray takes seconds to move: the monitor thread moves it.
  event.disc = open ? DoorEvent::Disc::Removed : DoorEvent::Disc::Kept;
  event.stopPlaying = true;
  {
    std::lock_guard lock(mutex_);
    request_ = open ? Request::Open : Request::Close;
    ticket_ = ++asked_;
  }
  wake_.notify_all();
  moving_ = open ? mci::CdMode::Open : mci::CdMode::NotReady;
  return mci::kMciOk;
}

void DriveTray::monitorLoop(std::stop_token stop) {
  UniqueFd fd;
  DiscWatch watch;
  std::uint64_t doorMoves = 0;
  const auto readToc = [this]() -> std::optional<Toc> {
    std::string error;
    CdioPtr cdio(cdio_open(device_.c_str(), DRIVER_DEVICE));
    return cdio ? ReadToc(cdio.get(), error) : std::nullopt;
  };
  while (!stop.stop_requested()) {
    Request door = Request::None;
    {
      std::lock_guard lock(mutex_);
      std::swap(door, request_);
    }
    if (door != Request::None) {
      // The kernel refuses to eject a drive that is open more than once.
      fd.reset();
      if (door == Request::Open) {
        cdio_eject_media_drive(device_.c_str());
      } else {
        driver_id_t driver = DRIVER_DEVICE;
        cdio_close_tray(device_.c_str(), &driver);
      }
      ++doorMoves;
      watch.doorMoved();
    }
    if (!fd) fd = OpenDriveFd(device_);
    // A disc swapped between two looks leaves the status at "disc ok"; the
    // kernel's media-changed flag still tells.
    if (fd && ::ioctl(fd.get(), CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1) watch.doorMoved();
    watch.look(fd ? ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT) : -1, readToc);
    std::unique_lock lock(mutex_);
    published_.disc = watch.state().disc;
    published_.mode = watch.state().mode;
    published_.toc = watch.state().toc;
    published_.generation = watch.state().generation;
    published_.doorMoves = doorMoves;
    wake_.wait_for(lock, stop, kMonitorInterval, [&] { return request_ != Request::None; });
  }
}

}  // namespace platform::cd_drive
