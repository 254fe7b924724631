// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual drive as libcdio and paranoia see it, in this very process:
// main() runs the tests again with the library preloaded, a test drive at
// DIR/sr-test and a second one at /dev/cdrom and /dev/sr0.
#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/mmc.h>
#include <cdio/mmc_hl_cmds.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "disc_image_writer.h"
#include "virtual_cdrom_control.h"

// Checks an emulated CD-ROM drive by using it as programs do, through libcdio, paranoia and plain
// system calls, and compares the results with disc images written by the suite itself. The program
// runs in two roles: main() first makes a temporary directory, sets the environment and starts
// itself again with the library preloaded, and that second process runs the tests. The fixture
// brings the drives to a known state over the control socket before each test. Tests then change
// the drive over the same socket and look at what the system calls and the drive's log show.
extern char** environ;

namespace {

using testkit::VirtualCdromControl;
// A CD plays 75 sectors a second, so 6 s make 450. In tones.cue the tracks start at 0, 450 and
// 900, and the lead-out is at 1350.
constexpr int kTrackSectors = 450;  // 6 s tracks

// Needs VCD_TEST_DIR, which main() sets before it starts the process that runs the tests.
std::string Dir() { return std::getenv("VCD_TEST_DIR"); }
std::string TestDrive() { return Dir() + "/sr-test"; }
std::string Socket() { return Dir() + "/control"; }

// Owns one descriptor and closes it at the end of the scope, which several tests use to time the
// last close. A negative value is kept and not closed, so a failed open can be wrapped first and
// checked through get(). Copies are deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// unique_ptr does not call its deleter on null, so a failed cdio_open can be wrapped and tested as
// false.
struct CdioCloser {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
using Cdio = std::unique_ptr<CdIo_t, CdioCloser>;

// Reads the expected bytes straight from the image, bypassing the drive. Sector `lba` starts at
// lba * 2352, so sector 450 is at byte 1058400. Bytes beyond the end of the file stay zero, as the
// vector was filled with zeros.
std::vector<std::uint8_t> ImageBytes(const std::string& bin, std::int32_t lba, int sectors) {
  std::ifstream in(bin, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba) * CDIO_CD_FRAMESIZE_RAW);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * CDIO_CD_FRAMESIZE_RAW);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Sense key and additional sense code of the last MMC command, "KK/AA".
std::string LastSense(CdIo_t* cdio) {
  cdio_mmc_request_sense_t* sense = nullptr;
  // libcdio allocates the sense data on success and the caller frees it; a result of zero or less
  // means there is none to read.
  if (mmc_last_cmd_sense(cdio, &sense) <= 0 || sense == nullptr) return "none";
  char text[8];
  std::snprintf(text, sizeof text, "%02X/%02X", sense->sense_key, sense->asc);
  cdio_free(sense);
  return text;
}

// The shared fixture: the images are written once for the suite, and the drives are reset before
// each test, so a test may leave trays open, faults set or discs swapped.
class VirtualCdromTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    std::vector<orvex::disc::ImageTrack> tracks;
    for (double hz : {440.0, 660.0, 880.0}) tracks.push_back({true, orvex::disc::SineTone(hz, 6.0), 0});
    ASSERT_TRUE(orvex::disc::WriteBinCue(Dir() + "/tones.cue", tracks, error)) << error;
    // Keeps the first tone and makes track 2 a data track of 300 sectors. Track 1 is still 6 s
    // long, so the data begins at sector 450, where the cooked read test looks for it.
    tracks.resize(2);
    tracks[1] = orvex::disc::ImageTrack{false, {}, 300};
    ASSERT_TRUE(orvex::disc::WriteBinCue(Dir() + "/mixed.cue", tracks, error)) << error;
    std::ofstream texts(Dir() + "/texts.cue");
    // This sheet adds texts to the audio of tones.bin. Its index times have to match that file:
    // 00:06:00 is 6 * 75 = sector 450 and 00:12:00 is sector 900.
    texts << "TITLE \"Three Tones\"\nPERFORMER \"The Oscillators\"\nFILE \"tones.bin\" BINARY\n"
             "  TRACK 01 AUDIO\n    TITLE \"A\"\n    PERFORMER \"Solo\"\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    TITLE \"E above\"\n    PERFORMER \"Guest\"\n    INDEX 01 00:06:00\n"
             "  TRACK 03 AUDIO\n    TITLE \"A an octave up, a long title\"\n    PERFORMER \"Solo\"\n"
             "    INDEX 01 00:12:00\n";
    // Every track has both texts: libcdio 2.1 numbers the tracks after an
    // empty field one too low.
  }

  // The tray is closed before the insert so that the disc goes in as a swap and is loaded at once.
  // The second drive is emptied because a test may have left a disc in it. The log is cleared
  // last, so that logged() does not find the commands of this setup or of an earlier test.
  void SetUp() override {
    ASSERT_TRUE(drive_.waitReady(std::chrono::seconds(5))) << "the library does not answer on " << Socket();
    ASSERT_TRUE(drive_.run("clear"));
    ASSERT_TRUE(drive_.closeTray());
    ASSERT_TRUE(drive_.insert(Dir() + "/tones.cue"));
    ASSERT_TRUE(VirtualCdromControl(Socket(), "/dev/cdrom").remove());
    ASSERT_TRUE(drive_.clearLog());
  }

  // Gives the CDS_ status, or the negative errno when the open fails. O_NONBLOCK lets the open
  // succeed with the tray open or no disc in it, the very states asked about.
  static int DriveStatus(const std::string& device) {
    Fd fd(::open(device.c_str(), O_RDONLY | O_NONBLOCK));
    return fd.get() < 0 ? -errno : ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
  }

  VirtualCdromControl drive_{Socket()};
};

TEST_F(VirtualCdromTest, IsABlockDeviceOfTheScsiCdromMajor) {
  struct stat st {};
  ASSERT_EQ(::stat(TestDrive().c_str(), &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  // 11 is the block major Linux assigns to SCSI CD-ROM drives.
  EXPECT_EQ(major(st.st_rdev), 11U);
  struct statx sx {};
  // statx is a separate entry point of the C library, so it has to be checked beside stat.
  ASSERT_EQ(::statx(AT_FDCWD, TestDrive().c_str(), 0, STATX_BASIC_STATS, &sx), 0);
  EXPECT_TRUE(S_ISBLK(sx.stx_mode));
  EXPECT_TRUE(cdio_is_device(TestDrive().c_str(), DRIVER_LINUX));
  // Beside it, the directory is still the real one.
  ASSERT_EQ(::stat((Dir() + "/tones.cue").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(VirtualCdromTest, DefaultDriveLookupFindsDevCdrom) {
  VirtualCdromControl other(Socket(), "/dev/cdrom");
  // The two tracks of this disc tell the second drive from the test drive, which holds three.
  ASSERT_TRUE(other.insert(Dir() + "/mixed.cue"));
  // DRIVER_DEVICE asks for whichever device driver fits; the call writes back the one it found.
  driver_id_t driver = DRIVER_DEVICE;
  char* found = cdio_get_default_device_driver(&driver);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "/dev/cdrom");
  EXPECT_EQ(driver, DRIVER_LINUX);
  Cdio cdio(cdio_open(found, DRIVER_DEVICE));
  // The name is libcdio's allocation and is needed until the open above has used it.
  cdio_free(found);
  ASSERT_TRUE(cdio);
  EXPECT_EQ(cdio_get_num_tracks(cdio.get()), 2);
  EXPECT_EQ(cdio_get_track_format(cdio.get(), 2), TRACK_FORMAT_DATA);
}

TEST_F(VirtualCdromTest, TableOfContentsThroughLibcdio) {
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  EXPECT_EQ(cdio_get_driver_id(cdio.get()), DRIVER_LINUX);
  EXPECT_EQ(cdio_get_first_track_num(cdio.get()), 1);
  ASSERT_EQ(cdio_get_num_tracks(cdio.get()), 3);
  for (track_t t = 1; t <= 3; ++t) {
    // An LSN leaves out the 150 sectors before the program area, so track 1 starts at 0, track 2
    // at 450 and track 3 at 900.
    EXPECT_EQ(cdio_get_track_lsn(cdio.get(), t), (t - 1) * kTrackSectors) << "track " << int{t};
    EXPECT_EQ(cdio_get_track_format(cdio.get(), t), TRACK_FORMAT_AUDIO);
  }
  EXPECT_EQ(cdio_get_track_lsn(cdio.get(), CDIO_CDROM_LEADOUT_TRACK), 3 * kTrackSectors);
  // Despite its name the call gives the lead-out's address, 1350, not 1349.
  EXPECT_EQ(cdio_get_disc_last_lsn(cdio.get()), 3 * kTrackSectors);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  lsn_t session = -1;
  EXPECT_EQ(cdio_get_last_session(cdio.get(), &session), DRIVER_OP_SUCCESS);
  EXPECT_EQ(session, 0);
  EXPECT_EQ(cdio_get_discmode(cdio.get()), CDIO_DISC_MODE_CD_DA);
  cdio_hwinfo_t hw{};
  EXPECT_TRUE(cdio_get_hwinfo(cdio.get(), &hw));
  // The INQUIRY vendor field is eight characters wide and padded with blanks, which libcdio keeps.
  EXPECT_STREQ(hw.psz_vendor, "ORVEX   ");
  // The log shows which path libcdio took: the table of contents came through the kernel's ioctl,
  // and the full one through an MMC packet.
  EXPECT_TRUE(drive_.logged("CDROMREADTOCHDR -> 0"));
  EXPECT_TRUE(drive_.logged("CDROM_SEND_PACKET READ TOC/PMA/ATIP format 2 -> GOOD"));
}

TEST_F(VirtualCdromTest, CdTextFromTheSheet) {
  ASSERT_TRUE(drive_.insert(Dir() + "/texts.cue"));
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  cdtext_t* text = cdio_get_cdtext(cdio.get());
  ASSERT_NE(text, nullptr);
  // Index 0 holds the texts of the disc as a whole; 1 to 3 are the tracks.
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0), "Three Tones");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 0), "The Oscillators");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 1), "A");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 2), "E above");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 2), "Guest");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 3), "Solo");
  EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 3), "A an octave up, a long title");

  // The same audio from a sheet without texts must give no CD-Text at all, rather than that of the
  // disc before.
  ASSERT_TRUE(drive_.insert(Dir() + "/tones.cue"));
  Cdio plain(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(plain);
  EXPECT_EQ(cdio_get_cdtext(plain.get()), nullptr);
}

TEST_F(VirtualCdromTest, AudioSectorsAreTheImageBytes) {
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  // Across the boundary of tracks 1 and 2, and the last sectors before the lead-out.
  for (lsn_t from : {kTrackSectors - 5, 3 * kTrackSectors - 10}) {
    std::vector<std::uint8_t> got(10 * CDIO_CD_FRAMESIZE_RAW);
    ASSERT_EQ(cdio_read_audio_sectors(cdio.get(), got.data(), from, 10), DRIVER_OP_SUCCESS) << from;
    EXPECT_EQ(got, ImageBytes(Dir() + "/tones.bin", from, 10)) << from;
  }
  std::vector<std::uint8_t> past(CDIO_CD_FRAMESIZE_RAW);
  EXPECT_NE(cdio_read_audio_sectors(cdio.get(), past.data(), 3 * kTrackSectors, 1), DRIVER_OP_SUCCESS);
  // Sector 1350 is the lead-out. The drive answers illegal request (05), address out of range
  // (21).
  EXPECT_EQ(LastSense(cdio.get()), "05/21");
}

// Uses the kernel interface without libcdio. The one descriptor stays open across the disc swap
// and has to serve the new disc as well.
TEST_F(VirtualCdromTest, KernelReadsOfAudioAndData) {
  Fd fd(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(fd.get(), 0);
  cdrom_read_audio ra{};
  std::vector<std::uint8_t> buf(2 * CD_FRAMESIZE_RAW);
  ra.addr_format = CDROM_MSF;
  // MSF addresses count the two seconds before track 1: 00:08:00 is frame 600, and 600 - 150 =
  // sector 450.
  ra.addr.msf = {0, 2 + 6, 0};  // track 2
  ra.nframes = 2;
  ra.buf = buf.data();
  ASSERT_EQ(::ioctl(fd.get(), CDROMREADAUDIO, &ra), 0);
  EXPECT_EQ(buf, ImageBytes(Dir() + "/tones.bin", kTrackSectors, 2));
  // The limit is 75 frames, one second. The buffer holds two, so the request has to be refused
  // before any data is copied.
  ra.nframes = 76;  // more than a second at once
  EXPECT_EQ(::ioctl(fd.get(), CDROMREADAUDIO, &ra), -1);
  EXPECT_EQ(errno, EINVAL);
  char block[2048];
  // The file position is still 0, which lies in an audio track and has no 2048-byte user data to
  // give.
  EXPECT_EQ(::read(fd.get(), block, sizeof block), -1) << "a cooked read of an audio sector";
  EXPECT_EQ(errno, EIO);

  ASSERT_TRUE(drive_.insert(Dir() + "/mixed.cue"));
  // A cooked offset counts 2048 bytes a sector, so sector 450 is at byte 921600, while the raw
  // image has it at 450 * 2352.
  ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(kTrackSectors) * 2048, SEEK_SET),
            static_cast<off_t>(kTrackSectors) * 2048);
  ASSERT_EQ(::read(fd.get(), block, sizeof block), 2048);
  const std::vector<std::uint8_t> raw = ImageBytes(Dir() + "/mixed.bin", kTrackSectors, 1);
  // A raw data sector begins with 12 sync bytes and a 4-byte header; the user data starts at byte
  // 16.
  EXPECT_EQ(std::memcmp(block, raw.data() + 16, 2048), 0) << "user data of the first data sector";
}

TEST_F(VirtualCdromTest, TrayButtonDiscSwapAndMediaChanged) {
  Fd fd(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(fd.get(), 0);
  ::ioctl(fd.get(), CDROM_MEDIA_CHANGED, CDSL_CURRENT);  // the insert of SetUp
  // Asking takes the pending change away, so the second query in a row reports none.
  EXPECT_EQ(::ioctl(fd.get(), CDROM_MEDIA_CHANGED, CDSL_CURRENT), 0);
  struct Step {
    const char* command;
    int status;
  };
  // A disc taken out with the tray open shows once the tray closes, as "no disc" instead of "tray
  // open". The last two steps check that moving an empty tray does not bring the disc back.
  for (const Step& step : {Step{"open", CDS_TRAY_OPEN}, Step{"remove", CDS_TRAY_OPEN}, Step{"close", CDS_NO_DISC},
                           Step{"open", CDS_TRAY_OPEN}, Step{"close", CDS_NO_DISC}}) {
    ASSERT_TRUE(drive_.run(step.command)) << step.command;
    EXPECT_EQ(::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT), step.status) << step.command;
  }
  EXPECT_EQ(::ioctl(fd.get(), CDROM_DISC_STATUS), CDS_NO_DISC);
  cdrom_tochdr hdr{};
  EXPECT_EQ(::ioctl(fd.get(), CDROMREADTOCHDR, &hdr), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
  ASSERT_TRUE(drive_.insert(Dir() + "/mixed.cue"));  // the tray is closed: a swap
  EXPECT_EQ(::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT), CDS_DISC_OK);
  // The swap happened since the last query on this descriptor, so it is reported although the tray
  // did not move.
  EXPECT_EQ(::ioctl(fd.get(), CDROM_MEDIA_CHANGED, CDSL_CURRENT), 1);
  EXPECT_EQ(::ioctl(fd.get(), CDROM_DISC_STATUS), CDS_MIXED);
  ASSERT_EQ(::ioctl(fd.get(), CDROMREADTOCHDR, &hdr), 0);
  EXPECT_EQ(hdr.cdth_trk1, 2);
  // The second drive was emptied in SetUp and must not have received the disc inserted here.
  EXPECT_EQ(DriveStatus("/dev/sr0"), CDS_NO_DISC) << "the other drive is another drive";
}

TEST_F(VirtualCdromTest, EjectAndCloseThroughLibcdio) {
  // Goes by the device name, with no handle of the test's own open, as a second open would make
  // the drive refuse the eject.
  ASSERT_EQ(cdio_eject_media_drive(TestDrive().c_str()), DRIVER_OP_SUCCESS);
  EXPECT_EQ(DriveStatus(TestDrive()), CDS_TRAY_OPEN);
  EXPECT_TRUE(drive_.logged("ioctl CDROMEJECT -> 0"));
  driver_id_t driver = DRIVER_DEVICE;
  ASSERT_EQ(cdio_close_tray(TestDrive().c_str(), &driver), DRIVER_OP_SUCCESS);
  // The disc was still in the tray, so closing it makes the disc available again without an
  // insert.
  EXPECT_EQ(DriveStatus(TestDrive()), CDS_DISC_OK);
  EXPECT_TRUE(drive_.logged("ioctl CDROMCLOSETRAY -> 0"));
}

// Covers two separate reasons for refusal: another open descriptor, and a door locked by a
// blocking open. The nested scopes decide when the descriptors close, so their order matters.
TEST_F(VirtualCdromTest, EjectRefusedWhileOpenTwiceOrLocked) {
  {
    Fd first(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK));
    {
      Fd second(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK));
      // Two descriptors are open here, and the ioctl refuses to eject under the other user.
      EXPECT_EQ(::ioctl(first.get(), CDROMEJECT), -1);
      EXPECT_EQ(errno, EBUSY);
      EXPECT_EQ(DriveStatus(TestDrive()), CDS_DISC_OK);
    }
    // The inner scope has closed `second`, so the same call on the same descriptor now succeeds.
    ASSERT_EQ(::ioctl(first.get(), CDROMEJECT), 0);
    EXPECT_EQ(::ioctl(first.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT), CDS_TRAY_OPEN);
    ASSERT_EQ(::ioctl(first.get(), CDROMCLOSETRAY), 0);
  }

  // A blocking open locks the door: the drive's button and an MMC eject are refused.
  {
    Fd blocking(::open(TestDrive().c_str(), O_RDONLY));
    ASSERT_GE(blocking.get(), 0);
    EXPECT_EQ(drive_.send("open"), "error: the tray is locked\n");
    Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
    ASSERT_TRUE(cdio);
    EXPECT_NE(mmc_start_stop_unit(cdio.get(), true, false, 0, 0), DRIVER_OP_SUCCESS);
    // 05/53/02 is the sense for "medium removal prevented", the drive's own way to report the
    // locked door.
    EXPECT_TRUE(drive_.logged("START STOP UNIT eject -> CHECK CONDITION 05/53/02"));
  }
  // Both handles of the block above are closed by now, so the button works again.
  EXPECT_TRUE(drive_.openTray()) << "the last close unlocks the door";
}

TEST_F(VirtualCdromTest, BusyDriveRefusesEveryOpen) {
  ASSERT_TRUE(drive_.busy(true));
  // O_NONBLOCK gets past a missing disc but not past a busy drive.
  EXPECT_EQ(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_FALSE(Cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE)));
  // Refused opens are logged as well, with the error they got.
  EXPECT_TRUE(drive_.logged("open O_RDONLY|O_NONBLOCK -> EBUSY"));
  ASSERT_TRUE(drive_.busy(false));
  EXPECT_TRUE(Cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE)));
}

TEST_F(VirtualCdromTest, BlockingOpenWithoutDisc) {
  ASSERT_TRUE(drive_.remove());
  // Without O_NONBLOCK an open requires a disc.
  EXPECT_EQ(::open(TestDrive().c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
  ASSERT_TRUE(drive_.insert(Dir() + "/tones.cue"));
  // The disc is back in, so the refusal can come from the write access alone and not from a
  // missing disc.
  EXPECT_EQ(::open(TestDrive().c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EROFS);
}

// MMC straight through SG_IO: status, sense, and the kernel's command filter.
TEST_F(VirtualCdromTest, ScsiGenericCommands) {
  // One command and its expected outcome. A negative ioctlResult is an errno from the command
  // filter; the command then never reached the drive, and the status and sense fields are not
  // compared. A status of 2 is CHECK CONDITION, for which key, asc and ascq are compared too.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    const char* before;  // control command first, or nullptr
    int flags;
    int ioctlResult;
    std::uint8_t status;  // SCSI status
    std::uint8_t key, asc, ascq;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"test unit ready", {0x00, 0, 0, 0, 0, 0}, nullptr, O_RDONLY, 0, 0, 0, 0, 0},
      {"tray open", {0x00, 0, 0, 0, 0, 0}, "open", O_RDONLY, 0, 2, 0x02, 0x3a, 0x02},
      {"no disc", {0x00, 0, 0, 0, 0, 0}, "remove", O_RDONLY, 0, 2, 0x02, 0x3a, 0x01},
      {"unknown command", {0xd8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, O_RDWR, -EPERM, 0, 0, 0, 0},
      {"vendor command as a writer", {0xea, 0, 0, 0, 0, 0}, nullptr, O_RDWR, -EPERM, 0, 0, 0, 0},
      {"mode select without write access", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, O_RDONLY, -EPERM, 0, 0, 0, 0},
      {"mode select for a writer", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, O_RDWR, 0, 0, 0, 0, 0},
      {"read toc of a track not there", {0x43, 0, 0, 0, 0, 0, 9, 0, 12, 0}, nullptr, O_RDONLY, 0, 2, 0x05, 0x24, 0x00},
      {"read cd of an audio sector as data", {0xbe, 2 << 2, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, nullptr, O_RDONLY, 0, 2, 0x05, 0x64, 0x00},
      {"read capacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, O_RDONLY, 0, 0, 0, 0, 0},
      {"a command the drive lacks", {0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, O_RDONLY, 0, 2, 0x05, 0x20, 0x00},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the "open" or "remove" of the case before, so that each starts with a closed tray and
    // a disc.
    ASSERT_TRUE(drive_.closeTray());
    ASSERT_TRUE(drive_.insert(Dir() + "/tones.cue"));
    if (c.before != nullptr) {
      ASSERT_TRUE(drive_.run(c.before));
    }
    // O_NONBLOCK is needed for the cases with an open tray or no disc, and for O_RDWR, which a
    // blocking open answers with EROFS. The access mode matters to the filter: mode select passes
    // for a writer and gives EPERM otherwise.
    Fd fd(::open(TestDrive().c_str(), c.flags | O_NONBLOCK));
    ASSERT_GE(fd.get(), 0);
    // cmdp is not a pointer to const, so the command is copied out of the const table.
    std::vector<std::uint8_t> cdb = c.cdb;
    std::uint8_t data[4096] = {};
    std::uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    // 'S' marks the version 3 layout of the SG_IO header.
    io.interface_id = 'S';
    io.cmd_len = static_cast<unsigned char>(cdb.size());
    io.cmdp = cdb.data();
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxferp = data;
    io.dxfer_len = sizeof data;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    const int r = ::ioctl(fd.get(), SG_IO, &io);
    // Folds both outcomes into one number: zero for a command carried out, whatever its SCSI
    // status, and -EPERM for one that was filtered.
    EXPECT_EQ(r < 0 ? -errno : r, c.ioctlResult);
    if (r != 0) continue;
    EXPECT_EQ(io.status, c.status);
    if (c.status != 0) {
      // 0x08 is the driver's flag that sense data was stored.
      EXPECT_EQ(io.driver_status, 0x08);
      // In fixed-format sense data the key is the low four bits of byte 2, with the additional
      // code in byte 12 and its qualifier in byte 13. An open tray gives 2, 3a and 02.
      EXPECT_EQ(sense[2] & 0x0f, c.key);
      EXPECT_EQ(sense[12], c.asc);
      EXPECT_EQ(sense[13], c.ascq);
    }
  }
}

TEST_F(VirtualCdromTest, UnreadableSectorsFailWithAMediumError) {
  // Marks sectors 550 to 560, both ends included.
  ASSERT_TRUE(drive_.unreadable(kTrackSectors + 100, kTrackSectors + 110));
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  std::vector<std::uint8_t> buf(4 * CDIO_CD_FRAMESIZE_RAW);
  // Reads 548 to 551. The first two are good, but one bad sector fails the whole request.
  EXPECT_EQ(cdio_read_audio_sectors(cdio.get(), buf.data(), kTrackSectors + 98, 4), DRIVER_OP_ERROR);
  // Medium error (03), unrecovered read error (11).
  EXPECT_EQ(LastSense(cdio.get()), "03/11");
  // Sectors 561 to 564 begin right after the bad range and check its upper end.
  EXPECT_EQ(cdio_read_audio_sectors(cdio.get(), buf.data(), kTrackSectors + 111, 4), DRIVER_OP_SUCCESS);
  Fd fd(::open(TestDrive().c_str(), O_RDONLY | O_NONBLOCK));
  cdrom_read_audio ra{};
  ra.addr_format = CDROM_LBA;
  // Sector 555 lies inside the range. Through the kernel's ioctl the same fault appears as a plain
  // EIO.
  ra.addr.lba = kTrackSectors + 105;
  ra.nframes = 1;
  ra.buf = buf.data();
  EXPECT_EQ(::ioctl(fd.get(), CDROMREADAUDIO, &ra), -1);
  EXPECT_EQ(errno, EIO);
}

// Paranoia verifies what it reads: sectors that come back wrong on their
// first reads are read again until two reads agree.
TEST_F(VirtualCdromTest, ParanoiaRepairsSectorsWrongOnFirstReads) {
  const lsn_t from = kTrackSectors + 200;
  const int count = 40;
  // Of the sectors 650 to 689 read below, 660 to 664 come back wrong twice before they are right.
  ASSERT_TRUE(drive_.wrong(from + 10, from + 14, 2));
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  cdrom_drive_t* d = cdio_cddap_identify_cdio(cdio.get(), CDDA_MESSAGE_FORGETIT, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(cdio_cddap_open(d), 0);
  cdrom_paranoia_t* p = cdio_paranoia_init(d);
  // The exclusive or takes the never-skip bit out of the full mode, so paranoia may give up on a
  // sector instead of retrying it without end.
  cdio_paranoia_modeset(p, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  cdio_paranoia_seek(p, from, SEEK_SET);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < count; ++i) {
    const std::int16_t* sector = cdio_paranoia_read(p, nullptr);
    ASSERT_NE(sector, nullptr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sector);
    // The buffer belongs to paranoia and is reused by later reads, so the sector is copied now.
    // The byte pointer makes the 2352 count bytes and not 16-bit samples.
    got.insert(got.end(), bytes, bytes + CDIO_CD_FRAMESIZE_RAW);
  }
  // Paranoia goes before the drive it reads from. The "no free" close leaves the libcdio handle to
  // `cdio`, which would otherwise destroy it a second time.
  cdio_paranoia_free(p);
  cdio_cddap_close_no_free_cdio(d);
  EXPECT_TRUE(got == ImageBytes(Dir() + "/tones.bin", from, count)) << "paranoia's sectors differ from the image";
  EXPECT_EQ(drive_.send("wrong 0-0 0"), "ok\n");
  int reads = 0;
  // Adds one for a line that mentions READ CD, as the comparison converts to 1 or 0.
  for (const std::string& line : drive_.log()) reads += line.find("READ CD") != std::string::npos;
  EXPECT_GT(reads, 2) << "paranoia had to read again";
}

TEST_F(VirtualCdromTest, SpinUpDelaysOnlyTheFirstRead) {
  Cdio cdio(cdio_open(TestDrive().c_str(), DRIVER_DEVICE));
  ASSERT_TRUE(cdio);
  ASSERT_TRUE(drive_.slow(400));
  std::vector<std::uint8_t> buf(CDIO_CD_FRAMESIZE_RAW);
  // Times a read of sector 0 and checks that it succeeds, so a quick failure cannot pass for a
  // quick read.
  const auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cdio_read_audio_sectors(cdio.get(), buf.data(), 0, 1), DRIVER_OP_SUCCESS);
    return std::chrono::steady_clock::now() - start;
  };
  // The delay is 400 ms; 10 ms are allowed for timer differences. The second read has to stay
  // below the same limit, which shows that the delay was used up.
  EXPECT_GE(timed(), std::chrono::milliseconds(390));
  EXPECT_LT(timed(), std::chrono::milliseconds(390));
  ASSERT_TRUE(drive_.openTray());
  ASSERT_TRUE(drive_.closeTray());
  EXPECT_GE(timed(), std::chrono::milliseconds(390)) << "a disc loaded again spins up again";
}

TEST_F(VirtualCdromTest, ControlProgram) {
  // Runs virtual-cdrom-ctl with `args`, puts its standard output into `out` and gives its exit
  // status, or -1 when it did not start or did not exit normally.
  const auto run = [](std::vector<std::string> args, std::string& out) {
    const std::string ctl =
        std::filesystem::path(testkit::VirtualCdromLibrary()).parent_path() / "virtual-cdrom-ctl";
    const std::string file = Dir() + "/ctl.out";
    args.insert(args.begin(), ctl);
    std::vector<char*> argv;
    // The pointers refer into `args`, which must not change from here until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the file as descriptor 1 in the child alone; this process keeps its own standard
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // A failed spawn leaves -1 here, which WIFEXITED does not take for a normal exit.
    int status = -1;
    if (posix_spawn(&pid, ctl.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(file);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run({Socket(), "open"}, out), 0);
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(DriveStatus(TestDrive()), CDS_TRAY_OPEN);
  EXPECT_EQ(run({Socket(), "@/dev/cdrom", "status"}, out), 0);
  EXPECT_NE(out.find("tray closed"), std::string::npos) << out;
  // The range has no read count after it; the drive answers with an error, which the program turns
  // into exit status 1.
  EXPECT_EQ(run({Socket(), "wrong", "5"}, out), 1);
  EXPECT_EQ(run({Socket(), "log"}, out), 0);
  // Control commands appear in the drive's log too, here the "open" sent at the start.
  EXPECT_NE(out.find("control open"), std::string::npos) << out;
  EXPECT_EQ(run({Dir() + "/no-such-socket", "status"}, out), 1);
}

// Starts `command` through the shell with the drive preloaded and this
// process's environment but for `extra`, in a process group of its own.
pid_t SpawnPreloaded(const std::string& command, const std::vector<std::string>& extra) {
  std::vector<std::string> env = extra;
  // `extra` and the preload go in first, since the filter below compares inherited entries with
  // what is already in the list.
  env.push_back("LD_PRELOAD=" + testkit::VirtualCdromPreload());
  const auto overridden = [&](const std::string& entry) {
    // The "=" is part of the name, so "PATH=" does not also match "PATHEXT=". An entry without "="
    // gives an empty name, which matches anything, and is left out.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); });
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  // Collected after `env` has stopped growing, because a reallocation would move the strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "/bin/sh", c = "-c", cmd = command;
  char* argv[] = {sh.data(), c.data(), cmd.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With the default group of 0 the child leads a new group whose id is its own pid, so kill(-pid)
  // reaches the shell and its children together.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The process listening on the control socket at `path`; -1 when none answers.
pid_t ListenerOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure was zeroed and the last byte is left alone, so a path cut short is still
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  // On the connecting side the kernel gives the credentials of the process that called listen(),
  // so the pid identifies the channel's owner without asking it.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return -1;
  return peer.pid;
}

TEST_F(VirtualCdromTest, AToolStartedWithTheDrivesEnvironmentLeavesTheirChannel) {
  ASSERT_GE(DriveStatus(TestDrive()), 0);  // this process uses its drives
  struct stat before {};
  // The inode number recorded here shows later whether the socket file was replaced.
  ASSERT_EQ(stat(Socket().c_str(), &before), 0);
  const pid_t tool = SpawnPreloaded("exit 0", {});
  ASSERT_GT(tool, 0);
  int status = -1;
  // Waits for the tool to finish, so that whatever it does to the channel on exit has happened
  // before the checks.
  waitpid(tool, &status, 0);
  EXPECT_EQ(VirtualCdromControl(Socket()).send("touched"), "yes\n");
  struct stat after {};
  ASSERT_EQ(stat(Socket().c_str(), &after), 0) << "the tool removed the channel";
  EXPECT_EQ(after.st_ino, before.st_ino);
  // An unchanged file alone would not show who answers on it, so the listener's pid is compared as
  // well.
  EXPECT_EQ(ListenerOf(Socket()), getpid());
}

TEST_F(VirtualCdromTest, TheProgramAfterAWrapperTakesTheChannelOver) {
  const std::string socket = Dir() + "/wrapped";
  // The shell forks the sleep: the wrapper binds first, its child last.
  const pid_t wrapper = SpawnPreloaded("sleep 5; :", {"ORVEX_VIRTUAL_CDROM_CONTROL=" + socket});
  ASSERT_GT(wrapper, 0);
  pid_t listener = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    listener = ListenerOf(socket);
    // The wrapper may answer at first; polling goes on until another process does or 5 s have
    // passed.
    if (listener > 0 && listener != wrapper) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The negative pid signals the whole group, so the sleep does not outlive the test.
  kill(-wrapper, SIGKILL);
  int status = 0;
  waitpid(wrapper, &status, 0);
  // -1 would also differ from the wrapper's pid, so an unanswered socket has to be ruled out
  // separately.
  EXPECT_GT(listener, 0);
  EXPECT_NE(listener, wrapper) << "the wrapper kept the channel";
  // SIGKILL leaves the processes no chance to clean up, so the socket file is removed here.
  unlink(socket.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The symbol is found when the library is loaded, which tells the second run from the first.
  if (dlsym(RTLD_DEFAULT, "orvex_virtual_cdrom_loaded") == nullptr) {
    // Run again with the drive preloaded: it has to be there from the start.
    std::string dir = (std::filesystem::temp_directory_path() / "orvex-vcd-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `dir` holds the real name afterwards.
    if (mkdtemp(dir.data()) == nullptr) return 1;
    setenv("VCD_TEST_DIR", dir.c_str(), 1);
    // A semicolon separates the two drives, and a comma separates the two names of the second one.
    setenv("ORVEX_VIRTUAL_CDROM", (dir + "/sr-test=;/dev/cdrom,/dev/sr0=").c_str(), 1);
    setenv("ORVEX_VIRTUAL_CDROM_CONTROL", (dir + "/control").c_str(), 1);
    setenv("LD_PRELOAD", testkit::VirtualCdromPreload().c_str(), 1);
    // A fork, and not a plain exec, leaves this process behind to remove the directory however the
    // tests end.
    pid_t pid = fork();
    if (pid == 0) {
      execv("/proc/self/exe", argv);
      // Reached when the exec failed. _exit skips the exit handlers and buffered output inherited
      // from the parent.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    // The overload with an error code does not throw for file system errors, so a failed cleanup
    // leaves the test result as it is.
    std::filesystem::remove_all(dir, ec);
    // A test process killed by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  unsetenv("LD_PRELOAD");  // the control program this starts has a drive of its own otherwise
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
