// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc/cd_sector_reader.h"

#include <cstring>

#include "platform/disc/c_handles.h"
#include "platform/libraries/cdio.h"
#include "platform/mci/cd_audio_device.h"

namespace platform::disc {

using libraries::Cdio;
using mci::kSamplesPerSector;

namespace {

class DriveReader final : public SectorReader {
 public:
  DriveReader(CdioPtr cdio, CddaPtr drive, ParanoiaPtr paranoia)
      : cdio_(std::move(cdio)), drive_(std::move(drive)), paranoia_(std::move(paranoia)) {}
  ~DriveReader() override {
    // Paranoia reads through the drive object, which reads through the cdio handle.
    paranoia_.reset();
    drive_.reset();
    cdio_.reset();
  }

  int read(std::int32_t lsn, int count, std::int16_t* out) override {
    if (lsn != next_) {
      Cdio().cdio_paranoia_seek(paranoia_.get(), lsn, SEEK_SET);
      next_ = lsn;
    }
    for (int i = 0; i < count; ++i) {
      const std::int16_t* sector = Cdio().cdio_paranoia_read(paranoia_.get(), nullptr);
      if (sector == nullptr) return i;
      std::memcpy(out + static_cast<std::ptrdiff_t>(i) * kSamplesPerSector, sector,
                  sizeof(std::int16_t) * kSamplesPerSector);
      ++next_;
    }
    return count;
  }

 private:
  CdioPtr cdio_;
  CddaPtr drive_;
  ParanoiaPtr paranoia_;
  std::int32_t next_ = -1;
};

}  // namespace

std::unique_ptr<SectorReader> OpenDriveReader(const std::string& device, std::string& error) {
  if (!libraries::CdioLibrary()) {
    error = "cannot read drive " + device + " without libcdio (" + libraries::CdioLibrary().error() + ")";
    return nullptr;
  }
  CdioPtr cdio(Cdio().cdio_open(device.c_str(), DRIVER_DEVICE));
  if (!cdio) {
    error = "cannot open drive " + device;
    return nullptr;
  }
  CddaPtr drive(Cdio().cdio_cddap_identify_cdio(cdio.get(), CDDA_MESSAGE_FORGETIT, nullptr));
  if (!drive || Cdio().cdio_cddap_open(drive.get()) != 0) {
    error = "drive " + device + " has no audio disc";
    return nullptr;
  }
  ParanoiaPtr paranoia(Cdio().cdio_paranoia_init(drive.get()));
  if (!paranoia) {
    error = "cannot start paranoia on " + device;
    return nullptr;
  }
  // Full checking, but give up on a sector rather than retry forever. A
  // player cannot wait as a ripper does: each failed read of a scratch can
  // take the drive a second, so a failed read is not repeated at once in
  // smaller and smaller pieces (paranoia's own passes read it again); a
  // sector that never reads plays as silence. On a half-second scratch this
  // takes the failed reads from 140 to 34.
  drive->error_retry = 0;
  Cdio().cdio_paranoia_modeset(paranoia.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  return std::make_unique<DriveReader>(std::move(cdio), std::move(drive), std::move(paranoia));
}

}  // namespace platform::disc
