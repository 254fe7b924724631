// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/memory/global_memory.h"
#include "platform/mixer/mixer_api.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/mixer_devices/simulated_mixer.h"
#include "support/scoped_env.h"

using platform::memory::LiveBlockCount;
using platform::mixer_devices::SimulatedMixer;

namespace {

// These short names keep the case tables narrow. The trace test spells the same values in decimal:
// speakers appear there as 4, the telephone line as 4102, volume as 1342373889 and treble as
// 1342373891.
constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kWaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
constexpr std::uint32_t kTelephone = MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
constexpr std::uint32_t kCompactDisc = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr std::uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr std::uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;
constexpr std::uint32_t kBass = MIXERCONTROL_CONTROLTYPE_BASS;
constexpr std::uint32_t kTreble = MIXERCONTROL_CONTROLTYPE_TREBLE;

using testkit::ScopedEnv;

// Owns one block of global memory for the length of a scope. The mixer records carry 32-bit
// addresses, not host pointers, so the buffers a call fills or reads have to come from here rather
// than from the stack. Copying is deleted because two owners would free the same handle.
class OwnedBlock {
 public:
  // GMEM_ZEROINIT makes the block start as zeros, so a test that looks for untouched bytes must
  // first put a pattern in with fill() or setWords().
  explicit OwnedBlock(std::uint32_t size)
      : handle_(GlobalAlloc(GMEM_ZEROINIT, size)), address_(GlobalLock(handle_)) {}
  ~OwnedBlock() { release(); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  std::uint32_t address() const { return address_; }
  // Clearing handle_ makes a second call do nothing, so a test can free the block early and the
  // destructor will not free it again. address_ keeps its old number, which is what the
  // freed-buffer cases need.
  void release() {
    if (handle_ != 0) GlobalFree(handle_);
    handle_ = 0;
  }
  // Copies the first length bytes out of the block. The 0xEE start differs both from zero and from
  // the 0xAB pattern the tests use, so a copy that moved nothing would not pass for either.
  std::vector<std::uint8_t> bytes(std::size_t length) const {
    std::vector<std::uint8_t> out(length, 0xEE);
    RtlMoveMemory(out.data(), address_, length);
    return out;
  }
  // Writes from the start of the block, and length must fit the size it was made with.
  void fill(std::uint8_t value, std::size_t length) {
    const std::vector<std::uint8_t> bytes(length, value);
    RtlMoveMemory(address_, bytes.data(), length);
  }
  // The index counts 32-bit words, not bytes: index 1 reads bytes 4 to 7.
  std::uint32_t word(std::size_t index) const {
    std::uint32_t value = 0;
    RtlMoveMemory(&value, address_ + static_cast<std::uint32_t>(index * 4), 4);
    return value;
  }
  // Writes the words from the start and leaves the rest as it was: setWords({5}) on an 8-byte
  // block changes the first four bytes and keeps the second word.
  void setWords(std::initializer_list<std::uint32_t> words) {
    const std::vector<std::uint32_t> list(words);
    RtlMoveMemory(address_, list.data(), list.size() * 4);
  }

 private:
  // Must stay declared before address_: members are initialised in declaration order, and address_
  // is obtained by locking handle_.
  HGLOBAL handle_;
  std::uint32_t address_;
};

// A request that passes the size check. cbStruct has to equal the record size, 168 bytes; the
// refusal cases show 167 and 169 turned down. The other fields start at zero, so whatever a lookup
// fills in is visible.
MIXERLINEA LineRequest(std::uint32_t componentType) {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = componentType;
  return line;
}

// Asks for one control of one type on one line. The address must lead to at least
// sizeof(MIXERCONTROLA) bytes, 152, inside a live block. The refusal cases start from this good
// request and spoil a field.
MIXERLINECONTROLSA ControlsRequest(std::uint32_t lineId, std::uint32_t controlType, std::uint32_t address) {
  MIXERLINECONTROLSA request{};
  request.cbStruct = sizeof request;
  request.dwLineID = lineId;
  request.dwControlType = controlType;
  request.cControls = 1;
  request.cbmxctrl = sizeof(MIXERCONTROLA);
  request.pamxctrl = address;
  return request;
}

// cbDetails is the size of one channel's value, not of the whole buffer, so the buffer needs
// channels * 4 bytes: 4 for one channel and 8 for two.
MIXERCONTROLDETAILS DetailsRequest(std::uint32_t controlId, std::uint32_t channels, std::uint32_t address) {
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = controlId;
  details.cChannels = channels;
  details.cMultipleItems = 0;
  details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  details.paDetails = address;
  return details;
}

template <typename Record>
std::vector<std::uint8_t> RawBytes(const Record& record) {
  // Takes the whole record as bytes, so comparing a copy from before a call with one from after it
  // shows a write to any field, including those a test does not name. Record must be trivially
  // copyable for memcpy.
  std::vector<std::uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Opens mixers with a chosen ORVEX_MIXER, traces into a file of its own and
// checks on the way out that no call left a block behind.
class MixerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter goes up for each test in the process and the process id separates processes
    // running at once, so no two running tests share a trace file.
    static int serial = 0;
    tracePath_ = std::filesystem::temp_directory_path() /
                 ("orvex-mixer-api-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + ".trace");
    // A file left by an earlier process with the same id would put foreign lines ahead of this
    // test's, and TraceLines() reads from the top.
    std::filesystem::remove(tracePath_);
    // Held in an optional because the variable has to be set here and let go in TearDown(), not
    // when the fixture object is built and destroyed.
    trace_.emplace("ORVEX_TRACE", tracePath_.string());
    // The check at the end compares with this count rather than with zero, so blocks that were
    // alive before the test do not matter.
    blocksBefore_ = LiveBlockCount();
  }
  void TearDown() override {
    // Handles are closed before the blocks are counted. Some tests have already closed a handle
    // that is still in the list; closing it again just returns MMSYSERR_INVALHANDLE, which is
    // ignored here. Blocks held by OwnedBlock locals are gone by now, since the test body has
    // returned.
    for (HMIXER handle : opened_) mixerClose(handle);
    EXPECT_EQ(LiveBlockCount(), blocksBefore_) << "a block was left allocated";
    trace_.reset();
    std::filesystem::remove(tracePath_);
  }

  // The setting is in force only while mixerOpen runs. Mixers with different settings can
  // therefore be open side by side, each keeping the values it was opened with. A failed open is
  // recorded as a test failure and returns 0.
  HMIXER Open(const std::string& setting) {
    ScopedEnv mixer("ORVEX_MIXER", setting);
    HMIXER handle = 0;
    const MMRESULT result = mixerOpen(&handle, 0, 0, 0, 0);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(result, MMSYSERR_NOERROR) << setting;
    if (handle != 0) opened_.push_back(handle);
    return handle;
  }

  // Gives a test direct sight of the simulated device, past the API calls under test. A closed
  // handle, or one with another kind of device behind it, makes the cast yield null; the exception
  // then fails the test instead of letting it go on through a null pointer.
  SimulatedMixer& Sim(HMIXER handle) {
    auto* sim = dynamic_cast<SimulatedMixer*>(platform::mixer::DeviceForHandle(handle));
    if (sim == nullptr) throw std::runtime_error("no simulated mixer behind the handle");
    return *sim;
  }

  // Rereads the file from the start at each call. Tests call it while their mixer is still open,
  // so they rely on a trace line being readable as soon as the traced call has returned. A file
  // that does not exist gives an empty list.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Line id, then control id, through the calls a program makes.
  std::uint32_t LineId(HMIXER handle, std::uint32_t componentType) {
    // Returns 0 when the lookup fails, which cannot be mistaken for a line because the simulated
    // mixer numbers its lines from 1. This is a real API call, so it adds a mixer.line entry to
    // the trace.
    MIXERLINEA line = LineRequest(componentType);
    return mixerGetLineInfoA(handle, &line, MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR ? line.dwLineID
                                                                                                  : 0;
  }

  // Visible to the tests because those that call mixerOpen themselves must add the handle here for
  // TearDown() to close it.
  std::vector<HMIXER> opened_;

 private:
  std::filesystem::path tracePath_;
  std::optional<ScopedEnv> trace_;
  std::size_t blocksBefore_ = 0;
};

}  // namespace

// The records cross the API as raw bytes, so a moved field would be read from the wrong place
// without any compile error. The offsets are written as plain numbers so that a change to a
// record's declaration shows up here.
TEST(MixerRecords, FieldsSitWhereTheProgramDeclaresThem) {
  struct Case {
    const char* field;
    std::size_t offset;
    std::size_t expected;
  };
  // The offsets also pin the sizes of the text arrays: in MIXERLINEA the short name runs from 40
  // to 56, which is 16 bytes, and the name from 56 to 120, which is 64. The nested szPname is
  // found by adding the offset of Target and the offset inside it, 120 + 16 = 136.
  const Case cases[] = {
      {"MIXERLINEA.dwLineID", offsetof(MIXERLINEA, dwLineID), 12},
      {"MIXERLINEA.dwComponentType", offsetof(MIXERLINEA, dwComponentType), 24},
      {"MIXERLINEA.cChannels", offsetof(MIXERLINEA, cChannels), 28},
      {"MIXERLINEA.cControls", offsetof(MIXERLINEA, cControls), 36},
      {"MIXERLINEA.szShortName", offsetof(MIXERLINEA, szShortName), 40},
      {"MIXERLINEA.szName", offsetof(MIXERLINEA, szName), 56},
      {"MIXERLINEA.Target", offsetof(MIXERLINEA, Target), 120},
      {"MIXERLINEA.Target.szPname", offsetof(MIXERLINEA, Target) + offsetof(decltype(MIXERLINEA::Target), szPname),
       136},
      {"MIXERCONTROLA.dwControlID", offsetof(MIXERCONTROLA, dwControlID), 4},
      {"MIXERCONTROLA.dwControlType", offsetof(MIXERCONTROLA, dwControlType), 8},
      {"MIXERCONTROLA.cMultipleItems", offsetof(MIXERCONTROLA, cMultipleItems), 16},
      {"MIXERCONTROLA.szShortName", offsetof(MIXERCONTROLA, szShortName), 20},
      {"MIXERCONTROLA.szName", offsetof(MIXERCONTROLA, szName), 36},
      {"MIXERCONTROLA.lMinimum", offsetof(MIXERCONTROLA, lMinimum), 100},
      {"MIXERCONTROLA.lMaximum", offsetof(MIXERCONTROLA, lMaximum), 104},
      {"MIXERCONTROLA.dwReserved", offsetof(MIXERCONTROLA, dwReserved), 108},
      {"MIXERLINECONTROLSA.dwLineID", offsetof(MIXERLINECONTROLSA, dwLineID), 4},
      {"MIXERLINECONTROLSA.dwControlType", offsetof(MIXERLINECONTROLSA, dwControlType), 8},
      {"MIXERLINECONTROLSA.cControls", offsetof(MIXERLINECONTROLSA, cControls), 12},
      {"MIXERLINECONTROLSA.cbmxctrl", offsetof(MIXERLINECONTROLSA, cbmxctrl), 16},
      {"MIXERLINECONTROLSA.pamxctrl", offsetof(MIXERLINECONTROLSA, pamxctrl), 20},
      {"MIXERCONTROLDETAILS.dwControlID", offsetof(MIXERCONTROLDETAILS, dwControlID), 4},
      {"MIXERCONTROLDETAILS.cChannels", offsetof(MIXERCONTROLDETAILS, cChannels), 8},
      {"MIXERCONTROLDETAILS.cMultipleItems", offsetof(MIXERCONTROLDETAILS, cMultipleItems), 12},
      {"MIXERCONTROLDETAILS.cbDetails", offsetof(MIXERCONTROLDETAILS, cbDetails), 16},
      {"MIXERCONTROLDETAILS.paDetails", offsetof(MIXERCONTROLDETAILS, paDetails), 20},
  };
  for (const Case& c : cases) EXPECT_EQ(c.offset, c.expected) << c.field;
}

// The cases run in one process and each sets ORVEX_MIXER afresh. The row after sim:none with
// device 1, and the later successful window callback, would come out differently if the first
// setting or the last failure were remembered.
TEST_F(MixerApi, OpenChecksItsArgumentsAndReadsTheSettingEachTime) {
  // Unset and non-sim settings reach a real backend, which depends on the machine.
  struct Case {
    std::optional<std::string> setting;
    std::uint32_t deviceId;
    std::uint32_t callback;
    std::uint32_t instance;
    std::uint32_t flags;
    MMRESULT expected;
  };
  // Device 0 is the one device there is, so both 1 and 0xFFFFFFFF are refused. With
  // CALLBACK_WINDOW the callback must be non-zero; with flags 0 both the callback and the instance
  // must be zero.
  const Case cases[] = {
      {"sim", 0, 0, 0, 0, MMSYSERR_NOERROR},
      {"sim:waveout=volume", 0, 0, 0, 0, MMSYSERR_NOERROR},
      {"sim:none", 0, 0, 0, 0, MMSYSERR_BADDEVICEID},
      {"sim", 1, 0, 0, 0, MMSYSERR_BADDEVICEID},
      {"sim", 0xFFFFFFFFu, 0, 0, 0, MMSYSERR_BADDEVICEID},
      {"sim", 0, 0x1234, 0, CALLBACK_WINDOW, MMSYSERR_NOERROR},
      {"sim", 0, 0, 0, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},  // a window callback names a window
      {"sim", 0, 0x1234, 0, 0x00030000u, MMSYSERR_INVALFLAG},  // a function callback is not taken
      {"sim", 0, 0x1234, 0, 0, MMSYSERR_INVALPARAM},
      {"sim", 0, 0, 7, 0, MMSYSERR_INVALPARAM},
  };
  for (const Case& c : cases) {
    ScopedEnv mixer("ORVEX_MIXER", c.setting);
    // Starts as a non-zero value so that the zero expected after a failure proves that mixerOpen
    // wrote it.
    HMIXER handle = 0xBAD;
    const MMRESULT result = mixerOpen(&handle, c.deviceId, c.callback, c.instance, c.flags);
    const std::string what = c.setting.value_or("(unset)") + " device " + std::to_string(c.deviceId);
    EXPECT_EQ(result, c.expected) << what;
    if (result == MMSYSERR_NOERROR) {
      EXPECT_NE(handle, 0u) << what;
      // These handles do not come from Open(), so they are listed here for TearDown() to close.
      opened_.push_back(handle);
    } else {
      EXPECT_EQ(handle, 0u) << "a failed open leaves no usable handle: " << what;
    }
  }

  // A good setting is in force, so the refusal can only come from the null handle pointer.
  ScopedEnv mixer("ORVEX_MIXER", "sim");
  EXPECT_EQ(mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM);
}

// The two mixers get different volumes, 100 and 200, so a handle that led to the other's device
// would show in the values and not just in the handle numbers.
TEST_F(MixerApi, EveryOpenGivesANewHandleAndOldOnesStayUsableUntilClosed) {
  const HMIXER first = Open("sim:speakers=volume:100");
  const HMIXER second = Open("sim:speakers=volume:200");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);

  EXPECT_EQ(LineId(first, kSpeakers), 1u);
  // The argument is a control id: the volume is the sole control in the setting and so has id 1. A
  // single configured number goes to both channels.
  EXPECT_EQ(Sim(first).valuesOf(1), (SimulatedMixer::Values{100, 100}));
  EXPECT_EQ(Sim(second).valuesOf(1), (SimulatedMixer::Values{200, 200}));

  // After the close the handle must be refused by each route tried here: the device lookup, a
  // second close and a line query. The second mixer must still answer.
  EXPECT_EQ(mixerClose(first), MMSYSERR_NOERROR);
  EXPECT_EQ(platform::mixer::DeviceForHandle(first), nullptr);
  EXPECT_EQ(mixerClose(first), MMSYSERR_INVALHANDLE);
  MIXERLINEA line = LineRequest(kSpeakers);
  EXPECT_EQ(mixerGetLineInfoA(first, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(LineId(second, kSpeakers), 1u);

  // Opened straight after a close, when a freed handle number would be the most likely one to be
  // handed out again.
  const HMIXER third = Open("sim");
  EXPECT_NE(third, first) << "a closed handle must not come back at once";
  EXPECT_EQ(mixerClose(0), MMSYSERR_INVALHANDLE);
}

// A setting that cannot be parsed gives the same result code as an absent mixer, so the message on
// stderr is what tells the two apart. It has to quote both the faulty part and the whole setting.
TEST_F(MixerApi, MalformedSettingsAreReportedOnceAndRefused) {
  struct Case {
    const char* setting;
    const char* offending;  // must appear in the message
  };
  // Several rows sit just past a limit: 4294967296 is one more than 32 unsigned bits hold, and
  // -2147483649 is one less than the lowest signed 32-bit value. Names are matched with their case
  // and blanks are not trimmed. An empty control name is quoted as two quotation marks, and naming
  // a line twice, or a control twice on one line, is refused.
  const Case cases[] = {
      {"sim:", "sim:"},
      {"sim:speakers", "speakers"},
      {"sim:speakers=", "speakers="},
      {"sim:loudspeakers=volume", "loudspeakers"},
      {"sim:Speakers=volume", "Speakers"},
      {"sim: speakers=volume", " speakers"},
      {"sim:speakers=loudness", "loudness"},
      {"sim:speakers=volume++mute", "\"\""},
      {"sim:speakers=volume:", "volume:"},
      {"sim:speakers=volume:abc", "volume:abc"},
      {"sim:speakers=volume:1/2/3", "volume:1/2/3"},
      {"sim:speakers=volume:4294967296", "volume:4294967296"},
      {"sim:speakers=volume:-2147483649", "volume:-2147483649"},
      {"sim:speakers=volume:+5", "volume:+5"},
      {"sim:speakers=volume:/5", "volume:/5"},
      {"sim:speakers=mute:2", "mute:2"},
      {"sim:speakers=mute:0/1", "mute:0/1"},
      {"sim:speakers=volume,speakers=mute", "speakers"},
      {"sim:speakers=volume+volume:5", "volume:5"},
      {"sim:speakers=volume,,waveout=volume", "sim:speakers=volume,,waveout=volume"},
      {"sim:speakers=volume,", "sim:speakers=volume,"},
  };
  for (const Case& c : cases) {
    ScopedEnv mixer("ORVEX_MIXER", c.setting);
    HMIXER handle = 0xBAD;
    // Capturing starts right before the call and GetCapturedStderr() ends it. The two must stay
    // paired on each pass, because GoogleTest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    const MMRESULT result = mixerOpen(&handle, 0, 0, 0, 0);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, MMSYSERR_BADDEVICEID) << c.setting;
    EXPECT_EQ(handle, 0u) << c.setting;
    EXPECT_NE(message.find(c.offending), std::string::npos) << c.setting << " gave: " << message;
    EXPECT_NE(message.find(c.setting), std::string::npos) << c.setting << " gave: " << message;
    // The next check needs a non-empty message. For an empty one, size() - 1 wraps round to npos,
    // which is also what find() returns, so the one-line check would pass.
    ASSERT_FALSE(message.empty()) << c.setting;
    // The first line break must be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
  }

  // sim:none is a valid way to ask for no mixer: the result code is the same as above, but nothing
  // may be printed.
  ScopedEnv none("ORVEX_MIXER", "sim:none");
  HMIXER handle = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mixerOpen(&handle, 0, 0, 0, 0), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an absent mixer is not a malformed setting";
}

// Reads configured values through the API, first with two channels and then with one, to fix how
// the text of a setting turns into 32-bit channel values.
TEST_F(MixerApi, ConfiguredValuesReadBackOnOneAndTwoChannels) {
  struct Case {
    const char* setting;
    std::uint32_t componentType;
    std::uint32_t controlType;
    std::uint32_t left;
    std::uint32_t right;
  };
  // One number sets both channels and a pair is left/right. Negative numbers wrap into 32 unsigned
  // bits, so -5 reads back as 4294967296 - 5 = 4294967291. Values above 65535, such as 70000, are
  // kept as they are. Without a number a level starts at 32768 and a mute at 0.
  const Case cases[] = {
      {"sim:speakers=volume:40000", kSpeakers, kVolume, 40000, 40000},
      {"sim:speakers=volume:100/200", kSpeakers, kVolume, 100, 200},
      {"sim:compactdisc=volume:0", kCompactDisc, kVolume, 0, 0},
      {"sim:waveout=volume:70000", kWaveOut, kVolume, 70000, 70000},
      {"sim:waveout=volume:4294967295", kWaveOut, kVolume, 4294967295u, 4294967295u},
      {"sim:waveout=volume:-5/7", kWaveOut, kVolume, 4294967291u, 7},
      {"sim:waveout=volume:-2147483648", kWaveOut, kVolume, 0x80000000u, 0x80000000u},
      {"sim:speakers=volume+mute:1", kSpeakers, kMute, 1, 1},
      {"sim:speakers=mute", kSpeakers, kMute, 0, 0},
      {"sim:speakers=bass", kSpeakers, kBass, 32768, 32768},
      {"sim:speakers=treble:12/65535", kSpeakers, kTreble, 12, 65535},
      {"sim", kSpeakers, kTreble, 32768, 32768},
      {"sim", kTelephone, kVolume, 32768, 32768},
      {"sim", kTelephone, kMute, 0, 0},
  };
  for (const Case& c : cases) {
    const HMIXER handle = Open(c.setting);
    // 0 means the mixer has no such control. The assertion stops the test there, as the reads
    // below would fail for a reason that has nothing to do with the values.
    const std::uint32_t controlId = Sim(handle).controlIdOf(c.componentType, c.controlType);
    ASSERT_NE(controlId, 0u) << c.setting;

    // Two channels of 4 bytes each.
    OwnedBlock buffer(8);
    MIXERCONTROLDETAILS both = DetailsRequest(controlId, 2, buffer.address());
    ASSERT_EQ(mixerGetControlDetailsA(handle, &both, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR)
        << c.setting;
    EXPECT_EQ(buffer.word(0), c.left) << c.setting;
    EXPECT_EQ(buffer.word(1), c.right) << c.setting;

    // Both words get a pattern first. Otherwise the right value left over from the two-channel
    // read would hide whether the one-channel read had written the second word.
    buffer.setWords({0xEEEEEEEEu, 0xEEEEEEEEu});
    MIXERCONTROLDETAILS one = DetailsRequest(controlId, 1, buffer.address());
    ASSERT_EQ(mixerGetControlDetailsA(handle, &one, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR)
        << c.setting;
    EXPECT_EQ(buffer.word(0), c.left) << "one channel reads the first: " << c.setting;
    EXPECT_EQ(buffer.word(1), 0xEEEEEEEEu) << "one channel writes 4 bytes only: " << c.setting;
  }
}

TEST_F(MixerApi, LinesAndControlsAreNumberedFromOneInSettingOrder) {
  // The speakers come second on purpose: getting line id 2 shows that ids follow the setting's
  // order and not the component type. Control ids run on across lines, so the speakers' volume is
  // 3, after the two controls of waveout.
  const HMIXER handle = Open("sim:waveout=volume+mute,speakers=volume:1+bass,compactdisc=mute");
  struct Case {
    std::uint32_t componentType;
    MMRESULT result;
    std::uint32_t lineId;
    std::uint32_t controls;
    std::uint32_t connections;
    bool source;
  };
  // The speakers are the destination, and their connection count is the number of source lines in
  // the setting, here waveout and compactdisc, so 2. Source lines report 0. The last three rows
  // ask for types the setting does not contain.
  const Case cases[] = {
      {kWaveOut, MMSYSERR_NOERROR, 1, 2, 0, true},     {kSpeakers, MMSYSERR_NOERROR, 2, 2, 2, false},
      {kCompactDisc, MMSYSERR_NOERROR, 3, 1, 0, true}, {kTelephone, MIXERR_INVALLINE, 0, 0, 0, false},
      {0, MIXERR_INVALLINE, 0, 0, 0, false},           {0x00001010u, MIXERR_INVALLINE, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    MIXERLINEA line = LineRequest(c.componentType);
    const std::vector<std::uint8_t> before = RawBytes(line);
    EXPECT_EQ(mixerGetLineInfoA(handle, &line, MIXER_GETLINEINFOF_COMPONENTTYPE), c.result) << c.componentType;
    if (c.result != MMSYSERR_NOERROR) {
      EXPECT_EQ(RawBytes(line), before) << "a missing line leaves the record alone: " << c.componentType;
      // The checks below concern a filled record, and this one was just shown to be unchanged.
      continue;
    }
    EXPECT_EQ(line.cbStruct, sizeof(MIXERLINEA));
    EXPECT_EQ(line.dwComponentType, c.componentType);
    EXPECT_EQ(line.dwLineID, c.lineId) << c.componentType;
    EXPECT_EQ(line.cChannels, 2u);
    EXPECT_EQ(line.cControls, c.controls) << c.componentType;
    EXPECT_EQ(line.cConnections, c.connections) << c.componentType;
    // The top bit of fdwLine is the source flag: set for the lines that feed the speakers and
    // clear for the speakers themselves.
    EXPECT_EQ((line.fdwLine & 0x80000000u) != 0, c.source) << c.componentType;
    EXPECT_GT(std::strlen(line.szName), 0u);
    // A length below the array size means the name was cut or chosen so that its terminator fits
    // as well.
    EXPECT_LT(std::strlen(line.szShortName), sizeof line.szShortName);
  }

  const std::uint32_t expectedIds[][3] = {
      // line id, control type, control id
      {1, kVolume, 1}, {1, kMute, 2}, {2, kVolume, 3}, {2, kBass, 4}, {3, kMute, 5},
  };
  for (const auto& e : expectedIds) {
    OwnedBlock answer(sizeof(MIXERCONTROLA));
    MIXERLINECONTROLSA request = ControlsRequest(e[0], e[1], answer.address());
    ASSERT_EQ(mixerGetLineControlsA(handle, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR)
        << e[0] << "/" << e[1];
    // The answer lies at a 32-bit address, so it is copied into a local record before its fields
    // are read.
    MIXERCONTROLA control{};
    RtlMoveMemory(&control, answer.address(), sizeof control);
    EXPECT_EQ(control.dwControlID, e[2]) << e[0] << "/" << e[1];
  }
}

// Asks each of the ten lines for four control types, 40 requests in total. Volume and mute must be
// there on each line, and bass and treble on the speakers alone, so 10 * 2 + 2 = 22 succeed and 18
// are refused.
TEST_F(MixerApi, FullSimulatedMixerHasEveryLineAndToneOnlyOnSpeakers) {
  const HMIXER handle = Open("sim");
  const std::uint32_t lines[] = {
      MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,    MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
      MIXERLINE_COMPONENTTYPE_SRC_LINE,        MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
      MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
      MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,   MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
      MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,     MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
  };
  std::vector<std::uint32_t> lineIds;
  for (std::uint32_t type : lines) {
    const std::uint32_t lineId = LineId(handle, type);
    EXPECT_NE(lineId, 0u) << type;
    lineIds.push_back(lineId);
    for (std::uint32_t controlType : {kVolume, kMute, kBass, kTreble}) {
      // Bass and treble are the tone controls; for the other two types the expected result does
      // not depend on the line.
      const bool tone = controlType == kBass || controlType == kTreble;
      const bool expected = !tone || type == kSpeakers;
      OwnedBlock answer(sizeof(MIXERCONTROLA));
      MIXERLINECONTROLSA request = ControlsRequest(lineId, controlType, answer.address());
      EXPECT_EQ(mixerGetLineControlsA(handle, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE),
                expected ? MMSYSERR_NOERROR : MIXERR_INVALCONTROL)
          << type << "/" << controlType;
    }
  }
  // A set drops duplicates, so it is as large as the list only if the ids all differ.
  EXPECT_EQ(std::set<std::uint32_t>(lineIds.begin(), lineIds.end()).size(), lineIds.size()) << "line ids repeat";
}

TEST_F(MixerApi, LineInfoRefusesBadRequestsAndLeavesTheRecordAlone) {
  const HMIXER handle = Open("sim");
  // A handle that was once valid, for the closed-handle row. TearDown() will close it a second
  // time, which has no effect.
  const HMIXER closed = Open("sim");
  mixerClose(closed);

  struct Case {
    const char* what;
    HMIXER handle;
    std::uint32_t cbStruct;
    std::uint32_t flags;
    MMRESULT expected;
  };
  // A row departs from a good request in one respect, so the result code can be put down to that.
  // The sizes 167 and 169 sit on either side of the accepted 168, which shows that the size must
  // match exactly and not merely be large enough.
  const Case cases[] = {
      {"cbStruct 0", handle, 0, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALPARAM},
      {"cbStruct 167", handle, 167, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALPARAM},
      {"cbStruct 169", handle, 169, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALPARAM},
      {"cbStruct of a control record", handle, 152, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALPARAM},
      {"flags 0", handle, 168, 0, MMSYSERR_INVALFLAG},
      {"flags 1", handle, 168, 1, MMSYSERR_INVALFLAG},
      {"flags 4", handle, 168, 4, MMSYSERR_INVALFLAG},
      {"handle 0", 0, 168, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALHANDLE},
      {"unknown handle", 0xDEADBEEFu, 168, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALHANDLE},
      {"closed handle", closed, 168, MIXER_GETLINEINFOF_COMPONENTTYPE, MMSYSERR_INVALHANDLE},
  };
  for (const Case& c : cases) {
    MIXERLINEA line = LineRequest(kSpeakers);
    line.cbStruct = c.cbStruct;
    // A recognisable value in a field the call normally fills. Left at zero, a stray write of line
    // id 0 on a refused call would go unnoticed.
    line.dwLineID = 0x77777777u;
    const std::vector<std::uint8_t> before = RawBytes(line);
    EXPECT_EQ(mixerGetLineInfoA(c.handle, &line, c.flags), c.expected) << c.what;
    EXPECT_EQ(RawBytes(line), before) << c.what;
  }
  EXPECT_EQ(mixerGetLineInfoA(handle, nullptr, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_INVALPARAM);
}

// The answer block is larger than the record and filled with a pattern, so the test sees both what
// is written and where writing stops.
TEST_F(MixerApi, LineControlsFillExactlyOneDeclaredRecord) {
  const HMIXER handle = Open("sim:speakers=volume+mute");
  OwnedBlock answer(256);
  answer.fill(0xAB, 256);
  // Mute is the second control in the setting, hence the control id 2 expected below. Asking for
  // it rather than for volume also shows that the type picks the control, not its position.
  MIXERLINECONTROLSA request = ControlsRequest(LineId(handle, kSpeakers), kMute, answer.address());
  const std::vector<std::uint8_t> requestBefore = RawBytes(request);
  ASSERT_EQ(mixerGetLineControlsA(handle, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
  EXPECT_EQ(RawBytes(request), requestBefore) << "the request itself is not written";

  MIXERCONTROLA control{};
  RtlMoveMemory(&control, answer.address(), sizeof control);
  EXPECT_EQ(control.cbStruct, 152u);
  EXPECT_EQ(control.dwControlID, 2u);
  EXPECT_EQ(control.dwControlType, kMute);
  EXPECT_EQ(control.cMultipleItems, 0u);
  EXPECT_EQ(control.lMinimum, 0);
  EXPECT_EQ(control.lMaximum, 1) << "mute is a switch";
  EXPECT_STREQ(control.szShortName, "Mute");
  EXPECT_LT(std::strlen(control.szName), sizeof control.szName);
  for (std::uint32_t reserved : control.dwReserved) EXPECT_EQ(reserved, 0u);

  // The block has 256 bytes and the record 152, so the last 256 - 152 = 104 bytes must still hold
  // 0xAB.
  const std::vector<std::uint8_t> all = answer.bytes(256);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 152, all.end()), std::vector<std::uint8_t>(104, 0xAB))
      << "nothing past the declared 152 bytes";

  // Asks the same line for volume, whose range is 0 to 65535 where mute's is 0 to 1.
  OwnedBlock volumeAnswer(sizeof(MIXERCONTROLA));
  request = ControlsRequest(LineId(handle, kSpeakers), kVolume, volumeAnswer.address());
  ASSERT_EQ(mixerGetLineControlsA(handle, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
  RtlMoveMemory(&control, volumeAnswer.address(), sizeof control);
  EXPECT_EQ(control.dwControlID, 1u);
  EXPECT_EQ(control.lMinimum, 0);
  EXPECT_EQ(control.lMaximum, 65535);
}

TEST_F(MixerApi, LineControlsRefuseBadRequestsWithoutTouchingTheAnswer) {
  // Mute exists on waveout but not on the speakers. Asking for it on the speakers must give
  // MIXERR_INVALCONTROL, which shows that the search stays within the requested line.
  const HMIXER handle = Open("sim:speakers=volume,waveout=mute");
  const std::uint32_t speakers = LineId(handle, kSpeakers);
  OwnedBlock answer(sizeof(MIXERCONTROLA));
  // Four bytes short of the 152 that a record takes.
  OwnedBlock shortAnswer(148);
  OwnedBlock stale(sizeof(MIXERCONTROLA));
  // The address is noted and the block then freed, leaving a number that no longer leads to a live
  // block. No other OwnedBlock is created after this, since a new allocation might take over the
  // address and make it valid again.
  const std::uint32_t staleAddress = stale.address();
  stale.release();

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The two
    // addresses known only at run time are passed in as arguments instead.
    void (*change)(MIXERLINECONTROLSA&, std::uint32_t shortAddress, std::uint32_t staleAddress);
    std::uint32_t flags;
    MMRESULT expected;
  };
  // The buffer rows cover different ways to fail: no address, a block of 148 bytes, a freed block,
  // and an address 4 bytes into a 152-byte block, where the record would end at 156. The row with
  // cbmxctrl 148 is refused although the block behind it has room for a full record.
  const Case cases[] = {
      {"cbStruct 20", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cbStruct = 20; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"cbStruct 28", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cbStruct = 28; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"no controls asked", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cControls = 0; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"two controls asked", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cControls = 2; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"published 148-byte record", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cbmxctrl = 148; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"line-sized record", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.cbmxctrl = 168; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"null answer", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.pamxctrl = 0; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"answer block too small", [](MIXERLINECONTROLSA& r, std::uint32_t s, std::uint32_t) { r.pamxctrl = s; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"answer runs past its block", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.pamxctrl += 4; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"freed answer block", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t x) { r.pamxctrl = x; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MMSYSERR_INVALPARAM},
      {"flags 0", [](MIXERLINECONTROLSA&, std::uint32_t, std::uint32_t) {}, 0, MMSYSERR_INVALFLAG},
      {"flags 1", [](MIXERLINECONTROLSA&, std::uint32_t, std::uint32_t) {}, 1, MMSYSERR_INVALFLAG},
      {"line 0", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.dwLineID = 0; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALLINE},
      {"unknown line", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.dwLineID = 99; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALLINE},
      {"control on another line only",
       [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.dwControlType = kMute; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALCONTROL},
      {"no such control type", [](MIXERLINECONTROLSA& r, std::uint32_t, std::uint32_t) { r.dwControlType = 0; },
       MIXER_GETLINECONTROLSF_ONEBYTYPE, MIXERR_INVALCONTROL},
  };
  for (const Case& c : cases) {
    // The patterns are renewed and the request rebuilt for each case, so one case cannot affect
    // the next.
    answer.fill(0xAB, sizeof(MIXERCONTROLA));
    shortAnswer.fill(0xAB, 148);
    MIXERLINECONTROLSA request = ControlsRequest(speakers, kVolume, answer.address());
    c.change(request, shortAnswer.address(), staleAddress);
    EXPECT_EQ(mixerGetLineControlsA(handle, &request, c.flags), c.expected) << c.what;
    // Both blocks are checked whichever one the request pointed to, so a write to the wrong place
    // is seen too.
    EXPECT_EQ(answer.bytes(sizeof(MIXERCONTROLA)), std::vector<std::uint8_t>(sizeof(MIXERCONTROLA), 0xAB))
        << c.what;
    EXPECT_EQ(shortAnswer.bytes(148), std::vector<std::uint8_t>(148, 0xAB)) << c.what;
  }

  MIXERLINECONTROLSA request = ControlsRequest(speakers, kVolume, answer.address());
  EXPECT_EQ(mixerGetLineControlsA(0xDEADBEEFu, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mixerGetLineControlsA(handle, nullptr, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_INVALPARAM);
}

// Each bad request goes through both the read and the write call, which must give the same result
// code and leave the caller's buffers and the mixer's values as they were.
TEST_F(MixerApi, DetailCallsRefuseBadRequestsAndChangeNothing) {
  const HMIXER handle = Open("sim:speakers=volume:100/200");
  const std::uint32_t volume = Sim(handle).controlIdOf(kSpeakers, kVolume);
  OwnedBlock buffer(8);
  // Enough for one channel but not for two, which need 8 bytes.
  OwnedBlock fourBytes(4);
  OwnedBlock stale(8);
  // Taken before the release and used as a dead address below; no further block is allocated in
  // this test.
  const std::uint32_t staleAddress = stale.address();
  stale.release();

  struct Case {
    const char* what;
    HMIXER handle;  // 0 here means the open handle
    std::uint32_t controlId;
    std::uint32_t channels;
    std::uint32_t cbStruct;
    std::uint32_t cbDetails;
    std::uint32_t multipleItems;
    int buffer;  // 0 the 8-byte block, 1 the 4-byte block, 2 a freed block, 3 none
    std::uint32_t flags;
    MMRESULT expected;
  };
  // After the handle and the control id the columns are channels, cbStruct, cbDetails, multiple
  // items, buffer choice and flags. A good request would read 24 and 4 for the two sizes, 1 or 2
  // channels and 0 flags.
  const Case cases[] = {
      {"cbStruct 20", 0, volume, 1, 20, 4, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"cbStruct 28", 0, volume, 1, 28, 4, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"cbDetails 0", 0, volume, 1, 24, 0, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"cbDetails 8", 0, volume, 1, 24, 8, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"no channels", 0, volume, 0, 24, 4, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"three channels", 0, volume, 3, 24, 4, 0, 0, 0, MMSYSERR_INVALPARAM},
      {"two items", 0, volume, 1, 24, 4, 2, 0, 0, MMSYSERR_INVALPARAM},
      {"two channels in four bytes", 0, volume, 2, 24, 4, 0, 1, 0, MMSYSERR_INVALPARAM},
      {"freed buffer", 0, volume, 1, 24, 4, 0, 2, 0, MMSYSERR_INVALPARAM},
      {"no buffer", 0, volume, 1, 24, 4, 0, 3, 0, MMSYSERR_INVALPARAM},
      {"flags 1", 0, volume, 1, 24, 4, 0, 0, 1, MMSYSERR_INVALFLAG},
      {"control 0 (a record never filled)", 0, 0, 1, 24, 4, 0, 0, 0, MIXERR_INVALCONTROL},
      {"unknown control", 0, 99, 2, 24, 4, 0, 0, 0, MIXERR_INVALCONTROL},
      {"unknown handle", 0xDEADBEEFu, volume, 1, 24, 4, 0, 0, 0, MMSYSERR_INVALHANDLE},
  };
  for (const Case& c : cases) {
    // Indexed by the buffer column of the case, so the order here must match the numbers explained
    // there.
    const std::uint32_t addresses[] = {buffer.address(), fourBytes.address(), staleAddress, 0};
    for (bool write : {false, true}) {
      // These values differ from the mixer's 100/200. A read that went through would change the
      // buffer, and a write that went through would change the mixer, so either slip is visible.
      buffer.setWords({7, 8});
      fourBytes.setWords({9});
      MIXERCONTROLDETAILS details = DetailsRequest(c.controlId, c.channels, addresses[c.buffer]);
      details.cbStruct = c.cbStruct;
      details.cbDetails = c.cbDetails;
      details.cMultipleItems = c.multipleItems;
      const HMIXER h = c.handle == 0 ? handle : c.handle;
      const MMRESULT result =
          write ? mixerSetControlDetails(h, &details, c.flags) : mixerGetControlDetailsA(h, &details, c.flags);
      EXPECT_EQ(result, c.expected) << c.what << (write ? " (set)" : " (get)");
      EXPECT_EQ(buffer.word(0), 7u) << c.what;
      EXPECT_EQ(buffer.word(1), 8u) << c.what;
      EXPECT_EQ(fourBytes.word(0), 9u) << c.what;
      // Checked after reads as well as writes, straight from the device.
      EXPECT_EQ(Sim(handle).valuesOf(volume), (SimulatedMixer::Values{100, 200})) << c.what;
    }
  }
  EXPECT_EQ(mixerGetControlDetailsA(handle, nullptr, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_INVALPARAM);
  EXPECT_EQ(mixerSetControlDetails(handle, nullptr, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_INVALPARAM);
}

// Sends one or two channel values to a control and compares what the device then holds for both
// channels.
TEST_F(MixerApi, WritesSetOneOrBothChannels) {
  struct Case {
    const char* what;
    std::uint32_t controlType;
    // The number of values also decides the channel count of the request and the size of the
    // buffer.
    std::vector<std::uint32_t> written;
    std::uint32_t multipleItems;
    SimulatedMixer::Values expected;
  };
  // A single value is copied to both channels. Levels are stored as given, even 70000, while a
  // mute is reduced to 0 or 1, so writing 5 stores 1. An item count of 1 is accepted just like 0.
  const Case cases[] = {
      {"one channel sets both", kVolume, {1234}, 0, {1234, 1234}},
      {"two channels left first", kVolume, {0, 65534}, 0, {0, 65534}},
      {"one item stated as 1", kVolume, {32766, 32768}, 1, {32766, 32768}},
      {"outside 0..65535 is kept", kVolume, {70000}, 0, {70000, 70000}},
      {"mute on", kMute, {1}, 0, {1, 1}},
      {"mute off", kMute, {0}, 0, {0, 0}},
      {"any non-zero mutes", kMute, {5}, 0, {1, 1}},
      {"bass", kBass, {0}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh mixer for each case, so the starting values do not depend on the cases before.
    const HMIXER handle = Open("sim:speakers=volume:100/200+mute:1+bass:9");
    const std::uint32_t controlId = Sim(handle).controlIdOf(kSpeakers, c.controlType);
    // Exactly as large as the values written: a one-channel write has 4 bytes behind it and must
    // not need more.
    OwnedBlock buffer(static_cast<std::uint32_t>(c.written.size() * 4));
    RtlMoveMemory(buffer.address(), c.written.data(), c.written.size() * 4);
    MIXERCONTROLDETAILS details =
        DetailsRequest(controlId, static_cast<std::uint32_t>(c.written.size()), buffer.address());
    details.cMultipleItems = c.multipleItems;
    EXPECT_EQ(mixerSetControlDetails(handle, &details, MIXER_SETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR)
        << c.what;
    // Read from the device and not with mixerGetControlDetailsA, so that the check of writing does
    // not rest on reading being right.
    EXPECT_EQ(Sim(handle).valuesOf(controlId), c.expected) << c.what;
  }
}

// The list at the end matches the calls one for one and in order, so a call added to this test
// needs a line there. That is why the requests use line and control id 1 directly instead of
// calling LineId(), which would add an entry.
TEST_F(MixerApi, TraceHasOneLinePerCallInTheAgreedFormat) {
  {
    // The inner scope ends this setting before the next open. The refused open must be traced too,
    // with its result code 2.
    ScopedEnv none("ORVEX_MIXER", "sim:none");
    HMIXER refused = 0;
    mixerOpen(&refused, 0, 0, 0, 0);
  }
  const HMIXER handle = Open("sim:speakers=volume:100/200+mute");
  MIXERLINEA speakers = LineRequest(kSpeakers);
  mixerGetLineInfoA(handle, &speakers, MIXER_GETLINEINFOF_COMPONENTTYPE);
  MIXERLINEA telephone = LineRequest(kTelephone);
  mixerGetLineInfoA(handle, &telephone, MIXER_GETLINEINFOF_COMPONENTTYPE);

  OwnedBlock answer(sizeof(MIXERCONTROLA));
  MIXERLINECONTROLSA volume = ControlsRequest(1, kVolume, answer.address());
  mixerGetLineControlsA(handle, &volume, MIXER_GETLINECONTROLSF_ONEBYTYPE);
  MIXERLINECONTROLSA treble = ControlsRequest(1, kTreble, answer.address());
  mixerGetLineControlsA(handle, &treble, MIXER_GETLINECONTROLSF_ONEBYTYPE);

  OwnedBlock buffer(8);
  // The requests share one buffer, so what a write sends is whatever setWords() last put there.
  MIXERCONTROLDETAILS one = DetailsRequest(1, 1, buffer.address());
  MIXERCONTROLDETAILS two = DetailsRequest(1, 2, buffer.address());
  MIXERCONTROLDETAILS unfilled = DetailsRequest(0, 1, buffer.address());
  mixerGetControlDetailsA(handle, &one, MIXER_GETCONTROLDETAILSF_VALUE);
  mixerGetControlDetailsA(handle, &two, MIXER_GETCONTROLDETAILSF_VALUE);
  buffer.setWords({5});
  mixerSetControlDetails(handle, &one, MIXER_SETCONTROLDETAILSF_VALUE);
  buffer.setWords({7, 8});
  mixerSetControlDetails(handle, &two, MIXER_SETCONTROLDETAILSF_VALUE);
  // Control id 0 is refused with 1025. The failed read is traced with an empty value field, as it
  // has no values to show, while the failed write below is traced with the 9 it was given.
  mixerGetControlDetailsA(handle, &unfilled, MIXER_GETCONTROLDETAILSF_VALUE);
  buffer.setWords({9});
  mixerSetControlDetails(handle, &unfilled, MIXER_SETCONTROLDETAILSF_VALUE);
  // The buffer still holds 9 from the write before, and an unknown handle gives result 5, so this
  // entry ends in 5 and 9.
  mixerSetControlDetails(0xDEADBEEFu, &one, MIXER_SETCONTROLDETAILSF_VALUE);

  // Fields are separated by tabs. A line entry has the component type, result and line id; a
  // controls entry has the line id, control type, result and control id; get and set entries have
  // the control id, channel count, result and the values joined by commas. An id that was not
  // found is written as 0.
  const std::vector<std::string> expected = {
      "mixer.open\t0\t2",
      "mixer.open\t0\t0",
      "mixer.line\t4\t0\t1",
      "mixer.line\t4102\t1024\t0",
      "mixer.controls\t1\t1342373889\t0\t1",
      "mixer.controls\t1\t1342373891\t1025\t0",
      "mixer.get\t1\t1\t0\t100",
      "mixer.get\t1\t2\t0\t100,200",
      "mixer.set\t1\t1\t0\t5",
      "mixer.set\t1\t2\t0\t7,8",
      "mixer.get\t0\t1\t1025\t",
      "mixer.set\t0\t1\t1025\t9",
      "mixer.set\t1\t1\t5\t9",
  };
  // Read before TearDown() closes the mixer, so the list covers just the calls made above.
  EXPECT_EQ(TraceLines(), expected);
}

TEST_F(MixerApi, AnswersThatLandOnTheRequestItselfChangeNothingThatWasAsked) {
  // The request sits inside a block and the answer buffer points into it, so
  // writing the answer overwrites the request's own fields.
  const HMIXER handle = Open("sim:speakers=volume:40000/50000+mute");
  const std::uint32_t volume = Sim(handle).controlIdOf(kSpeakers, kVolume);
  struct Case {
    const char* what;
    std::uint32_t channels;
    // A multiple of 4, because the checks below turn it into a word index by dividing.
    std::uint32_t answerOffset;  // where in the request the answer goes
    std::string traced;
  };
  // In the first row the answer starts at offset 8, so 40000 lands on cChannels and 50000 on
  // cMultipleItems. The trace must still say 2 channels, which holds only if the call keeps what
  // it was asked before it writes the answer. In the second row the same goes for the control id,
  // overwritten by 40000 but traced as 1.
  const Case cases[] = {
      {"values over cChannels", 2, offsetof(MIXERCONTROLDETAILS, cChannels), "mixer.get\t1\t2\t0\t40000,50000"},
      {"value over dwControlID", 1, offsetof(MIXERCONTROLDETAILS, dwControlID), "mixer.get\t1\t1\t0\t40000"},
      {"values over cbDetails and paDetails", 2, offsetof(MIXERCONTROLDETAILS, cbDetails),
       "mixer.get\t1\t2\t0\t40000,50000"},
  };
  for (const Case& c : cases) {
    OwnedBlock block(64);
    // Resolve turns the 32-bit address into a host pointer, so the request can be built inside the
    // very block that its paDetails points into.
    auto* request = static_cast<MIXERCONTROLDETAILS*>(platform::memory::Resolve(block.address(), 64));
    ASSERT_NE(request, nullptr);
    *request = DetailsRequest(volume, c.channels, block.address() + c.answerOffset);
    EXPECT_EQ(mixerGetControlDetailsA(handle, request, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR)
        << c.what;
    // Offset 8 gives word 2 of the block. This confirms that the overlap really happened and the
    // answer was not placed elsewhere or dropped.
    EXPECT_EQ(block.word(c.answerOffset / 4), 40000u) << c.what;
    if (c.channels == 2) {
      EXPECT_EQ(block.word(c.answerOffset / 4 + 1), 50000u) << c.what;
    }
    EXPECT_EQ(TraceLines().back(), c.traced) << c.what;
  }

  // The control record written over its own request.
  OwnedBlock block(sizeof(MIXERCONTROLA));
  // The 152-byte answer starts at the same address as the 24-byte request and covers it
  // completely.
  auto* request =
      static_cast<MIXERLINECONTROLSA*>(platform::memory::Resolve(block.address(), sizeof(MIXERCONTROLA)));
  ASSERT_NE(request, nullptr);
  *request = ControlsRequest(1, kMute, block.address());
  EXPECT_EQ(mixerGetLineControlsA(handle, request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
  EXPECT_EQ(block.word(offsetof(MIXERCONTROLA, dwControlType) / 4), kMute);
  EXPECT_EQ(TraceLines().back(), "mixer.controls\t1\t" + std::to_string(kMute) + "\t0\t2");
}

// TypeOnly does not override lineById, so the calls below run the version inherited from
// MixerDevice with nothing but the type lookup to draw on.
TEST(MixerDeviceDefaults, LineByIdFindsAnyLineTheTypeLookupHandsOut) {
  // A backend that only answers lookups by type still serves lookups by id.
  class TypeOnly : public platform::mixer::MixerDevice {
   public:
    std::optional<platform::mixer::MixerLine> lineByComponentType(std::uint32_t type) override {
      if (type != kWaveOut && type != MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY) return std::nullopt;
      platform::mixer::MixerLine line;
      // The ids are neither consecutive nor start at 1, so they cannot be confused with a position
      // in some list.
      line.lineId = type == kWaveOut ? 7 : 9;
      line.componentType = type;
      return line;
    }
    std::optional<platform::mixer::MixerControl> controlByType(std::uint32_t, std::uint32_t) override {
      return std::nullopt;
    }
    std::uint32_t getValues(std::uint32_t, std::span<std::uint32_t>) override { return MIXERR_INVALCONTROL; }
    std::uint32_t setValues(std::uint32_t, std::span<const std::uint32_t>) override { return MIXERR_INVALCONTROL; }
  } device;

  struct Case {
    std::uint32_t lineId;
    std::optional<std::uint32_t> componentType;
  };
  // 0 and 8 belong to no line; 8 lies between the two real ids, so a search that settled for a
  // near match would fail here.
  const Case cases[] = {
      {7, kWaveOut},
      {9, MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},
      {0, std::nullopt},
      {8, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto line = device.lineById(c.lineId);
    EXPECT_EQ(line.has_value(), c.componentType.has_value()) << c.lineId;
    // If one side has no value the check above has already reported it, and this guard keeps the
    // test from reading an empty optional.
    if (line && c.componentType) {
      EXPECT_EQ(line->componentType, *c.componentType) << c.lineId;
    }
  }
}
