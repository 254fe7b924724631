// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cd_drive/cdio_drive.h"

#include <sys/stat.h>

#include <utility>

#include "platform/disc/c_handles.h"
#include "platform/disc_image/image_formats.h"
#include "platform/libraries/cdio.h"
#include "platform/playback/retire.h"
#include "platform/sound_output/sound_output_choice.h"

namespace platform::cd_drive {

using libraries::Cdio;

bool CdioDrive::NamesImage(std::string_view source) { return disc_image::ImageFormatBySuffix(source) != nullptr; }

bool CdioDrive::IsImagePath(const std::string& source) {
  if (NamesImage(source)) return true;
  // Any other regular file is read as a CUE sheet; a device is a drive.
  struct stat st {};
  return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<CdioDrive> CdioDrive::Open(const std::string& source, std::string& error) {
  return Open(source, sound_output::ConfiguredPcmName(), error);
}

std::unique_ptr<CdioDrive> CdioDrive::Open(const std::string& source, const std::string& pcmName,
                                           std::string& error) {
  // An image needs no libcdio: only a drive loads it.
  std::string name = source;
  if (name.empty()) {
    if (!libraries::CdioLibrary()) {
      error = "no CD drive can be found without libcdio (" + libraries::CdioLibrary().error() + ")";
      return nullptr;
    }
    driver_id_t driver = DRIVER_DEVICE;
    disc::CdioString found(Cdio().cdio_get_default_device_driver(&driver));
    if (!found) {
      error = "no CD drive found";
      return nullptr;
    }
    name = found.get();
  }
  if (IsImagePath(name)) {
    std::unique_ptr<ImageDoor> door = ImageDoor::Open(name, ImageDoor::kLoadWait, error);
    if (!door) return nullptr;
    std::unique_ptr<CdioDrive> drive(new CdioDrive(name, pcmName, true, std::move(door)));
    // An image that loaded within the wait is in the drive from the first command on.
    drive->sync();
    return drive;
  }

  std::unique_ptr<DriveTray> tray = DriveTray::Open(name, error);
  if (!tray) return nullptr;
  return std::unique_ptr<CdioDrive>(new CdioDrive(name, pcmName, false, std::move(tray)));
}

CdioDrive::CdioDrive(std::string source, std::string pcmName, bool image, std::unique_ptr<DiscDoor> door)
    : source_(std::move(source)),
      image_(image),
      output_(std::make_shared<sound_output::SoundOutputChoice>(std::move(pcmName))),
      door_(std::move(door)) {}

CdioDrive::~CdioDrive() {
  // "close all" must not wait for a read or a tray move still under way.
  playback::Retire(std::move(door_));
  dropEngine();
}

mci::DiscText CdioDrive::text() {
  sync();
  return hasDisc() ? text_ : mci::DiscText{};
}

void CdioDrive::adoptDisc(const disc::Toc* toc) {
  position_ = 0;
  if (toc != nullptr && !toc->entries.empty()) {
    tracks_ = disc::TracksFromToc(*toc);
    text_ = toc->text;
    lsnOffset_ = toc->entries.front().lsn;
    discPresent_ = true;
    mode_ = mci::CdMode::Stopped;
  } else {
    tracks_.clear();
    text_ = {};
    discPresent_ = false;
  }
}

void CdioDrive::endEngine() {
  if (!engine_) return;
  position_ = engine_->position();
  dropEngine();
}

void CdioDrive::dropEngine() {
  // Silent at once; its reader may be inside a drive read (or stuck on a
  // FIFO) for seconds yet, and its output on a frozen server.
  if (engine_) engine_->stop();
  playback::Retire(std::move(engine_));
}

bool CdioDrive::settling() const { return std::chrono::steady_clock::now() < settledAt_; }

bool CdioDrive::hasDisc() const { return discPresent_ && !door_->moving() && !settling(); }

void CdioDrive::apply(const DoorEvent& event) {
  if (event.stopPlaying) dropEngine();
  if (event.disc == DoorEvent::Disc::Loaded) {
    // One disc swapped for another between two looks: the drive reads as
    // empty for a little over one refresh, so the panel sets the new one up.
    if (discPresent_) settledAt_ = std::chrono::steady_clock::now() + kSwapSettle;
    dropEngine();
    adoptDisc(&event.toc);
    if (event.image) disc_ = event.image;
  } else if (event.disc == DoorEvent::Disc::Removed && discPresent_) {
    dropEngine();
    adoptDisc(nullptr);
  }
  if (event.mode) mode_ = *event.mode;
}

void CdioDrive::sync() {
  if (engine_ && engine_->finished()) {
    endEngine();
    mode_ = mci::CdMode::Stopped;
  }
  apply(door_->look());
}

mci::CdStatus CdioDrive::status() {
  sync();
  if (const auto moving = door_->moving()) return mci::CdStatus{false, *moving, 0};
  if (settling()) return mci::CdStatus{false, mci::CdMode::NotReady, 0};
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
  std::vector<disc::PlaySegment> plan = disc::PlayPlan(tracks_, frame);
  if (plan.empty()) {
    position_ = frame;
    mode_ = mci::CdMode::Stopped;
    return mci::kMciOk;
  }
  playback::PlaybackRequest request;
  request.plan = std::move(plan);
  request.lsnOffset = lsnOffset_;
  request.output = output_;
  request.openReader = [source = source_, image = disc_](std::string& error) {
    return image ? image->openReader(error) : disc::OpenDriveReader(source, error);
  };
  // Never refused for the sound: without an output the disc plays on unheard.
  engine_ = playback::PlaybackEngine::Start(std::move(request));
  mode_ = mci::CdMode::Playing;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::play(std::optional<std::int32_t> fromFrame) {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  if (fromFrame && (*fromFrame < 0 || *fromFrame > mci::DiscEndFrame(tracks_))) return mci::kMciErrOutOfRange;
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
  if (!fromFrame && disc::PlayPlan(tracks_, frame).empty()) frame = 0;
  return startEngine(frame);
}

std::uint32_t CdioDrive::pause() {
  sync();
  if (!hasDisc()) return mci::kMciErrDeviceNotReady;
  if (mode_ != mci::CdMode::Playing || !engine_) return mci::kMciOk;
  engine_->pause();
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
  if (frame < 0 || frame > mci::DiscEndFrame(tracks_)) return mci::kMciErrOutOfRange;
  endEngine();
  position_ = frame;
  mode_ = mci::CdMode::Stopped;
  return mci::kMciOk;
}

std::uint32_t CdioDrive::setDoor(bool open) {
  sync();
  DoorEvent event;
  const std::uint32_t code = door_->move(open, event);
  apply(event);
  return code;
}

bool CdioDrive::insertImage(const std::string& image, std::string& /*error*/) {
  sync();
  // The old door may be inside a tray move or a hung load: it ends on a
  // thread of its own. The new one reads "not ready" until its image has
  // loaded; a failed load empties the drive with its line on stderr.
  playback::Retire(std::exchange(door_, ImageDoor::Closed(image, ImageDoor::kLoadWait)));
  image_ = true;
  DoorEvent event;
  event.stopPlaying = true;
  apply(event);
  return true;
}

std::optional<std::chrono::microseconds> CdioDrive::firstSound() const {
  return engine_ ? engine_->firstSound() : std::nullopt;
}

bool CdioDrive::heardOnAnOutput() const { return engine_ && engine_->heardOnAnOutput(); }

}  // namespace platform::cd_drive
