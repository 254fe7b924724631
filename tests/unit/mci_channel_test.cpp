// SPDX-License-Identifier: GPL-3.0-or-later
// mciSendStringA as the program sees it: the words it accepts, the replies it
// writes and how it writes them, the alias's lifetime, scripted drives, the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/mci/cd_audio_device.h"
#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_session.h"
#include "support/mci_session_test.h"
#include "support/trace_file.h"

namespace {

using namespace platform::mci;

// 04:13:22 + 03:20:45 + 05:01:00 = 56617 frames = 12:34:67, 754893 ms.
constexpr const char* kThreeTracks = "sim:disc=04:13:22,03:20:45,05:01:00";
// Sent through Send like any other command, so even opening is checked for stray writes to the
// buffer.
constexpr const char* kOpen = "open cdaudio alias cd wait shareable";
// Must differ from NUL, or Send would take an untouched byte for the end of a reply.
constexpr char kGuard = '\x7f';

// What one call did. An empty reply alone is ambiguous, so written tells a lone NUL from no
// answer: capacity 1 gives written true and capacity 0 gives false, both with an empty text.
struct Sent {
  std::uint32_t code = 0;
  bool written = false;  // a NUL landed inside the capacity
  std::string reply;
};

// Shared helpers for driving the command channel. A test names its drive in ORVEX_CDAUDIO, opens
// the alias and sends commands; the setting is taken up at the open, so changing it needs a "close
// all" or a session reset before the next open. Positions during playback follow the clock that
// the tests advance by hand.
class MciChannel : public testkit::MciSessionTest {
 protected:
  // The ASSERT leaves only this helper, not the calling test, so a failed open is reported here
  // and the test's later commands then fail as well.
  void OpenDrive(const char* setting) {
    env.set("ORVEX_CDAUDIO", setting);
    ASSERT_EQ(Send(kOpen).code, kMciOk);
  }

  // Sends with a buffer of `capacity` followed by guard bytes, and checks that
  // nothing past the written NUL (or past the capacity) was touched.
  Sent Send(const std::string& command, std::uint32_t capacity = 64) {
    // The eight extra bytes lie beyond the capacity announced to the call, so an overrun lands in
    // memory the test owns and can be seen.
    std::vector<char> buffer(capacity + 8, kGuard);
    Sent sent;
    sent.code = mciSendStringA(command.c_str(), buffer.data(), capacity, nullptr);
    // Stays 0 when no NUL is found, which makes the check below cover the whole buffer: a call
    // that answers nothing may not change a single byte, and text without its NUL fails too. With
    // "stopped" in capacity 8 the NUL is at index 7, so bytes 8 to 15 must still be guards.
    std::size_t untouchedFrom = 0;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (buffer[i] == '\0') {
        sent.written = true;
        sent.reply.assign(buffer.data(), i);
        untouchedFrom = i + 1;
        break;
      }
    }
    for (std::size_t i = untouchedFrom; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " overwritten by \"" << command << "\" capacity "
                                   << capacity;
    }
    return sent;
  }

  // For commands that must succeed. It uses EXPECT because an ASSERT cannot return from a function
  // that yields a value; after a failure the caller still gets the text to compare.
  std::string Reply(const std::string& command) {
    const Sent sent = Send(command);
    EXPECT_EQ(sent.code, kMciOk) << command;
    return sent.reply;
  }
};

struct CodeCase {
  const char* command;
  std::uint32_t code;
};

TEST_F(MciChannel, AcceptsTheVocabularyAndRefusesAnythingElse) {
  // The rows share one open drive and run in order. The row that selects milliseconds must be
  // followed by one restoring tmsf, or the colon positions would be refused, and the tray is
  // closed again so that the range checks find a disc. Malformed words are unrecognised, while
  // well-formed numbers that do not fit are out of range, however many digits they have.
  // 1:04:13:23 is one frame past the end of track 1, and 60 seconds or 75 frames exceed their
  // fields.
  const CodeCase cases[] = {
      {"set cd time format tmsf wait", kMciOk},
      {"set cd time format tmsf", kMciOk},
      {"SET CD Time Format MILLISECONDS", kMciOk},
      {"set cd time format tmsf", kMciOk},
      {"  set   cd\ttime format tmsf  ", kMciOk},
      {"status cd media present", kMciOk},
      {"status cd number of tracks wait", kMciOk},
      {"status cd length wait", kMciOk},
      {"status cd length track 3", kMciOk},
      {"status cd position", kMciOk},
      {"status cd position wait", kMciOk},
      {"status cd mode", kMciOk},
      {"play cd", kMciOk},
      {"pause cd", kMciOk},
      {"stop cd wait", kMciOk},
      {"seek cd to 2", kMciOk},
      {"play cd from 3", kMciOk},
      {"seek cd to 02:01:02:03", kMciOk},
      {"seek cd to 1:2", kMciOk},
      {"set cd door open", kMciOk},
      {"set cd door closed", kMciOk},
      {"", kMciErrUnrecognizedCommand},
      {"   ", kMciErrUnrecognizedCommand},
      {"status cd", kMciErrUnrecognizedCommand},
      {"status cd volume", kMciErrUnrecognizedCommand},
      {"status cd number tracks", kMciErrUnrecognizedCommand},
      {"status cd current track", kMciErrUnrecognizedCommand},
      {"status cd length track", kMciErrUnrecognizedCommand},
      {"status cd length track x", kMciErrUnrecognizedCommand},
      {"status cd length track -1", kMciErrUnrecognizedCommand},
      {"status cd position wait wait", kMciErrUnrecognizedCommand},
      {"status cd mode shareable", kMciErrUnrecognizedCommand},
      {"status cdaudio mode", kMciErrUnrecognizedCommand},
      {"play", kMciErrUnrecognizedCommand},
      {"playcd", kMciErrUnrecognizedCommand},
      {"play cd from", kMciErrUnrecognizedCommand},
      {"play cd to 2", kMciErrUnrecognizedCommand},
      {"play cd from 4x", kMciErrUnrecognizedCommand},
      {"seek cd", kMciErrUnrecognizedCommand},
      {"seek cd to", kMciErrUnrecognizedCommand},
      {"seek cd to 1:2:3:4:5", kMciErrUnrecognizedCommand},
      {"seek cd to 1::3", kMciErrUnrecognizedCommand},
      {"seek cd to -2", kMciErrUnrecognizedCommand},
      {"seek cd to wait", kMciErrUnrecognizedCommand},
      {"pause cd notify", kMciErrUnrecognizedCommand},
      {"stop cd now", kMciErrUnrecognizedCommand},
      {"set cd time format frames", kMciErrUnrecognizedCommand},
      {"set cd time format", kMciErrUnrecognizedCommand},
      {"set cd door ajar", kMciErrUnrecognizedCommand},
      {"close", kMciErrUnrecognizedCommand},
      {"close cd", kMciErrUnrecognizedCommand},
      {"eject cd", kMciErrUnrecognizedCommand},
      {"open cdaudio", kMciErrUnrecognizedCommand},
      {"open cdaudio alias dvd", kMciErrUnrecognizedCommand},
      {"seek cd to 0", kMciErrOutOfRange},
      {"seek cd to 4", kMciErrOutOfRange},
      {"play cd from 99", kMciErrOutOfRange},
      {"play cd from 99999999999999999999", kMciErrOutOfRange},
      {"status cd length track 0", kMciErrOutOfRange},
      {"status cd length track 4", kMciErrOutOfRange},
      {"status cd length track 99999999999", kMciErrOutOfRange},
      {"seek cd to 1:04:13:23", kMciErrOutOfRange},
      {"seek cd to 1:00:60:00", kMciErrOutOfRange},
      {"seek cd to 1:00:00:75", kMciErrOutOfRange},
  };
  OpenDrive(kThreeTracks);
  for (const CodeCase& c : cases) EXPECT_EQ(Send(c.command).code, c.code) << '"' << c.command << '"';
}

struct ReplyCase {
  const char* before;  // a command that moves the drive first, or nullptr
  const char* query;
  const char* reply;
};

TEST_F(MciChannel, RepliesInTheCurrentTimeFormat) {
  // State carries over from row to row: a nullptr row asks about the drive as the previous rows
  // left it, and a time format holds until the next change. Milliseconds are rounded to the
  // nearest frame of 1/75 s and cut to whole milliseconds on the way back. For 7 ms that is 0.525,
  // so frame 1, which reads back as 13; 253293 ms is 18996.975, so frame 18997, which reads back
  // as 253293.
  const ReplyCase cases[] = {
      {nullptr, "status cd media present", "true"},
      {nullptr, "status cd number of tracks wait", "3"},
      {nullptr, "status cd length wait", "12:34:67"},
      {nullptr, "status cd length track 2", "03:20:45"},
      {nullptr, "status cd position", "01:00:00:00"},
      {nullptr, "status cd mode", "stopped"},
      {"seek cd to 3", "status cd position", "03:00:00:00"},
      {"seek cd to 02:01:02:03", "status cd position", "02:01:02:03"},
      {"seek cd to 1:04:13:22", "status cd position", "02:00:00:00"},  // the end of one track starts the next
      {"seek cd to 3:05:01:00", "status cd position", "03:05:01:00"},  // the end of the disc
      {"play cd from 2", "status cd mode", "playing"},
      {"pause cd", "status cd mode", "paused"},
      {"set cd time format milliseconds", "status cd length", "754893"},
      {nullptr, "status cd length track 1", "253293"},
      {"seek cd to 65000", "status cd position wait", "65000"},
      {"seek cd to 253293", "status cd position", "253293"},
      {"seek cd to 0", "status cd position", "0"},
      {"seek cd to -0", "status cd position", "0"},
      {"seek cd to 754893", "status cd position", "754893"},  // the end of the disc
      {"set cd time format tmsf", "status cd position", "03:05:01:00"},
      {"set cd time format milliseconds", "status cd position", "754893"},
      {"seek cd to 1", "status cd position", "0"},   // 1 ms rounds to frame 0
      {"seek cd to 7", "status cd position", "13"},  // and 7 ms to frame 1
  };
  OpenDrive(kThreeTracks);
  for (const ReplyCase& c : cases) {
    // An ASSERT, because a step that fails to move the drive would make all the following rows
    // misleading.
    if (c.before != nullptr) {
      ASSERT_EQ(Send(c.before).code, kMciOk) << c.before;
    }
    EXPECT_EQ(Reply(c.query), c.reply) << "after " << (c.before ? c.before : "open") << ": " << c.query;
  }
}

TEST_F(MciChannel, MillisecondPositionsOutsideTheDiscAreRefusedAndLeaveThePosition) {
  OpenDrive(kThreeTracks);
  ASSERT_EQ(Send("set cd time format milliseconds").code, kMciOk);
  ASSERT_EQ(Send("seek cd to 60000").code, kMciOk);
  // Here a leading minus is part of a valid number, so negative positions are out of range instead
  // of unrecognised as in tmsf. 754907 ms rounds to frame 56618, one past the disc's end at 56617.
  // Colons, a bare minus and decimals are not millisecond numbers at all.
  const CodeCase cases[] = {
      {"seek cd to -2000", kMciErrOutOfRange},
      {"play cd from -1", kMciErrOutOfRange},
      {"seek cd to 754907", kMciErrOutOfRange},
      {"play cd from 99999999999", kMciErrOutOfRange},
      {"seek cd to 1:00:00:00", kMciErrUnrecognizedCommand},
      {"seek cd to -", kMciErrUnrecognizedCommand},
      {"seek cd to 12.5", kMciErrUnrecognizedCommand},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Send(c.command).code, c.code) << c.command;
  // 60000 ms is exactly 4500 frames, so the position reads back without rounding and any movement
  // by a refused command would show.
  EXPECT_EQ(Reply("status cd position"), "60000");
  EXPECT_EQ(Reply("status cd mode"), "stopped");
}

// Nine and twelve cover both widths: a single digit gets no leading zero, unlike the track field
// of a tmsf position.
TEST_F(MciChannel, NumberOfTracksIsPlainDecimal) {
  OpenDrive("sim:disc=01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00,01:00:00");
  EXPECT_EQ(Reply("status cd number of tracks wait"), "9");
  // The alias must be released first, since an open while the device exists is refused and the new
  // setting would not be taken up.
  ASSERT_EQ(Send("close all").code, kMciOk);
  env.set("ORVEX_CDAUDIO", "sim:disc=demo");
  ASSERT_EQ(Send(kOpen).code, kMciOk);
  EXPECT_EQ(Reply("status cd number of tracks wait"), "12");
}

TEST_F(MciChannel, PositionMovesWithTheDeviceClockWhilePlaying) {
  OpenDrive(kThreeTracks);
  ASSERT_EQ(Send("play cd from 1").code, kMciOk);
  // 62.5 s is 4687.5 frames. Only completed frames count while playing, so the answer is 1 minute,
  // 2 seconds and 37 frames, not 38.
  clock->advance(std::chrono::milliseconds(62500));
  EXPECT_EQ(Reply("status cd position"), "01:01:02:37");
  // Written as a difference so that the total playing time is 253300 ms. That is 18997.5 frames,
  // cut to 18997, which is exactly the length of track 1 and therefore the start of track 2.
  clock->advance(std::chrono::milliseconds(253300 - 62500));  // track 1 ends at 253293.3 ms
  EXPECT_EQ(Reply("status cd position"), "02:00:00:00");
  // Far longer than the disc's twelve and a half minutes: playback halts at the end of the last
  // track and neither wraps round nor runs on.
  clock->advance(std::chrono::hours(1));
  EXPECT_EQ(Reply("status cd position"), "03:05:01:00");
  EXPECT_EQ(Reply("status cd mode"), "stopped");
}

TEST_F(MciChannel, EmptyOrOpenDriveAnswersOnlyPresenceAndMode) {
  struct DriveCase {
    const char* setting;
    const char* mode;
  };
  // The second drive holds a disc, but an open tray hides it, so both report no media and differ
  // only in their mode.
  const DriveCase drives[] = {{"sim:", "not ready"}, {"sim:door=open;disc=01:00:00,02:00:00", "open"}};
  const char* refused[] = {"status cd number of tracks wait",
                           "status cd length wait",
                           "status cd length track 1",
                           "status cd position",
                           "play cd",
                           "play cd from 1",
                           "pause cd",
                           "stop cd wait",
                           "seek cd to 1"};
  for (const DriveCase& drive : drives) {
    // The device of the previous pass is still open, and without the reset the next open would be
    // refused.
    ResetProcessMciSession();
    OpenDrive(drive.setting);
    EXPECT_EQ(Reply("status cd media present"), "false") << drive.setting;
    EXPECT_EQ(Reply("status cd mode"), drive.mode) << drive.setting;
    EXPECT_EQ(Send("set cd time format tmsf").code, kMciOk) << drive.setting;
    for (const char* command : refused) {
      const Sent sent = Send(command);
      EXPECT_NE(sent.code, kMciOk) << drive.setting << ": " << command;
      // A refusal must leave the caller's buffer alone, not even placing an empty text in it.
      EXPECT_FALSE(sent.written) << drive.setting << ": " << command;
    }
  }
}

TEST_F(MciChannel, DoorTakesTheDiscAwayAndBringsItBackAtTheStart) {
  OpenDrive(kThreeTracks);
  ASSERT_EQ(Send("play cd from 2").code, kMciOk);
  // Moves the drive well into track 2, so that the position after closing the tray proves a return
  // to the start and not an unchanged place.
  clock->advance(std::chrono::seconds(3));
  ASSERT_EQ(Send("set cd door open").code, kMciOk);
  EXPECT_EQ(Reply("status cd media present"), "false");
  EXPECT_EQ(Reply("status cd mode"), "open");
  EXPECT_NE(Send("status cd position").code, kMciOk);
  ASSERT_EQ(Send("set cd door closed").code, kMciOk);
  EXPECT_EQ(Reply("status cd media present"), "true");
  EXPECT_EQ(Reply("status cd mode"), "stopped");
  EXPECT_EQ(Reply("status cd position"), "01:00:00:00");
}

// Follows one alias through its whole life. The order matters: milliseconds are chosen only after
// the second open was refused, and the reopening at the end shows that the choice ended with the
// old device. The options after the alias may be missing or in either order, and case does not
// matter.
TEST_F(MciChannel, AliasLivesFromOpenToCloseAll) {
  env.set("ORVEX_CDAUDIO", kThreeTracks);
  EXPECT_EQ(Send("status cd mode").code, kMciErrInvalidDevice);
  EXPECT_EQ(Send("close all").code, kMciOk);  // nothing open is fine
  EXPECT_EQ(Send("open cdaudio alias cd").code, kMciOk);
  EXPECT_EQ(Send("open cdaudio alias cd wait shareable").code, kMciErrDeviceOpen);
  ASSERT_EQ(Send("set cd time format milliseconds").code, kMciOk);
  EXPECT_EQ(Reply("status cd position"), "0");  // the second open left the first one alone
  EXPECT_EQ(Send("close all").code, kMciOk);
  EXPECT_EQ(Send("status cd mode").code, kMciErrInvalidDevice);
  EXPECT_EQ(Send("play cd").code, kMciErrInvalidDevice);
  EXPECT_EQ(Send("close all").code, kMciOk);
  ASSERT_EQ(Send("OPEN CDAUDIO ALIAS CD SHAREABLE WAIT").code, kMciOk);
  EXPECT_EQ(Reply("status cd position"), "01:00:00:00");  // each open starts in tmsf
}

TEST_F(MciChannel, FailedOpenLeavesNoDevice) {
  // The minutes have one digit where accepted settings use two, which is enough to make the whole
  // setting unreadable.
  env.set("ORVEX_CDAUDIO", "sim:disc=4:13:22");
  // Keeps whatever the failed open prints out of the test's output; the text itself is not
  // checked.
  testing::internal::CaptureStderr();
  EXPECT_NE(Send(kOpen).code, kMciOk);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Send("status cd media present").code, kMciErrInvalidDevice);
  env.set("ORVEX_CDAUDIO", kThreeTracks);
  EXPECT_EQ(Send(kOpen).code, kMciOk);  // a later open with a good setting works
}

TEST_F(MciChannel, GarbageAndOverLongCommandsAreRefusedAndLeaveTheDriveWorking) {
  OpenDrive(kThreeTracks);
  // Puts the drive somewhere other than its opening position, so the last check can tell that none
  // of these commands moved or reset it.
  ASSERT_EQ(Send("seek cd to 2").code, kMciOk);
  // A fixed seed produces the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(20261222);
  for (std::size_t length : {1u, 2u, 7u, 30u, 300u, 100000u}) {
    for (int round = 0; round < 20; ++round) {
      std::string garbage(length, '\0');
      for (char& c : garbage) c = static_cast<char>(1 + random() % 255);  // no NUL inside
      const Sent sent = Send(garbage, 30);
      EXPECT_NE(sent.code, kMciOk) << "length " << length;
      EXPECT_FALSE(sent.written) << "length " << length;
    }
  }
  // A number too large for any integer type must be reported as out of range and not wrap round to
  // a valid track.
  EXPECT_EQ(Send("seek cd to " + std::string(5000, '9')).code, kMciErrOutOfRange);
  // Spaces between words may run to any of these lengths, so it is the words that decide and not
  // the length of the command.
  EXPECT_EQ(Send("status cd" + std::string(100000, ' ') + "mode").reply, "stopped");
  EXPECT_EQ(Send("status cd mode " + std::string(100000, 'x')).code, kMciErrUnrecognizedCommand);
  EXPECT_EQ(Reply("status cd position"), "02:00:00:00");
}

struct CapacityCase {
  std::uint32_t capacity;
  bool written;
  const char* reply;
};

TEST_F(MciChannel, ReplyIsCutToTheCapacityAndNeverWrittenPastIt) {
  // The capacity counts the closing NUL: 7 leaves room for six letters, and 8 is the first that
  // holds "stopped" whole. Cutting a reply is not an error, as the code stays kMciOk in each row.
  const CapacityCase cases[] = {
      {0, false, ""},      {1, true, ""},        {2, true, "s"},
      {7, true, "stoppe"}, {8, true, "stopped"}, {30, true, "stopped"},
  };
  OpenDrive(kThreeTracks);
  for (const CapacityCase& c : cases) {
    const Sent sent = Send("status cd mode", c.capacity);
    EXPECT_EQ(sent.code, kMciOk) << c.capacity;
    EXPECT_EQ(sent.written, c.written) << c.capacity;
    EXPECT_EQ(sent.reply, c.reply) << c.capacity;
  }
  // Without a buffer the query still succeeds and its answer is dropped, even though a capacity of
  // 30 is announced.
  EXPECT_EQ(mciSendStringA("status cd mode", nullptr, 30, nullptr), kMciOk);
}

TEST_F(MciChannel, BufferKeepsItsTextWhenNothingIsAnswered) {
  OpenDrive("sim:door=open;disc=01:00:00,02:00:00");
  // The order matters: the position query is refused only while the tray is open, so the command
  // that closes it comes last.
  const char* commands[] = {"status cd position",       // refused: no media
                            "status cd bogus",          // refused: not a command
                            "set cd time format tmsf",  // accepted, answers nothing
                            "set cd door closed"};
  for (const char* command : commands) {
    // Refilled for each command, so one that cleared the text could not hide behind an earlier
    // pass.
    char buffer[30] = "previous reply";
    mciSendStringA(command, buffer, sizeof buffer, nullptr);
    EXPECT_STREQ(buffer, "previous reply") << command;
  }
}

// A null command gets the same code as an unknown one, and neither the buffer nor the open device
// is affected.
TEST_F(MciChannel, NullCommandIsRefused) {
  OpenDrive(kThreeTracks);
  char buffer[30] = "kept";
  EXPECT_EQ(mciSendStringA(nullptr, buffer, sizeof buffer, nullptr), kMciErrUnrecognizedCommand);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(Reply("status cd mode"), "stopped");
}

TEST_F(MciChannel, ScriptedRefusalsMatchCommandPrefixes) {
  OpenDrive("sim:disc=01:00:00,02:00:00;refuse=set cd door open|play cd from");
  // "play cd" is shorter than the scripted "play cd from" and so passes. The upper-case row comes
  // last because the drive itself ignores case and really opens the tray.
  const CodeCase cases[] = {
      {"set cd door open", kMciErrHardware}, {"play cd from 2", kMciErrHardware}, {"play cd", kMciOk},
      {"set cd door closed", kMciOk},        {"SET CD DOOR OPEN", kMciOk},  // the texts match as written
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Send(c.command).code, c.code) << c.command;
}

// A scripted refusal stops the command before it takes effect, so the disc is still there
// afterwards.
TEST_F(MciChannel, RefusedDoorLeavesTheDiscInPlace) {
  OpenDrive("sim:disc=01:00:00,02:00:00;refuse=set cd door open");
  ASSERT_EQ(Send("set cd door open").code, kMciErrHardware);
  EXPECT_EQ(Reply("status cd media present"), "true");
}

TEST_F(MciChannel, ScriptedOpenRefusalLeavesNoDevice) {
  env.set("ORVEX_CDAUDIO", "sim:disc=01:00:00,02:00:00;refuse=open");
  EXPECT_EQ(Send(kOpen).code, kMciErrHardware);
  EXPECT_EQ(Send("status cd mode").code, kMciErrInvalidDevice);
}

TEST_F(MciChannel, RefusedCloseAllKeepsTheDeviceOpen) {
  // The alias outlives a refused "close all", so a caller has to look at the code before treating
  // the device as closed.
  OpenDrive("sim:disc=01:00:00,02:00:00;refuse=close all");
  EXPECT_EQ(Send("close all").code, kMciErrHardware);
  EXPECT_EQ(Reply("status cd mode"), "stopped");
}

TEST_F(MciChannel, ScriptedRepliesReplaceTheDrivesAnswer) {
  const std::string longText(100, 'x');
  // Each entry is a command prefix, then ">", then the text to answer. The one for "status cd
  // mode" has nothing after the ">", and the one for "status cd length" also covers the forms with
  // a track number or "wait".
  OpenDrive(("sim:disc=01:00:00,02:00:00;reply=status cd position>garbage|status cd mode>|status cd length>" +
             longText + "|frobnicate>ok")
                .c_str());
  EXPECT_EQ(Reply("status cd position"), "garbage");
  EXPECT_EQ(Reply("status cd length track 1"), longText.substr(0, 63));  // capacity 64
  // Scripted texts obey the capacity like real ones: 30 bytes hold 29 characters and the NUL.
  EXPECT_EQ(Send("status cd length wait", 30).reply, longText.substr(0, 29));
  const Sent empty = Send("status cd mode");
  // An empty scripted text still counts as an answer, so a NUL is written where a refusal would
  // write nothing.
  EXPECT_TRUE(empty.written);
  EXPECT_EQ(empty.reply, "");
  EXPECT_EQ(Reply("frobnicate now"), "ok");  // answered although no drive understands it
  EXPECT_EQ(Reply("status cd media present"), "true");
}

TEST(MciTimeText, PositionsAreCountedInTheTrackThatHoldsThem) {
  // A gap after track 2, as a data track between audio tracks leaves one.
  const std::vector<CdTrack> tracks = {{0, 150, true}, {150, 225, true}, {450, 100, true}};
  struct Case {
    std::int32_t frame;
    const char* tmsf;
  };
  // Frames in the gap go on counting in the track before it: 400 - 150 = 250 = 3 * 75 + 25, hence
  // 02:00:03:25. Frame 550 is the end of the disc and stays in track 3 instead of opening a
  // fourth.
  const Case cases[] = {
      {0, "01:00:00:00"},   {149, "01:00:01:74"}, {150, "02:00:00:00"}, {400, "02:00:03:25"},
      {449, "02:00:03:74"}, {450, "03:00:00:00"}, {550, "03:00:01:25"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTmsf(c.frame, tracks), c.tmsf) << c.frame;
  EXPECT_EQ(FormatMsf(0), "00:00:00");
  EXPECT_EQ(FormatMsf(74), "00:00:74");
  // Minutes are not limited to two digits; the extra 76 frames are one second and one frame.
  EXPECT_EQ(FormatMsf(100 * 60 * kFramesPerSecond + 75 + 1), "100:01:01");
}

// As a member, the trace file exists before the test body sends its first command.
class MciTrace : public MciChannel {
 protected:
  testkit::TraceFile trace;
};

TEST_F(MciTrace, EveryCallIsOneLineWithCodeAndWrittenReply) {
  env.set("ORVEX_CDAUDIO", kThreeTracks);
  // The capacities vary on purpose, since the trace holds what reached the buffer and not the full
  // answer: 2 leaves "s" and 0 leaves an empty field.
  Send(kOpen, 0);
  Send("status cd number of tracks wait", 30);
  Send("seek cd to 9", 0);
  Send("status cd mode", 2);
  Send("status cd mode", 0);
  Send("status\tcd mode", 30);
  Send("status cd position", 30);
  mciSendStringA(nullptr, nullptr, 0, nullptr);
  Send("close all", 0);
  // The fields are the word mci, the command, the return code and the reply, separated by tabs. A
  // call without a command still gets its line, with an empty command field and the code 261. The
  // seek to track 9 fails with 282 because the disc has three tracks.
  EXPECT_EQ(trace.lines(), std::vector<std::string>({
                               "mci\topen cdaudio alias cd wait shareable\t0\t",
                               "mci\tstatus cd number of tracks wait\t0\t3",
                               "mci\tseek cd to 9\t282\t",
                               "mci\tstatus cd mode\t0\ts",
                               "mci\tstatus cd mode\t0\t",
                               "mci\tstatus cd mode\t0\tstopped",  // a tab inside the command would split the line
                               "mci\tstatus cd position\t0\t01:00:00:00",
                               "mci\t\t261\t",
                               "mci\tclose all\t0\t",
                           }));
}

}  // namespace
