// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cd_drive/disc_door.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/cd_drive/cd_disc_watch.h"
#include "platform/disc/c_handles.h"
#include "platform/libraries/cdio.h"

namespace platform::cd_drive {

using libraries::Cdio;

namespace {

constexpr auto kMonitorInterval = std::chrono::milliseconds(500);

disc::UniqueFd OpenDriveFd(const std::string& device) {
  // O_NONBLOCK: opens without a disc and leaves the door unlocked.
  return disc::UniqueFd(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

std::unique_ptr<ImageDoor> ImageDoor::Closed(const std::string& image, std::chrono::milliseconds wait) {
  std::unique_ptr<ImageDoor> door(new ImageDoor(image, wait));
  door->loader_ = std::jthread([d = door.get()](std::stop_token stop) { d->loaderLoop(stop); });
  door->startLoad();
  return door;
}

std::unique_ptr<ImageDoor> ImageDoor::Open(const std::string& image, std::chrono::milliseconds wait,
                                           std::string& error) {
  std::unique_ptr<ImageDoor> door = Closed(image, wait);
  // A failure seen within the wait refuses the open, as a bad image always
  // did; the image itself, or a later failure, is the first look's.
  std::unique_lock lock(door->mutex_);
  if (door->changed_.wait_for(lock, wait, [&] { return door->done_.ticket == door->ticket_; }) &&
      !door->done_.image) {
    error = door->done_.error;
    return nullptr;
  }
  return door;
}

ImageDoor::ImageDoor(std::string image, std::chrono::milliseconds wait) : image_(std::move(image)), wait_(wait) {}

ImageDoor::~ImageDoor() = default;

void ImageDoor::startLoad() {
  loading_ = true;
  {
    std::lock_guard lock(mutex_);
    ticket_ = ++asked_;
  }
  changed_.notify_all();
}

std::optional<ImageDoor::Load> ImageDoor::finished(std::chrono::milliseconds wait) {
  if (!loading_) return std::nullopt;
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, wait, [&] { return done_.ticket == ticket_; })) return std::nullopt;
  loading_ = false;
  return std::exchange(done_, Load{});
}

DoorEvent ImageDoor::Arrived(Load load, const std::string& image) {
  DoorEvent event;
  if (load.image) {
    event.disc = DoorEvent::Disc::Loaded;
    event.toc = load.image->toc();
    event.image = std::move(load.image);
  } else {
    std::fprintf(stderr, "orvex: %s: %s\n", image.c_str(), load.error.c_str());
    event.disc = DoorEvent::Disc::Removed;
    event.mode = mci::CdMode::NotReady;
  }
  return event;
}

DoorEvent ImageDoor::look() {
  if (std::optional<Load> load = finished(std::chrono::milliseconds(0))) return Arrived(std::move(*load), image_);
  return {};
}

std::optional<mci::CdMode> ImageDoor::moving() const {
  return loading_ ? std::optional(mci::CdMode::NotReady) : std::nullopt;
}

std::uint32_t ImageDoor::move(bool open, DoorEvent& event) {
  // Never libcdio's eject on an image handle: it frees the image under the handle.
  if (open) {
    // A load still under way is for a disc no longer in; its result is left unread.
    loading_ = false;
    open_ = true;
    event.disc = DoorEvent::Disc::Removed;
    event.mode = mci::CdMode::Open;
    return mci::kMciOk;
  }
  if (!open_) return mci::kMciOk;
  open_ = false;
  startLoad();
  if (std::optional<Load> load = finished(wait_)) event = Arrived(std::move(*load), image_);
  return mci::kMciOk;
}

void ImageDoor::loaderLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  std::uint64_t done = 0;
  while (changed_.wait(lock, stop, [&] { return asked_ != done; })) {
    // Requests made while it was busy are served by one load, of the newest.
    Load load{asked_, nullptr, {}};
    lock.unlock();
    load.image = disc_image::DiscImage::Load(image_, load.error);
    lock.lock();
    done = load.ticket;
    done_ = std::move(load);
    changed_.notify_all();
  }
}

std::unique_ptr<DriveTray> DriveTray::Open(const std::string& device, std::string& error) {
  if (!libraries::CdioLibrary()) {
    error = "cannot open CD drive " + device + " without libcdio (" + libraries::CdioLibrary().error() + ")";
    return nullptr;
  }
  disc::UniqueFd fd = OpenDriveFd(device);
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
  disc::UniqueFd fd;
  DiscWatch watch;
  std::uint64_t doorMoves = 0;
  const auto readToc = [this]() -> std::optional<disc::Toc> {
    std::string error;
    disc::CdioPtr cdio(Cdio().cdio_open(device_.c_str(), DRIVER_DEVICE));
    return cdio ? disc::ReadToc(cdio.get(), error) : std::nullopt;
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
        Cdio().cdio_eject_media_drive(device_.c_str());
      } else {
        driver_id_t driver = DRIVER_DEVICE;
        Cdio().cdio_close_tray(device_.c_str(), &driver);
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
