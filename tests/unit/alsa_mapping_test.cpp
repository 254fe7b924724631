// SPDX-License-Identifier: GPL-3.0-or-later
// Which ALSA element serves which line, and how raw volumes become levels.
#include <gtest/gtest.h>

#include <utility>

#include "platform/mixer/mixer_api.h"
#include "platform/mixer_devices/alsa_mapping.h"

namespace alsa = platform::mixer_devices::alsa;

namespace {

// Feeds tables of plain names and numbers to the ALSA mapping functions and compares the results,
// so no sound card is needed. The first tests cover which element serves a line or a tone control.
// The next ones turn raw volumes into levels of 0 to 65535 and back, each direction alone and then
// both in a row. The last ones cover the level remembered after a write, and how one or two
// written values spread over the two channels.
constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kWave = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
constexpr std::uint32_t kCd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr std::uint32_t kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr std::uint32_t kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr std::uint32_t kAux = MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY;
constexpr std::uint32_t kPhone = MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
constexpr std::uint32_t kSynth = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER;
constexpr std::uint32_t kPcSpeaker = MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER;
constexpr std::uint32_t kDigital = MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;

using Expected = std::vector<std::pair<std::uint32_t, std::string>>;

// Reduces each assignment to a plain pair, which the test can compare and print. The order is
// kept, so a result in the wrong order fails too.
Expected Flatten(const std::vector<alsa::Assignment>& assigned) {
  Expected out;
  for (const auto& a : assigned) out.emplace_back(a.componentType, a.element);
  return out;
}

}  // namespace

// The order of the available names must not matter: "Internal Mic", "Rear Mic", "Front Mic" still
// gives the microphone "Front Mic". An element serves one line at most, so with "PCM" alone the
// speakers take it and wave out is left without. Lines that find no element are missing from the
// result, as are elements no line asks for, such as "Capture".
TEST(AlsaMapping, ElementsGoToLinesByNameWithFallbacks) {
  struct Case {
    const char* what;
    std::vector<std::string> available;
    Expected expected;  // in table order
  };
  // clang-format off
  const Case cases[] = {
      {"laptop codec",
       {"Master", "Headphone", "Speaker", "PCM", "Mic", "Beep", "Line", "Capture"},
       {{kSpeakers, "Master"}, {kWave, "PCM"}, {kLine, "Line"}, {kMic, "Mic"}, {kPcSpeaker, "Beep"}}},
      {"pulse plugin", {"Master", "Capture"}, {{kSpeakers, "Master"}}},
      {"no Master: Speaker before Headphone", {"Headphone", "Speaker", "PCM"},
       {{kSpeakers, "Speaker"}, {kWave, "PCM"}}},
      {"Headphone before Front", {"Front", "Headphone"}, {{kSpeakers, "Headphone"}}},
      {"speakers take PCM, wave out gets nothing", {"PCM"}, {{kSpeakers, "PCM"}}},
      {"speakers take PCM, wave out falls back to Wave", {"Wave", "PCM"},
       {{kSpeakers, "PCM"}, {kWave, "Wave"}}},
      {"microphone fallbacks in order", {"Internal Mic", "Rear Mic", "Front Mic"}, {{kMic, "Front Mic"}}},
      {"last microphone fallback", {"Internal Mic"}, {{kMic, "Internal Mic"}}},
      {"every other line",
       {"Digital In", "SPDIF In", "Music", "FM", "Phone", "Aux", "CD", "PC Speaker", "Beep"},
       {{kCd, "CD"}, {kAux, "Aux"}, {kPhone, "Phone"}, {kSynth, "FM"}, {kPcSpeaker, "PC Speaker"},
        {kDigital, "SPDIF In"}}},
      {"first fallbacks win", {"Synth", "FM", "IEC958", "SPDIF In"}, {{kSynth, "Synth"}, {kDigital, "IEC958"}}},
      {"names are exact", {"master", "PCM Playback", "Mic Boost", "CD "}, {}},
      {"nothing", {}, {}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(Flatten(alsa::AssignLineElements(c.available)), c.expected) << c.what;
}

// Bass and treble are looked up separately, so one may get the short name while the other falls
// back to the long one, as in the second case.
TEST(AlsaMapping, ToneElementsPreferTheShortName) {
  struct Case {
    std::vector<std::string> available;
    std::optional<std::string> bass, treble;
  };
  const Case cases[] = {
      {{"Master", "Bass", "Treble"}, "Bass", "Treble"},
      {{"Tone Control - Bass", "Tone Control - Treble", "Bass"}, "Bass", "Tone Control - Treble"},
      {{"Tone Control - Bass"}, "Tone Control - Bass", std::nullopt},
      {{"Master", "PCM"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alsa::FindElement(c.available, alsa::BassNames()), c.bass);
    EXPECT_EQ(alsa::FindElement(c.available, alsa::TrebleNames()), c.treble);
  }
}

// The level is (raw - minimum) * 65535 / (maximum - minimum), rounded to the nearest. Raw -1 in
// -100..100 is 99 * 65535 / 200 = 32439.8, so 32440. An empty range would divide by zero and is
// expected to give 0.
TEST(AlsaMapping, RawVolumesMapLinearlyOntoLevels) {
  struct Case {
    long raw, minimum, maximum;
    std::uint32_t level;
  };
  const Case cases[] = {
      {0, 0, 31, 0},          {31, 0, 31, 65535},       {1, 0, 31, 2114},         {15, 0, 31, 31710},
      {16, 0, 31, 33825},                             // 31710.48 down, 33824.52 up
      {40, 0, 31, 65535},     {-5, 0, 31, 0},         // outside the range: clamped
      {-100, -100, 100, 0},   {0, -100, 100, 32768},  // 32767.5 rounds up
      {-1, -100, 100, 32440}, {100, -100, 100, 65535},  {-6400, -6400, 0, 0},     {-1, -6400, 0, 65525},
      {0, -6400, 0, 65535},   {32768, 0, 65536, 32768}, {65536, 0, 65536, 65535}, {1, 0, 65536, 1},
      {5, 5, 5, 0},  // an element without a range
  };
  for (const Case& c : cases)
    EXPECT_EQ(alsa::RawToLevel(c.raw, c.minimum, c.maximum), c.level)
        << c.raw << " in " << c.minimum << ".." << c.maximum;
}

// The inverse is minimum + level * (maximum - minimum) / 65535, rounded to the nearest: 40000 on
// 0..31 is 18.92, so 19. Level 32768 on 0..65536 comes to just over 32768.5 and so becomes 32769.
// An empty range gives its only value.
TEST(AlsaMapping, LevelsMapBackToTheNearestRawStep) {
  struct Case {
    std::uint32_t level;
    long minimum, maximum, raw;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, 31, 0},          {65535, 0, 31, 31},       {40000, 0, 31, 19},
      {32767, 0, 31, 15},     {32768, 0, 31, 16},       // either side of 15.5
      {0, -100, 100, -100},   {32768, -100, 100, 0},    {65535, -100, 100, 100},
      {70000, -100, 100, 100},                          // above 65535 counts as 65535
      {16384, -6400, 0, -4800},
      {32768, 0, 65536, 32769}, {65535, 0, 65536, 65536},
      {1234, 7, 7, 7},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(alsa::LevelToRaw(c.level, c.minimum, c.maximum), c.raw)
        << c.level << " into " << c.minimum << ".." << c.maximum;
}

// This holds while a range has no more than 65535 steps, because neighbouring raw values then get
// different levels. The range 0..65536 used above is left out: raw 32768 reads as level 32768,
// which writes back as 32769.
TEST(AlsaMapping, EveryRawStepSurvivesTheRoundTrip) {
  const std::pair<long, long> ranges[] = {{0, 31}, {0, 255}, {-100, 100}, {-6400, 0}, {0, 1}};
  for (auto [minimum, maximum] : ranges)
    for (long raw = minimum; raw <= maximum; ++raw)
      ASSERT_EQ(alsa::LevelToRaw(alsa::RawToLevel(raw, minimum, maximum), minimum, maximum), raw)
          << raw << " in " << minimum << ".." << maximum;
}

TEST(AlsaMapping, AReadOfTheRawValueWrittenGivesBackTheLevelWritten) {
  // On 0..31, 40000 becomes raw 19, which afresh would read as 40167.
  struct Case {
    const char* what;
    // The raw value is given separately from the level because the element may settle elsewhere:
    // 40000 computes to 19, yet the rounded case remembers 20 and must match on 20.
    std::optional<std::pair<std::uint32_t, long>> written;  // level, the raw value it became
    long rawRead;
    std::uint32_t expected;
  };
  // A read equal to the remembered raw value returns the remembered level; another one is computed
  // afresh, as 18 * 65535 / 31 = 38052.6 gives 38053. Raw 0 counts as remembered like any other
  // value, so 1000 comes back and not 0.
  const Case cases[] = {
      {"nothing written", std::nullopt, 19, 40167},
      {"the written raw value", std::pair<std::uint32_t, long>{40000, 19}, 19, 40000},
      {"changed by someone else", std::pair<std::uint32_t, long>{40000, 19}, 18, 38053},
      {"the element rounded the write", std::pair<std::uint32_t, long>{40000, 20}, 20, 40000},
      {"a write of zero", std::pair<std::uint32_t, long>{1000, 0}, 0, 1000},
  };
  for (const Case& c : cases) {
    // A new memory for each case, so that the case with nothing written really starts empty.
    alsa::ChannelMemory memory;
    if (c.written) memory.remember(c.written->first, c.written->second);
    EXPECT_EQ(memory.read(c.rawRead, 0, 31), c.expected) << c.what;
  }
  alsa::ChannelMemory memory;
  memory.remember(40000, 19);
  memory.forget();
  EXPECT_EQ(memory.read(19, 0, 31), 40167u) << "forgotten after a failed write";
}

TEST(AlsaMapping, ChannelLevelsOfOneAndTwoValueWrites) {
  struct Case {
    std::vector<std::uint32_t> values;
    bool mono;
    std::array<std::uint32_t, 2> expected;
  };
  // The mean of 10000 and 20001 is 15000.5, hence 15001 on both channels.
  const Case cases[] = {
      {{40000}, false, {40000, 40000}},                                         // one value sets every channel
      {{0, 65534}, false, {0, 65534}},                                          // left then right
      {{10000, 20001}, true, {15001, 15001}},                                   // mono: the mean, a half rounds up
      {{30000}, true, {30000, 30000}},        {{70000, 5}, false, {65535, 5}},  // beyond the level range: clamped
  };
  for (const Case& c : cases) EXPECT_EQ(alsa::ChannelLevels(c.values, c.mono), c.expected);
}
