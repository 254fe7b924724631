// SPDX-License-Identifier: GPL-3.0-or-later
// Table of contents to positions: track starts and lengths, what plays from a
// position, disc fingerprints, and the TOC libcdio reads from a CUE sheet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "platform/cd_drive/cdio_drive.h"
#include "platform/disc/c_handles.h"
#include "platform/disc/cd_toc.h"
#include "support/disc_image.h"

namespace {

using platform::disc::PlaySegment;
using platform::disc::Toc;
using platform::disc::TocEntry;
using platform::mci::CdTrack;

// Checks the way from a disc's table of contents to what can be played, first on hand-written
// tables and then on image files. TracksFromToc() turns the table into starts and lengths,
// PlayPlan() turns those into the stretches of audio from a position on, and CheckToc() and
// TocFingerprint() judge and identify the table itself. The CueSheetTest cases write sheets and
// BIN files into a test directory and open them through libcdio and CdioDrive. Opens that might
// block run on a thread of their own, so that a stuck one is reported and does not hang the run.
struct TracksCase {
  const char* name;
  Toc toc;
  std::vector<CdTrack> expected;
};

void PrintTo(const TracksCase& c, std::ostream* os) { *os << c.name; }

class TracksFromTocTest : public ::testing::TestWithParam<TracksCase> {};

TEST_P(TracksFromTocTest, MapsStartsAndLengths) {
  const auto tracks = platform::disc::TracksFromToc(GetParam().toc);
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(tracks.size(), GetParam().expected.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(tracks[i].startFrame, GetParam().expected[i].startFrame);
    EXPECT_EQ(tracks[i].lengthFrames, GetParam().expected[i].lengthFrames);
    EXPECT_EQ(tracks[i].audio, GetParam().expected[i].audio);
  }
}

// A length is the next start minus the own start, with the lead-out closing the last track. In
// offset_start, 182 is subtracted throughout: track 2 starts at 632 - 182 = 450 and lasts 1082 -
// 632 = 450. In enhanced, track 2 would last 40000 frames, but the data track opens a second
// session at 60000, so 11400 frames come off and 28600 are left.
INSTANTIATE_TEST_SUITE_P(
    Discs, TracksFromTocTest,
    ::testing::Values(TracksCase{"audio",
                                 {{{1, 0, true}, {2, 450, true}, {3, 1000, true}}, 1600, 0},
                                 {{0, 450, true}, {450, 550, true}, {1000, 600, true}}},
                      // Positions count from the first track, wherever the disc puts it.
                      TracksCase{"offset_start",
                                 {{{1, 182, true}, {2, 632, true}}, 1082, 0},
                                 {{0, 450, true}, {450, 450, true}}},
                      TracksCase{"mixed_mode",
                                 {{{1, 0, false}, {2, 3000, true}, {3, 4500, true}}, 6000, 0},
                                 {{0, 3000, false}, {3000, 1500, true}, {4500, 1500, true}}},
                      // Enhanced CD: the audio session's lead-out and the lead-in are no music.
                      TracksCase{"enhanced",
                                 {{{1, 0, true}, {2, 20000, true}, {3, 60000, false}}, 90000, 60000},
                                 {{0, 20000, true}, {20000, 40000 - 11400, true}, {60000, 30000, false}}},
                      // Data in the same session: nothing to take off.
                      TracksCase{"data_same_session",
                                 {{{1, 0, true}, {2, 20000, false}}, 30000, 0},
                                 {{0, 20000, true}, {20000, 10000, false}}},
                      TracksCase{"empty", {{}, 0, 0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A position, counted in frames from the first track, and the stretches expected to play from
// there. A segment's end is the first frame no longer played.
struct PlanCase {
  const char* name;
  std::vector<CdTrack> tracks;
  std::int32_t from;
  std::vector<PlaySegment> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlayPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlayPlanTest, SkipsDataAndJoinsAudio) {
  EXPECT_EQ(platform::disc::PlayPlan(GetParam().tracks, GetParam().from), GetParam().expected);
}

// Three tracks of 450 frames, 6 seconds each, so this disc ends at frame 1350.
const std::vector<CdTrack> kAudio = {{0, 450, true}, {450, 450, true}, {900, 450, true}};
const std::vector<CdTrack> kDataBetween = {{0, 450, true}, {450, 450, false}, {900, 450, true}};
const std::vector<CdTrack> kDataFirst = {{0, 450, false}, {450, 450, true}};
const std::vector<CdTrack> kDataOnly = {{0, 450, false}};

// Neighbouring audio tracks join into one segment: the whole disc is {0, 1350}, not three pieces.
// Data splits it: from 10 the plan is {10, 450} and {900, 1350}. Position 600 lies inside the data
// track, so play starts at 900. At 1350 nothing is left, and the plan is empty.
INSTANTIATE_TEST_SUITE_P(Positions, PlayPlanTest,
                         ::testing::Values(PlanCase{"whole_disc", kAudio, 0, {{0, 1350}}},
                                           PlanCase{"inside_track_2", kAudio, 500, {{500, 1350}}},
                                           PlanCase{"last_frame", kAudio, 1349, {{1349, 1350}}},
                                           PlanCase{"at_the_end", kAudio, 1350, {}},
                                           PlanCase{"around_data", kDataBetween, 10, {{10, 450}, {900, 1350}}},
                                           PlanCase{"inside_data", kDataBetween, 600, {{900, 1350}}},
                                           PlanCase{"data_first", kDataFirst, 0, {{450, 900}}},
                                           PlanCase{"data_only", kDataOnly, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TocFingerprintTest, SameDiscSameValueAnyChangeAnother) {
  const Toc disc{{{1, 0, true}, {2, 450, true}}, 900, 0};
  // Compared with a copy, so that equal contents must give the value, not the same object in
  // memory.
  EXPECT_EQ(platform::disc::TocFingerprint(disc), platform::disc::TocFingerprint(Toc(disc)));
  // Each variant departs from the disc in one respect: a start one frame later, a track turned to
  // data, a lead-out one frame later, or an added track.
  Toc moved = disc;
  moved.entries[1].lsn = 451;
  Toc data = disc;
  data.entries[1].audio = false;
  Toc longer = disc;
  longer.leadoutLsn = 901;
  Toc extra = disc;
  extra.entries.push_back({3, 900, true});
  // The added track starts at the old lead-out, so the lead-out has to move on to leave it some
  // length.
  extra.leadoutLsn = 1000;
  for (const Toc* other : {&moved, &data, &longer, &extra}) {
    EXPECT_NE(platform::disc::TocFingerprint(*other), platform::disc::TocFingerprint(disc));
  }
}

TEST(CheckTocTest, RefusesWhatNoDiscCanHave) {
  struct Case {
    const char* what;
    Toc toc;
    bool accepted;
  };
  // The upper limit is 100 minutes: 100 * 60 * 75 = 450000 frames pass and 450001 do not. Starts
  // must rise strictly, from 0 on and below the lead-out. The time 477218:00:00 comes to
  // 2147481000 frames, which still fits a signed 32-bit number, so it is the comparison with the
  // lead-out that has to catch it.
  const Case cases[] = {
      {"three tracks", {{{1, 0, true}, {2, 450, true}, {3, 1000, true}}, 1600, 0}, true},
      {"a full 100 minutes", {{{1, 0, true}}, 450000, 0}, true},
      {"enhanced CD", {{{1, 0, true}, {2, 60000, false}}, 90000, 60000}, true},
      {"no tracks", {{}, 1600, 0}, false},
      {"a track before its predecessor", {{{1, 0, true}, {2, 900, true}, {3, 450, true}}, 1600, 0}, false},
      {"two tracks at one place", {{{1, 0, true}, {2, 0, true}}, 1600, 0}, false},
      {"a track before the disc", {{{1, -150, true}, {2, 450, true}}, 1600, 0}, false},
      {"the last track at the lead-out", {{{1, 0, true}, {2, 1600, true}}, 1600, 0}, false},
      {"a track past the lead-out (INDEX 01 477218:00:00)",
       {{{1, 0, true}, {2, 2147481000, true}}, 900, 0},
       false},
      {"a disc past 99:59:74", {{{1, 0, true}}, 450001, 0}, false},
      {"a session outside the disc", {{{1, 0, true}, {2, 450, false}}, 1600, 2000}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(platform::disc::CheckToc(c.toc, error), c.accepted) << c.what;
    // The message is tied to the verdict both ways: empty for an accepted table, filled in for a
    // refused one.
    EXPECT_EQ(error.empty(), c.accepted) << c.what << ": " << error;
  }
}

class CueSheetTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the images without
  // checking them again.
  void SetUp() override { ASSERT_TRUE(images_.ok()) << images_.error(); }
  testkit::DiscImages images_;
};

TEST_F(CueSheetTest, LibcdioReadsTheWrittenTracks) {
  const struct {
    const testkit::TestDisc* disc;
    std::vector<bool> audio;
  } cases[] = {{&images_.tones(), {true, true, true}}, {&images_.withData(), {true, false, true}}};
  // CDs count 75 frames a second. All tracks in these images are equally long, so track i, counted
  // from 0, starts at i * trackFrames and the lead-out follows the last one.
  const std::int32_t trackFrames = static_cast<std::int32_t>(testkit::DiscImages::kTrackSeconds * 75);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc->cue);
    platform::disc::CdioPtr cdio(cdio_open_cue(c.disc->cue.c_str()));
    ASSERT_TRUE(cdio);
    std::string error;
    auto toc = platform::disc::ReadToc(cdio.get(), error);
    // Must end the test on failure, as the lines below look inside the optional.
    ASSERT_TRUE(toc) << error;
    ASSERT_EQ(toc->entries.size(), c.audio.size());
    for (std::size_t i = 0; i < c.audio.size(); ++i) {
      EXPECT_EQ(toc->entries[i].number, static_cast<int>(i) + 1);
      EXPECT_EQ(toc->entries[i].lsn, static_cast<std::int32_t>(i) * trackFrames);
      EXPECT_EQ(toc->entries[i].audio, c.audio[i]);
    }
    EXPECT_EQ(toc->leadoutLsn, static_cast<std::int32_t>(c.audio.size()) * trackFrames);
  }
}

TEST_F(CueSheetTest, OpenRefusesWhatIsNoDisc) {
  // The sheet itself is well formed, but the lost.bin it names is not written.
  const std::string missingBin = images_.dir() + "/lost.cue";
  {
    // The surrounding block closes the stream, which puts the text into the file before the sheet
    // is opened.
    std::ofstream cue(missingBin);
    cue << "FILE \"lost.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  }
  const std::string garbage = images_.dir() + "/garbage.cue";
  {
    std::ofstream cue(garbage);
    cue << "this is not a cue sheet\n";
  }
  for (const std::string& source : {images_.dir() + "/none.cue", missingBin, garbage, std::string("/dev/null")}) {
    SCOPED_TRACE(source);
    std::string error;
    EXPECT_FALSE(platform::cd_drive::CdioDrive::Open(source, "null", error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(CueSheetTest, HugeOrOutOfOrderIndexIsNoDisc) {
  // libcdio read each of these without complaint; the drive must not.
  const struct {
    const char* name;
    // Times are minutes:seconds:frames, one for each track. In "backwards", track 2 starts at 10
    // seconds and track 3 at 4; in "same_start", tracks 1 and 2 share second 0.
    const char* indexes[3];
  } cases[] = {
      {"huge", {"00:00:00", "477218:00:00", "00:08:00"}},
      {"backwards", {"00:00:00", "00:10:00", "00:04:00"}},
      {"same_start", {"00:00:00", "00:00:00", "00:08:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = images_.dir() + "/" + c.name;
    // A copy of the good image's sound data goes next to each sheet, so the indexes are the only
    // thing to refuse and not a missing BIN.
    std::filesystem::copy_file(std::filesystem::path(images_.tones().cue).replace_extension(".bin"),
                               stem + ".bin");
    {
      std::ofstream cue(stem + ".cue");
      cue << "FILE \"" << c.name << ".bin\" BINARY\n";
      for (int t = 0; t < 3; ++t) cue << "  TRACK 0" << t + 1 << " AUDIO\n    INDEX 01 " << c.indexes[t] << "\n";
    }
    std::string error;
    EXPECT_FALSE(platform::cd_drive::CdioDrive::Open(stem + ".cue", "null", error));
    // The message must point to a line of the sheet, not just say that the open failed.
    EXPECT_NE(error.find("line "), std::string::npos) << error;
  }
}

// Opens the image on a thread of its own, so an open that blocks fails the
// test instead of hanging it; a FIFO then gets a writer and the stuck open ends.
struct OpenResult {
  // While this is false the other two fields keep their defaults and say nothing about the open.
  bool inTime = false;
  bool opened = false;
  std::string error;
};

OpenResult WithinSeconds(std::function<std::pair<bool, std::string>()> open, const std::string& fifo) {
  // Shared with the thread, which may outlive this call when the open is stuck; a promise on this
  // stack would be gone by the time the thread sets it.
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  std::future<std::pair<bool, std::string>> result = done->get_future();
  // Detached, because joining a thread whose open blocks would hang the test after all.
  std::thread([open, done] { done->set_value(open()); }).detach();
  OpenResult r;
  r.inTime = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!r.inTime) {
    // A FIFO opened for reading blocks until a writer comes. O_NONBLOCK keeps this open from
    // waiting in turn: without a reader it fails at once, and writer is then negative.
    const int writer = fifo.empty() ? -1 : ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      // The writer stays open during this second wait, giving the stuck open up to 5 more seconds
      // to finish before the end is closed.
      result.wait_for(std::chrono::seconds(5));
      ::close(writer);
    }
    return r;
  }
  std::tie(r.opened, r.error) = result.get();
  return r;
}

// Only success and the message are handed back; a drive that did open is destroyed before the
// function returns.
std::pair<bool, std::string> OpenImage(const std::string& cue) {
  std::string error;
  const bool opened = platform::cd_drive::CdioDrive::Open(cue, "null", error) != nullptr;
  return {opened, error};
}

TEST_F(CueSheetTest, SheetOrBinThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string dir = images_.dir();
  const std::string bin = std::filesystem::path(images_.tones().cue).replace_extension(".bin").string();
  // Writes a one-track sheet naming the BIN of the same stem and returns the sheet's path, leaving
  // it to the caller what kind of file that BIN is.
  auto sheetFor = [&](const std::string& stem) {
    std::ofstream cue(dir + "/" + stem + ".cue");
    cue << "FILE \"" << stem << ".bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    return dir + "/" + stem + ".cue";
  };
  // The rows create their files while the table is being filled: in each comma expression the
  // mkfifo or symlink call runs first, and the sheet's path is the value kept. No row can be built
  // without touching the directory.
  const struct {
    const char* what;
    std::string cue;
    std::string fifo;  // to feed when the open blocks on it
    // The FIFO and device rows ask for the full reason. The socket row asks only for the path and
    // a colon, leaving the reason after it open.
    std::string said;  // what the refusal must say
  } cases[] = {
      {"sheet is a FIFO", (::mkfifo((dir + "/fifo.cue").c_str(), 0600), dir + "/fifo.cue"), dir + "/fifo.cue",
       "not a regular file"},
      {"BIN is a FIFO", (::mkfifo((dir + "/fifobin.bin").c_str(), 0600), sheetFor("fifobin")),
       dir + "/fifobin.bin", dir + "/fifobin.bin: not a regular file"},
      {"BIN is a character device", (::symlink("/dev/zero", (dir + "/zero.bin").c_str()), sheetFor("zero")), "",
       dir + "/zero.bin: not a regular file"},
      {"BIN is a socket",
       [&] {
         // Binding leaves a socket file at the path, and that file remains after the descriptor is
         // closed. The zeroed address and the copy of one byte less than its size keep the path
         // terminated.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = dir + "/socket.bin";
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ::close(fd);
         return sheetFor("socket");
       }(),
       "", dir + "/socket.bin: "},
  };
  for (const auto& c : cases) {
    // The path is captured by value, since a stuck thread may still be using it when the loop has
    // moved on. The row's FIFO is passed along so that such a thread can be released.
    const OpenResult r = WithinSeconds([cue = c.cue] { return OpenImage(cue); }, c.fifo);
    EXPECT_TRUE(r.inTime) << c.what << ": the open blocked";
    EXPECT_FALSE(r.opened) << c.what;
    EXPECT_NE(r.error.find(c.said), std::string::npos) << c.what << ": " << r.error;
  }
  // A link to a regular file is the user's own choice, and works.
  ASSERT_EQ(::symlink(bin.c_str(), (dir + "/linked.bin").c_str()), 0);
  const OpenResult linked = WithinSeconds([cue = sheetFor("linked")] { return OpenImage(cue); }, "");
  EXPECT_TRUE(linked.inTime && linked.opened) << linked.error;
}

TEST_F(CueSheetTest, BinTurnedFifoWhileTheTrayIsOpenLeavesTheTrayEmpty) {
  const std::string stem = images_.dir() + "/swapped";
  std::filesystem::copy_file(std::filesystem::path(images_.tones().cue).replace_extension(".bin"), stem + ".bin");
  std::ofstream(stem + ".cue") << "FILE \"swapped.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  std::string error;
  // Held as a shared pointer so that the copy in the closing thread keeps the drive alive if
  // closing blocks and the test returns first.
  std::shared_ptr<platform::cd_drive::CdioDrive> drive =
      platform::cd_drive::CdioDrive::Open(stem + ".cue", "null", error);
  ASSERT_TRUE(drive) << error;
  ASSERT_EQ(drive->setDoor(true), 0u);
  // With the tray open, the BIN is exchanged for a FIFO of the same name. Closing the tray has to
  // look at the file anew; going by the check made at the first open would block on it.
  std::filesystem::remove(stem + ".bin");
  ASSERT_EQ(::mkfifo((stem + ".bin").c_str(), 0600), 0);
  const OpenResult closed = WithinSeconds(
      [drive] { return std::pair<bool, std::string>(drive->setDoor(false) == 0, ""); }, stem + ".bin");
  ASSERT_TRUE(closed.inTime) << "closing the tray blocked";
  // The door command itself succeeds. The unusable file shows as an empty tray instead, with no
  // media and no tracks.
  EXPECT_TRUE(closed.opened);
  EXPECT_FALSE(drive->status().mediaPresent);
  EXPECT_TRUE(drive->tracks().empty());
}

// The .cue ending decides, in either case of letters, and the file need not exist. /dev/null
// counts as a drive path here, though opening it is refused.
TEST(CdioSourceTest, ImageOrDrive) {
  const struct {
    std::string source;
    bool image;
  } cases[] = {{"/some/where/disc.cue", true}, {"DISC.CUE", true}, {"/dev/sr0", false}, {"/dev/null", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::cd_drive::CdioDrive::IsImagePath(c.source), c.image) << c.source;
  }
}

}  // namespace
