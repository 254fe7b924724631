#include "platform/cd_drive/cdio_drive.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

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

bool CdioDrive::IsImagePath(const std::string& source) {
  std::string lower = source;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".cue") == 0) return true;
  struct stat st {};
  return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<CdioDrive> CdioDrive::Open(const std::string& source, const std::string& pcmName,
                                           std::string& error) {
  UseCdioLogHandler();
  std::string name = source;
  if (name.empty()) {
    driver_id_t driver = DRIVER_DEVICE;
    CdioString found(cdio_get_default_device_driver(&driver));
    if (!found) {
      error = "no CD drive found";
      return nullptr;
    }
    name = found.get();
  }
  const std::string pcm = pcmName.empty() ? "default" : pcmName;

  if (IsImagePath(name)) {
    CdioPtr cdio(cdio_open_cue(name.c_str()));
    if (!cdio) {
      error = "cannot read disc image " + name;
      return nullptr;
    }
    std::optional<Toc> toc = ReadToc(cdio.get(), error);
    if (!toc) {
      error = name + ": " + error;
      return nullptr;
    }
    std::unique_ptr<CdioDrive> drive(new CdioDrive(name, pcm, true));
    drive->adoptDisc(&*toc);
    return drive;
  }

  UniqueFd fd = OpenDriveFd(name);
  if (!fd) {
    error = "cannot open CD drive " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  const int caps = ::ioctl(fd.get(), CDROM_GET_CAPABILITY, 0);
  if (caps < 0) {
    error = name + " is not a CD drive";
    return nullptr;
  }
  std::unique_ptr<CdioDrive> drive(new CdioDrive(name, pcm, false));
  drive->canEject_ = (caps & CDC_OPEN_TRAY) != 0;
  drive->canClose_ = (caps & CDC_CLOSE_TRAY) != 0;
  drive->monitor_ = std::jthread([d = drive.get()](std::stop_token st) { d->monitorLoop(st); });
  return drive;
}

CdioDrive::CdioDrive(std::string source, std::string pcmName, bool image)
    : source_(std::move(source)), pcmName_(std::move(pcmName)), image_(image) {}

CdioDrive::~CdioDrive() {
  monitor_ = {};
  engine_.reset();
}

void CdioDrive::adoptDisc(const Toc* toc) {
  position_ = 0;
  if (toc != nullptr && !toc->entries.empty()) {
    tracks_ = TracksFromToc(*toc);
    lsnOffset_ = toc->entries.front().lsn;
    discPresent_ = true;
    mode_ = mci::CdMode::Stopped;
  } else {
    tracks_.clear();
    discPresent_ = false;
  }
}

void CdioDrive::endEngine() {
  if (!engine_) return;
  position_ = engine_->position();
  engine_.reset();
}

bool CdioDrive::hasDisc() const { return discPresent_ && !doorPending_; }

void CdioDrive::sync() {
  if (engine_ && engine_->finished()) {
    endEngine();
    mode_ = mci::CdMode::Stopped;
  }
  if (image_) return;
  DriveState seen;
  {
    std::lock_guard lock(mutex_);
    seen = published_;
  }
  if (doorPending_ && seen.doorMoves >= doorTicket_) doorPending_ = false;
  if (doorPending_) return;
  if (seen.disc && seen.generation != seenGeneration_) {
    // A new disc, or the same one put back: the TOC is read afresh either way.
    engine_.reset();
    adoptDisc(&seen.toc);
    seenGeneration_ = seen.generation;
  } else if (!seen.disc) {
    if (discPresent_) {
      engine_.reset();
      adoptDisc(nullptr);
    }
    mode_ = seen.mode;
  }
}

mci::CdStatus CdioDrive::status() {
  sync();
  if (doorPending_) return mci::CdStatus{false, doorPendingMode_, 0};
  mci::CdStatus s;
  s.mediaPresent = discPresent_;
  s.mode = mode_;
  s.positionFrame = engine_ ? engine_->position() : position_;
  return s;
}

std::vector<mci::CdTrack> CdioDrive::tracks() {
  sync();
  if (!hasDisc()) return {};
  return tracks_;
}

std::uint32_t CdioDrive::startEngine(std::int32_t frame) {
  std::vector<PlaySegment> plan = PlayPlan(tracks_, frame);
  if (plan.empty()) {
    position_ = frame;
    mode_ = mci::CdMode::Stopped;
    return mci::kMciOk;
  }
  PlaybackRequest request;
  request.plan = std::move(plan);
  request.lsnOffset = lsnOffset_;
  request.pcmName = pcmName_;
  request.openReader = [source = source_, image = image_](std::string& error) {
    return image ? OpenImageReader(source, error) : OpenDriveReader(source, error);
  };
  std::string error;
  engine_ = PlaybackEngine::Start(std::move(request), error);
  if (!engine_) {
    std::cerr << "orvex: " << error << '\n';
    position_ = frame;
    mode_ = mci::CdMode::Stopped;
    return mci::kMciErrHardware;
  }
  mode_ = mci::CdMode::Playing;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::play(std::optional<std::int32_t> fromFrame) {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  if (fromFrame && (*fromFrame < 0 || *fromFrame > DiscEndFrame(tracks_))) return mci::kMciErrOutOfRange;
  if (!fromFrame) {
    if (mode_ == mci::CdMode::Playing) return mci::kMciOk;
    if (mode_ == mci::CdMode::Paused && engine_) {
      engine_->resume();
      mode_ = mci::CdMode::Playing;
      return mci::kMciOk;
    }
  }
  endEngine();
  std::int32_t frame = fromFrame ? *fromFrame : position_;
  // Played to the end: Play starts the disc over, as a player's Play button does.
  if (!fromFrame && PlayPlan(tracks_, frame).empty()) frame = 0;
  return startEngine(frame);
}

std::uint32_t CdioDrive::pause() {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  if (mode_ != mci::CdMode::Playing || !engine_) return mci::kMciOk;
  // Without pause support, drop the PCM and start again from here on resume.
  if (!engine_->pause()) endEngine();
  mode_ = mci::CdMode::Paused;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::stop() {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  endEngine();
  mode_ = mci::CdMode::Stopped;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::seek(std::int32_t frame) {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  if (frame < 0 || frame > DiscEndFrame(tracks_)) return mci::kMciErrOutOfRange;
  endEngine();
  position_ = frame;
  mode_ = mci::CdMode::Stopped;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::setDoor(bool open) {
  sync();
  if (image_) {
    // Never libcdio's eject on an image handle: it frees the image under the handle.
    if (open) {
      engine_.reset();
      adoptDisc(nullptr);
      imageDoorOpen_ = true;
      mode_ = mci::CdMode::Open;
      return mci::kMciOk;
    }
    if (!imageDoorOpen_) return mci::kMciOk;
    imageDoorOpen_ = false;
    // Closing loads the image again, so a rewritten file counts as a new disc.
    std::string error;
    CdioPtr cdio(cdio_open_cue(source_.c_str()));
    std::optional<Toc> toc = cdio ? ReadToc(cdio.get(), error) : std::nullopt;
    adoptDisc(toc ? &*toc : nullptr);
    if (!toc) mode_ = mci::CdMode::NotReady;
    return mci::kMciOk;
  }
  if (open ? !canEject_ : !canClose_) return mci::kMciErrUnsupportedFunction;
  // The tray takes seconds to move: the monitor thread moves it.
  engine_.reset();
  if (open) adoptDisc(nullptr);
  {
    std::lock_guard lock(mutex_);
    doorRequest_ = open ? DoorRequest::Open : DoorRequest::Close;
    doorTicket_ = ++doorAsked_;
  }
  wake_.notify_all();
  doorPending_ = true;
  doorPendingMode_ = open ? mci::CdMode::Open : mci::CdMode::NotReady;
  return mci::kMciOk;
}

std::optional<std::chrono::microseconds> CdioDrive::firstSound() const {
  return engine_ ? engine_->firstSound() : std::nullopt;
}

void CdioDrive::monitorLoop(std::stop_token stop) {
  UniqueFd fd;
  DiscWatch watch;
  std::uint64_t doorMoves = 0;
  const auto readToc = [this]() -> std::optional<Toc> {
    std::string error;
    CdioPtr cdio(cdio_open(source_.c_str(), DRIVER_DEVICE));
    return cdio ? ReadToc(cdio.get(), error) : std::nullopt;
  };
  while (!stop.stop_requested()) {
    DoorRequest door = DoorRequest::None;
    {
      std::lock_guard lock(mutex_);
      std::swap(door, doorRequest_);
    }
    if (door != DoorRequest::None) {
      // The kernel refuses to eject a drive that is open more than once.
      fd.reset();
      if (door == DoorRequest::Open) {
        cdio_eject_media_drive(source_.c_str());
      } else {
        driver_id_t driver = DRIVER_DEVICE;
        cdio_close_tray(source_.c_str(), &driver);
      }
      ++doorMoves;
      watch.doorMoved();
    }
    if (!fd) fd = OpenDriveFd(source_);
    watch.look(fd ? ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT) : -1, readToc);
    std::unique_lock lock(mutex_);
    published_.disc = watch.state().disc;
    published_.mode = watch.state().mode;
    published_.toc = watch.state().toc;
    published_.generation = watch.state().generation;
    published_.doorMoves = doorMoves;
    wake_.wait_for(lock, stop, kMonitorInterval, [&] { return doorRequest_ != DoorRequest::None; });
  }
}

}  // namespace platform::cd_drive
