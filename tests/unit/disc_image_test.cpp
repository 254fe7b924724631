// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images as the drive opens them: a CUE sheet whatever its BIN is
// called, the same audio big-endian, as a cdrdao .toc and as a Nero .nrg,
// and the reasons an image is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <future>

#include "platform/cd_drive/cdio_drive.h"
#include "platform/disc_image/disc_image.h"
#include "platform/disc_image/image_formats.h"
#include "platform/mci/cd_audio_device.h"
#include "support/disc_image.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

namespace cd_drive = platform::cd_drive;
namespace disc_image = platform::disc_image;
// A stereo frame is two 16-bit samples, 4 bytes, so 588 frames make up the 2352-byte sector that
// nero() spells out as a number. The two must agree.
constexpr int kSector = platform::mci::kPcmFramesPerSector;
constexpr int kTrackSectors = 150;

// Keeps one piece of audio in samples_ and wraps it in different image formats. The playback tests
// write files into dir_, load them with DiscImage::Load and compare the sectors read with
// expected(), so samples_ is both the source of the files and the yardstick.
class DiscImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    // Two tracks of two seconds, a different value pattern in each.
    for (int i = 0; i < 2 * kTrackSectors * kSector; ++i) {
      // Values stay between -10000 and 10006, so neither v nor -v overflows 16 bits. The right
      // channel is the left negated, which exposes swapped channels. The added 7 makes a jump at
      // the track boundary: -6637 at frame 88199, -6593 at frame 88200, where the ramp alone steps
      // by 37.
      const auto v = static_cast<std::int16_t>(((i * 37) % 20000) - 10000 + (i < kTrackSectors * kSector ? 0 : 7));
      samples_.push_back(v);
      samples_.push_back(static_cast<std::int16_t>(-v));
    }
  }
  std::string path(const std::string& name) const { return dir_.path(name); }
  void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  std::string raw(bool bigEndian) const { return testkit::Pcm16Bytes(samples_, bigEndian); }
  // Most significant byte first: 2352 is 0x930 and becomes 00 00 09 30.
  static std::string Be32(std::uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  }
  // A Nero track-at-once image: the tracks' sectors, then the footer that
  // lists them (ETNF: offset, length, mode 7 = audio, start sector, 0).
  std::string nero() const {
    std::string file = raw(false);
    // Five 32-bit numbers make an entry of 20 bytes, so this length must follow the number of
    // tracks.
    std::string chunk = "ETNF" + Be32(2 * 20);
    for (std::uint32_t t = 0; t < 2; ++t) {
      // For the second track this gives offset 352800, length 352800 and start sector 150. That
      // start counts stored sectors only; the loaded disc puts the track at 300.
      chunk += Be32(t * kTrackSectors * 2352) + Be32(kTrackSectors * 2352) + Be32(7) + Be32(t * kTrackSectors) +
               Be32(0);
    }
    chunk += "END!" + Be32(0);
    // The audio's size is also the offset at which the ETNF chunk begins, 300 * 2352 = 705600. The
    // closing NERO record carries it, so the chunks can be found from the end of the file.
    const auto footer = static_cast<std::uint32_t>(file.size());
    return file + chunk + Be32(0) + "NERO" + Be32(footer);
  }
  // fromSector counts within samples_, which has no pregaps. Nothing checks the range: fromSector
  // + sectors must not exceed 300.
  std::vector<std::int16_t> expected(int fromSector, int sectors) const {
    return {samples_.begin() + fromSector * kSector * 2, samples_.begin() + (fromSector + sectors) * kSector * 2};
  }

  testkit::TempDir dir_{"orvex-disc-image"};
  std::vector<std::int16_t> samples_;
};

TEST_F(DiscImageTest, SheetTocAndBigEndianGiveOneDisc) {
  write("orvex-demo.bin", raw(false));
  write("orvex-demo.be", raw(true));
  const std::string tracks = "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n";
  // The BIN is not named after the sheet, which libcdio's CUE driver insists on.
  write("album.cue", "FILE \"orvex-demo.bin\" BINARY\n" + tracks);
  write("motorola.cue", "FILE orvex-demo.be MOTOROLA\n" + tracks);
  // cdrdao reads and writes raw samples big-endian.
  write("album.toc",
        "CD_DA\nTRACK AUDIO\nFILE \"orvex-demo.be\" 0 00:02:00\n"
        "TRACK AUDIO\nFILE \"orvex-demo.be\" 00:02:00 00:02:00\n");
  for (const char* name : {"album.cue", "motorola.cue", "album.toc"}) {
    SCOPED_TRACE(name);
    std::string error;
    auto image = disc_image::DiscImage::Load(path(name), error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->toc().entries.size(), 2u);
    EXPECT_EQ(image->toc().entries[0].lsn, 0);
    EXPECT_EQ(image->toc().entries[1].lsn, kTrackSectors);
    EXPECT_EQ(image->toc().leadoutLsn, 2 * kTrackSectors);
    EXPECT_TRUE(image->toc().entries[1].audio);
    EXPECT_EQ(testkit::ReadSectors(*image, 0, 3), expected(0, 3));
    // Sectors 148 to 151, two from each track, so a gap or a repeat at the join would show.
    EXPECT_EQ(testkit::ReadSectors(*image, kTrackSectors - 2, 4), expected(kTrackSectors - 2, 4))
        << "across tracks";
  }
}

TEST_F(DiscImageTest, NeroTrackAtOnceImagePlaysItsPregapsAsSilence) {
  write("album.nrg", nero());
  std::string error;
  auto image = disc_image::DiscImage::Load(path("album.nrg"), error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->toc().entries.size(), 2u);
  // Two seconds of pregap before track 2 that the file does not hold.
  EXPECT_EQ(image->toc().entries[1].lsn, 2 * kTrackSectors);
  EXPECT_EQ(testkit::ReadSectors(*image, 5, 2), expected(5, 2));
  // Disc sector 303 is stored sector 153, because 150 silent sectors come before track 2.
  EXPECT_EQ(testkit::ReadSectors(*image, 2 * kTrackSectors + 3, 2), expected(kTrackSectors + 3, 2));
  const auto gap = testkit::ReadSectors(*image, kTrackSectors + 10, 2);
  // std::all_of is true for an empty range, so the size is settled first: 2 sectors * 588 frames *
  // 2 channels = 2352 samples.
  ASSERT_EQ(gap.size(), 2u * kSector * 2);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](std::int16_t s) { return s == 0; }));
}

TEST_F(DiscImageTest, RefusalsNameTheReasonAndNeverTheImageItself) {
  write("garbage.toc", "this is no table of contents\n");
  write("garbage.nrg", std::string(4096, 'x'));
  write("sheet.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  // a.bin does not exist either, yet the expected reason is the malformed time: syntax errors come
  // before missing files.
  write("syntax.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00\n");
  // Opening a FIFO for reading normally blocks until a writer comes, so the loader must find out
  // the file type without such an open, both for the image and for a file it names.
  ASSERT_EQ(mkfifo(path("fifo.toc").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("fifo.cue").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  write("names-fifo.toc", "CD_DA\nTRACK AUDIO\nFILE \"fifo.bin\" 0 00:02:00\n");
  struct Refusal {
    const char* name;
    std::string error;
  };
  for (const Refusal& r : {
           Refusal{"garbage.toc", "line 1: unknown statement this"},
           Refusal{"garbage.nrg", "offset 4084: no Nero footer (NER5 or NERO) at the end of the file"},
           Refusal{"missing.nrg", "No such file or directory"},
           Refusal{"fifo.toc", "not a regular file"},
           Refusal{"fifo.cue", "not a regular file"},
           Refusal{"names-fifo.toc", "line 3: " + path("fifo.bin") + ": not a regular file"},
           Refusal{"sheet.cue", "line 1: " + path("gone.bin") + ": No such file or directory"},
           Refusal{"syntax.cue", "line 3: time 00:00 is not mm:ss:ff"},
       }) {
    SCOPED_TRACE(r.name);
    // std::launch::async demands a separate thread; a deferred task would not even start during
    // wait_for. The captured references stay valid because the load is over before the iteration
    // ends.
    auto load = std::async(std::launch::async, [&] {
      std::string error;
      return disc_image::DiscImage::Load(path(r.name), error) ? std::string("loaded") : error;
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      const int writer = ::open(path(r.name).c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the load waited";
      load.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    EXPECT_EQ(load.get(), r.error);
  }
}

TEST_F(DiscImageTest, TheDriveTakesEveryFormatsSuffixForAnImageAndTheLoaderReadsItAsThatFormat) {
  std::vector<std::string_view> seen;
  for (const disc_image::ImageFormat& format : disc_image::ImageFormats()) {
    for (std::string_view suffix : format.suffixes) {
      SCOPED_TRACE(std::string(format.name) + " " + std::string(suffix));
      EXPECT_EQ(std::count(seen.begin(), seen.end(), suffix), 0) << "two formats claim it";
      seen.push_back(suffix);
      std::string upper(suffix);
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      for (const std::string& name : {"disc" + std::string(suffix), "DISC" + upper}) {
        // Not there yet: only the name can tell the drive it is an image.
        EXPECT_TRUE(cd_drive::CdioDrive::IsImagePath(path(name))) << name;
        // Written only after the check above, since any regular file passes for an image, as
        // album.txt does below.
        write(name, "not an image of any kind\n");
        std::string loaded;
        std::string direct;
        EXPECT_FALSE(disc_image::DiscImage::Load(path(name), loaded));
        EXPECT_FALSE(format.load(path(name), direct));
        // Equal reasons show that Load chose this format. A format's own loader may put the path
        // and ": " in front, which Load leaves off, hence the cut of size() + 2 characters.
        EXPECT_EQ(loaded, direct.starts_with(path(name) + ": ") ? direct.substr(path(name).size() + 2) : direct);
      }
    }
  }
  // Any other regular file is read as the first format, a sheet; a device is a drive.
  write("album.txt", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
  EXPECT_TRUE(cd_drive::CdioDrive::IsImagePath(path("album.txt")));
  // Addresses are compared, so ImageFormatFor must return a reference into the table, and the
  // sheet format must stay first there.
  EXPECT_EQ(&disc_image::ImageFormatFor(path("album.txt")), &disc_image::ImageFormats().front());
  EXPECT_FALSE(cd_drive::CdioDrive::IsImagePath("/dev/null"));
  EXPECT_FALSE(cd_drive::CdioDrive::IsImagePath(path("missing-drive")));
}

}  // namespace
