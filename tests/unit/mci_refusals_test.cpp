// SPDX-License-Identifier: GPL-3.0-or-later
// The MCI stand-in's side of refusals: a text for every return code, a drive
// another program holds for its first opens, and the type of each track.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/mci/cd_audio_device.h"
#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_session.h"
#include "support/mci_session_test.h"

namespace {

using namespace platform::mci;

// Asking for shareable access does not help while another program holds the drive: the open is
// refused all the same.
constexpr const char* kOpen = "open cdaudio alias cd wait shareable";

// Helpers for tests that care about return codes and short replies; unlike the guarded helper in
// the channel tests, they do not watch the bytes around the buffer.
class MciRefusals : public testkit::MciSessionTest {
 protected:
  static std::uint32_t Send(const char* command) { return mciSendStringA(command, nullptr, 0, nullptr); }
  // The buffer starts zero-filled, so a refused command, which writes nothing, yields an empty
  // string. The code goes out through an optional pointer, letting callers that need only the text
  // leave it off.
  static std::string Reply(const char* command, std::uint32_t* code = nullptr) {
    char buffer[64] = {};
    const std::uint32_t sent = mciSendStringA(command, buffer, sizeof buffer, nullptr);
    if (code != nullptr) *code = sent;
    return buffer;
  }
};

TEST(MciErrorString, EveryCodeTheStandInReturnsHasItsOwnText) {
  const MciError codes[] = {kMciErrInvalidDevice, kMciErrUnrecognizedCommand, kMciErrHardware,
                            kMciErrDeviceOpen,    kMciErrUnsupportedFunction, kMciErrDeviceNotReady,
                            kMciErrOutOfRange,    kMciErrDeviceInUse};
  std::set<std::string> texts;
  for (MciError code : codes) {
    char text[128];
    EXPECT_NE(mciGetErrorStringA(code, text, sizeof text), 0) << code;
    // Rules out an empty or token text, which would pass the check of the return value alone.
    EXPECT_GT(std::string(text).size(), 10u) << code;
    texts.insert(text);
  }
  // The set drops duplicates, so eight codes give eight entries only if each text is different.
  EXPECT_EQ(texts.size(), std::size(codes)) << "two codes share a text";
}

TEST(MciErrorString, StaysInsideTheBufferAndSaysWhenTheCodeIsUnknown) {
  char small[8];
  std::memset(small, 'x', sizeof small);
  // The capacity of 5 takes four characters and the NUL at index 4, so index 5 must still hold its
  // filler.
  EXPECT_NE(mciGetErrorStringA(kMciErrHardware, small, 5), 0);
  EXPECT_EQ(std::string(small), "The ");
  EXPECT_EQ(small[5], 'x');
  // The result says whether the code is known, not whether a text was delivered, so it is non-zero
  // even without a buffer.
  EXPECT_NE(mciGetErrorStringA(kMciErrHardware, nullptr, 0), 0);

  char text[128];
  // An unknown code returns 0 but still fills the buffer with a text naming the number, so a
  // caller can show it either way.
  EXPECT_EQ(mciGetErrorStringA(12345, text, sizeof text), 0);
  EXPECT_NE(std::string(text).find("12345"), std::string::npos) << text;
}

TEST_F(MciRefusals, ABusyDriveRefusesItsFirstOpensThenStaysOpen) {
  // busy=2 refuses two opens and lets the third through. Only opens use up the count; the status
  // query between them does not.
  env.set("ORVEX_CDAUDIO", "sim:disc=04:13:22,03:20:45;busy=2");
  EXPECT_EQ(Send(kOpen), kMciErrDeviceInUse);
  EXPECT_EQ(Send("status cd mode"), kMciErrInvalidDevice) << "a refused open leaves nothing open";
  EXPECT_EQ(Send(kOpen), kMciErrDeviceInUse);
  EXPECT_EQ(Send(kOpen), kMciOk);
  EXPECT_EQ(Reply("status cd number of tracks wait"), "2");
  EXPECT_EQ(Send(kOpen), kMciErrDeviceOpen);
  // Once the holder let go, a later open after "close all" is not refused again.
  EXPECT_EQ(Send("close all"), kMciOk);
  EXPECT_EQ(Send(kOpen), kMciOk);
}

TEST_F(MciRefusals, TypeOfATrackIsAudioOrOther) {
  // data=2 names the track by its number counted from 1, so the middle track is the one that is
  // not audio.
  env.set("ORVEX_CDAUDIO", "sim:disc=04:13:22,03:20:45,01:00:00;data=2");
  ASSERT_EQ(Send(kOpen), kMciOk);
  struct Case {
    const char* command;
    std::uint32_t code;
    const char* reply;
  };
  const Case cases[] = {
      {"status cd type track 1", kMciOk, "audio"},
      {"STATUS CD TYPE TRACK 2 wait", kMciOk, "other"},
      {"status cd type track 3", kMciOk, "audio"},
      {"status cd type track 0", kMciErrOutOfRange, ""},
      {"status cd type track 4", kMciErrOutOfRange, ""},
      {"status cd type track", kMciErrUnrecognizedCommand, ""},
      {"status cd type track x", kMciErrUnrecognizedCommand, ""},
  };
  for (const Case& c : cases) {
    std::uint32_t code = 0;
    EXPECT_EQ(Reply(c.command, &code), c.reply) << c.command;
    EXPECT_EQ(code, c.code) << c.command;
  }
  ASSERT_EQ(Send("set cd door open"), kMciOk);
  // The same query answered "audio" above; with the tray open it fails as not ready, which is a
  // different code from a track number that does not exist.
  EXPECT_EQ(Send("status cd type track 1"), kMciErrDeviceNotReady);
}

}  // namespace
