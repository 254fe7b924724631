// SPDX-License-Identifier: GPL-3.0-or-later
// MixerAccess against the mixer stand-in: lookups that leave the record as it
// was, detail requests of the stated shape, -1 only for a failed read, and no
// buffer left behind on any path.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mixer/mixer_access.h"
#include "platform/memory/global_memory.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/mixer_devices/simulated_mixer.h"
#include "support/trace_file.h"

namespace {

using testkit::SetLine;
using testkit::TraceFile;

// Runs the static MixerAccess calls against a simulated mixer that ORVEX_MIXER describes, in the
// order a caller needs them: open the mixer, look up a control's record by line and type, then
// read or write levels with that record. Besides return values, the tests look at the levels held
// by the simulated mixer, the mixer.get and mixer.set lines in the trace, and the number of live
// global memory blocks. MixerAccess shares lastResult and hDetailMem between calls, so they are
// checked right after the call they describe. A record that no lookup filled carries identifier 0,
// which the mixer refuses.
constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kWave = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
constexpr std::uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr std::uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;
constexpr std::uint32_t kTreble = MIXERCONTROL_CONTROLTYPE_TREBLE;

/// A record filled with a pattern, so any byte the lookup touches shows.
MIXERCONTROLA PatternRecord() {
  MIXERCONTROLA record;
  std::memset(&record, 0xA5, sizeof record);
  return record;
}

// Open() notes each handle and TearDown closes them all before it restores the environment, so a
// test that ends early leaves neither an open mixer nor a changed setting behind.
class MixerAccessTest : public ::testing::Test {
 protected:
  // The starting count that LeftBlocks() subtracts, taken before the test opens a mixer.
  void SetUp() override { blocks_ = platform::memory::LiveBlockCount(); }
  void TearDown() override {
    for (HMIXER handle : handles_) mixerClose(handle);
    env_.restore();
  }

  HMIXER Open(const char* setting) {
    // The setting has to be in place before mixerOpen, because it decides which simulated mixer is
    // opened.
    env_.set("ORVEX_MIXER", setting);
    HMIXER handle = 0;
    EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, 0), MMSYSERR_NOERROR) << setting;
    handles_.push_back(handle);
    return handle;
  }

  platform::mixer_devices::SimulatedMixer& Mixer(HMIXER handle) {
    auto* mixer = dynamic_cast<platform::mixer_devices::SimulatedMixer*>(platform::mixer::DeviceForHandle(handle));
    // Throws because an ASSERT macro returns without a value and so cannot be used in a function
    // that returns a reference. The cast also gives null when the handle leads to some other kind
    // of device.
    if (mixer == nullptr) throw std::runtime_error("no simulated mixer behind the handle");
    return *mixer;
  }

  MIXERCONTROLA Found(HMIXER handle, std::uint32_t line, std::uint32_t control) {
    // Zeroed first, so if the lookup fails the record still has identifier 0 and later calls with
    // it are refused.
    MIXERCONTROLA record{};
    EXPECT_TRUE(MixerAccess::GetLineControl(handle, line, control, record));
    return record;
  }

  /// Blocks allocated since the test began and not freed.
  std::size_t LeftBlocks() const { return platform::memory::LiveBlockCount() - blocks_; }

  TraceFile trace;

 private:
  testkit::EnvStack env_;
  std::vector<HMIXER> handles_;
  std::size_t blocks_ = 0;
};

TEST_F(MixerAccessTest, LookupThatFindsNoLineLeavesTheRecordByteForByte) {
  const HMIXER mixer = Open("sim:speakers=volume");
  struct Case {
    const char* what;
    HMIXER handle;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"line the mixer lacks", mixer, kWave},
      {"unknown component type", mixer, 0x7777},
      {"handle 0", 0, kSpeakers},
      {"handle never opened", 0xBAD0BAD0u, kSpeakers},
  };
  for (const Case& c : cases) {
    const std::size_t blocks = platform::memory::LiveBlockCount();
    // Both records start with the same pattern and are compared as raw bytes, so a single changed
    // byte fails the case, whichever field it belongs to.
    const MIXERCONTROLA before = PatternRecord();
    MIXERCONTROLA record = before;
    EXPECT_FALSE(MixerAccess::GetLineControl(c.handle, c.line, kVolume, record)) << c.what;
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << c.what;
    EXPECT_EQ(platform::memory::LiveBlockCount(), blocks) << c.what;
  }
}

TEST_F(MixerAccessTest, LookupThatFindsNoControlChangesOnlyCbStruct) {
  const HMIXER mixer = Open("sim:speakers=volume+bass,waveout=volume");
  struct Case {
    std::uint32_t line;
    std::uint32_t control;
  };
  // The first three ask for a control that the setting does not give to that line, and the last
  // for control type 0.
  const Case cases[] = {
      {kSpeakers, kTreble}, {kWave, kMute}, {kWave, MIXERCONTROL_CONTROLTYPE_BASS}, {kSpeakers, 0}};
  for (const Case& c : cases) {
    const std::size_t blocks = platform::memory::LiveBlockCount();
    MIXERCONTROLA expected = PatternRecord();
    // Once the line is found, cbStruct has been set to 152 even though the control is missing.
    // With a missing line, as in the test before, that field stays untouched too.
    expected.cbStruct = 152;
    MIXERCONTROLA record = PatternRecord();
    EXPECT_FALSE(MixerAccess::GetLineControl(mixer, c.line, c.control, record)) << c.control;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << c.control;
    EXPECT_EQ(platform::memory::LiveBlockCount(), blocks);
  }
}

TEST_F(MixerAccessTest, LookupThatFindsTheControlCopiesTheWholeRecord) {
  const HMIXER mixer = Open("sim:speakers=volume+mute+bass+treble,waveout=volume+mute");
  struct Case {
    std::uint32_t line;
    std::uint32_t control;
  };
  const Case cases[] = {{kSpeakers, kVolume}, {kSpeakers, kMute}, {kSpeakers, kTreble}, {kWave, kMute}};
  for (const Case& c : cases) {
    MIXERCONTROLA record = PatternRecord();
    ASSERT_TRUE(MixerAccess::GetLineControl(mixer, c.line, c.control, record)) << c.control;
    EXPECT_EQ(record.cbStruct, 152u);
    // The identifier is compared with the simulated mixer's own answer, and 0 is ruled out because
    // an unfilled record would show it.
    EXPECT_EQ(record.dwControlID, Mixer(mixer).controlIdOf(c.line, c.control));
    EXPECT_NE(record.dwControlID, 0u);
    EXPECT_EQ(record.dwControlType, c.control);
    // The answer buffer was zero-filled, so nothing of the old pattern is left.
    EXPECT_EQ(record.dwReserved[10], 0u);
  }
  EXPECT_EQ(LeftBlocks(), 0u);
}

TEST_F(MixerAccessTest, ReadGivesTheValueAndMinusOneOnlyWhenTheReadFails) {
  // The number after a colon is the starting level. 70000 lies above the 16-bit range and must be
  // read back as it is, not cut to 65535.
  const HMIXER mixer = Open("sim:speakers=volume:0+bass:40000,waveout=volume:70000");
  const MIXERCONTROLA never{};
  MIXERCONTROLA stale = Found(mixer, kSpeakers, kVolume);
  // A genuine record with its identifier replaced by one that this mixer does not have.
  stale.dwControlID = 0x5000;
  struct Case {
    const char* what;
    HMIXER handle;
    MIXERCONTROLA record;
    std::int32_t expected;
    bool failed;
  };
  const Case cases[] = {
      {"level 0", mixer, Found(mixer, kSpeakers, kVolume), 0, false},
      {"level 40000", mixer, Found(mixer, kSpeakers, MIXERCONTROL_CONTROLTYPE_BASS), 40000, false},
      {"above the range", mixer, Found(mixer, kWave, kVolume), 70000, false},
      {"never filled", mixer, never, -1, true},
      {"unknown control", mixer, stale, -1, true},
      {"invalid handle", 0xBAD0BAD0u, Found(mixer, kSpeakers, MIXERCONTROL_CONTROLTYPE_BASS), -1, true},
  };
  for (const Case& c : cases) {
    trace.mark();
    EXPECT_EQ(MixerAccess::GetControlLevel(c.handle, c.record), c.expected) << c.what;
    // A return of 0 is a genuine level, so the outcome is also checked through lastResult, which
    // must show an error exactly where -1 is expected.
    EXPECT_EQ(MixerAccess::lastResult != MMSYSERR_NOERROR, c.failed) << c.what;
    // The detail buffer of the call is gone again.
    EXPECT_NE(MixerAccess::hDetailMem, 0u) << c.what;
    // hDetailMem keeps the handle after the buffer is freed: being non-zero it shows that a buffer
    // was made, and failing to lock it shows that it is gone. This holds for failed reads as well.
    EXPECT_EQ(GlobalLock(MixerAccess::hDetailMem), 0u) << c.what;
    EXPECT_EQ(LeftBlocks(), 0u) << c.what;
    const std::vector<std::string> gets = trace.linesOf("mixer.get");
    ASSERT_EQ(gets.size(), 1u) << c.what;
    // rfind with position 0 tests for a prefix. Even the record that was never filled sends its
    // request, with identifier 0 in the second field.
    EXPECT_EQ(gets[0].rfind("mixer.get\t" + std::to_string(c.record.dwControlID) + "\t1\t", 0), 0u) << gets[0];
  }
}

TEST_F(MixerAccessTest, WritesSendOneOrTwoChannelsOfExactlyTheStatedShape) {
  const HMIXER mixer = Open("sim:speakers=volume:1000+mute:1");
  const MIXERCONTROLA volume = Found(mixer, kSpeakers, kVolume);
  const MIXERCONTROLA mute = Found(mixer, kSpeakers, kMute);
  const std::string v = std::to_string(volume.dwControlID);
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain pointer and one loop can run
    // calls that take different arguments.
    bool (*write)(HMIXER, const MIXERCONTROLA&);
    const MIXERCONTROLA* record;
    std::string line;
    // Left and right level afterwards. A one-value write sets both, so 50000 gives 50000 and
    // 50000, while the balance write sets them apart, as 0 and 65534.
    platform::mixer_devices::SimulatedMixer::Values after;
  };
  // clang-format off
  const Case cases[] = {
      {"one value", [](HMIXER h, const MIXERCONTROLA& r) { return MixerAccess::SetControlLevel(h, r, 50000); },
       &volume, SetLine(volume.dwControlID, "50000"), {50000, 50000}},
      {"left 0 right 65534",
       [](HMIXER h, const MIXERCONTROLA& r) { return MixerAccess::SetBalanceLevels(h, r, 0, 65534); }, &volume,
       SetLine(volume.dwControlID, "0,65534", 2), {0, 65534}},
      {"mute", [](HMIXER h, const MIXERCONTROLA& r) { return MixerAccess::SetControlLevel(h, r, 1); }, &mute,
       SetLine(mute.dwControlID, "1"), {1, 1}},
      {"unmute", [](HMIXER h, const MIXERCONTROLA& r) { return MixerAccess::UnmuteControl(h, r); }, &mute,
       SetLine(mute.dwControlID, "0"), {0, 0}},
      {"unmute again", [](HMIXER h, const MIXERCONTROLA& r) { return MixerAccess::UnmuteControl(h, r); }, &mute,
       SetLine(mute.dwControlID, "0"), {0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    trace.mark();
    EXPECT_TRUE(c.write(mixer, *c.record)) << c.what;
    EXPECT_EQ(MixerAccess::lastResult, MMSYSERR_NOERROR) << c.what;
    // Exactly one line for each call: the second unmute still sends its write although the control
    // is already at 0.
    EXPECT_EQ(trace.mixerLines(), std::vector<std::string>{c.line}) << c.what;
    EXPECT_EQ(Mixer(mixer).valuesOf(c.record->dwControlID), c.after) << c.what;
    EXPECT_EQ(GlobalLock(MixerAccess::hDetailMem), 0u) << c.what;
    EXPECT_EQ(LeftBlocks(), 0u) << c.what;
  }
}

TEST_F(MixerAccessTest, BalanceWritePassesTheRecordsItemCount) {
  const HMIXER mixer = Open("sim:speakers=volume:1000");
  MIXERCONTROLA record = Found(mixer, kSpeakers, kVolume);
  // The stand-in takes one item, stated as 0 or 1, and refuses more.
  const std::pair<std::uint32_t, bool> cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& [items, accepted] : cases) {
    // Changes only the local copy of the record, so a refusal comes from the count that is sent
    // and not from the state of the mixer.
    record.cMultipleItems = items;
    EXPECT_EQ(MixerAccess::SetBalanceLevels(mixer, record, 10, 20), accepted) << items;
    // The one-value write always states no items.
    EXPECT_TRUE(MixerAccess::SetControlLevel(mixer, record, 30)) << items;
  }
  EXPECT_EQ(LeftBlocks(), 0u);
}

TEST_F(MixerAccessTest, RejectedWritesReturnFalseAndLeaveNoBuffer) {
  const HMIXER mixer = Open("sim:speakers=volume:1000");
  const MIXERCONTROLA volume = Found(mixer, kSpeakers, kVolume);
  const MIXERCONTROLA never{};
  struct Case {
    const char* what;
    HMIXER handle;
    const MIXERCONTROLA* record;
  };
  const Case cases[] = {
      {"never-filled record sends identifier 0", mixer, &never},
      {"invalid handle", 0xBAD0BAD0u, &volume},
      {"handle 0", 0, &volume},
  };
  for (const Case& c : cases) {
    trace.mark();
    EXPECT_FALSE(MixerAccess::SetControlLevel(c.handle, *c.record, 7)) << c.what;
    // Checked before the next call replaces it.
    EXPECT_NE(MixerAccess::lastResult, MMSYSERR_NOERROR) << c.what;
    EXPECT_FALSE(MixerAccess::SetBalanceLevels(c.handle, *c.record, 1, 2)) << c.what;
    EXPECT_FALSE(MixerAccess::UnmuteControl(c.handle, *c.record)) << c.what;
    EXPECT_EQ(LeftBlocks(), 0u) << c.what;
    const std::vector<std::string> sets = trace.linesOf("mixer.set");
    // Three calls give three lines: the request is sent even when the record or the handle cannot
    // work, and the refusal comes back from the mixer side.
    ASSERT_EQ(sets.size(), 3u) << c.what;
    for (const std::string& line : sets)
      EXPECT_EQ(line.rfind("mixer.set\t" + std::to_string(c.record->dwControlID) + "\t", 0), 0u) << line;
  }
  // Both channels still have their starting level, so none of the 3 * 3 = 9 refused writes took
  // effect.
  EXPECT_EQ(Mixer(mixer).valuesOf(volume.dwControlID),
            (platform::mixer_devices::SimulatedMixer::Values{1000, 1000}));
}

}  // namespace
