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

// Plays a CD-ROM drive at the level of system calls: open, release, read and ioctl act on a loaded
// Disc, and failures come back as negative errno values. ioctl() routes SG_IO and
// CDROM_SEND_PACKET through mmc() to a table of command handlers and other requests through
// cdromIoctl() to a second table; sector reads from both end in readSectors(). mu_ guards the
// state, while io_ makes those four calls wait for one another, even during simulated delays.
// control() does not take io_, so a test can change disc, tray or faults while a read sleeps.
constexpr int kCapabilities = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION |
                              CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS |
                              CDC_GENERIC_PACKET | CDC_CD_R | CDC_CD_RW | CDC_DVD;
// Upper bound on the log; beyond it log() drops the oldest line.
constexpr std::size_t kLogLines = 20000;
// SCSI status bytes. The command path returns these as values from 0 up, and negative errno values
// for commands refused before they ran.
constexpr std::uint8_t kGood = 0;
constexpr std::uint8_t kCheckCondition = 2;

struct Msf {
  std::uint8_t m, s, f;
};
// Adds the 150-sector offset, then splits at 75 frames a second and 4500 a minute: address 0
// becomes 00:02:00 and 16 becomes 00:02:16. Below -150 the sum is negative and the byte casts
// would wrap.
Msf ToMsf(std::int32_t lba) {
  const std::int32_t a = lba + kMsfOffset;
  return Msf{static_cast<std::uint8_t>(a / 4500), static_cast<std::uint8_t>(a / 75 % 60),
             static_cast<std::uint8_t>(a % 75)};
}
// The inverse of ToMsf(): 0, 2, 16 gives 2 * 75 + 16 - 150 = 16. Times before 00:02:00 give a
// negative address, which readSectors() rejects.
std::int32_t FromMsf(int m, int s, int f) { return (m * 60 + s) * 75 + f - kMsfOffset; }

// High byte first, as SCSI answers want it. The vector must already reach at + 1, since nothing is
// resized here.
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

// Negative results are negated errno values, so -EIO is logged as "EIO" and 0 as "0".
std::string Result(long r) { return r < 0 ? ErrnoName(-r) : std::to_string(r); }

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xff);
  return text;
}

// The MMC operation codes the drive serves.
namespace op {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kModeSense6 = 0x1a;
constexpr std::uint8_t kStartStopUnit = 0x1b;
constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1e;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kSeek10 = 0x2b;
constexpr std::uint8_t kReadSubChannel = 0x42;
constexpr std::uint8_t kReadToc = 0x43;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kGetEventStatusNotification = 0x4a;
constexpr std::uint8_t kReadDiscInformation = 0x51;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kModeSense10 = 0x5a;
constexpr std::uint8_t kReadDvdStructure = 0xad;
constexpr std::uint8_t kSetStreaming = 0xb6;
constexpr std::uint8_t kReadCdMsf = 0xb9;
constexpr std::uint8_t kSetCdSpeed = 0xbb;
constexpr std::uint8_t kMechanismStatus = 0xbd;
constexpr std::uint8_t kReadCd = 0xbe;
}  // namespace op

// What the kernel lets an unprivileged caller send: read-only commands on
// any open, the ones that change the drive only on a descriptor opened for
// writing, nothing else.
enum class Allowed { Always, WithWrite, Never };

// The commands the kernel lets through that the drive does not serve: it
// answers them INVALID COMMAND OPERATION CODE and logs them by number.
struct KernelFilterRow {
  std::uint8_t opcode;
  Allowed allowed;
};
constexpr KernelFilterRow kUnservedCommands[] = {
    {0x08, Allowed::Always},     // READ(6)
    {0xa8, Allowed::Always},     // READ(12)
    {0x3c, Allowed::Always},     // READ BUFFER
    {0x4d, Allowed::Always},     // LOG SENSE
    {0x2f, Allowed::Always},     // VERIFY(10)
    {0xa0, Allowed::Always},     // REPORT LUNS
    {0x1c, Allowed::Always},     // RECEIVE DIAGNOSTIC RESULTS
    {0x5c, Allowed::Always},     // READ BUFFER CAPACITY
    {0xbc, Allowed::Always},     // PLAY CD
    {0x45, Allowed::Always},     // PLAY AUDIO(10)
    {0x47, Allowed::Always},     // PLAY AUDIO MSF
    {0x48, Allowed::Always},     // PLAY AUDIO TRACK INDEX
    {0x4b, Allowed::Always},     // PAUSE/RESUME
    {0x44, Allowed::Always},     // READ HEADER
    {0x52, Allowed::Always},     // READ TRACK INFORMATION
    {0xa4, Allowed::Always},     // REPORT KEY
    {0xba, Allowed::Always},     // SCAN
    {0x23, Allowed::Always},     // READ FORMAT CAPACITIES
    {0xac, Allowed::Always},     // GET PERFORMANCE
    {0x4e, Allowed::Always},     // STOP PLAY/SCAN
    {0xa6, Allowed::WithWrite},  // LOAD/UNLOAD MEDIUM
    {0xa7, Allowed::WithWrite},  // SET READ AHEAD
    {0x0a, Allowed::WithWrite},  // WRITE(6)
    {0x2a, Allowed::WithWrite},  // WRITE(10)
    {0x35, Allowed::WithWrite},  // SYNCHRONIZE CACHE
    {0x5b, Allowed::WithWrite},  // CLOSE TRACK/SESSION
    {0x53, Allowed::WithWrite},  // RESERVE TRACK
    {0x54, Allowed::WithWrite},  // SEND OPC INFORMATION
    {0xa1, Allowed::WithWrite},  // BLANK
    {0x04, Allowed::WithWrite},  // FORMAT UNIT
};

// Asked only about opcodes missing from the drive's own table. One listed here passes on to a
// CHECK CONDITION answer; one in neither table is refused with EPERM.
Allowed UnservedPermission(std::uint8_t opcode) {
  for (const KernelFilterRow& row : kUnservedCommands) {
    if (row.opcode == opcode) return row.allowed;
  }
  return Allowed::Never;
}

// What a command's log line adds after its name.
std::string TocFormatDetail(const std::uint8_t* cdb) {
  // The same choice as in mmcReadToc(): the low four bits of byte 2 name the format, and only when
  // they are zero do the top two bits of byte 9.
  return " format " + std::to_string((cdb[2] & 0x0f) != 0 ? cdb[2] & 0x0f : cdb[9] >> 6);
}
// The length has 24 bits: bytes 0, 1, 4 give 256 + 4 = 260 sectors.
std::string ReadCdDetail(const std::uint8_t* cdb) {
  return " " + std::to_string(Get32(cdb + 2)) + "+" + std::to_string(cdb[6] << 16 | cdb[7] << 8 | cdb[8]);
}
std::string Read10Detail(const std::uint8_t* cdb) {
  return " " + std::to_string(Get32(cdb + 2)) + "+" + std::to_string(cdb[7] << 8 | cdb[8]);
}
// Bit 1 asks for a tray movement and bit 0 gives its direction, so 2 ejects and 3 loads; without
// bit 1 the tray stays and nothing is added.
std::string StartStopDetail(const std::uint8_t* cdb) {
  return (cdb[4] & 3) == 2 ? " eject" : (cdb[4] & 3) == 3 ? " load" : "";
}
std::string PreventAllowDetail(const std::uint8_t* cdb) { return (cdb[4] & 1) ? " prevent" : " allow"; }

// READ SUB-CHANNEL's answers after its header: false for a request the
// disc cannot answer.
bool PutCurrentPosition(std::vector<std::uint8_t>& reply, const Track& first, bool msf) {
  // Grows the caller's 4-byte header to 16 bytes. The position is a fixed one, the start of the
  // first track, since play requests change no state in this drive.
  reply.resize(16, 0);
  reply[4] = 1;
  // The high four bits are ADR 1, position data; the low four are the track's control bits.
  reply[5] = static_cast<std::uint8_t>(0x10 | first.control);
  reply[6] = static_cast<std::uint8_t>(first.number);
  reply[7] = 1;
  PutAddress(reply, 8, first.start, msf);
  // PutAddress() adds 150 sectors in MSF form, so the relative time needs -150 to come out as
  // 00:00:00 rather than 00:02:00.
  PutAddress(reply, 12, msf ? -kMsfOffset : 0, msf);
  return true;
}
bool PutCatalogNumber(std::vector<std::uint8_t>& reply, const std::string& catalog) {
  reply.resize(24, 0);
  reply[4] = 2;
  // Bit 7 of byte 8 marks the number as valid. Any length but 13 leaves it clear with zeros after
  // it, and the command still succeeds.
  if (catalog.size() == 13) {
    reply[8] = 0x80;
    std::memcpy(&reply[9], catalog.data(), 13);
  }
  return true;
}
bool PutTrackIsrc(std::vector<std::uint8_t>& reply, const std::vector<Track>& tracks, int number) {
  auto t = std::find_if(tracks.begin(), tracks.end(), [&](const Track& x) { return x.number == number; });
  // A track the disc lacks makes the whole command fail; a track without a 12-character ISRC
  // answers with the valid bit clear.
  if (t == tracks.end()) return false;
  reply.resize(24, 0);
  reply[4] = 3;
  reply[5] = static_cast<std::uint8_t>(0x10 | t->control);
  reply[6] = static_cast<std::uint8_t>(t->number);
  if (t->isrc.size() == 12) {
    reply[8] = 0x80;
    std::memcpy(&reply[9], t->isrc.data(), 12);
  }
  return true;
}

// READ TOC/PMA/ATIP's formats, all but the length in the first two bytes.
bool PutTocTracks(std::vector<std::uint8_t>& reply, const Disc& disc, bool msf, int startTrack) {
  const auto& tracks = disc.tracks();
  // 0xaa asks for the lead-out alone. Any other start above the last track is refused, while 0
  // lists all tracks, as their numbers begin at 1 or higher.
  if (startTrack > tracks.back().number && startTrack != 0xaa) return false;
  reply.assign(4, 0);
  reply[2] = static_cast<std::uint8_t>(tracks.front().number);
  reply[3] = static_cast<std::uint8_t>(tracks.back().number);
  // Appends one 8-byte descriptor. It works with offsets, because growing the reply can move its
  // storage.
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
  // The lead-out closes the list whatever the start. A one-track disc read from track 1 gives 4 +
  // 2 * 8 = 20 bytes, and mmcReadToc() then writes 18 as the length.
  descriptor(0xaa, tracks.back().control, disc.leadout());
  return true;
}
// The disc has one session, so first and last session are both 1 and the one descriptor names that
// session's first track.
void PutTocSessions(std::vector<std::uint8_t>& reply, const std::vector<Track>& tracks, bool msf) {
  reply.assign(12, 0);
  reply[2] = 1;
  reply[3] = 1;
  reply[5] = static_cast<std::uint8_t>(0x10 | tracks.front().control);
  reply[6] = static_cast<std::uint8_t>(tracks.front().number);
  PutAddress(reply, 8, tracks.front().start, msf);
}
// Entries of 11 bytes: points 0xa0 and 0xa1 carry the first and last track number in the minute
// field, 0xa2 the lead-out time, then comes one per track. Times are MSF whatever the command's
// MSF bit says. Three tracks give 4 + 6 * 11 = 70 bytes.
void PutFullToc(std::vector<std::uint8_t>& reply, const Disc& disc) {
  const auto& tracks = disc.tracks();
  reply.assign(4, 0);
  reply[2] = 1;
  reply[3] = 1;
  const auto point = [&](std::uint8_t control, std::uint8_t p, std::uint8_t pm, std::uint8_t ps, std::uint8_t pf) {
    const std::size_t at = reply.size();
    reply.resize(at + 11, 0);
    reply[at] = 1;
    reply[at + 1] = static_cast<std::uint8_t>(0x10 | control);
    reply[at + 3] = p;
    reply[at + 8] = pm;
    reply[at + 9] = ps;
    reply[at + 10] = pf;
  };
  const Msf out = ToMsf(disc.leadout());
  point(tracks.front().control, 0xa0, static_cast<std::uint8_t>(tracks.front().number), 0x00, 0);
  point(tracks.back().control, 0xa1, static_cast<std::uint8_t>(tracks.back().number), 0, 0);
  point(tracks.back().control, 0xa2, out.m, out.s, out.f);
  for (const Track& t : tracks) {
    const Msf m = ToMsf(t.start);
    point(t.control, static_cast<std::uint8_t>(t.number), m.m, m.s, m.f);
  }
}
// A sheet without texts leaves just the 4 header bytes, so the length field of 2 tells the caller
// there are no packs.
void PutCdText(std::vector<std::uint8_t>& reply, const Disc& disc) {
  const std::vector<std::uint8_t> packs = disc.cdTextPacks();
  reply.assign(4, 0);
  reply.insert(reply.end(), packs.begin(), packs.end());
}

// "FIRST" or "FIRST-LAST", sector numbers of the control channel.
bool ParseRange(const std::string& text, std::int32_t& first, std::int32_t& last) {
  char dash = 0;
  std::istringstream r(text);
  if (!(r >> first)) return false;
  if (!(r >> dash)) {
    last = first;
    return true;
  }
  // Both ends are included and must be in order: "100-200" passes, "200-100" does not.
  return dash == '-' && static_cast<bool>(r >> last) && first >= 0 && last >= first;
}

// The steady clock does not go back when the system time is set, so a later change always has a
// time no smaller than an earlier one.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Drive::Drive(std::vector<std::string> paths, int minor) : paths_(std::move(paths)), minor_(minor) {}

bool Drive::load(const std::string& cuePath, std::string& error) {
  // Files are read before the lock is taken, and a failed load leaves the present disc in place.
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

// Callers must hold mu_; nothing is locked here.
void Drive::log(const std::string& line) {
  log_.push_back(line);
  if (log_.size() > kLogLines) log_.pop_front();
}

// Records the change for two ways of asking: a flag that CDROM_MEDIA_CHANGED clears as it reads
// it, and a time that CDROM_TIMED_MEDIA_CHANGE compares.
void Drive::mediaChanged() {
  changedForIoctl_ = true;
  lastChangeMs_ = NowMs();
}

void Drive::moveTray(Tray to) {
  // Moving to where the tray already is counts as no change, so closing twice does not report a
  // new disc twice.
  if (tray_ == to) return;
  tray_ = to;
  // An empty tray moves without a media change or event.
  if (disc_ == nullptr) return;
  mediaChanged();
  // Event 3 stands for a medium that left and 2 for one that arrived; mmcGetEventStatus() hands
  // the value out once.
  mediaEvent_ = to == Tray::Open ? 3 : 2;
  if (to == Tray::Closed) spunUp_ = false;
}

Drive::Sense Drive::notReady() const {
  // MEDIUM NOT PRESENT, with the tray open or closed.
  return Sense{0x02, 0x3a, static_cast<std::uint8_t>(tray_ == Tray::Open ? 0x02 : 0x01)};
}

// What the next read has to sleep: a fixed time per read, plus the spin-up time if the disc is not
// yet turning. With 3000 ms spin-up and 50 ms per read the first read waits 3050 ms and the next
// 50. It marks the disc as spun up, so call it once per read, with mu_ held.
std::chrono::milliseconds Drive::takeReadDelay() {
  int ms = eachReadMs_;
  if (!spunUp_) {
    ms += spinUpMs_;
    spunUp_ = true;
  }
  return std::chrono::milliseconds(ms);
}

int Drive::open(int flags) {
  // io_ comes before mu_ here as in release(), read() and ioctl(); the opposite order could
  // deadlock. An open therefore also waits for a running read to end.
  std::lock_guard io(io_);
  std::lock_guard lock(mu_);
  std::string how = (flags & O_ACCMODE) == O_RDONLY   ? "O_RDONLY"
                    : (flags & O_ACCMODE) == O_WRONLY ? "O_WRONLY"
                                                      : "O_RDWR";
  if (flags & O_NONBLOCK) how += "|O_NONBLOCK";
  if (flags & O_EXCL) how += "|O_EXCL";
  // Checked first, so a busy drive refuses nonblocking opens too and leaves tray and count alone.
  if (busy_) {
    log("open " + how + " -> EBUSY");
    return -EBUSY;
  }
  // A nonblocking open succeeds without a disc, moves no tray and locks no door. It may also ask
  // for write access, which mmc() requires for some commands.
  if (!(flags & O_NONBLOCK)) {
    // A blocking open wants a disc: it closes the tray, then locks the door.
    moveTray(Tray::Closed);
    // The tray stays closed even though the open fails.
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
  // The last close unlocks the door, unless CDROM_LOCKDOOR asked to keep it locked.
  if (useCount_ == 0 && !keepLocked_) prevent_ = false;
  log("close (" + std::to_string(useCount_) + " open)");
}

std::int64_t Drive::size() {
  std::lock_guard lock(mu_);
  // Counted in 2048-byte user data sectors, not raw ones, to match what read() delivers.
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
    // Only this number is needed from the locked state. The lock must end before readSectors(),
    // which takes mu_ itself and would otherwise deadlock.
    leadout = disc_->leadout();
  }
  // Cuts the read at the end of the disc: with 100 sectors, or 204800 bytes, 4096 bytes asked at
  // 202752 become 2048.
  const std::int64_t end =
      std::min<std::int64_t>(offset + static_cast<std::int64_t>(count), std::int64_t{leadout} * 2048);
  // An offset at or past the end returns 0, the usual end of file.
  if (count == 0 || offset >= end) return 0;
  const auto first = static_cast<std::int32_t>(offset / 2048);
  // end is exclusive, so the last byte wanted is end - 1. A read of 2048 at 1024 covers bytes 1024
  // to 3071 and needs sectors 0 and 1.
  const auto last = static_cast<std::int32_t>((end - 1) / 2048);
  std::vector<std::uint8_t> data;
  Sense sense;
  const int status = readSectors(first, last - first + 1, Part::Mode1, 0, 0, data, sense);
  std::lock_guard lock(mu_);
  // Every sense ends as EIO here, also that of an audio sector, which Part::Mode1 refuses.
  if (status != kGood) {
    log("read " + std::to_string(count) + "@" + std::to_string(offset) + " -> EIO");
    return -EIO;
  }
  // data starts at the beginning of the first sector, so the offset inside that sector is skipped.
  std::memcpy(buf, data.data() + (offset - std::int64_t{first} * 2048), static_cast<std::size_t>(end - offset));
  log("read " + std::to_string(count) + "@" + std::to_string(offset) + " -> " + std::to_string(end - offset));
  return static_cast<long>(end - offset);
}

int Drive::readSectors(std::int32_t lba, std::int32_t count, Part part, std::uint8_t readCdFlags, int expectedType,
                       std::vector<std::uint8_t>& out, Sense& sense) {
  // Holding a share of the disc keeps its image files open for the whole read, even when a control
  // command swaps or removes it while this thread sleeps.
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
  // Added in 64 bits, because an address near the top of the 32-bit range plus a count would
  // overflow. A count of 0 passes and ends GOOD without data.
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
    // For READ CD, expected type 1 is audio, 2 and up are kinds of data, and 0 takes a sector of
    // either sort.
    const bool wantsAudio = part == Part::Audio || (part == Part::ReadCd && expectedType == 1);
    const bool wantsData =
        part == Part::Mode1 || part == Part::Mode2 || (part == Part::ReadCd && expectedType >= 2);
    // Tested per sector, so a read that crosses from data into audio fails as a whole. Sectors
    // already appended to out are dropped by the callers.
    if ((wantsAudio && !audio) || (wantsData && audio)) {
      sense = Sense{0x05, 0x64, 0x00};  // ILLEGAL MODE FOR THIS TRACK
      return kCheckCondition;
    }
    // -1 stands for readable, and 0 for failing at once. Where ranges overlap, the longest wait
    // counts.
    int failMs = -1;
    {
      // Locked anew for each sector, so a fault set during a long read acts on the sectors still
      // to come, and the wait below happens without the lock.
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
      // The count is the number of bad reads left. After "wrong 500 2" sector 500 comes back
      // altered twice and true the third time.
      if (wrong != wrongReads_.end() && wrong->second > 0) {
        // Different bytes on every bad read, so no two of them agree.
        for (int b = 0; b < kRawSector; ++b) {
          // The generator's state carries on from read to read. The | 1 makes each XOR flip at
          // least the lowest bit, so no byte equals the one in the image.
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
      // A raw data sector has 12 sync bytes and 4 header bytes before its contents; mode 1 holds
      // 2048 bytes of user data from offset 16.
      case Part::Mode1: append(16, 16 + 2048); break;
      // Everything after the header: 2352 - 16 = 2336 bytes.
      case Part::Mode2: append(16, kRawSector); break;
      case Part::ReadCd:
        if (audio) {
          // Audio sectors have no separate fields, so a request for any of them returns the whole
          // sector; none gives no main data.
          if (readCdFlags & 0xf8) append(0, kRawSector);
        } else {
          // Byte 9 of READ CD chooses the fields. 0x10 alone gives 2048 bytes; 0xf8 gives 12 + 4 +
          // 2048 + 288 = 2352.
          if (readCdFlags & 0x80) append(0, 12);
          if (((readCdFlags >> 5) & 3) == 1 || ((readCdFlags >> 5) & 3) == 3) append(12, 16);
          if (readCdFlags & 0x10) append(16, 16 + 2048);
          if (readCdFlags & 0x08) append(16 + 2048, kRawSector);
        }
        // Room for the error flags that can be asked for after each sector: 294 bytes, or 296 with
        // the block error bytes. Zeros report no errors.
        if (((readCdFlags >> 1) & 3) == 1) out.insert(out.end(), 294, 0);
        if (((readCdFlags >> 1) & 3) == 2) out.insert(out.end(), 296, 0);
        break;
    }
  }
  return kGood;
}

long Drive::ioctl(OpenFile& file, unsigned long request, void* arg) {
  // Held across the sleeps below, so a second caller waits as long as the first one's command
  // takes.
  std::lock_guard io(io_);
  // The two packet requests leave by themselves because mmc() logs them with the command's name.
  if (request == SG_IO) return sgIo(file, arg);
  if (request == CDROM_SEND_PACKET) return sendPacket(file, arg);
  std::string name;
  const long r = cdromIoctl(request, arg, name);
  // mu_ is free again, because the IoctlCall that owned the lock ended inside cdromIoctl().
  std::lock_guard lock(mu_);
  log("ioctl " + name + " -> " + Result(r));
  return r;
}

// A row of the request table in findIoctl(). A new request needs a row and a handler, or
// ioctlReturnValue with a fixed answer.
struct Drive::IoctlRequest {
  unsigned long request;
  const char* name;
  long (Drive::*handler)(IoctlCall&);
  long value;  // the fixed answer of ioctlReturnValue, the int ioctlPutValue writes
};

// What a handler works on. The lock arrives held, and a handler that sleeps or calls ioctlRead()
// has to release it first.
struct Drive::IoctlCall {
  const IoctlRequest& row;
  void* arg;
  std::string& name;  // the row's name; a handler adds what the log should show
  std::unique_lock<std::mutex> lock;

  // For the requests that take a number instead of a pointer.
  int value() const { return static_cast<int>(reinterpret_cast<std::intptr_t>(arg)); }
};

const Drive::IoctlRequest* Drive::findIoctl(unsigned long request) {
  // The fixed answer to setting and clearing options; the option bits passed in have no effect.
  static constexpr long kOptions = CDO_AUTO_CLOSE | CDO_USE_FFLAGS | CDO_LOCK;
  static constexpr IoctlRequest kRequests[] = {
      {CDROM_GET_CAPABILITY, "CDROM_GET_CAPABILITY", &Drive::ioctlReturnValue, kCapabilities},
      {CDROM_DRIVE_STATUS, "CDROM_DRIVE_STATUS", &Drive::ioctlDriveStatus, 0},
      {CDROM_DISC_STATUS, "CDROM_DISC_STATUS", &Drive::ioctlDiscStatus, 0},
      {CDROM_MEDIA_CHANGED, "CDROM_MEDIA_CHANGED", &Drive::ioctlMediaChanged, 0},
      {CDROM_TIMED_MEDIA_CHANGE, "CDROM_TIMED_MEDIA_CHANGE", &Drive::ioctlTimedMediaChange, 0},
      {CDROMEJECT, "CDROMEJECT", &Drive::ioctlEject, 0},
      {CDROMCLOSETRAY, "CDROMCLOSETRAY", &Drive::ioctlCloseTray, 0},
      {CDROMEJECT_SW, "CDROMEJECT_SW", &Drive::ioctlReturnValue, 0},
      {CDROM_LOCKDOOR, "CDROM_LOCKDOOR", &Drive::ioctlLockDoor, 0},
      {CDROMREADTOCHDR, "CDROMREADTOCHDR", &Drive::ioctlTocHeader, 0},
      {CDROMREADTOCENTRY, "CDROMREADTOCENTRY", &Drive::ioctlTocEntry, 0},
      {CDROMREADAUDIO, "CDROMREADAUDIO", &Drive::ioctlReadAudio, 0},
      {CDROMREADRAW, "CDROMREADRAW", &Drive::ioctlReadSector, 0},
      {CDROMREADMODE1, "CDROMREADMODE1", &Drive::ioctlReadSector, 0},
      {CDROMREADMODE2, "CDROMREADMODE2", &Drive::ioctlReadSector, 0},
      {CDROMMULTISESSION, "CDROMMULTISESSION", &Drive::ioctlMultiSession, 0},
      {CDROMSUBCHNL, "CDROMSUBCHNL", &Drive::ioctlSubChannel, 0},
      {CDROM_GET_MCN, "CDROM_GET_MCN", &Drive::ioctlCatalogNumber, 0},
      {BLKRRPART, "BLKRRPART", &Drive::ioctlReturnValue, -EACCES},
      {CDROM_SELECT_SPEED, "CDROM_SELECT_SPEED", &Drive::ioctlSelectSpeed, 0},
      {CDROM_SELECT_DISC, "CDROM_SELECT_DISC", &Drive::ioctlReturnValue, -ENOSYS},
      {CDROM_CHANGER_NSLOTS, "CDROM_CHANGER_NSLOTS", &Drive::ioctlReturnValue, 1},
      {CDROMRESET, "CDROMRESET", &Drive::ioctlReturnValue, -EACCES},
      {CDROM_SET_OPTIONS, "CDROM_SET_OPTIONS", &Drive::ioctlReturnValue, kOptions},
      {CDROM_CLEAR_OPTIONS, "CDROM_CLEAR_OPTIONS", &Drive::ioctlReturnValue, kOptions},
      {CDROMPLAYMSF, "CDROMPLAYMSF", &Drive::ioctlReturnValue, 0},
      {CDROMPLAYTRKIND, "CDROMPLAYTRKIND", &Drive::ioctlReturnValue, 0},
      {CDROMPAUSE, "CDROMPAUSE", &Drive::ioctlReturnValue, 0},
      {CDROMRESUME, "CDROMRESUME", &Drive::ioctlReturnValue, 0},
      {CDROMSTOP, "CDROMSTOP", &Drive::ioctlReturnValue, 0},
      {CDROMSTART, "CDROMSTART", &Drive::ioctlReturnValue, 0},
      {CDROMVOLCTRL, "CDROMVOLCTRL", &Drive::ioctlReturnValue, 0},
      {CDROMVOLREAD, "CDROMVOLREAD", &Drive::ioctlVolumeRead, 0},
      {DVD_READ_STRUCT, "DVD_READ_STRUCT", &Drive::ioctlDvdStructure, 0},
      {SCSI_IOCTL_GET_IDLUN, "SCSI_IOCTL_GET_IDLUN", &Drive::ioctlScsiIdLun, 0},
      {SCSI_IOCTL_GET_BUS_NUMBER, "SCSI_IOCTL_GET_BUS_NUMBER", &Drive::ioctlPutValue, 6},
      {SG_GET_VERSION_NUM, "SG_GET_VERSION_NUM", &Drive::ioctlPutValue, 30527},
      {SG_EMULATED_HOST, "SG_EMULATED_HOST", &Drive::ioctlPutValue, 0},
      {BLKSSZGET, "BLKSSZGET", &Drive::ioctlPutValue, 2048},
      {BLKGETSIZE64, "BLKGETSIZE64", &Drive::ioctlDiskSize, 0},
  };
  for (const IoctlRequest& row : kRequests) {
    if (row.request == request) return &row;
  }
  return nullptr;
}

long Drive::cdromIoctl(unsigned long request, void* arg, std::string& name) {
  const IoctlRequest* row = findIoctl(request);
  if (row == nullptr) {
    // Logs the low 16 bits of an unknown request, its type and number, so 0x5331 shows as
    // "0x5331".
    name = "0x" + Hex2(static_cast<unsigned>(request >> 8)) + Hex2(static_cast<unsigned>(request));
    return -ENOTTY;
  }
  name = row->name;
  // The lock lives in call: it covers the whole handler unless the handler unlocks it, and ends on
  // return.
  IoctlCall call{*row, arg, name, std::unique_lock(mu_)};
  return (this->*row->handler)(call);
}

// Sectors read for CDROMREADAUDIO/RAW/MODE1/MODE2, copied to `to`; without the state lock.
long Drive::ioctlRead(std::int32_t lba, std::int32_t count, Part part, std::uint8_t* to) {
  std::vector<std::uint8_t> data;
  Sense sense;
  if (readSectors(lba, count, part, 0, 0, data, sense) != kGood) {
    // Key 2 means no disc. Apart from an invalid field, the rest becomes EIO: a bad sector, audio
    // read as data, or an address past the lead-out.
    return sense.key == 0x02 ? -ENOMEDIUM : sense.key == 0x05 && sense.asc == 0x24 ? -EINVAL : -EIO;
  }
  // Reached on success only, so a failed read leaves the caller's memory untouched.
  std::memcpy(to, data.data(), data.size());
  return 0;
}

long Drive::ioctlReturnValue(IoctlCall& call) { return call.row.value; }

long Drive::ioctlPutValue(IoctlCall& call) {
  *static_cast<int*>(call.arg) = static_cast<int>(call.row.value);
  return 0;
}

long Drive::ioctlDriveStatus(IoctlCall&) {
  // An open tray is reported first, whether or not a disc lies in it.
  if (tray_ == Tray::Open) return CDS_TRAY_OPEN;
  return disc_ ? CDS_DISC_OK : CDS_NO_DISC;
}

long Drive::ioctlDiscStatus(IoctlCall&) {
  if (!discPresent()) return CDS_NO_DISC;
  bool audio = false, data = false;
  for (const Track& t : disc_->tracks()) (t.audio ? audio : data) = true;
  // Load() refuses a sheet without tracks, so at least one flag is set and the last case means
  // data tracks alone.
  return audio && data ? CDS_MIXED : audio ? CDS_AUDIO : CDS_DATA_1;
}

// Asking clears the flag, so each change is reported once, to whoever asks first.
long Drive::ioctlMediaChanged(IoctlCall&) { return std::exchange(changedForIoctl_, false) ? 1 : 0; }

long Drive::ioctlTimedMediaChange(IoctlCall& call) {
  auto* info = static_cast<cdrom_timed_media_change_info*>(call.arg);
  if (info == nullptr) return -EFAULT;
  // The caller hands in the change time it saw last, and only a later one sets the flag. The
  // stored time goes back for use in the next call.
  info->media_flags = lastChangeMs_ > info->last_media_change ? MEDIA_CHANGED_FLAG : 0;
  info->last_media_change = lastChangeMs_;
  return 0;
}

long Drive::ioctlEject(IoctlCall&) {
  // The kernel ejects only for the one holder of the drive.
  if (useCount_ != 1 || keepLocked_) return -EBUSY;
  // The only holder may have locked the door itself by a blocking open, so the eject lifts that
  // lock instead of failing on it.
  prevent_ = false;
  moveTray(Tray::Open);
  return 0;
}

long Drive::ioctlCloseTray(IoctlCall&) {
  moveTray(Tray::Closed);
  return 0;
}

long Drive::ioctlLockDoor(IoctlCall& call) {
  const int value = call.value();
  call.name += value ? " lock" : " unlock";
  // Stored before the busy check, so an unlock refused with EBUSY still lets the last release()
  // unlock the door.
  keepLocked_ = value != 0;
  if (useCount_ != 1 && value == 0) return -EBUSY;
  prevent_ = value != 0;
  return 0;
}

long Drive::ioctlTocHeader(IoctlCall& call) {
  if (!discPresent()) return -ENOMEDIUM;
  // Copied while locked, since a control command may change it during the sleep.
  const int ms = tocMs_;
  auto* hdr = static_cast<cdrom_tochdr*>(call.arg);
  hdr->cdth_trk0 = static_cast<std::uint8_t>(disc_->tracks().front().number);
  hdr->cdth_trk1 = static_cast<std::uint8_t>(disc_->tracks().back().number);
  // The answer is already written, so the wait can go without mu_ and control commands stay
  // responsive.
  call.lock.unlock();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

long Drive::ioctlTocEntry(IoctlCall& call) {
  auto* entry = static_cast<cdrom_tocentry*>(call.arg);
  // Added before the checks, so a refused request is logged with its track and format too.
  call.name += " " +
               (entry->cdte_track == CDROM_LEADOUT ? std::string("lead-out") : std::to_string(entry->cdte_track)) +
               (entry->cdte_format == CDROM_MSF ? " MSF" : " LBA");
  if (entry->cdte_format != CDROM_MSF && entry->cdte_format != CDROM_LBA) return -EINVAL;
  if (!discPresent()) return -ENOMEDIUM;
  const auto& ts = disc_->tracks();
  // The lead-out has no track of its own and takes the control bits of the last one.
  const Track* track = &ts.back();
  std::int32_t lba = disc_->leadout();
  if (entry->cdte_track != CDROM_LEADOUT) {
    auto t = std::find_if(ts.begin(), ts.end(), [&](const Track& x) { return x.number == entry->cdte_track; });
    // A track number the disc lacks is an I/O error, not an invalid argument.
    if (t == ts.end()) return -EIO;
    track = &*t;
    lba = t->start;
  }
  entry->cdte_adr = 1;
  entry->cdte_ctrl = track->control & 0x0f;
  entry->cdte_datamode = (track->control & 0x04) ? 1 : 0;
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

long Drive::ioctlReadAudio(IoctlCall& call) {
  auto* ra = static_cast<cdrom_read_audio*>(call.arg);
  std::int32_t lba = 0;
  if (ra->addr_format == CDROM_MSF) {
    lba = FromMsf(ra->addr.msf.minute, ra->addr.msf.second, ra->addr.msf.frame);
  } else if (ra->addr_format == CDROM_LBA) {
    lba = ra->addr.lba;
  } else {
    return -EINVAL;
  }
  call.name += " " + std::to_string(lba) + "+" + std::to_string(ra->nframes);
  // CD_FRAMES is 75, one second of sound, so a call fills at most 75 * 2352 = 176400 bytes of the
  // caller's buffer.
  if (lba < 0 || ra->nframes <= 0 || ra->nframes > CD_FRAMES) return -EINVAL;
  // readSectors() takes mu_ itself, so it must be free before the call.
  call.lock.unlock();
  return ioctlRead(lba, ra->nframes, Part::Audio, ra->buf);
}

long Drive::ioctlReadSector(IoctlCall& call) {
  auto* msf = static_cast<cdrom_msf*>(call.arg);
  // arg is both the address and the buffer, so the address has to be taken out before the sector
  // overwrites it.
  const std::int32_t lba = FromMsf(msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0);
  call.name += " " + std::to_string(lba);
  if (lba < 0) return -EINVAL;
  call.lock.unlock();
  const unsigned long request = call.row.request;
  // The caller's buffer must hold 2352 bytes for raw, 2048 for mode 1 and 2336 for mode 2.
  const Part part = request == CDROMREADRAW ? Part::Raw : request == CDROMREADMODE1 ? Part::Mode1 : Part::Mode2;
  return ioctlRead(lba, 1, part, static_cast<std::uint8_t*>(call.arg));
}

long Drive::ioctlMultiSession(IoctlCall& call) {
  auto* ms = static_cast<cdrom_multisession*>(call.arg);
  if (ms->addr_format != CDROM_MSF && ms->addr_format != CDROM_LBA) return -EINVAL;
  // One session: the last one starts at 0.
  ms->xa_flag = 0;
  if (ms->addr_format == CDROM_LBA) {
    ms->addr.lba = 0;
  } else {
    // Address 0 written as a time is 00:02:00, because of the 150-sector offset.
    ms->addr.msf.minute = 0;
    ms->addr.msf.second = 2;
    ms->addr.msf.frame = 0;
  }
  return 0;
}

long Drive::ioctlSubChannel(IoctlCall& call) {
  auto* sc = static_cast<cdrom_subchnl*>(call.arg);
  if (sc->cdsc_format != CDROM_MSF && sc->cdsc_format != CDROM_LBA) return -EINVAL;
  if (!discPresent()) return -ENOMEDIUM;
  // The position reported is always the start of the first track, as in PutCurrentPosition(),
  // since nothing ever plays.
  const Track& first = disc_->tracks().front();
  sc->cdsc_audiostatus = CDROM_AUDIO_NO_STATUS;
  sc->cdsc_adr = 1;
  sc->cdsc_ctrl = first.control & 0x0f;
  sc->cdsc_trk = static_cast<std::uint8_t>(first.number);
  sc->cdsc_ind = 1;
  if (sc->cdsc_format == CDROM_LBA) {
    sc->cdsc_absaddr.lba = first.start;
    sc->cdsc_reladdr.lba = 0;
  } else {
    const Msf m = ToMsf(first.start);
    sc->cdsc_absaddr.msf = {m.m, m.s, m.f};
    sc->cdsc_reladdr.msf = {0, 0, 0};
  }
  return 0;
}

long Drive::ioctlCatalogNumber(IoctlCall& call) {
  if (!discPresent()) return -ENOMEDIUM;
  auto* mcn = static_cast<cdrom_mcn*>(call.arg);
  // The field has 14 bytes and at most 13 are copied, so the zeros provide the closing NUL; a disc
  // without a catalog number gives an empty string.
  std::memset(mcn->medium_catalog_number, 0, sizeof mcn->medium_catalog_number);
  std::memcpy(mcn->medium_catalog_number, disc_->catalog().data(),
              std::min<std::size_t>(13, disc_->catalog().size()));
  return 0;
}

long Drive::ioctlSelectSpeed(IoctlCall& call) {
  call.name += " " + std::to_string(call.value());
  return 0;
}

long Drive::ioctlVolumeRead(IoctlCall& call) {
  auto* vol = static_cast<cdrom_volctrl*>(call.arg);
  vol->channel0 = vol->channel1 = vol->channel2 = vol->channel3 = 255;
  return 0;
}

long Drive::ioctlDvdStructure(IoctlCall&) {
  return discPresent() ? -EIO : -ENOMEDIUM;  // a CD has no DVD structures
}

long Drive::ioctlScsiIdLun(IoctlCall& call) {
  auto* id = static_cast<int*>(call.arg);
  // Minor 2 gives 0x06000002.
  id[0] = 6 << 24 | minor_;  // host 6, channel 0, lun 0, target = minor
  id[1] = 6;
  return 0;
}

long Drive::ioctlDiskSize(IoctlCall& call) {
  *static_cast<std::uint64_t*>(call.arg) = discPresent() ? static_cast<std::uint64_t>(disc_->leadout()) * 2048 : 0;
  return 0;
}

long Drive::sgIo(const OpenFile& file, void* arg) {
  auto* h = static_cast<sg_io_hdr_t*>(arg);
  std::string name = "SG_IO";
  std::uint32_t transferred = 0;
  Sense sense;
  int status = 0;
  if (h == nullptr) return -EFAULT;
  // Commands of 6 to 16 bytes into one plain buffer are served; scatter lists are refused.
  if (h->interface_id != 'S' || h->cmd_len < 6 || h->cmd_len > 16 || h->iovec_count != 0) {
    std::lock_guard lock(mu_);
    log("ioctl SG_IO -> EINVAL");
    return -EINVAL;
  }
  status = mmc(file, h->cmdp, static_cast<std::uint8_t*>(h->dxferp), h->dxfer_len, transferred, sense, name);
  // A refused command comes back as an errno, with the header's result fields left as the caller
  // had them.
  if (status < 0) return status;
  h->status = static_cast<unsigned char>(status);
  // The older form of the status, shifted right by one: CHECK CONDITION, 2, becomes 1.
  h->masked_status = static_cast<unsigned char>(status >> 1);
  h->msg_status = 0;
  h->host_status = 0;
  h->driver_status = status != kGood ? 0x08 : 0;  // DRIVER_SENSE
  h->sb_len_wr = 0;
  // A failed command still makes the ioctl return 0, so the caller learns of it from the status
  // and these sense bytes, cut to the size of its sense buffer.
  if (status != kGood && h->sbp != nullptr && h->mx_sb_len > 0) {
    // Fixed-format sense data: the key in byte 2, the number of bytes after byte 7 in that byte,
    // and the two additional codes in bytes 12 and 13.
    std::uint8_t s[18] = {0x70, 0, sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense.asc, sense.ascq};
    h->sb_len_wr = static_cast<unsigned char>(std::min<unsigned>(h->mx_sb_len, sizeof s));
    std::memcpy(h->sbp, s, h->sb_len_wr);
  }
  // Bytes asked for but not delivered: an INQUIRY with room for 96 that yields 36 leaves 60. After
  // a failure it is the full length.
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
  const int status = mmc(file, cgc->cmd, cgc->buffer, cgc->buflen, transferred, sense, name);
  if (status < 0) {
    cgc->stat = status;
    return status;
  }
  // Unlike SG_IO, this request turns a failed command into EIO; the reason is found only in the
  // sense buffer, if the caller gave one.
  if (status != kGood) {
    if (cgc->sense != nullptr) {
      std::uint8_t s[18] = {0x70, 0, sense.key, 0, 0, 0, 0, 10, 0, 0, 0, 0, sense.asc, sense.ascq};
      std::memcpy(cgc->sense, s, sizeof s);
    }
    return -EIO;
  }
  cgc->stat = 0;
  // What goes back is the unused rest of the buffer, not the number of bytes delivered.
  cgc->buflen = cgc->buflen - transferred;
  return 0;
}

// A row of the command table. mmc() applies the permission and answerMmc() the locking and the
// medium test, so handlers need not repeat them.
struct Drive::MmcCommand {
  std::uint8_t opcode;
  const char* name;
  Allowed allowed;
  int (Drive::*handler)(MmcCall&);
  // Reads go without the state lock: they sleep.
  bool holdsState;
  // Answers NOT READY without a disc before it looks at the rest.
  bool needsMedium;
  std::string (*detail)(const std::uint8_t* cdb);  // for the log, or nullptr
};

// One command on its way through its handler. allocation starts as the length of the caller's
// buffer, and handlers lower or replace it with the length given in the command.
struct Drive::MmcCall {
  const std::uint8_t* cdb;
  Sense& sense;
  std::vector<std::uint8_t> reply;  // copied out when the command ends GOOD
  std::uint32_t allocation;         // how much of it the command asks for
  std::unique_lock<std::mutex> lock;
  // Filled in only for commands that hold the state lock; it stays false for the reads, which test
  // for a disc in readSectors().
  bool present = false;

  // Lets a handler set the sense and fail in one statement. The frequent 0x05, 0x24, 0x00 is
  // INVALID FIELD IN CDB.
  int check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    sense = Sense{key, asc, ascq};
    return kCheckCondition;
  }
};

const Drive::MmcCommand* Drive::findMmcCommand(std::uint8_t opcode) {
  // Names for the table's two bool columns: kState or kRead for holdsState, kMedium or kAny for
  // needsMedium.
  constexpr bool kState = true;
  constexpr bool kRead = false;
  constexpr bool kMedium = true;
  constexpr bool kAny = false;
  static constexpr MmcCommand kCommands[] = {
      {op::kTestUnitReady, "TEST UNIT READY", Allowed::Always, &Drive::mmcAccept, kState, kMedium, nullptr},
      {op::kRequestSense, "REQUEST SENSE", Allowed::Always, &Drive::mmcRequestSense, kState, kAny, nullptr},
      {op::kInquiry, "INQUIRY", Allowed::Always, &Drive::mmcInquiry, kState, kAny, nullptr},
      {op::kModeSelect6, "MODE SELECT(6)", Allowed::WithWrite, &Drive::mmcAccept, kState, kAny, nullptr},
      {op::kModeSense6, "MODE SENSE(6)", Allowed::Always, &Drive::mmcModeSense, kState, kAny, nullptr},
      {op::kStartStopUnit, "START STOP UNIT", Allowed::Always, &Drive::mmcStartStopUnit, kState, kAny,
       &StartStopDetail},
      {op::kPreventAllowMediumRemoval, "PREVENT ALLOW MEDIUM REMOVAL", Allowed::WithWrite,
       &Drive::mmcPreventAllowRemoval, kState, kAny, &PreventAllowDetail},
      {op::kReadCapacity, "READ CAPACITY", Allowed::Always, &Drive::mmcReadCapacity, kState, kMedium, nullptr},
      {op::kRead10, "READ(10)", Allowed::Always, &Drive::mmcRead10, kRead, kAny, &Read10Detail},
      {op::kSeek10, "SEEK(10)", Allowed::Always, &Drive::mmcAccept, kState, kMedium, nullptr},
      {op::kReadSubChannel, "READ SUB-CHANNEL", Allowed::Always, &Drive::mmcReadSubChannel, kState, kMedium,
       nullptr},
      {op::kReadToc, "READ TOC/PMA/ATIP", Allowed::Always, &Drive::mmcReadToc, kState, kMedium, &TocFormatDetail},
      {op::kGetConfiguration, "GET CONFIGURATION", Allowed::Always, &Drive::mmcGetConfiguration, kState, kAny,
       nullptr},
      {op::kGetEventStatusNotification, "GET EVENT STATUS NOTIFICATION", Allowed::Always,
       &Drive::mmcGetEventStatus, kState, kAny, nullptr},
      {op::kReadDiscInformation, "READ DISC INFORMATION", Allowed::Always, &Drive::mmcReadDiscInformation, kState,
       kMedium, nullptr},
      {op::kModeSelect10, "MODE SELECT(10)", Allowed::WithWrite, &Drive::mmcAccept, kState, kAny, nullptr},
      {op::kModeSense10, "MODE SENSE(10)", Allowed::Always, &Drive::mmcModeSense, kState, kAny, nullptr},
      {op::kReadDvdStructure, "READ DVD STRUCTURE", Allowed::Always, &Drive::mmcReadDvdStructure, kState, kMedium,
       nullptr},
      {op::kSetStreaming, "SET STREAMING", Allowed::WithWrite, &Drive::mmcAccept, kState, kAny, nullptr},
      {op::kReadCdMsf, "READ CD MSF", Allowed::Always, &Drive::mmcReadCdMsf, kRead, kAny, nullptr},
      {op::kSetCdSpeed, "SET CD SPEED", Allowed::WithWrite, &Drive::mmcAccept, kState, kAny, nullptr},
      {op::kMechanismStatus, "MECHANISM STATUS", Allowed::Always, &Drive::mmcMechanismStatus, kState, kAny,
       nullptr},
      {op::kReadCd, "READ CD", Allowed::Always, &Drive::mmcReadCd, kRead, kAny, &ReadCdDetail},
  };
  for (const MmcCommand& command : kCommands) {
    if (command.opcode == opcode) return &command;
  }
  return nullptr;
}

int Drive::mmc(const OpenFile& file, const std::uint8_t* cdb, std::uint8_t* data, std::uint32_t dataLength,
               std::uint32_t& transferred, Sense& sense, const std::string& via) {
  const std::uint8_t opcode = cdb[0];
  const MmcCommand* command = findMmcCommand(opcode);
  std::string what = via + " " + (command ? command->name : "opcode 0x" + Hex2(opcode));
  if (command && command->detail) what += command->detail(cdb);
  const Allowed allowed = command ? command->allowed : UnservedPermission(opcode);
  const bool writable = (file.flags & O_ACCMODE) != O_RDONLY;
  // A refused command reaches no handler and leaves lastSense_ as it was, because the drive never
  // saw it.
  if (allowed == Allowed::Never || (allowed == Allowed::WithWrite && !writable)) {
    std::lock_guard lock(mu_);
    log("ioctl " + what + " -> EPERM");
    return -EPERM;
  }
  const int status = answerMmc(command, cdb, data, dataLength, transferred, sense);
  // Can be locked here because the lock held for the handler ended with the MmcCall in
  // answerMmc().
  std::lock_guard lock(mu_);
  if (status != kGood) {
    // Kept for a later REQUEST SENSE; commands that succeed do not overwrite it here.
    lastSense_ = sense;
    log("ioctl " + what + " -> CHECK CONDITION " + Hex2(sense.key) + "/" + Hex2(sense.asc) + "/" +
        Hex2(sense.ascq));
  } else {
    log("ioctl " + what + " -> GOOD");
  }
  return status;
}

int Drive::answerMmc(const MmcCommand* command, const std::uint8_t* cdb, std::uint8_t* data,
                     std::uint32_t dataLength, std::uint32_t& transferred, Sense& sense) {
  // Set first, so each failing path below reports no bytes.
  transferred = 0;
  MmcCall call{cdb, sense, {}, dataLength, {}, false};
  if (command == nullptr) return call.check(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE
  if (command->holdsState) {
    call.lock = std::unique_lock(mu_);
    call.present = discPresent();
    // Because of this test, handlers in kMedium rows may use disc_ without checking it.
    if (command->needsMedium && !call.present) {
      sense = notReady();
      return kCheckCondition;
    }
  }
  const int status = (this->*command->handler)(call);
  if (status != kGood) return status;
  // The smallest of what exists, what the command asks for and what fits: a 36-byte INQUIRY answer
  // with allocation 5 and a 96-byte buffer transfers 5.
  transferred =
      std::min<std::uint32_t>({static_cast<std::uint32_t>(call.reply.size()), call.allocation, dataLength});
  if (transferred > 0 && data != nullptr) std::memcpy(data, call.reply.data(), transferred);
  return kGood;
}

int Drive::mmcReadCd(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  // The expected sector type sits in bits 2 to 4 of byte 1, and byte 9 chooses the fields that
  // readSectors() appends.
  return mmcReadInto(call, static_cast<std::int32_t>(Get32(cdb + 2)), cdb[6] << 16 | cdb[7] << 8 | cdb[8],
                     (cdb[1] >> 2) & 7, cdb[9], Part::ReadCd);
}

int Drive::mmcReadCdMsf(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  const std::int32_t lba = FromMsf(cdb[3], cdb[4], cdb[5]);
  // The end time is exclusive: 00:02:00 to 00:02:10 reads the ten sectors 0 to 9. An end before
  // the start gives a negative count, which mmcReadInto() refuses.
  return mmcReadInto(call, lba, FromMsf(cdb[6], cdb[7], cdb[8]) - lba, (cdb[1] >> 2) & 7, cdb[9], Part::ReadCd);
}

int Drive::mmcRead10(MmcCall& call) {
  // Delivers 2048 bytes a sector from data tracks; on an audio track it ends with ILLEGAL MODE FOR
  // THIS TRACK.
  return mmcReadInto(call, static_cast<std::int32_t>(Get32(call.cdb + 2)),
                     static_cast<std::int32_t>(Get16(call.cdb + 7)), 0, 0x10, Part::Mode1);
}

int Drive::mmcReadInto(MmcCall& call, std::int32_t lba, std::int32_t count, int type, std::uint8_t flags,
                       Part part) {
  // The type field has three bits, so 6 and 7 can arrive; they are refused as invalid fields
  // before the read.
  if (type > 5) return call.check(0x05, 0x24, 0x00);
  if (count < 0) return call.check(0x05, 0x24, 0x00);
  const int status = readSectors(lba, count, part, flags, type, call.reply, call.sense);
  if (status != kGood) return status;
  const int subChannel = call.cdb[10] & 7;
  if (subChannel == 0) return kGood;
  // Sub-channel data after each sector: left blank.
  const std::size_t each = call.reply.size() / static_cast<std::size_t>(std::max(count, 1));
  // Selection 2 is the 16-byte Q form and the others take 96 bytes, so a whole 2352-byte sector
  // grows to 2448 with selection 1.
  const std::size_t extra = subChannel == 2 ? 16 : 96;
  std::vector<std::uint8_t> with;
  for (std::int32_t i = 0; i < count; ++i) {
    with.insert(with.end(), call.reply.begin() + static_cast<long>(each * static_cast<std::size_t>(i)),
                call.reply.begin() + static_cast<long>(each * static_cast<std::size_t>(i + 1)));
    with.insert(with.end(), extra, 0);
  }
  call.reply = std::move(with);
  return kGood;
}

// Succeeds without doing anything. For TEST UNIT READY and SEEK(10) that is enough, since the
// medium test in answerMmc() has already run.
int Drive::mmcAccept(MmcCall&) { return kGood; }

int Drive::mmcRequestSense(MmcCall& call) {
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(18, 0);
  reply[0] = 0x70;
  reply[2] = lastSense_.key;
  reply[7] = 10;
  reply[12] = lastSense_.asc;
  reply[13] = lastSense_.ascq;
  // The stored sense is handed out once: a second REQUEST SENSE reports key 0 unless another
  // command failed in between.
  lastSense_ = Sense{};
  call.allocation = call.cdb[4];
  return kGood;
}

int Drive::mmcInquiry(MmcCall& call) {
  // This bit asks for a vital product data page, and the drive has none to offer.
  if (call.cdb[1] & 1) return call.check(0x05, 0x24, 0x00);
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(36, 0);
  reply[0] = 0x05;  // CD/DVD device
  reply[1] = 0x80;  // removable
  reply[2] = 0x05;
  reply[3] = 0x02;
  // The bytes that follow this one: 36 - 5 = 31.
  reply[4] = 31;
  // The names are fixed-width fields filled up with spaces, without a closing NUL.
  std::memcpy(&reply[8], "ORVEX   ", 8);
  std::memcpy(&reply[16], "VIRTUAL DVD-ROM ", 16);
  std::memcpy(&reply[32], "1.00", 4);
  call.allocation = Get16(call.cdb + 3);
  return kGood;
}

int Drive::mmcModeSense(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  const int page = cdb[2] & 0x3f;
  // Page control 1 asks which fields can be changed. The page then keeps its two header bytes and
  // is otherwise zero: none can.
  const bool changeable = (cdb[2] >> 6) == 1;
  // The capabilities page is the only one held, so asking for all pages, 0x3f, returns the same
  // answer.
  if (page != 0x2a && page != 0x3f) return call.check(0x05, 0x24, 0x00);
  std::vector<std::uint8_t> caps(30, 0);
  caps[0] = 0x2a;
  // The length leaves out the page's own two header bytes: 30 - 2 = 28.
  caps[1] = 28;
  if (!changeable) {
    caps[2] = 0x0b;  // reads CD-R, CD-RW, DVD-ROM
    caps[4] = 0x71;  // audio play, mode 2 form 1 and 2, multi-session
    caps[5] = 0x23;  // CD-DA commands, accurate stream, ISRC
    caps[6] = 0x29;  // tray loading, eject, lock
    // The one live bit in the page: whether the door is locked now.
    if (prevent_) caps[6] |= 0x02;
    caps[7] = 0x03;
    Put16(caps, 8, 4234);   // 24x, kB/s
    Put16(caps, 10, 256);   // volume levels
    Put16(caps, 12, 2048);  // buffer, kB
    Put16(caps, 14, 4234);
  }
  // The two forms differ in header size and in where lengths stand. Each length leaves out its own
  // field: 8 + 30 - 2 = 36 for the long form, 4 + 30 - 1 = 33 for the short one.
  const bool ten = cdb[0] == op::kModeSense10;
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(ten ? 8 : 4, 0);
  reply.insert(reply.end(), caps.begin(), caps.end());
  if (ten) {
    Put16(reply, 0, static_cast<unsigned>(reply.size() - 2));
    call.allocation = Get16(cdb + 7);
  } else {
    reply[0] = static_cast<std::uint8_t>(reply.size() - 1);
    call.allocation = cdb[4];
  }
  return kGood;
}

int Drive::mmcStartStopUnit(MmcCall& call) {
  const std::uint8_t control = call.cdb[4];
  const bool loadEject = control & 2;
  const bool start = control & 1;
  // Power conditions in the high four bits, and start or stop without the load/eject bit, succeed
  // without moving the tray.
  if ((control >> 4) != 0 || !loadEject) return kGood;
  if (start) {
    moveTray(Tray::Closed);
    return kGood;
  }
  // Only ejecting is refused; loading works with the door locked. Unlike CDROMEJECT, this command
  // does not lift the lock itself.
  if (prevent_) return call.check(0x05, 0x53, 0x02);  // MEDIUM REMOVAL PREVENTED
  moveTray(Tray::Open);
  return kGood;
}

int Drive::mmcPreventAllowRemoval(MmcCall& call) {
  // keepLocked_ is left alone, so a lock set here ends with the last close unless CDROM_LOCKDOOR
  // asked to keep it.
  prevent_ = call.cdb[4] & 1;
  return kGood;
}

int Drive::mmcReadCapacity(MmcCall& call) {
  call.reply.assign(8, 0);
  // The address of the last sector, not the number of sectors: a lead-out at 1000 gives 999.
  Put32(call.reply, 0, static_cast<std::uint32_t>(disc_->leadout() - 1));
  Put32(call.reply, 4, 2048);
  return kGood;
}

int Drive::mmcReadSubChannel(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(4, 0);
  reply[1] = 0x15;  // no audio status
  call.allocation = Get16(cdb + 7);
  // Without this bit no sub-channel data is wanted, and the 4 header bytes go back with a data
  // length of 0.
  if (cdb[2] & 0x40) {
    const bool msf = cdb[1] & 2;
    const int format = cdb[3];
    const bool known = format == 1   ? PutCurrentPosition(reply, disc_->tracks().front(), msf)
                       : format == 2 ? PutCatalogNumber(reply, disc_->catalog())
                       : format == 3 ? PutTrackIsrc(reply, disc_->tracks(), cdb[6])
                                     : false;
    if (!known) return call.check(0x05, 0x24, 0x00);
  }
  // The header does not count: the 16-byte position answer gives 12.
  Put16(reply, 2, static_cast<unsigned>(reply.size() - 4));
  return kGood;
}

int Drive::mmcReadToc(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  const bool msf = cdb[1] & 2;
  int format = cdb[2] & 0x0f;
  if (format == 0 && (cdb[9] & 0xc0)) format = cdb[9] >> 6;
  call.allocation = Get16(cdb + 7);
  std::vector<std::uint8_t>& reply = call.reply;
  bool known = true;
  switch (format) {
    case 0: known = PutTocTracks(reply, *disc_, msf, cdb[6]); break;
    case 1: PutTocSessions(reply, disc_->tracks(), msf); break;
    case 2: PutFullToc(reply, *disc_); break;
    case 5: PutCdText(reply, *disc_); break;
    default: known = false; break;
  }
  if (!known) return call.check(0x05, 0x24, 0x00);
  // Counts everything after the length field itself, and so has to come after the format has
  // filled the reply.
  Put16(reply, 0, static_cast<unsigned>(reply.size() - 2));
  const int ms = tocMs_;
  // The reply is complete and no longer depends on the disc, so the simulated delay can run
  // without the state lock.
  call.lock.unlock();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return kGood;
}

int Drive::mmcGetConfiguration(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  const int rt = cdb[1] & 3;
  const unsigned from = Get16(cdb + 2);
  const bool present = call.present;
  call.allocation = Get16(cdb + 7);
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(8, 0);
  Put16(reply, 6, present ? 0x0008 : 0x0000);  // current profile: CD-ROM
  const auto feature = [&](unsigned code, bool current, std::vector<std::uint8_t> body) {
    // Request type 2 wants exactly the feature named; 0 and 1 list those from that code upwards,
    // and 1 keeps only the current ones.
    if (rt == 2 ? code != from : code < from) return;
    if (rt == 1 && !current) return;
    const std::size_t at = reply.size();
    reply.resize(at + 4, 0);
    Put16(reply, at, code);
    // Bit 1 marks features 0 to 3 as persistent, and bit 0 says whether a feature is current.
    reply[at + 2] = static_cast<std::uint8_t>((code <= 3 ? 0x02 : 0x00) | (current ? 1 : 0));
    reply[at + 3] = static_cast<std::uint8_t>(body.size());
    reply.insert(reply.end(), body.begin(), body.end());
  };
  // The profile list has two entries of 4 bytes: DVD-ROM, 0x0010, which is never current, and
  // CD-ROM, 0x0008, which is current while a disc is present.
  feature(0x0000, true, {0x00, 0x10, 0x00, 0x00, 0x00, 0x08, static_cast<std::uint8_t>(present ? 1 : 0), 0x00});
  feature(0x0001, true, {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00});  // USB
  feature(0x0002, true, {0x00, 0x00, 0x00, 0x00});
  // Repeats the tray and lock bits of the capabilities page, so the two have to change together.
  feature(0x0003, true, {static_cast<std::uint8_t>(0x29 | (prevent_ ? 0x02 : 0x00)), 0x00, 0x00, 0x00});
  // Reading CDs is current only with a disc present, so a request for current features leaves it
  // out of an empty drive's answer.
  feature(0x001e, present, {0x01, 0x00, 0x00, 0x00});
  // Written last, when the size is known; the length's own 4 bytes are not counted.
  Put32(reply, 0, static_cast<std::uint32_t>(reply.size() - 4));
  return kGood;
}

int Drive::mmcGetEventStatus(MmcCall& call) {
  const std::uint8_t* cdb = call.cdb;
  // Only polling is served; a request to be told later, without the immediate bit, is refused.
  if (!(cdb[1] & 1)) return call.check(0x05, 0x24, 0x00);
  call.allocation = Get16(cdb + 7);
  std::vector<std::uint8_t>& reply = call.reply;
  if (cdb[4] & 0x10) {
    reply.assign(8, 0);
    Put16(reply, 0, 6);
    reply[2] = 0x04;
    reply[3] = 0x10;
    // Reading the event clears it, so the next poll gets 0 until the tray or disc changes again.
    reply[4] = static_cast<std::uint8_t>(std::exchange(mediaEvent_, 0));
    // Bit 0 is an open tray and bit 1 a medium present. These show the present state and, unlike
    // the event, are not cleared.
    reply[5] = static_cast<std::uint8_t>((tray_ == Tray::Open ? 1 : 0) | (call.present ? 2 : 0));
  } else {
    reply.assign(4, 0);
    Put16(reply, 0, 2);
    // None of the event classes asked for is available; byte 3 still tells the caller that the
    // media class is.
    reply[2] = 0x80;
    reply[3] = 0x10;
  }
  return kGood;
}

int Drive::mmcReadDiscInformation(MmcCall& call) {
  call.allocation = Get16(call.cdb + 7);
  std::vector<std::uint8_t>& reply = call.reply;
  reply.assign(34, 0);
  // The length leaves out its own two bytes: 34 - 2 = 32.
  Put16(reply, 0, 32);
  reply[2] = 0x0e;  // last session complete, disc complete
  reply[3] = static_cast<std::uint8_t>(disc_->tracks().front().number);
  reply[4] = 1;
  reply[5] = static_cast<std::uint8_t>(disc_->tracks().front().number);
  reply[6] = static_cast<std::uint8_t>(disc_->tracks().back().number);
  // All ones instead of addresses, as the disc is complete and takes no further session.
  Put32(reply, 16, 0xffffffff);
  Put32(reply, 20, 0xffffffff);
  return kGood;
}

int Drive::mmcReadDvdStructure(MmcCall& call) {
  return call.check(0x05, 0x30, 0x02);  // CANNOT READ MEDIUM - INCOMPATIBLE FORMAT
}

int Drive::mmcMechanismStatus(MmcCall& call) {
  // This command has its allocation length in bytes 8 and 9, one later than most of the handlers
  // here.
  call.allocation = Get16(call.cdb + 8);
  call.reply.assign(8, 0);
  call.reply[1] = static_cast<std::uint8_t>(tray_ == Tray::Open ? 0x10 : 0x00);
  return kGood;
}

// A row of the control command table. Handlers answer in text: "ok", the lines asked for, or a
// line starting with "error: ".
struct Drive::ControlVerb {
  const char* verb;
  std::string (Drive::*handler)(const std::string& rest);
  // Loading an image reads files: that goes before the state lock.
  bool locksItself;
};

const Drive::ControlVerb* Drive::findControlVerb(const std::string& verb) {
  static constexpr ControlVerb kVerbs[] = {
      {"insert", &Drive::controlInsert, true},
      {"open", &Drive::controlOpen, false},
      {"close", &Drive::controlClose, false},
      {"remove", &Drive::controlRemove, false},
      {"unreadable", &Drive::controlUnreadable, false},
      {"wrong", &Drive::controlWrong, false},
      {"slow", &Drive::controlSlow, false},
      {"busy", &Drive::controlBusy, false},
      {"log", &Drive::controlLog, false},
      {"status", &Drive::controlStatus, false},
      {"clear", &Drive::controlClear, false},
  };
  for (const ControlVerb& row : kVerbs) {
    if (verb == row.verb) return &row;
  }
  return nullptr;
}

std::string Drive::control(const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::string rest;
  // The rest is kept whole, so an image path may contain spaces. Without an argument it stays
  // empty.
  std::getline(in >> std::ws, rest);
  const ControlVerb* row = findControlVerb(verb);
  if (row == nullptr) return "error: unknown command '" + verb + "'\n";
  std::unique_lock lock(mu_, std::defer_lock);
  // Handlers whose row says false run with mu_ held and must not lock it again. io_ is not taken,
  // so a command gets through while a read sleeps.
  if (!row->locksItself) lock.lock();
  return (this->*row->handler)(rest);
}

std::string Drive::controlInsert(const std::string& rest) {
  if (rest.empty()) return "error: insert IMAGE.cue\n";
  std::string error;
  std::shared_ptr<const Disc> disc = Disc::Load(rest, error);
  // The old disc stays in the drive when the new image cannot be loaded.
  if (!disc) return "error: " + error + "\n";
  std::lock_guard lock(mu_);
  disc_ = std::move(disc);
  log("control insert " + rest);
  // With the tray open nothing is reported yet; moveTray() records the change when the tray
  // closes.
  if (tray_ == Tray::Closed) {
    // Swapped behind the tray's back: the drive still sees a new medium.
    mediaChanged();
    mediaEvent_ = 2;
    spunUp_ = false;
  }
  return "ok\n";
}

std::string Drive::controlOpen(const std::string&) {
  // A locked door stops this command just as it stops START STOP UNIT, so a test can see whether
  // the program holds the lock.
  if (prevent_) return "error: the tray is locked\n";
  log("control open");
  moveTray(Tray::Open);
  return "ok\n";
}

std::string Drive::controlClose(const std::string&) {
  log("control close");
  moveTray(Tray::Closed);
  return "ok\n";
}

std::string Drive::controlRemove(const std::string&) {
  log("control remove");
  // With the tray open, the removal was already reported when it opened, so it is not recorded a
  // second time.
  if (disc_ && tray_ == Tray::Closed) {
    mediaChanged();
    mediaEvent_ = 3;
  }
  // A read in progress still holds its own share of the disc and finishes from the old image.
  disc_.reset();
  return "ok\n";
}

std::string Drive::controlUnreadable(const std::string& rest) {
  if (rest == "off") {
    unreadable_.clear();
    return "ok\n";
  }
  std::istringstream words(rest);
  std::string sectors;
  int ms = 0;
  std::int32_t first = 0, last = 0;
  words >> sectors;
  // The wait is optional, and without it the sectors fail at once.
  if (!(words >> ms)) ms = 0;
  if (!ParseRange(sectors, first, last) || ms < 0) return "error: unreadable FIRST-LAST [MS]\n";
  // Ranges add up until "off" or "clear"; a new one does not replace those before it.
  unreadable_.push_back(Range{first, last, ms});
  log("control unreadable " + rest);
  return "ok\n";
}

std::string Drive::controlWrong(const std::string& rest) {
  std::istringstream words(rest);
  std::string sectors;
  int times = 0;
  std::int32_t first = 0, last = 0;
  if (!(words >> sectors >> times) || times < 0 || !ParseRange(sectors, first, last))
    return "error: wrong FIRST-LAST N\n";
  for (std::int32_t s = first; s <= last; ++s) {
    // 0 lifts the fault from the sector, and any other number replaces what was left of an earlier
    // count.
    if (times == 0) {
      wrongReads_.erase(s);
    } else {
      wrongReads_[s] = times;
    }
  }
  log("control wrong " + rest);
  return "ok\n";
}

std::string Drive::controlSlow(const std::string& rest) {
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
    // A new spin-up time is due at the next read even if the disc was already turning. A plain 0
    // leaves nothing to wait for and also ends the two other delays.
    spunUp_ = ms == 0;
    if (ms == 0) eachReadMs_ = tocMs_ = 0;
  }
  log("control slow " + rest);
  return "ok\n";
}

std::string Drive::controlBusy(const std::string& rest) {
  if (rest != "on" && rest != "off") return "error: busy on|off\n";
  busy_ = rest == "on";
  log("control busy " + rest);
  return "ok\n";
}

std::string Drive::controlLog(const std::string& rest) {
  if (rest == "clear") {
    log_.clear();
    return "ok\n";
  }
  std::string out;
  for (const std::string& line : log_) out += line + "\n";
  return out;
}

std::string Drive::controlStatus(const std::string&) {
  // Read by line, each a word and its value. The disc is named even while the tray is open, so
  // both lines are needed to know whether the drive is ready.
  std::string out = std::string("tray ") + (tray_ == Tray::Open ? "open" : "closed") + "\n";
  out += "disc " + (disc_ ? disc_->path() : std::string("none")) + "\n";
  out += "opens " + std::to_string(useCount_) + "\n";
  out += std::string("locked ") + (prevent_ ? "yes" : "no") + "\n";
  out += std::string("busy ") + (busy_ ? "yes" : "no") + "\n";
  return out;
}

std::string Drive::controlClear(const std::string&) {
  // Ends the simulated faults, delays and busy state; disc, tray, door lock, open count and log
  // stay as they are.
  unreadable_.clear();
  wrongReads_.clear();
  spinUpMs_ = eachReadMs_ = tocMs_ = 0;
  spunUp_ = true;
  busy_ = false;
  return "ok\n";
}

}  // namespace vcd
