// SPDX-License-Identifier: GPL-3.0-or-later
#include "drive.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace vcd {
namespace {

constexpr int kCapabilities = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION |
                              CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS |
                              CDC_GENERIC_PACKET | CDC_CD_R | CDC_CD_RW | CDC_DVD;
constexpr std::size_t kLogLines = 20000;
constexpr std::uint8_t kGood = 0;
constexpr std::uint8_t kCheckCondition = 2;

struct Msf {
  std::uint8_t m, s, f;
};
Msf ToMsf(std::int32_t lba) {
  const std::int32_t a = lba + kMsfOffset;
  return Msf{static_cast<std::uint8_t>(a / 4500), static_cast<std::uint8_t>(a / 75 % 60),
             static_cast<std::uint8_t>(a % 75)};
}
std::int32_t FromMsf(int m, int s, int f) { return (m * 60 + s) * 75 + f - kMsfOffset; }

void Put16(std::vector<std::uint8_t>& v, std::size_t at, unsigned x) {
  v[at] = static_cast<std::uint8_t>(x >> 8);
  v[at + 1] = static_cast<std::uint8_t>(x);
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (24 - 8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
unsigned Get16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// An address in a TOC or sub-channel answer: LBA, or MSF as 0, M, S, F.
void PutAddress(std::vector<std::uint8_t>& v, std::size_t at, std::int32_t lba, bool msf) {
  if (!msf) {
    Put32(v, at, static_cast<std::uint32_t>(lba));
    return;
  }
  const Msf m = ToMsf(lba);
  v[at] = 0;
  v[at + 1] = m.m;
  v[at + 2] = m.s;
  v[at + 3] = m.f;
}

std::string ErrnoName(long e) {
  switch (e) {
    case EBUSY: return "EBUSY";
    case EIO: return "EIO";
    case EINVAL: return "EINVAL";
    case ENOMEDIUM: return "ENOMEDIUM";
    case ENOSYS: return "ENOSYS";
    case ENOTTY: return "ENOTTY";
    case EPERM: return "EPERM";
    case EACCES: return "EACCES";
    case EROFS: return "EROFS";
    case EFAULT: return "EFAULT";
    default: return "errno " + std::to_string(e);
  }
}

std::string Result(long r) { return r < 0 ? ErrnoName(-r) : std::to_string(r); }

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xff);
  return text;
}

const char* MmcName(std::uint8_t op) {
  switch (op) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE";
    case 0x12: return "INQUIRY";
    case 0x15: return "MODE SELECT(6)";
    case 0x1a: return "MODE SENSE(6)";
    case 0x1b: return "START STOP UNIT";
    case 0x1e: return "PREVENT ALLOW MEDIUM REMOVAL";
    case 0x25: return "READ CAPACITY";
    case 0x28: return "READ(10)";
    case 0x2b: return "SEEK(10)";
    case 0x42: return "READ SUB-CHANNEL";
    case 0x43: return "READ TOC/PMA/ATIP";
    case 0x46: return "GET CONFIGURATION";
    case 0x4a: return "GET EVENT STATUS NOTIFICATION";
    case 0x51: return "READ DISC INFORMATION";
    case 0x55: return "MODE SELECT(10)";
    case 0x5a: return "MODE SENSE(10)";
    case 0xad: return "READ DVD STRUCTURE";
    case 0xb6: return "SET STREAMING";
    case 0xb9: return "READ CD MSF";
    case 0xbb: return "SET CD SPEED";
    case 0xbd: return "MECHANISM STATUS";
    case 0xbe: return "READ CD";
    default: return nullptr;
  }
}

// What the kernel lets an unprivileged caller send: read-only commands on
// any open, the ones that change the drive only on a descriptor opened for
// writing, nothing else.
enum class Allowed { Always, WithWrite, Never };
Allowed Permission(std::uint8_t op) {
  switch (op) {
    case 0x00:
    case 0x03:
    case 0x08:
    case 0x28:
    case 0xa8:
    case 0x3c:
    case 0x25:
    case 0x12:
    case 0x1a:
    case 0x5a:
    case 0x4d:
    case 0x1b:
    case 0x2f:
    case 0xa0:
    case 0x1c:
    case 0x5c:
    case 0xbc:
    case 0x45:
    case 0x47:
    case 0x48:
    case 0x4b:
    case 0xbe:
    case 0xb9:
    case 0x51:
    case 0xad:
    case 0x44:
    case 0x52:
    case 0x42:
    case 0x43:
    case 0xa4:
    case 0xba:
    case 0x46:
    case 0x23:
    case 0x4a:
    case 0xac:
    case 0x2b:
    case 0x4e:
    case 0xbd: return Allowed::Always;
    case 0x15:
    case 0x55:
    case 0x1e:
    case 0xbb:
    case 0xa6:
    case 0xb6:
    case 0xa7:
    case 0x0a:
    case 0x2a:
    case 0x35:
    case 0x5b:
    case 0x53:
    case 0x54:
    case 0xa1:
    case 0x04: return Allowed::WithWrite;
    default: return Allowed::Never;
  }
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Drive::Drive(std::vector<std::string> paths, int minor) : paths_(std::move(paths)), minor_(minor) {}

bool Drive::load(const std::string& cuePath, std::string& error) {
  std::shared_ptr<const Disc> disc = Disc::Load(cuePath, error);
  if (!disc) return false;
  std::lock_guard lock(mu_);
  disc_ = std::move(disc);
  tray_ = Tray::Closed;
  mediaChanged();
  mediaEvent_ = 2;
  spunUp_ = false;
  return true;
}

void Drive::log(const std::string& line) {
  log_.push_back(line);
  if (log_.size() > kLogLines) log_.pop_front();
}

void Drive::mediaChanged() {
  changedForIoctl_ = true;
  lastChangeMs_ = NowMs();
}

void Drive::moveTray(Tray to) {
  if (tray_ == to) return;
  tray_ = to;
  if (disc_ == nullptr) return;
  mediaChanged();
  mediaEvent_ = to == Tray::Open ? 3 : 2;
  if (to == Tray::Closed) spunUp_ = false;
}

Drive::Sense Drive::notReady() const {
  // MEDIUM NOT PRESENT, with the tray open or closed.
  return Sense{0x02, 0x3a, static_cast<std::uint8_t>(tray_ == Tray::Open ? 0x02 : 0x01)};
}

std::chrono::milliseconds Drive::takeReadDelay() {
  int ms = eachReadMs_;
  if (!spunUp_) {
    ms += spinUpMs_;
    spunUp_ = true;
  }
  return std::chrono::milliseconds(ms);
}

int Drive::open(int flags) {
  std::lock_guard io(io_);
  std::lock_guard lock(mu_);
  std::string how = (flags & O_ACCMODE) == O_RDONLY   ? "O_RDONLY"
                    : (flags & O_ACCMODE) == O_WRONLY ? "O_WRONLY"
                                                      : "O_RDWR";
  if (flags & O_NONBLOCK) how += "|O_NONBLOCK";
  if (flags & O_EXCL) how += "|O_EXCL";
  if (busy_) {
    log("open " + how + " -> EBUSY");
    return -EBUSY;
  }
  if (!(flags & O_NONBLOCK)) {
    // A blocking open wants a disc: it closes the tray, then locks the door.
    moveTray(Tray::Closed);
    if (!discPresent()) {
      log("open " + how + " -> ENOMEDIUM");
      return -ENOMEDIUM;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
      log("open " + how + " -> EROFS");
      return -EROFS;
    }
    prevent_ = true;
  }
  ++useCount_;
  log("open " + how + " -> 0 (" + std::to_string(useCount_) + " open)");
  return 0;
}

void Drive::release(const OpenFile&) {
  std::lock_guard io(io_);
  std::lock_guard lock(mu_);
  if (useCount_ > 0) --useCount_;
  if (useCount_ == 0 && !keepLocked_) prevent_ = false;
  log("close (" + std::to_string(useCount_) + " open)");
}

std::int64_t Drive::size() {
  std::lock_guard lock(mu_);
  return discPresent() ? static_cast<std::int64_t>(disc_->leadout()) * 2048 : 0;
}

long Drive::read(OpenFile&, void* buf, std::size_t count, std::int64_t offset) {
  std::lock_guard io(io_);
  std::int32_t leadout = 0;
  {
    std::lock_guard lock(mu_);
    if (!discPresent()) {
      log("read -> ENOMEDIUM");
      return -ENOMEDIUM;
    }
    leadout = disc_->leadout();
  }
  const std::int64_t end =
      std::min<std::int64_t>(offset + static_cast<std::int64_t>(count), std::int64_t{leadout} * 2048);
  if (count == 0 || offset >= end) return 0;
  const auto first = static_cast<std::int32_t>(offset / 2048);
  const auto last = static_cast<std::int32_t>((end - 1) / 2048);
  std::vector<std::uint8_t> data;
  Sense sense;
  const int status = readSectors(first, last - first + 1, Part::Mode1, 0, 0, data, sense);
  std::lock_guard lock(mu_);
  if (status != kGood) {
    log("read " + std::to_string(count) + "@" + std::to_string(offset) + " -> EIO");
    return -EIO;
  }
  std::memcpy(buf, data.data() + (offset - std::int64_t{first} * 2048), static_cast<std::size_t>(end - offset));
  log("read " + std::to_string(count) + "@" + std::to_string(offset) + " -> " + std::to_string(end - offset));
  return static_cast<long>(end - offset);
}

int Drive::readSectors(std::int32_t lba, std::int32_t count, Part part, std::uint8_t readCdFlags, int expectedType,
                       std::vector<std::uint8_t>& out, Sense& sense) {
  std::shared_ptr<const Disc> disc;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    if (!discPresent()) {
      sense = notReady();
      return kCheckCondition;
    }
    disc = disc_;
    delay = takeReadDelay();
  }
  if (lba < 0 || count < 0 || std::int64_t{lba} + count > disc->leadout()) {
    sense = Sense{0x05, 0x21, 0x00};  // LOGICAL BLOCK ADDRESS OUT OF RANGE
    return kCheckCondition;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::uint8_t raw[kRawSector];
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t at = lba + i;
    const Track* track = disc->trackAt(at);
    const bool audio = track == nullptr || track->audio;
    const bool wantsAudio = part == Part::Audio || (part == Part::ReadCd && expectedType == 1);
    const bool wantsData =
        part == Part::Mode1 || part == Part::Mode2 || (part == Part::ReadCd && expectedType >= 2);
    if ((wantsAudio && !audio) || (wantsData && audio)) {
      sense = Sense{0x05, 0x64, 0x00};  // ILLEGAL MODE FOR THIS TRACK
      return kCheckCondition;
    }
    int failMs = -1;
    {
      std::lock_guard lock(mu_);
      for (const Range& r : unreadable_) {
        if (at >= r.first && at <= r.last) failMs = std::max(failMs, r.ms);
      }
    }
    if (failMs >= 0) {
      if (failMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(failMs));
      sense = Sense{0x03, 0x11, 0x05};  // L-EC UNCORRECTABLE ERROR
      return kCheckCondition;
    }
    if (!disc->readRaw(at, raw)) {
      sense = Sense{0x03, 0x11, 0x00};  // UNRECOVERED READ ERROR
      return kCheckCondition;
    }
    {
      std::lock_guard lock(mu_);
      auto wrong = wrongReads_.find(at);
      if (wrong != wrongReads_.end() && wrong->second > 0) {
        // Different bytes on every bad read, so no two of them agree.
        for (int b = 0; b < kRawSector; ++b) {
          noise_ = noise_ * 1664525U + 1013904223U;
          raw[b] = static_cast<std::uint8_t>(raw[b] ^ ((noise_ >> 24) | 1));
        }
        if (--wrong->second == 0) wrongReads_.erase(wrong);
      }
    }
    const auto append = [&out, &raw](int from, int to) { out.insert(out.end(), raw + from, raw + to); };
    switch (part) {
      case Part::Raw:
      case Part::Audio: append(0, kRawSector); break;
      case Part::Mode1: append(16, 16 + 2048); break;
      case Part::Mode2: append(16, kRawSector); break;
      case Part::ReadCd:
        if (audio) {
          if (readCdFlags & 0xf8) append(0, kRawSector);
        } else {
          if (readCdFlags & 0x80) append(0, 12);
          if (((readCdFlags >> 5) & 3) == 1 || ((readCdFlags >> 5) & 3) == 3) append(12, 16);
          if (readCdFlags & 0x10) append(16, 16 + 2048);
          if (readCdFlags & 0x08) append(16 + 2048, kRawSector);
        }
        if (((readCdFlags >> 1) & 3) == 1) out.insert(out.end(), 294, 0);
        if (((readCdFlags >> 1) & 3) == 2) out.insert(out.end(), 296, 0);
        break;
    }
  }
  return kGood;
}

long Drive::ioctl(OpenFile& file, unsigned long request, void* arg) {
  std::lock_guard io(io_);
  if (request == SG_IO) return sgIo(file, arg);
  if (request == CDROM_SEND_PACKET) return sendPacket(file, arg);
  std::string name;
  const long r = cdromIoctl(file, request, arg, name);
  std::lock_guard lock(mu_);
  log("ioctl " + name + " -> " + Result(r));
  return r;
}

long Drive::cdromIoctl(OpenFile& file, unsigned long request, void* arg, std::string& name) {
  const int value = static_cast<int>(reinterpret_cast<std::intptr_t>(arg));
  const auto mediumError = [](const Sense& s) {
    return s.key == 0x02 ? -ENOMEDIUM : s.key == 0x05 && s.asc == 0x24 ? -EINVAL : -EIO;
  };
  // Sectors read for CDROMREADAUDIO/RAW/MODE1/MODE2, copied to `to`.
  const auto readInto = [&](std::int32_t lba, std::int32_t count, Part part, std::uint8_t* to) -> long {
    std::vector<std::uint8_t> data;
    Sense sense;
    if (readSectors(lba, count, part, 0, 0, data, sense) != kGood) return mediumError(sense);
    std::memcpy(to, data.data(), data.size());
    return 0;
  };
  std::unique_lock lock(mu_);
  switch (request) {
    case CDROM_GET_CAPABILITY: name = "CDROM_GET_CAPABILITY"; return kCapabilities;
    case CDROM_DRIVE_STATUS:
      name = "CDROM_DRIVE_STATUS";
      if (tray_ == Tray::Open) return CDS_TRAY_OPEN;
      return disc_ ? CDS_DISC_OK : CDS_NO_DISC;
    case CDROM_DISC_STATUS: {
      name = "CDROM_DISC_STATUS";
      if (!discPresent()) return CDS_NO_DISC;
      bool audio = false, data = false;
      for (const Track& t : disc_->tracks()) (t.audio ? audio : data) = true;
      return audio && data ? CDS_MIXED : audio ? CDS_AUDIO : CDS_DATA_1;
    }
    case CDROM_MEDIA_CHANGED: name = "CDROM_MEDIA_CHANGED"; return std::exchange(changedForIoctl_, false) ? 1 : 0;
    case CDROM_TIMED_MEDIA_CHANGE: {
      name = "CDROM_TIMED_MEDIA_CHANGE";
      auto* info = static_cast<cdrom_timed_media_change_info*>(arg);
      if (info == nullptr) return -EFAULT;
      info->media_flags = lastChangeMs_ > info->last_media_change ? MEDIA_CHANGED_FLAG : 0;
      info->last_media_change = lastChangeMs_;
      return 0;
    }
    case CDROMEJECT:
      name = "CDROMEJECT";
      // The kernel ejects only for the one holder of the drive.
      if (useCount_ != 1 || keepLocked_) return -EBUSY;
      prevent_ = false;
      moveTray(Tray::Open);
      return 0;
    case CDROMCLOSETRAY:
      name = "CDROMCLOSETRAY";
      moveTray(Tray::Closed);
      return 0;
    case CDROMEJECT_SW: name = "CDROMEJECT_SW"; return 0;
    case CDROM_LOCKDOOR:
      name = std::string("CDROM_LOCKDOOR ") + (value ? "lock" : "unlock");
      keepLocked_ = value != 0;
      if (useCount_ != 1 && value == 0) return -EBUSY;
      prevent_ = value != 0;
      return 0;
    case CDROMREADTOCHDR: {
      name = "CDROMREADTOCHDR";
      if (!discPresent()) return -ENOMEDIUM;
      const int ms = tocMs_;
      auto* hdr = static_cast<cdrom_tochdr*>(arg);
      hdr->cdth_trk0 = static_cast<std::uint8_t>(disc_->tracks().front().number);
      hdr->cdth_trk1 = static_cast<std::uint8_t>(disc_->tracks().back().number);
      lock.unlock();
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return 0;
    }
    case CDROMREADTOCENTRY: {
      auto* entry = static_cast<cdrom_tocentry*>(arg);
      name = "CDROMREADTOCENTRY " +
             (entry->cdte_track == CDROM_LEADOUT ? std::string("lead-out") : std::to_string(entry->cdte_track)) +
             (entry->cdte_format == CDROM_MSF ? " MSF" : " LBA");
      if (entry->cdte_format != CDROM_MSF && entry->cdte_format != CDROM_LBA) return -EINVAL;
      if (!discPresent()) return -ENOMEDIUM;
      std::int32_t lba = 0;
      std::uint8_t control = 0;
      if (entry->cdte_track == CDROM_LEADOUT) {
        lba = disc_->leadout();
        control = disc_->tracks().back().control;
      } else {
        const auto& ts = disc_->tracks();
        auto t = std::find_if(ts.begin(), ts.end(), [&](const Track& x) { return x.number == entry->cdte_track; });
        if (t == ts.end()) return -EIO;
        lba = t->start;
        control = t->control;
      }
      entry->cdte_adr = 1;
      entry->cdte_ctrl = control & 0x0f;
      entry->cdte_datamode = (control & 0x04) ? 1 : 0;
      if (entry->cdte_format == CDROM_LBA) {
        entry->cdte_addr.lba = lba;
      } else {
        const Msf m = ToMsf(lba);
        entry->cdte_addr.msf.minute = m.m;
        entry->cdte_addr.msf.second = m.s;
        entry->cdte_addr.msf.frame = m.f;
      }
      return 0;
    }
    case CDROMREADAUDIO: {
      auto* ra = static_cast<cdrom_read_audio*>(arg);
      name = "CDROMREADAUDIO";
      std::int32_t lba = 0;
      if (ra->addr_format == CDROM_MSF) {
        lba = FromMsf(ra->addr.msf.minute, ra->addr.msf.second, ra->addr.msf.frame);
      } else if (ra->addr_format == CDROM_LBA) {
        lba = ra->addr.lba;
      } else {
        return -EINVAL;
      }
      name += " " + std::to_string(lba) + "+" + std::to_string(ra->nframes);
      if (lba < 0 || ra->nframes <= 0 || ra->nframes > CD_FRAMES) return -EINVAL;
      lock.unlock();
      return readInto(lba, ra->nframes, Part::Audio, ra->buf);
    }
    case CDROMREADRAW:
    case CDROMREADMODE1:
    case CDROMREADMODE2: {
      auto* msf = static_cast<cdrom_msf*>(arg);
      const std::int32_t lba = FromMsf(msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0);
      name = std::string(request == CDROMREADRAW     ? "CDROMREADRAW"
                         : request == CDROMREADMODE1 ? "CDROMREADMODE1"
                                                     : "CDROMREADMODE2") +
             " " + std::to_string(lba);
      if (lba < 0) return -EINVAL;
      lock.unlock();
      return readInto(lba, 1,
                      request == CDROMREADRAW     ? Part::Raw
                      : request == CDROMREADMODE1 ? Part::Mode1
                                                  : Part::Mode2,
                      reinterpret_cast<std::uint8_t*>(arg));
    }
    case CDROMMULTISESSION: {
      name = "CDROMMULTISESSION";
      auto* ms = static_cast<cdrom_multisession*>(arg);
      if (ms->addr_format != CDROM_MSF && ms->addr_format != CDROM_LBA) return -EINVAL;
      // One session: the last one starts at 0.
      ms->xa_flag = 0;
      if (ms->addr_format == CDROM_LBA) {
        ms->addr.lba = 0;
      } else {
        ms->addr.msf.minute = 0;
        ms->addr.msf.second = 2;
        ms->addr.msf.frame = 0;
      }
      return 0;
    }
    case CDROMSUBCHNL: {
      name = "CDROMSUBCHNL";
      auto* sc = static_cast<cdrom_subchnl*>(arg);
      if (sc->cdsc_format != CDROM_MSF && sc->cdsc_format != CDROM_LBA) return -EINVAL;
      if (!discPresent()) return -ENOMEDIUM;
      sc->cdsc_audiostatus = CDROM_AUDIO_NO_STATUS;
      sc->cdsc_adr = 1;
      sc->cdsc_ctrl = disc_->tracks().front().control & 0x0f;
      sc->cdsc_trk = static_cast<std::uint8_t>(disc_->tracks().front().number);
      sc->cdsc_ind = 1;
      if (sc->cdsc_format == CDROM_LBA) {
        sc->cdsc_absaddr.lba = disc_->tracks().front().start;
        sc->cdsc_reladdr.lba = 0;
      } else {
        const Msf m = ToMsf(disc_->tracks().front().start);
        sc->cdsc_absaddr.msf = {m.m, m.s, m.f};
        sc->cdsc_reladdr.msf = {0, 0, 0};
      }
      return 0;
    }
    case CDROM_GET_MCN: {
      name = "CDROM_GET_MCN";
      if (!discPresent()) return -ENOMEDIUM;
      auto* mcn = static_cast<cdrom_mcn*>(arg);
      std::memset(mcn->medium_catalog_number, 0, sizeof mcn->medium_catalog_number);
      std::memcpy(mcn->medium_catalog_number, disc_->catalog().data(),
                  std::min<std::size_t>(13, disc_->catalog().size()));
      return 0;
    }
    case BLKRRPART: name = "BLKRRPART"; return -EACCES;
    case CDROM_SELECT_SPEED: name = "CDROM_SELECT_SPEED " + std::to_string(value); return 0;
    case CDROM_SELECT_DISC: name = "CDROM_SELECT_DISC"; return -ENOSYS;
    case CDROM_CHANGER_NSLOTS: name = "CDROM_CHANGER_NSLOTS"; return 1;
    case CDROMRESET: name = "CDROMRESET"; return -EACCES;
    case CDROM_SET_OPTIONS:
    case CDROM_CLEAR_OPTIONS:
      name = request == CDROM_SET_OPTIONS ? "CDROM_SET_OPTIONS" : "CDROM_CLEAR_OPTIONS";
      return CDO_AUTO_CLOSE | CDO_USE_FFLAGS | CDO_LOCK;
    case CDROMPLAYMSF: name = "CDROMPLAYMSF"; return 0;
    case CDROMPLAYTRKIND: name = "CDROMPLAYTRKIND"; return 0;
    case CDROMPAUSE: name = "CDROMPAUSE"; return 0;
    case CDROMRESUME: name = "CDROMRESUME"; return 0;
    case CDROMSTOP: name = "CDROMSTOP"; return 0;
    case CDROMSTART: name = "CDROMSTART"; return 0;
    case CDROMVOLCTRL: name = "CDROMVOLCTRL"; return 0;
    case CDROMVOLREAD: {
      name = "CDROMVOLREAD";
      auto* vol = static_cast<cdrom_volctrl*>(arg);
      vol->channel0 = vol->channel1 = vol->channel2 = vol->channel3 = 255;
      return 0;
    }
    case DVD_READ_STRUCT:
      name = "DVD_READ_STRUCT";
      return discPresent() ? -EIO : -ENOMEDIUM;  // a CD has no DVD structures
    case SCSI_IOCTL_GET_IDLUN: {
      name = "SCSI_IOCTL_GET_IDLUN";
      auto* id = static_cast<int*>(arg);
      id[0] = 6 << 24 | minor_;  // host 6, channel 0, lun 0, target = minor
      id[1] = 6;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
      name = "SCSI_IOCTL_GET_BUS_NUMBER";
      *static_cast<int*>(arg) = 6;
      return 0;
    case SG_GET_VERSION_NUM:
      name = "SG_GET_VERSION_NUM";
      *static_cast<int*>(arg) = 30527;
      return 0;
    case SG_EMULATED_HOST:
      name = "SG_EMULATED_HOST";
      *static_cast<int*>(arg) = 0;
      return 0;
    case BLKSSZGET:
      name = "BLKSSZGET";
      *static_cast<int*>(arg) = 2048;
      return 0;
    case BLKGETSIZE64:
      name = "BLKGETSIZE64";
      *static_cast<std::uint64_t*>(arg) = discPresent() ? static_cast<std::uint64_t>(disc_->leadout()) * 2048 : 0;
      return 0;
    default:
      name = "0x" + Hex2(static_cast<unsigned>(request >> 8)) + Hex2(static_cast<unsigned>(request));
      (void)file;
      return -ENOTTY;
  }
}

long Drive::sgIo(const OpenFile& file, void* arg) {
  auto* h = static_cast<sg_io_hdr_t*>(arg);
  std::string name = "SG_IO";
  std::uint32_t transferred = 0;
  Sense sense;
  int status = 0;
  if (h == nullptr) return -EFAULT;
  if (h->interface_id != 'S' || h->cmd_len < 6 || h->cmd_len > 16 || h->iovec_count != 0) {
    std::lock_guard lock(mu_);
    log("ioctl SG_IO -> EINVAL");
    return -EINVAL;
  }
  status = mmc(file, h->cmdp, h->cmd_len, static_cast<std::uint8_t*>(h->dxferp), h->dxfer_len, transferred, sense,
               name);
  if (status < 0) return status;
  h->status = static_cast<unsigned char>(status);
  h->masked_status = static_cast<unsigned char>(status >> 1);
  h->msg_status = 0;
  h->host_status = 0;
  h->driver_status = status != kGood ? 0x08 : 0;  // DRIVER_SENSE
  h->sb_len_wr = 0;
  if (status != kGood && h->sbp != nullptr && h->mx_sb_len > 0) {
    std::uint8_t s[18] = {0x70, 0, sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense.asc, sense.ascq};
    h->sb_len_wr = static_cast<unsigned char>(std::min<unsigned>(h->mx_sb_len, sizeof s));
    std::memcpy(h->sbp, s, h->sb_len_wr);
  }
  h->resid = static_cast<int>(h->dxfer_len - transferred);
  h->duration = 1;
  h->info = status != kGood ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

long Drive::sendPacket(const OpenFile& file, void* arg) {
  auto* cgc = static_cast<cdrom_generic_command*>(arg);
  std::string name = "CDROM_SEND_PACKET";
  if (cgc == nullptr) return -EFAULT;
  if (cgc->data_direction > CGC_DATA_NONE) {
    std::lock_guard lock(mu_);
    log("ioctl CDROM_SEND_PACKET -> EINVAL");
    return -EINVAL;
  }
  std::uint32_t transferred = 0;
  Sense sense;
  const int status = mmc(file, cgc->cmd, CDROM_PACKET_SIZE, cgc->buffer, cgc->buflen, transferred, sense, name);
  if (status < 0) {
    cgc->stat = status;
    return status;
  }
  if (status != kGood) {
    if (cgc->sense != nullptr) {
      std::uint8_t s[18] = {0x70, 0, sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense.asc, sense.ascq};
      std::memcpy(cgc->sense, s, sizeof s);
    }
    return -EIO;
  }
  cgc->stat = 0;
  cgc->buflen = cgc->buflen - transferred;
  return 0;
}

int Drive::mmc(const OpenFile& file, const std::uint8_t* cdb, int cdbLength, std::uint8_t* data,
               std::uint32_t dataLength, std::uint32_t& transferred, Sense& sense, std::string& name) {
  const std::uint8_t op = cdb[0];
  const char* known = MmcName(op);
  std::string what = name + " " + (known ? known : "opcode 0x" + Hex2(op));
  if (op == 0x43) what += " format " + std::to_string((cdb[2] & 0x0f) != 0 ? cdb[2] & 0x0f : cdb[9] >> 6);
  if (op == 0xbe || op == 0x28)
    what += " " + std::to_string(Get32(cdb + 2)) + "+" +
            std::to_string(op == 0xbe ? (cdb[6] << 16 | cdb[7] << 8 | cdb[8]) : (cdb[7] << 8 | cdb[8]));
  if (op == 0x1b) what += (cdb[4] & 3) == 2 ? " eject" : (cdb[4] & 3) == 3 ? " load" : "";
  if (op == 0x1e) what += (cdb[4] & 1) ? " prevent" : " allow";
  (void)cdbLength;
  const Allowed allowed = Permission(op);
  const bool writable = (file.flags & O_ACCMODE) != O_RDONLY;
  if (allowed == Allowed::Never || (allowed == Allowed::WithWrite && !writable)) {
    std::lock_guard lock(mu_);
    log("ioctl " + what + " -> EPERM");
    return -EPERM;
  }
  const int status = mmcLocked(cdb, data, dataLength, transferred, sense, name);
  std::lock_guard lock(mu_);
  if (status != kGood) {
    lastSense_ = sense;
    log("ioctl " + what + " -> CHECK CONDITION " + Hex2(sense.key) + "/" + Hex2(sense.asc) + "/" +
        Hex2(sense.ascq));
  } else {
    log("ioctl " + what + " -> GOOD");
  }
  return status;
}

int Drive::mmcLocked(const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t dataLength,
                     std::uint32_t& transferred, Sense& sense, std::string&) {
  std::vector<std::uint8_t> reply;
  std::uint32_t allocation = dataLength;
  const auto check = [&sense](std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    sense = Sense{key, asc, ascq};
    return static_cast<int>(kCheckCondition);
  };
  const auto finish = [&]() {
    transferred = std::min<std::uint32_t>({static_cast<std::uint32_t>(reply.size()), allocation, dataLength});
    if (transferred > 0 && data != nullptr) std::memcpy(data, reply.data(), transferred);
    return static_cast<int>(kGood);
  };
  transferred = 0;
  const std::uint8_t op = cdb[0];

  // Reads come first: they sleep, so they must not hold the state lock.
  if (op == 0xbe || op == 0xb9 || op == 0x28) {
    std::int32_t lba = 0, count = 0;
    int type = 0;
    std::uint8_t flags = 0x10;
    Part part = Part::ReadCd;
    if (op == 0xbe) {
      type = (cdb[1] >> 2) & 7;
      lba = static_cast<std::int32_t>(Get32(cdb + 2));
      count = cdb[6] << 16 | cdb[7] << 8 | cdb[8];
      flags = cdb[9];
    } else if (op == 0xb9) {
      type = (cdb[1] >> 2) & 7;
      lba = FromMsf(cdb[3], cdb[4], cdb[5]);
      count = FromMsf(cdb[6], cdb[7], cdb[8]) - lba;
      flags = cdb[9];
    } else {
      lba = static_cast<std::int32_t>(Get32(cdb + 2));
      count = static_cast<std::int32_t>(Get16(cdb + 7));
      part = Part::Mode1;
    }
    if (type > 5) return check(0x05, 0x24, 0x00);
    if (count < 0) return check(0x05, 0x24, 0x00);
    const int status = readSectors(lba, count, part, flags, type, reply, sense);
    if (status != kGood) return status;
    if (cdb[10] & 7) {
      // Sub-channel data after each sector: left blank.
      const std::size_t each = reply.size() / static_cast<std::size_t>(std::max(count, 1));
      const std::size_t extra = (cdb[10] & 7) == 2 ? 16 : 96;
      std::vector<std::uint8_t> with;
      for (std::int32_t i = 0; i < count; ++i) {
        with.insert(with.end(), reply.begin() + static_cast<long>(each * static_cast<std::size_t>(i)),
                    reply.begin() + static_cast<long>(each * static_cast<std::size_t>(i + 1)));
        with.insert(with.end(), extra, 0);
      }
      reply = std::move(with);
    }
    return finish();
  }

  std::unique_lock lock(mu_);
  const bool present = discPresent();
  switch (op) {
    case 0x00:  // TEST UNIT READY
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      return kGood;
    case 0x03: {  // REQUEST SENSE
      reply.assign(18, 0);
      reply[0] = 0x70;
      reply[2] = lastSense_.key;
      reply[7] = 10;
      reply[12] = lastSense_.asc;
      reply[13] = lastSense_.ascq;
      lastSense_ = Sense{};
      allocation = cdb[4];
      return finish();
    }
    case 0x12: {  // INQUIRY
      if (cdb[1] & 1) return check(0x05, 0x24, 0x00);
      reply.assign(36, 0);
      reply[0] = 0x05;  // CD/DVD device
      reply[1] = 0x80;  // removable
      reply[2] = 0x05;
      reply[3] = 0x02;
      reply[4] = 31;
      std::memcpy(&reply[8], "ORVEX   ", 8);
      std::memcpy(&reply[16], "VIRTUAL DVD-ROM ", 16);
      std::memcpy(&reply[32], "1.00", 4);
      allocation = Get16(cdb + 3);
      return finish();
    }
    case 0x1a:    // MODE SENSE(6)
    case 0x5a: {  // MODE SENSE(10)
      const int page = cdb[2] & 0x3f;
      const bool changeable = (cdb[2] >> 6) == 1;
      if (page != 0x2a && page != 0x3f) return check(0x05, 0x24, 0x00);
      std::vector<std::uint8_t> caps(30, 0);
      caps[0] = 0x2a;
      caps[1] = 28;
      if (!changeable) {
        caps[2] = 0x0b;  // reads CD-R, CD-RW, DVD-ROM
        caps[4] = 0x71;  // audio play, mode 2 form 1 and 2, multi-session
        caps[5] = 0x23;  // CD-DA commands, accurate stream, ISRC
        caps[6] = 0x29;  // tray loading, eject, lock
        if (prevent_) caps[6] |= 0x02;
        caps[7] = 0x03;
        Put16(caps, 8, 4234);   // 24x, kB/s
        Put16(caps, 10, 256);   // volume levels
        Put16(caps, 12, 2048);  // buffer, kB
        Put16(caps, 14, 4234);
      }
      const std::size_t header = op == 0x5a ? 8 : 4;
      reply.assign(header, 0);
      reply.insert(reply.end(), caps.begin(), caps.end());
      if (op == 0x5a) {
        Put16(reply, 0, static_cast<unsigned>(reply.size() - 2));
        allocation = Get16(cdb + 7);
      } else {
        reply[0] = static_cast<std::uint8_t>(reply.size() - 1);
        allocation = cdb[4];
      }
      return finish();
    }
    case 0x15:  // MODE SELECT(6)
    case 0x55:  // MODE SELECT(10)
    case 0xbb:  // SET CD SPEED
    case 0xb6:  // SET STREAMING
      return kGood;
    case 0x1b: {  // START STOP UNIT
      const bool loadEject = cdb[4] & 2;
      const bool start = cdb[4] & 1;
      if ((cdb[4] >> 4) != 0 || !loadEject) return kGood;
      if (!start) {
        if (prevent_) return check(0x05, 0x53, 0x02);  // MEDIUM REMOVAL PREVENTED
        moveTray(Tray::Open);
      } else {
        moveTray(Tray::Closed);
      }
      return kGood;
    }
    case 0x1e:  // PREVENT ALLOW MEDIUM REMOVAL
      prevent_ = cdb[4] & 1;
      return kGood;
    case 0x25:  // READ CAPACITY
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      reply.assign(8, 0);
      Put32(reply, 0, static_cast<std::uint32_t>(disc_->leadout() - 1));
      Put32(reply, 4, 2048);
      return finish();
    case 0x2b:  // SEEK(10)
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      return kGood;
    case 0x42: {  // READ SUB-CHANNEL
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      const bool msf = cdb[1] & 2;
      const int format = cdb[3];
      reply.assign(4, 0);
      reply[1] = 0x15;  // no audio status
      allocation = Get16(cdb + 7);
      const Track& first = disc_->tracks().front();
      if (cdb[2] & 0x40) {
        if (format == 1) {
          reply.resize(16, 0);
          reply[4] = 1;
          reply[5] = static_cast<std::uint8_t>(0x10 | first.control);
          reply[6] = static_cast<std::uint8_t>(first.number);
          reply[7] = 1;
          PutAddress(reply, 8, first.start, msf);
          PutAddress(reply, 12, msf ? -kMsfOffset : 0, msf);
        } else if (format == 2) {
          reply.resize(24, 0);
          reply[4] = 2;
          if (disc_->catalog().size() == 13) {
            reply[8] = 0x80;
            std::memcpy(&reply[9], disc_->catalog().data(), 13);
          }
        } else if (format == 3) {
          const auto& ts = disc_->tracks();
          auto t = std::find_if(ts.begin(), ts.end(), [&](const Track& x) { return x.number == cdb[6]; });
          if (t == ts.end()) return check(0x05, 0x24, 0x00);
          reply.resize(24, 0);
          reply[4] = 3;
          reply[5] = static_cast<std::uint8_t>(0x10 | t->control);
          reply[6] = static_cast<std::uint8_t>(t->number);
          if (t->isrc.size() == 12) {
            reply[8] = 0x80;
            std::memcpy(&reply[9], t->isrc.data(), 12);
          }
        } else {
          return check(0x05, 0x24, 0x00);
        }
      }
      Put16(reply, 2, static_cast<unsigned>(reply.size() - 4));
      return finish();
    }
    case 0x43: {  // READ TOC/PMA/ATIP
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      const bool msf = cdb[1] & 2;
      int format = cdb[2] & 0x0f;
      if (format == 0 && (cdb[9] & 0xc0)) format = cdb[9] >> 6;
      const int startTrack = cdb[6];
      allocation = Get16(cdb + 7);
      const auto& tracks = disc_->tracks();
      const int firstNo = tracks.front().number;
      const int lastNo = tracks.back().number;
      if (format == 0) {
        if (startTrack > lastNo && startTrack != 0xaa) return check(0x05, 0x24, 0x00);
        reply.assign(4, 0);
        reply[2] = static_cast<std::uint8_t>(firstNo);
        reply[3] = static_cast<std::uint8_t>(lastNo);
        const auto descriptor = [&](int number, std::uint8_t control, std::int32_t lba) {
          const std::size_t at = reply.size();
          reply.resize(at + 8, 0);
          reply[at + 1] = static_cast<std::uint8_t>(0x10 | control);
          reply[at + 2] = static_cast<std::uint8_t>(number);
          PutAddress(reply, at + 4, lba, msf);
        };
        for (const Track& t : tracks) {
          if (startTrack != 0xaa && t.number >= startTrack) descriptor(t.number, t.control, t.start);
        }
        descriptor(0xaa, tracks.back().control, disc_->leadout());
      } else if (format == 1) {
        reply.assign(12, 0);
        reply[2] = 1;
        reply[3] = 1;
        reply[5] = static_cast<std::uint8_t>(0x10 | tracks.front().control);
        reply[6] = static_cast<std::uint8_t>(firstNo);
        PutAddress(reply, 8, tracks.front().start, msf);
      } else if (format == 2) {
        reply.assign(4, 0);
        reply[2] = 1;
        reply[3] = 1;
        const auto point = [&](std::uint8_t control, std::uint8_t p, std::uint8_t pm, std::uint8_t ps,
                               std::uint8_t pf) {
          const std::size_t at = reply.size();
          reply.resize(at + 11, 0);
          reply[at] = 1;
          reply[at + 1] = static_cast<std::uint8_t>(0x10 | control);
          reply[at + 3] = p;
          reply[at + 8] = pm;
          reply[at + 9] = ps;
          reply[at + 10] = pf;
        };
        const Msf out = ToMsf(disc_->leadout());
        point(tracks.front().control, 0xa0, static_cast<std::uint8_t>(firstNo), 0x00, 0);
        point(tracks.back().control, 0xa1, static_cast<std::uint8_t>(lastNo), 0, 0);
        point(tracks.back().control, 0xa2, out.m, out.s, out.f);
        for (const Track& t : tracks) {
          const Msf m = ToMsf(t.start);
          point(t.control, static_cast<std::uint8_t>(t.number), m.m, m.s, m.f);
        }
      } else if (format == 5) {
        const std::vector<std::uint8_t> packs = disc_->cdTextPacks();
        reply.assign(4, 0);
        reply.insert(reply.end(), packs.begin(), packs.end());
      } else {
        return check(0x05, 0x24, 0x00);
      }
      Put16(reply, 0, static_cast<unsigned>(reply.size() - 2));
      const int ms = tocMs_;
      lock.unlock();
      if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return finish();
    }
    case 0x46: {  // GET CONFIGURATION
      const int rt = cdb[1] & 3;
      const unsigned from = Get16(cdb + 2);
      allocation = Get16(cdb + 7);
      reply.assign(8, 0);
      Put16(reply, 6, present ? 0x0008 : 0x0000);  // current profile: CD-ROM
      const auto feature = [&](unsigned code, bool current, std::vector<std::uint8_t> body) {
        if (rt == 2 ? code != from : code < from) return;
        if (rt == 1 && !current) return;
        const std::size_t at = reply.size();
        reply.resize(at + 4, 0);
        Put16(reply, at, code);
        reply[at + 2] = static_cast<std::uint8_t>((code <= 3 ? 0x02 : 0x00) | (current ? 1 : 0));
        reply[at + 3] = static_cast<std::uint8_t>(body.size());
        reply.insert(reply.end(), body.begin(), body.end());
      };
      feature(0x0000, true,
              {0x00, 0x10, 0x00, 0x00, 0x00, 0x08, static_cast<std::uint8_t>(present ? 1 : 0), 0x00});
      feature(0x0001, true, {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00});  // USB
      feature(0x0002, true, {0x00, 0x00, 0x00, 0x00});
      feature(0x0003, true, {static_cast<std::uint8_t>(0x29 | (prevent_ ? 0x02 : 0x00)), 0x00, 0x00, 0x00});
      feature(0x001e, present, {0x01, 0x00, 0x00, 0x00});
      Put32(reply, 0, static_cast<std::uint32_t>(reply.size() - 4));
      return finish();
    }
    case 0x4a: {  // GET EVENT STATUS NOTIFICATION
      if (!(cdb[1] & 1)) return check(0x05, 0x24, 0x00);
      allocation = Get16(cdb + 7);
      if (cdb[4] & 0x10) {
        reply.assign(8, 0);
        Put16(reply, 0, 6);
        reply[2] = 0x04;
        reply[3] = 0x10;
        reply[4] = static_cast<std::uint8_t>(std::exchange(mediaEvent_, 0));
        reply[5] = static_cast<std::uint8_t>((tray_ == Tray::Open ? 1 : 0) | (present ? 2 : 0));
      } else {
        reply.assign(4, 0);
        Put16(reply, 0, 2);
        reply[2] = 0x80;
        reply[3] = 0x10;
      }
      return finish();
    }
    case 0x51: {  // READ DISC INFORMATION
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      allocation = Get16(cdb + 7);
      reply.assign(34, 0);
      Put16(reply, 0, 32);
      reply[2] = 0x0e;  // last session complete, disc complete
      reply[3] = static_cast<std::uint8_t>(disc_->tracks().front().number);
      reply[4] = 1;
      reply[5] = static_cast<std::uint8_t>(disc_->tracks().front().number);
      reply[6] = static_cast<std::uint8_t>(disc_->tracks().back().number);
      Put32(reply, 16, 0xffffffff);
      Put32(reply, 20, 0xffffffff);
      return finish();
    }
    case 0xad:  // READ DVD STRUCTURE
      if (!present) {
        sense = notReady();
        return kCheckCondition;
      }
      return check(0x05, 0x30, 0x02);  // CANNOT READ MEDIUM - INCOMPATIBLE FORMAT
    case 0xbd: {                       // MECHANISM STATUS
      allocation = Get16(cdb + 8);
      reply.assign(8, 0);
      reply[1] = static_cast<std::uint8_t>(tray_ == Tray::Open ? 0x10 : 0x00);
      return finish();
    }
    default: return check(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE
  }
}

std::string Drive::control(const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  const auto range = [](const std::string& text, std::int32_t& first, std::int32_t& last) {
    char dash = 0;
    std::istringstream r(text);
    if (!(r >> first)) return false;
    if (!(r >> dash)) {
      last = first;
      return true;
    }
    return dash == '-' && static_cast<bool>(r >> last) && first >= 0 && last >= first;
  };
  if (verb == "insert") {
    if (rest.empty()) return "error: insert IMAGE.cue\n";
    std::string error;
    std::shared_ptr<const Disc> disc = Disc::Load(rest, error);
    if (!disc) return "error: " + error + "\n";
    std::lock_guard lock(mu_);
    const bool wasIn = disc_ != nullptr;
    disc_ = std::move(disc);
    log("control insert " + rest);
    if (tray_ == Tray::Closed) {
      // Swapped behind the tray's back: the drive still sees a new medium.
      mediaChanged();
      mediaEvent_ = 2;
      spunUp_ = false;
    }
    (void)wasIn;
    return "ok\n";
  }
  std::lock_guard lock(mu_);
  if (verb == "open") {
    if (prevent_) return "error: the tray is locked\n";
    log("control open");
    moveTray(Tray::Open);
    return "ok\n";
  }
  if (verb == "close") {
    log("control close");
    moveTray(Tray::Closed);
    return "ok\n";
  }
  if (verb == "remove") {
    log("control remove");
    if (disc_ && tray_ == Tray::Closed) {
      mediaChanged();
      mediaEvent_ = 3;
    }
    disc_.reset();
    return "ok\n";
  }
  if (verb == "unreadable") {
    if (rest == "off") {
      unreadable_.clear();
      return "ok\n";
    }
    std::istringstream words(rest);
    std::string sectors;
    int ms = 0;
    std::int32_t first = 0, last = 0;
    words >> sectors;
    if (!(words >> ms)) ms = 0;
    if (!range(sectors, first, last) || ms < 0) return "error: unreadable FIRST-LAST [MS]\n";
    unreadable_.push_back(Range{first, last, ms});
    log("control unreadable " + rest);
    return "ok\n";
  }
  if (verb == "wrong") {
    std::istringstream words(rest);
    std::string sectors;
    int times = 0;
    std::int32_t first = 0, last = 0;
    if (!(words >> sectors >> times) || times < 0 || !range(sectors, first, last))
      return "error: wrong FIRST-LAST N\n";
    for (std::int32_t s = first; s <= last; ++s) {
      if (times == 0) {
        wrongReads_.erase(s);
      } else {
        wrongReads_[s] = times;
      }
    }
    log("control wrong " + rest);
    return "ok\n";
  }
  if (verb == "slow") {
    std::istringstream words(rest);
    int ms = -1;
    std::string which;
    words >> ms >> which;
    if (ms < 0 || (!which.empty() && which != "each" && which != "toc")) return "error: slow MS [each|toc]\n";
    if (which == "each") {
      eachReadMs_ = ms;
    } else if (which == "toc") {
      tocMs_ = ms;
    } else {
      spinUpMs_ = ms;
      spunUp_ = ms == 0;
      if (ms == 0) eachReadMs_ = tocMs_ = 0;
    }
    log("control slow " + rest);
    return "ok\n";
  }
  if (verb == "busy") {
    if (rest != "on" && rest != "off") return "error: busy on|off\n";
    busy_ = rest == "on";
    log("control busy " + rest);
    return "ok\n";
  }
  if (verb == "log") {
    if (rest == "clear") {
      log_.clear();
      return "ok\n";
    }
    std::string out;
    for (const std::string& line : log_) out += line + "\n";
    return out;
  }
  if (verb == "status") {
    std::string out = std::string("tray ") + (tray_ == Tray::Open ? "open" : "closed") + "\n";
    out += "disc " + (disc_ ? disc_->path() : std::string("none")) + "\n";
    out += "opens " + std::to_string(useCount_) + "\n";
    out += std::string("locked ") + (prevent_ ? "yes" : "no") + "\n";
    out += std::string("busy ") + (busy_ ? "yes" : "no") + "\n";
    return out;
  }
  if (verb == "clear") {
    unreadable_.clear();
    wrongReads_.clear();
    spinUpMs_ = eachReadMs_ = tocMs_ = 0;
    spunUp_ = true;
    busy_ = false;
    return "ok\n";
  }
  return "error: unknown command '" + verb + "'\n";
}

}  // namespace vcd
