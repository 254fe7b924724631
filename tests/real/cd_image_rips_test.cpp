// SPDX-License-Identifier: GPL-3.0-or-later
// The real window playing the disc images rippers write: one FLAC or WAV per
// track, INDEX 00 gaps, a big-endian BIN, a cdrdao .toc and a Nero .nrg, a
// sheet made on Windows for a CD-Extra, track files that end early, through
// CdioDrive into a private PulseAudio null sink whose monitor is recorded
// and compared with the image's own samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "cd_audio_rig.h"
#include "disc_image_writer.h"
#include "platform/mci/mci.h"
#include "platform/ui/control_array.h"
#include "support/cd_window.h"
#include "support/sample_files.h"
#include "support/signal_measure.h"
#include "support/sink_recording.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;
constexpr int kRate = 44100;

// Stereo sweeps, a different one on each side: no stretch of it repeats, so
// a recording finds its one place in the image.
Samples Sweep(double seconds, double phase) {
  Samples s;
  const int frames = static_cast<int>(seconds * kRate);
  for (int i = 0; i < frames; ++i) {
    const double t = i / double(kRate) + phase;
    s.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * (300 * t + 40 * t * t))));
    s.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * (500 * t + 25 * t * t) + 1)));
  }
  return s;
}

Samples Join(std::initializer_list<Samples> parts) {
  Samples out;
  for (const Samples& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class CdImageRipsTest : public testkit::CdWindowTest {
 protected:
  static void SetUpTestSuite() { testkit::AudioRig::Start("orvex_cd_rips"); }
  static void TearDownTestSuite() { testkit::AudioRig::Stop(); }
  void SetUp() override {
    ASSERT_TRUE(testkit::AudioRig::Ready());
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", std::nullopt);  // the sound server natively
    ASSERT_TRUE(dir_.ok()) << dir_.error();
  }

  std::string path(const std::string& name) const { return dir_.path(name); }
  void writeText(const std::string& name, const std::string& text) { dir_.write(name, text); }
  void writeRaw(const std::string& name, const Samples& s, bool bigEndian) {
    dir_.write(name, testkit::Pcm16Bytes(s, bigEndian));
  }
  void writeAudio(const std::string& name, int format, const Samples& s) {
    std::string error;
    ASSERT_TRUE(testkit::WriteSoundFile(path(name), format, s, kRate, 2, error)) << error;
  }

  double HeardTone(std::chrono::milliseconds ms = 800ms) {
    return testkit::SteadyTone(testkit::RecordSink(testkit::AudioRig::pulse(), ms));
  }
  void SeekMs(int ms) {
    ASSERT_EQ(Mci("set cd time format milliseconds"), 0u);
    ASSERT_EQ(Mci("seek cd to " + std::to_string(ms)), 0u);
    ASSERT_EQ(Mci("set cd time format tmsf"), 0u);
  }
  // Where the disc is, in seconds from its start.
  double PositionSeconds() {
    Mci("set cd time format milliseconds");
    const std::string ms = Ask("status cd position");
    Mci("set cd time format tmsf");
    return ms.empty() ? -1 : std::stod(ms) / 1000;
  }

  testkit::TempDir dir_{"orvex-rips"};
};

// Where in `disc` the recording's sound starts, searched from frame `from`
// on, and how many frames from there equal the image's frame for frame.
struct Match {
  long discFrame = -1;
  long frames = 0;
};

// Where the image's frames from `discFrame` on begin in the recording, and
// for how many frames the two agree; -1 when they are not in it.
Match FindInHeard(const Samples& heard, const Samples& disc, long discFrame) {
  constexpr long kProbe = 256;
  const long heardFrames = static_cast<long>(heard.size() / 2);
  const auto probe = disc.begin() + 2 * discFrame;
  for (long p = 0; p + kProbe <= heardFrames; ++p) {
    if (!std::equal(probe, probe + 2 * kProbe, heard.begin() + 2 * p)) continue;
    long n = 0;
    const long discFrames = static_cast<long>(disc.size() / 2);
    while (p + n < heardFrames && discFrame + n < discFrames && heard[2 * (p + n)] == disc[2 * (discFrame + n)] &&
           heard[2 * (p + n) + 1] == disc[2 * (discFrame + n) + 1]) {
      ++n;
    }
    return {p, n};
  }
  return {};
}

Match FindInDisc(const Samples& heard, const Samples& disc, long from) {
  constexpr long kProbe = 256;
  long first = 0;
  const long heardFrames = static_cast<long>(heard.size() / 2);
  while (first < heardFrames && heard[2 * first] == 0 && heard[2 * first + 1] == 0) ++first;
  if (first + kProbe > heardFrames) return {};
  const long discFrames = static_cast<long>(disc.size() / 2);
  for (long k = std::max(0L, from); k + kProbe <= discFrames; ++k) {
    if (!std::equal(heard.begin() + 2 * first, heard.begin() + 2 * (first + kProbe), disc.begin() + 2 * k))
      continue;
    long n = 0;
    while (first + n < heardFrames && k + n < discFrames && heard[2 * (first + n)] == disc[2 * (k + n)] &&
           heard[2 * (first + n) + 1] == disc[2 * (k + n) + 1]) {
      ++n;
    }
    return {k, n};
  }
  return {};
}

TEST_F(CdImageRipsTest, AFlacPerTrackRipShowsTheSheetsTracksAndPlaysEachTone) {
  const double tones[] = {440, 660, 880};
  std::string sheet =
      "REM written as rippers do: FLAC files under the WAVE type\n"
      "PERFORMER \"Orvex\"\nTITLE \"Tones\"\n";
  for (int t = 0; t < 3; ++t) {
    const std::string name = "0" + std::to_string(t + 1) + " - Tone " + std::to_string(int(tones[t])) + ".flac";
    writeAudio(name, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, orvex::disc::SineTone(tones[t], 4.0));
    sheet += "FILE \"" + name + "\" WAVE\n  TRACK 0" + std::to_string(t + 1) + " AUDIO\n    INDEX 01 00:00:00\n";
  }
  writeText("Tones.cue", sheet);
  app::MainWindow& f = Start(path("Tones.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 3");
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text().toStdString(), "Total time: 00:12:00");
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:04:00", "00:04:00", "00:04:00"}));

  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 440, 5);
  f.cdPanel.trackButtons->element(3)->click();
  EXPECT_EQ(f.cdPanel.currentTrack, 3);
  EXPECT_NEAR(HeardTone(), 880, 5);
  // The panel learns it is past 00:00, so Previous first restarts track 3.
  const auto until = std::chrono::steady_clock::now() + 5s;
  do {
    std::this_thread::sleep_for(100ms);
    f.onRefreshTick();
  } while (f.cdPanel.currentSecond < 1 && std::chrono::steady_clock::now() < until);
  ASSERT_GE(f.cdPanel.currentSecond, 1);
  f.previousButton->click();  // back to the start of track 3 ...
  f.previousButton->click();  // ... and from there to track 2
  EXPECT_EQ(f.cdPanel.currentTrack, 2);
  EXPECT_NEAR(HeardTone(), 660, 5);
  f.nextButton->click();
  EXPECT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "[03] 00:00");
  EXPECT_NEAR(HeardTone(), 880, 5);
  f.stopButton->click();
}

TEST_F(CdImageRipsTest, PlayingAcrossFilesAndJumpingToThemLosesNoSample) {
  // One sweep cut into three files of three seconds: two FLAC, one WAV.
  const Samples one = Sweep(3, 0), two = Sweep(3, 3), three = Sweep(3, 6);
  writeAudio("1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, one);
  writeAudio("2.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, two);
  writeAudio("3.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, three);
  writeText("sweep.cue",
            "FILE 1.flac FLAC\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
            "FILE 2.flac FLAC\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
            "FILE 3.wav WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  const Samples disc = Join({one, two, three});
  app::MainWindow& f = Start(path("sweep.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);

  // Played on across the first boundary: what the sink heard is the image,
  // frame for frame, well past the join.
  SeekMs(2000);
  {
    testkit::Recording rec(testkit::AudioRig::pulse());
    ASSERT_TRUE(rec.ok()) << rec.error();
    f.playButton->click();
    ASSERT_TRUE(rec.waitForFrames(kRate * 3, 10s));
    const Match m = FindInDisc(rec.samples(), disc, kRate * 2 - 4410);
    ASSERT_GE(m.discFrame, 0) << "the recording is not the image's audio";
    EXPECT_LT(m.discFrame, kRate * 3 - kRate / 2) << "started too late to cross the join";
    EXPECT_GT(m.discFrame + m.frames, kRate * 3 + kRate / 2)
        << "the sound differs from the image at frame " << m.discFrame + m.frames << " (the join is at "
        << kRate * 3 << ")";
  }
  // Next from track 2 lands on the WAV's first frame, and goes on from it.
  {
    f.onRefreshTick();  // the panel learns the disc has moved on to track 2
    ASSERT_EQ(f.cdPanel.currentTrack, 2);
    testkit::Recording rec(testkit::AudioRig::pulse());
    ASSERT_TRUE(rec.ok()) << rec.error();
    f.nextButton->click();
    EXPECT_EQ(f.cdPanel.currentTrack, 3);
    ASSERT_TRUE(rec.waitForFrames(kRate * 2, 10s));
    // What the old track still had in the sink comes first; then track 3
    // from its first frame. A new stream's first milliseconds can reach the
    // monitor as silence; nothing else may come before the track's frames.
    const Samples heard = rec.samples();
    constexpr long kGrace = kRate / 100;  // 10 ms
    const long start = kRate * 6;
    const Match m = FindInHeard(heard, disc, start + kGrace);
    ASSERT_GE(m.discFrame, kGrace) << "track 3 was not heard from its start";
    EXPECT_GT(m.frames, kRate / 2);
    // The old track's tail: the image's frames the recording begins with,
    // from before track 3. A restart on the same connection may follow it
    // with no silence between.
    long oldEnd = 0;
    while (oldEnd < m.discFrame && heard[2 * oldEnd] == 0 && heard[2 * oldEnd + 1] == 0) ++oldEnd;
    const Match old = FindInDisc(heard, disc, 0);
    if (old.discFrame >= 0 && old.discFrame + old.frames <= start) oldEnd += old.frames;
    for (long i = 0; i < kGrace; ++i) {
      const long at = m.discFrame - kGrace + i;
      const bool silent = heard[2 * at] == 0 && heard[2 * at + 1] == 0;
      const bool same = heard[2 * at] == disc[2 * (start + i)] && heard[2 * at + 1] == disc[2 * (start + i) + 1];
      ASSERT_TRUE(silent || same || at < oldEnd)
          << "a foreign sample " << kGrace - i << " frames before track 3's own";
    }
  }
  f.stopButton->click();
}

TEST_F(CdImageRipsTest, AnIndex00GapPlaysBetweenTracksButNotFromTheTrackButton) {
  // Gaps appended to the track before, as EAC writes them by default:
  // track 2's two seconds of 1000 Hz sit at the end of track 1's file.
  writeAudio("1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
             Join({orvex::disc::SineTone(440, 3.0), orvex::disc::SineTone(1000, 2.0)}));
  writeAudio("2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, orvex::disc::SineTone(660, 3.0));
  writeText("gaps.cue",
            "FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
            "TRACK 02 AUDIO\nINDEX 00 00:03:00\nFILE 2.wav WAVE\nINDEX 01 00:00:00\n");
  app::MainWindow& f = Start(path("gaps.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:05:00", "00:03:00"}));

  SeekMs(2000);
  f.playButton->click();
  std::this_thread::sleep_for(1200ms);
  EXPECT_NEAR(HeardTone(700ms), 1000, 5) << "the gap is played on the way to track 2";
  EXPECT_EQ(Ask("status cd position").substr(0, 3), "01:") << "the gap counts in track 1";
  std::this_thread::sleep_for(1000ms);
  EXPECT_NEAR(HeardTone(700ms), 660, 5);
  EXPECT_EQ(Ask("status cd position").substr(0, 3), "02:");

  // The track's own button starts at INDEX 01, past the gap (element 0 is track 1's).
  f.cdPanel.trackButtons->element(0)->click();
  EXPECT_NEAR(HeardTone(700ms), 440, 5);
  f.cdPanel.trackButtons->element(2)->click();
  EXPECT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "[02] 00:00");
  EXPECT_NEAR(HeardTone(700ms), 660, 5);
  f.stopButton->click();
}

TEST_F(CdImageRipsTest, BigEndianBinCdrdaoTocAndNeroImagePlayTheirTones) {
  const Samples audio = Join({orvex::disc::SineTone(440, 4.0), orvex::disc::SineTone(880, 4.0)});
  writeRaw("rip.be", audio, true);
  writeRaw("rip.bin", audio, false);
  writeText("motorola.cue",
            "FILE \"rip.be\" MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n");
  // cdrdao's raw files are big-endian, as read-cd writes them.
  writeText("rip.toc",
            "CD_DA\nTRACK AUDIO\nFILE \"rip.be\" 0 00:04:00\nTRACK AUDIO\nFILE \"rip.be\" 00:04:00 00:04:00\n");
  // Nero track-at-once: the sectors, then the footer listing the tracks.
  auto be32 = [](std::uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string nrg(reinterpret_cast<const char*>(audio.data()), audio.size() * 2);
  const std::uint32_t footer = static_cast<std::uint32_t>(nrg.size()), bytes = 300 * 2352;
  nrg += "ETNF" + be32(40) + be32(0) + be32(bytes) + be32(7) + be32(0) + be32(0) + be32(bytes) + be32(bytes) +
         be32(7) + be32(300) + be32(0) + "END!" + be32(0) + be32(0) + "NERO" + be32(footer);
  writeText("rip.nrg", nrg);
  for (const char* image : {"motorola.cue", "rip.toc", "rip.nrg"}) {
    SCOPED_TRACE(image);
    app::MainWindow& f = Start(path(image));
    f.onRefreshTick();
    ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
    EXPECT_EQ(f.cdPanel.trackCount, 2);
    f.playButton->click();
    EXPECT_NEAR(HeardTone(), 440, 5);
    f.nextButton->click();
    EXPECT_NEAR(HeardTone(), 880, 5);
    f.stopButton->click();
    CdWindowTest::TearDown();
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", std::nullopt);  // the sound server natively
  }
}

// A cdrdao read-cd rip: one raw big-endian file, silence ahead of track 1's
// audio, track 2's pregap marked with START after audio of its own, and
// START with a time on the last track, after silence.
TEST_F(CdImageRipsTest, ACdrdaoTocWithSilenceAndStartPlaysEachTrackForItsLength) {
  writeRaw("data.bin",
           Join({orvex::disc::SineTone(440, 3.0), orvex::disc::SineTone(1000, 1.0),
                 orvex::disc::SineTone(660, 3.0), orvex::disc::SineTone(880, 3.0)}),
           true);
  writeText("rip.toc",
            "CD_DA\n"
            "CD_TEXT {\n  LANGUAGE_MAP {\n    0: 9\n  }\n  LANGUAGE 0 {\n    TITLE \"Tones\"\n"
            "    SIZE_INFO { 1, 1, 3, 0, 8, 4, 0, 0, 0, 0, 0, 0,\n                0, 3, 46, 0, 0, 0}\n  }\n}\n"
            "// Track 1\nTRACK AUDIO\nNO COPY\nSILENCE 00:01:00\nFILE \"data.bin\" 0 00:03:00\n"
            "// Track 2\nTRACK AUDIO\nNO COPY\nFILE \"data.bin\" 00:03:00 00:01:00\nSTART\n"
            "FILE \"data.bin\" 00:04:00 00:03:00\n"
            "// Track 3\nTRACK AUDIO\nNO COPY\nSILENCE 00:01:00\nFILE \"data.bin\" 00:07:00\nSTART 00:01:00\n");
  app::MainWindow& f = Start(path("rip.toc"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 3");
  // A pregap counts in the track before it, as on a pressed disc.
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:05:00", "00:04:00", "00:03:00"}));
  EXPECT_EQ(f.cdPanel.totalTimeLabel->text().toStdString(), "Total time: 00:12:00");

  // Track 1's audio comes after its second of silence: at 3.5 s it is still 440 Hz.
  SeekMs(3500);
  f.playButton->click();
  EXPECT_NEAR(HeardTone(400ms), 440, 5);
  f.cdPanel.trackButtons->element(2)->click();
  EXPECT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "[02] 00:00");
  EXPECT_NEAR(HeardTone(), 660, 5) << "track 2 starts past its pregap";
  f.stopButton->click();
  // Track 2's pregap plays at the end of track 1.
  SeekMs(4100);
  EXPECT_EQ(Ask("status cd position").substr(0, 3), "01:");
  f.playButton->click();
  EXPECT_NEAR(HeardTone(500ms), 1000, 5);
  f.cdPanel.trackButtons->element(3)->click();
  EXPECT_NEAR(HeardTone(), 880, 5);
  f.stopButton->click();
}

// A sheet as EAC writes it on Windows for a CD-Extra, saved as UTF-16 by a
// tagger: CRLF line ends, backslashes in the FILE names, a dashed ISRC,
// WavPack and FLAC tracks, and the data track named but not copied.
TEST_F(CdImageRipsTest, AWindowsCdExtraRipPlaysItsAudioAroundTheDataTrack) {
  dir_.mkdir("Album");
  std::string error;
  ASSERT_TRUE(
      testkit::WriteWavPackFile(path("Album/01 Tone.wv"), orvex::disc::SineTone(440, 4.0), kRate, 2, 16, error))
      << error;
  writeAudio("Album/02 Tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, orvex::disc::SineTone(660, 4.0));
  const std::string sheet =
      "REM COMMENT \"ExactAudioCopy v1.6\"\r\n"
      "TITLE \"Tönë Ëxtra\"\r\n"
      "FILE \"Album\\01 Tone.wv\" WAVE\r\n"
      "  TRACK 01 AUDIO\r\n"
      "    ISRC AB-CD7-65-43210\r\n"
      "    INDEX 01 00:00:00\r\n"
      "FILE \"Album\\02 Tone.flac\" WAVE\r\n"
      "  TRACK 02 AUDIO\r\n"
      "    INDEX 01 00:00:00\r\n"
      "  TRACK 03 MODEx/2xxx\r\n"
      "    TITLE \"Data Track\"\r\n"
      "    INDEX 00 00:04:00\r\n";
  writeText("Extra.cue", testkit::Utf16WithBom(sheet, false));
  app::MainWindow& f = Start(path("Extra.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 3");
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:04:00", "00:04:00", "00:04:00"}));
  EXPECT_EQ(Ask("status cd type track 3"), "other");
  f.playButton->click();
  EXPECT_NEAR(HeardTone(), 440, 5);
  f.nextButton->click();
  EXPECT_NEAR(HeardTone(), 660, 5);
  // Track 2 plays to its end, and the data track after it is never heard.
  SeekMs(7000);
  f.playButton->click();
  const auto heard = testkit::RecordSink(testkit::AudioRig::pulse(), 2500ms);
  EXPECT_NEAR(testkit::SteadyTone(heard), 660, 5);
  EXPECT_LT(testkit::PeakOf(std::vector<std::int16_t>(heard.end() - kRate, heard.end())), 100)
      << "something played past the audio";
  EXPECT_EQ(Ask("status cd mode"), "stopped");
}

struct ShortTrackCase {
  const char* name;
  const char* file;
  double seconds;  // track 1 as laid out
  std::function<void()> write;
  std::function<void()> whilePlaying;  // half a second in
  double silentFrom;                   // where track 1's sound ends, at the latest
};

// A track whose file ends early plays its silence to the track's end, with
// the position running, and the disc goes on to track 2; stderr tells once.
TEST_F(CdImageRipsTest, ATrackFileThatEndsEarlyPlaysSilenceAndTheNextTrackFollows) {
  const std::vector<ShortTrackCase> cases = {
      // The FLAC's header says five seconds; the file holds a third of them.
      {"flac_cut_short", "1.flac", 5.0,
       [this] {
         writeAudio("1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, orvex::disc::SineTone(440, 5.0));
         const std::string p = path("1.flac");
         std::filesystem::resize_file(p, std::filesystem::file_size(p) / 3);
       },
       nullptr, 2.0},
      // Cut to one second while it plays: what was read ahead (four seconds,
      // and two more queued at the server) still plays, then silence.
      {"bin_cut_while_playing", "1.bin", 10.0,
       [this] { writeRaw("1.bin", orvex::disc::SineTone(440, 10.0), false); },
       [this] { std::filesystem::resize_file(path("1.bin"), 75 * 2352); }, 7.5},
  };
  for (const ShortTrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    writeAudio("2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, orvex::disc::SineTone(880, 4.0));
    writeText("short.cue",
              std::string("FILE ") + c.file + (c.whilePlaying ? " BINARY" : " WAVE") +
                  "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE 2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    app::MainWindow& f = Start(path("short.cue"));
    f.onRefreshTick();
    ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
    testkit::StderrCapture stderrText;
    const auto start = std::chrono::steady_clock::now();
    f.playButton->click();
    EXPECT_NEAR(HeardTone(400ms), 440, 5);
    if (c.whilePlaying) {
      std::this_thread::sleep_until(start + 500ms);
      c.whilePlaying();
    }
    // Silence where the file gave out, and the time runs through it.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(c.silentFrom * 1000) + 300));
    EXPECT_LT(testkit::Rms(testkit::RecordSink(testkit::AudioRig::pulse(), 500ms)), 50);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NEAR(PositionSeconds(), elapsed, 0.5);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(c.seconds * 1000) + 300));
    EXPECT_NEAR(HeardTone(), 880, 5) << "track 2 did not follow";
    f.stopButton->click();
    const std::string told = stderrText.text();
    EXPECT_NE(told.find("orvex: " + path(c.file) + ": no audio from "), std::string::npos) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    CdWindowTest::TearDown();
    CdWindowTest::SetUp();
    SetEnv("ORVEX_PCM", std::nullopt);  // the sound server natively
  }
}

}  // namespace
