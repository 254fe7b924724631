// SPDX-License-Identifier: GPL-3.0-or-later
// ORVEX_CDAUDIO as the simulated drive reads it, and what a bad value does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/mci/cd_device_factory.h"
#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_session.h"
#include "platform/mci/simulated_drive.h"
#include "support/mci_session_test.h"

namespace {

using namespace platform::mci;

// Checks how the text of ORVEX_CDAUDIO becomes a simulated CD drive, from a single track length up
// to whole MCI commands. The first tests call the parsers directly: ParseTrackLength for one
// length, and ParseSimulatedDriveOptions for the semicolon-separated options, which fills a
// SimulatedDriveOptions or returns false with an error text. The CdAudioSetting tests put the full
// setting, with its sim: prefix, into the environment and then call OpenCdAudioDevice, so the
// variable has to be set before each open. The last test sends MCI strings instead and captures
// standard error.
TEST(TrackLength, ReadsMinutesSecondsFramesAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> frames;
  };
  // With 75 frames to the second, 04:13:22 is 253 * 75 + 22 = 18997 frames, and 99:59:74 is the
  // longest length that the two-digit fields can state. A length of zero is refused, as are fields
  // that are not two digits, 60 seconds, 75 frames and any number of fields other than three.
  const Case cases[] = {
      {"04:13:22", (4 * 60 + 13) * 75 + 22},
      {"00:00:01", 1},
      {"99:59:74", (99 * 60 + 59) * 75 + 74},
      {"00:00:00", std::nullopt},
      {"4:13:22", std::nullopt},
      {"04:13:2", std::nullopt},
      {"04:60:00", std::nullopt},
      {"04:00:75", std::nullopt},
      {"04:13", std::nullopt},
      {"04:13:22:00", std::nullopt},
      {"0a:13:22", std::nullopt},
      {"-4:13:22", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTrackLength(c.text), c.frames) << c.text;
}

TEST(SimulatedDriveSettings, ReadsEachOption) {
  SimulatedDriveOptions options;
  std::string error;
  ASSERT_TRUE(
      ParseSimulatedDriveOptions("door=open;data=2;busy=3;disc=00:02:00,00:03:01;refuse=set cd door open|play;"
                                 "reply=status cd mode>odd|status cd position>;",
                                 options, error))
      << error;
  EXPECT_TRUE(options.doorOpen);
  // Data tracks are numbered from 1, so 2 names the last of the two tracks on this disc.
  EXPECT_EQ(options.dataTracks, std::vector<int>{2});
  EXPECT_EQ(options.busyOpens, 3);
  // 00:02:00 is 2 * 75 = 150 frames and 00:03:01 is 3 * 75 + 1 = 226.
  EXPECT_EQ(options.disc, (std::vector<std::int32_t>{150, 226}));
  // Only the bar separates refusals, so the spaces inside a command stay part of it.
  EXPECT_EQ(options.refusals, (std::vector<std::string>{"set cd door open", "play"}));
  // An empty text after the > is a valid reply, and the semicolon that ends the setting adds no
  // further option.
  const std::vector<std::pair<std::string, std::string>> replies = {{"status cd mode", "odd"},
                                                                    {"status cd position", ""}};
  EXPECT_EQ(options.replies, replies);
}

TEST(SimulatedDriveSettings, NothingGivenIsAnEmptyDriveWithTheDoorClosed) {
  SimulatedDriveOptions options;
  options.doorOpen = true;  // must be replaced, not merged
  std::string error;
  ASSERT_TRUE(ParseSimulatedDriveOptions("", options, error));
  EXPECT_FALSE(options.disc.has_value());
  EXPECT_FALSE(options.doorOpen);
  EXPECT_TRUE(options.refusals.empty());
  ASSERT_TRUE(ParseSimulatedDriveOptions("door=closed", options, error));
  EXPECT_FALSE(options.doorOpen);
}

TEST(SimulatedDriveSettings, MalformedTextsAreRefusedNamingTheOffendingPart) {
  struct Case {
    const char* text;
    // Looked for as a substring, so the wording around the offending part may change without
    // breaking the test.
    const char* named;
  };
  // A bad length is named alone, as 04:61:00 is out of two, and an empty one shows as a pair of
  // quotes. A bad door, busy or refuse is named as the whole option. Keys are case-sensitive, and
  // a data track needs a disc that has it, so data=1 without a disc fails.
  const Case cases[] = {
      {"disc=4:13:22", "4:13:22"},
      {"disc=04:13:22,04:61:00", "04:61:00"},
      {"disc=04:00:75", "04:00:75"},
      {"disc=00:00:00", "00:00:00"},
      {"disc=", "\"\""},
      {"disc=04:13:22,,03:00:00", "\"\""},
      {"disc=01:00:00;disc=02:00:00", "disc=02:00:00"},
      {"door=ajar", "door=ajar"},
      {"door=", "door="},
      {"colour=red", "colour=red"},
      {"disc", "disc"},
      {"refuse=", "refuse="},
      {"refuse=a||b", "refuse=a||b"},
      {"reply=noarrow", "noarrow"},
      {"reply=>x", ">x"},
      {"DISC=01:00:00", "DISC=01:00:00"},
      {"disc=01:00:00;data=2", "data track not on the disc: \"2\""},
      {"data=1", "data track not on the disc"},
      {"disc=01:00:00;data=0", "\"0\""},
      {"disc=01:00:00;data=1,x", "\"x\""},
      {"disc=01:00:00;data=1;data=1", "data given twice"},
      {"busy=", "busy="},
      {"busy=-1", "busy=-1"},
      {"busy=1;busy=2", "busy=2"},
  };
  for (const Case& c : cases) {
    SimulatedDriveOptions options;
    std::string error;
    EXPECT_FALSE(ParseSimulatedDriveOptions(c.text, options, error)) << c.text;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " gave: " << error;
  }
}

TEST(SimulatedDriveSettings, MoreThanNinetyNineTracksIsMalformed) {
  std::string disc = "disc=00:01:00";
  // One length from the line above and 98 from this loop make 99 tracks, the most that is
  // accepted; the last check appends the hundredth.
  for (int i = 1; i < 99; ++i) disc += ",00:01:00";
  SimulatedDriveOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimulatedDriveOptions(disc, options, error)) << error;
  EXPECT_EQ(options.disc->size(), 99u);
  EXPECT_FALSE(ParseSimulatedDriveOptions(disc + ",00:01:00", options, error));
}

TEST(DemoDisc, HasTwelvePlausibleTracksOfDifferentLengths) {
  const std::vector<std::int32_t> frames = DemoDiscTrackFrames();
  ASSERT_EQ(frames.size(), 12u);
  // A set drops duplicates, so twelve entries mean that no two tracks are equally long.
  EXPECT_EQ(std::set<std::int32_t>(frames.begin(), frames.end()).size(), 12u);
  for (std::int32_t length : frames) {
    // The bounds are 2 * 60 * 75 = 9000 and 7 * 60 * 75 = 31500 frames.
    EXPECT_GE(length, 2 * 60 * kFramesPerSecond);
    EXPECT_LE(length, 7 * 60 * kFramesPerSecond);
  }
  SimulatedDriveOptions options;
  std::string error;
  ASSERT_TRUE(ParseSimulatedDriveOptions("disc=demo", options, error));
  EXPECT_EQ(options.disc, frames);
}

using CdAudioSetting = testkit::MciSessionTest;

TEST_F(CdAudioSetting, IsReadAtEachOpen) {
  struct Case {
    const char* setting;
    std::size_t tracks;
    bool media;
  };
  // A bare sim: is valid and gives a drive without media. An open door hides the disc, so its one
  // track is not counted.
  const Case cases[] = {
      {"sim:disc=01:00:00,02:00:00,03:00:00", 3, true},
      {"sim:disc=demo", 12, true},
      {"sim:", 0, false},
      {"sim:door=open;disc=01:00:00", 0, false},
  };
  for (const Case& c : cases) {
    // The setting changes between opens in one process, so a value kept from the first open would
    // fail in the second row.
    env.set("ORVEX_CDAUDIO", c.setting);
    std::string error;
    std::unique_ptr<CdAudioDevice> device = OpenCdAudioDevice(error);
    ASSERT_NE(device, nullptr) << c.setting << ": " << error;
    EXPECT_EQ(device->tracks().size(), c.tracks) << c.setting;
    EXPECT_EQ(device->status().mediaPresent, c.media) << c.setting;
  }
}

TEST_F(CdAudioSetting, MalformedMeansNoDevice) {
  // The last entry has no sim: prefix and names a file that does not exist; it too must give no
  // device and an error text.
  const char* settings[] = {"sim:disc=1:00:00", "sim:door=ajar", "sim:bogus", "/nonexistent/orvex/disc.cue"};
  for (const char* setting : settings) {
    env.set("ORVEX_CDAUDIO", setting);
    std::string error;
    EXPECT_EQ(OpenCdAudioDevice(error), nullptr) << setting;
    EXPECT_FALSE(error.empty()) << setting;
  }
}

TEST_F(CdAudioSetting, MalformedIsToldOnceOnStandardErrorAndTheOpenIsRefused) {
  env.set("ORVEX_CDAUDIO", "sim:disc=03:2x:00");
  // Capturing starts before the first open, so a message from any of the three commands is
  // counted.
  testing::internal::CaptureStderr();
  const MCIERROR first = mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr);
  const MCIERROR second = mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr);
  // Neither open succeeded, so the alias cd was never made and asking for its status must fail as
  // well.
  const MCIERROR status = mciSendStringA("status cd mode", nullptr, 0, nullptr);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(status, 0u);
  int linesNamingIt = 0;
  for (std::size_t start = 0; start < told.size();) {
    // find gives npos when no newline is left; clamping it to the size keeps a last line without a
    // newline in the count, and end + 1 then ends the loop.
    const std::size_t end = std::min(told.find('\n', start), told.size());
    if (told.substr(start, end - start).find("03:2x:00") != std::string::npos) ++linesNamingIt;
    start = end + 1;
  }
  EXPECT_EQ(linesNamingIt, 1) << told;
}

}  // namespace
