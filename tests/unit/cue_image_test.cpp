// SPDX-License-Identifier: GPL-3.0-or-later
// A CUE sheet laid out as a disc, and its audio read back through the
// sample sources: raw files either way round, and files libsndfile decodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>

#include "platform/disc_image/cue_image.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/sample_files.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

namespace disc_image = platform::disc_image;
namespace disc = platform::disc;
using disc_image::ImageSegment;
// One PCM frame is a left and a right sample, 4 bytes in all, so a sector of 588 frames is 2352
// bytes. The ff in a sheet's mm:ss:ff counts sectors, 75 to the second: 00:04:00 is sector 300.
constexpr std::int64_t kSector = platform::mci::kPcmFramesPerSector;

// A sheet that does not parse is recorded as a failure and an empty one is handed back, since
// gtest's ASSERT macros cannot be used in a function that returns a value. The test then goes on
// with that empty sheet, so the first message is the one to read.
disc_image::CueSheet Sheet(const std::string& text) {
  std::string error;
  auto sheet = disc_image::ParseCueSheet(text, error);
  EXPECT_TRUE(sheet) << error;
  return sheet.value_or(disc_image::CueSheet{});
}

// `start` is where INDEX 01 falls and `pregap` where the gap before it begins; the two are equal
// when there is no gap. `end` is the next track's `start`, not its `pregap`, so a gap counts in
// the length of the track before it.
struct Span {
  std::int64_t pregap, start, end;  // sectors
  bool operator==(const Span&) const = default;
};
// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Span.
// Without it a failure would show raw bytes.
void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << s.pregap << ", " << s.start << ", " << s.end << "}";
}

// The division drops any remainder. That loses nothing for the layout table, whose lengths are
// whole sectors; lengths off the sector grid are tested in frames further down.
std::vector<Span> Spans(const disc_image::CueImage& image) {
  std::vector<Span> out;
  for (const auto& t : image.tracks) {
    out.push_back({t.pregapFrame / kSector, t.startFrame / kSector, t.endFrame / kSector});
  }
  return out;
}

struct LayoutCase {
  const char* name;
  const char* sheet;
  // One length for each FILE line, in the order of the sheet. A negative one stands for a file
  // that is not there.
  std::vector<std::int64_t> fileSectors;
  std::vector<Span> tracks;
  // The fields are the place on the disc, the length, the index of the file and the place within
  // that file. File -1 is silence, whose place in the file is given as 0.
  std::vector<ImageSegment> segments;  // in sectors for the test's sake
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CueLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The layout is worked out from the sheet and the file lengths alone, so none of the files named
// in the table has to exist.
TEST_P(CueLayoutTest, PutsTracksWhereTheirIndexesFall) {
  const LayoutCase& c = GetParam();
  std::vector<std::int64_t> frames;
  // A missing file's -1 is scaled like the rest and arrives as -588, so the layout is handed a
  // negative length here and not -1 itself.
  for (auto s : c.fileSectors) frames.push_back(s * kSector);
  std::string error;
  auto image = disc_image::LayOutCueImage(Sheet(c.sheet), frames, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(Spans(*image), c.tracks);
  std::vector<ImageSegment> segments;
  for (auto s : image->segments) {
    segments.push_back({s.discFrame / kSector, s.frames / kSector, s.file, s.fileFrame / kSector});
  }
  EXPECT_EQ(segments, c.segments);
  // The disc has to end where its last segment ends, which also shows that no filling was added to
  // lengths already on the sector grid.
  EXPECT_EQ(image->totalFrames, c.segments.back().discFrame * kSector + c.segments.back().frames * kSector);
}

// Worked for pregap_postgap_silence: file 1 fills sectors 0 to 300 and its POSTGAP of 75 ends at
// 375, where track 2's pregap begins. The PREGAP of 150 puts track 2's start at 525, and 300
// sectors of file 2 end the disc at 825. Track 1 runs to 525, over both silences. The rows' names
// become part of the test names, so they must differ from each other and hold letters, digits and
// underscores alone.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueLayoutTest,
    ::testing::Values(
        // One BIN: track 2's pregap (INDEX 00) counts in track 1's length.
        LayoutCase{"one_bin_index00",
                   "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 01 00:06:00\n",
                   {900},
                   {{0, 0, 450}, {300, 450, 900}},
                   {{0, 900, 0, 0}}},
        // One file a track, each gap at the end of the track before (EAC's default).
        LayoutCase{"file_per_track_gaps_appended",
                   "FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 02 AUDIO\nINDEX 00 00:05:00\n"
                   "FILE 2.wav WAVE\nINDEX 01 00:00:00\n",
                   {450, 300},
                   {{0, 0, 450}, {375, 450, 750}},
                   {{0, 450, 0, 0}, {450, 300, 1, 0}}},
        // Gaps left out of the files: PREGAP and POSTGAP are silence.
        LayoutCase{"pregap_postgap_silence",
                   "FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:01:00\n"
                   "FILE 2.flac WAVE\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
                   {300, 300},
                   {{0, 0, 525}, {375, 525, 825}},
                   {{0, 300, 0, 0}, {300, 75, -1, 0}, {375, 150, -1, 0}, {525, 300, 1, 0}}},
        // Audio before track 1's INDEX 01 is its pregap, on the disc but not in its time.
        LayoutCase{"hidden_track_one_pregap",
                   "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
                   {450},
                   {{0, 150, 450}},
                   {{0, 450, 0, 0}}},
        // EAC on a CD-Extra: the data track named, its data not copied. It
        // takes four seconds after the audio, which plays to its end.
        LayoutCase{"eac_cd_extra",
                   "FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "FILE 2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 03 MODEx/2xxx\nINDEX 00 00:04:00\n",
                   {450, 300},
                   {{0, 0, 450}, {450, 450, 750}, {750, 750, 1050}},
                   {{0, 450, 0, 0}, {450, 300, 1, 0}, {750, 300, -1, 0}}},
        // A data track's file that is not there (-1): its four seconds,
        // then the audio after its pregap.
        LayoutCase{"data_file_not_there",
                   "FILE data.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                   "FILE 2.wav WAVE\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n",
                   {-1, 300},
                   {{0, 0, 450}, {300, 450, 750}},
                   {{0, 300, -1, 0}, {300, 150, -1, 0}, {450, 300, 1, 0}}},
        // Data in an audio file between audio tracks: the file's audio from
        // its index on is the data track's, four seconds added.
        LayoutCase{"data_in_an_audio_file_between",
                   "FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 02 MODE1/2352\nINDEX 01 00:04:00\n"
                   "FILE 3.wav WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
                   {400, 300},
                   {{0, 0, 300}, {300, 300, 700}, {700, 700, 1000}},
                   {{0, 400, 0, 0}, {400, 300, -1, 0}, {700, 300, 1, 0}}},
        // A file that no index starts in still plays, in the track before.
        LayoutCase{"file_without_index",
                   "FILE 1.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "FILE 1b.bin BINARY\nFILE 2.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                   {100, 50, 200},
                   {{0, 0, 150}, {150, 150, 350}},
                   {{0, 100, 0, 0}, {100, 50, 1, 0}, {150, 200, 2, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CueLayoutTest, JoinsFilesOfAnyLengthWithoutAGap) {
  // Files cut off the sector grid follow each other frame for frame; only
  // the disc's last sector is filled out.
  std::string error;
  // The files hold 5980 and 5887 frames, 11867 together. That is 20 sectors and 107 frames, so 481
  // frames of silence fill the 21st sector.
  auto image = disc_image::LayOutCueImage(Sheet("FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                "FILE 2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"),
                                          {kSector * 10 + 100, kSector * 10 + 7}, error);
  ASSERT_TRUE(image) << error;
  // The second file starts at frame 5980, right after the first. Rounded up to the next sector it
  // would start at 6468 and put an audible gap between the tracks.
  EXPECT_EQ(image->segments[1], (ImageSegment{kSector * 10 + 100, kSector * 10 + 7, 1, 0}));
  EXPECT_EQ(image->totalFrames, kSector * 21);
  EXPECT_EQ(image->segments.back().file, -1);
}

TEST(CueLayoutTest, RefusesIndexesPastTheFileAndEmptyTracks) {
  std::string error;
  // The file is one minute long and the index asks for minute four. The message gives both times
  // as mm:ss:ff, and its line number is that of the INDEX line.
  EXPECT_FALSE(disc_image::LayOutCueImage(Sheet("FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                "TRACK 02 AUDIO\nINDEX 01 04:00:00\n"),
                                          {kSector * 75 * 60}, error));
  EXPECT_EQ(error, "line 5: INDEX 04:00:00 lies past the end of 1.wav (01:00:00)");
  // A file of no length leaves track 2 with nothing between its start and the disc's end. The line
  // named is now the TRACK line, which is the fifth here because a FILE line comes before it.
  EXPECT_FALSE(disc_image::LayOutCueImage(Sheet("FILE 1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                                "FILE 2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"),
                                          {kSector * 75, 0}, error));
  EXPECT_EQ(error, "line 5: track 2 holds no audio");
  // Many files can add up to more than a CD holds.
  std::string sheet;
  // The "0" is written in front of the number as it is, so this works for one-digit tracks only.
  for (int t = 1; t <= 3; ++t) {
    sheet +=
        "FILE " + std::to_string(t) + ".wav WAVE\nTRACK 0" + std::to_string(t) + " AUDIO\nINDEX 01 00:00:00\n";
  }
  // Each file would fit on a disc by itself. It is the sum, three times 40 minutes, that passes
  // 99:59:74, the last time two-digit minutes can express.
  const std::int64_t fortyMinutes = kSector * 75 * 60 * 40;
  EXPECT_FALSE(disc_image::LayOutCueImage(Sheet(sheet), {fortyMinutes, fortyMinutes, fortyMinutes}, error));
  EXPECT_EQ(error, "the disc would run 120:00:00, longer than a CD can (99:59:74)");
}

TEST(CueLayoutTest, GivesTheTocADriveWouldRead) {
  // Track numbers as the sheet gives them, starts at INDEX 01, data kept as data.
  std::string error;
  // The data track runs from sector 0 to INDEX 01 of track 4 at 12 seconds, which is sector 900.
  // The INDEX 00 at sector 750 does not show in the TOC. The 3 frames beyond sector 1000 begin one
  // more sector, so the lead-out is at 1001.
  auto image = disc_image::LayOutCueImage(Sheet("FILE d.bin BINARY\nTRACK 03 MODE1/2352\nINDEX 01 00:00:00\n"
                                                "TRACK 04 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n"),
                                          {kSector * 1000 + 3}, error);
  ASSERT_TRUE(image) << error;
  const disc::Toc toc = disc_image::CueImageToc(*image);
  EXPECT_EQ(toc.entries, (std::vector<disc::TocEntry>{{3, 0, false}, {4, 900, true}}));
  EXPECT_EQ(toc.leadoutLsn, 1001);
  const auto tracks = disc::TracksFromToc(toc);
  ASSERT_EQ(tracks.size(), 2u);
  // These lengths are in CD sectors, not PCM frames: 900 - 0 for the data track and 1001 - 900 =
  // 101 for the audio track, its part-filled last sector included.
  EXPECT_EQ(tracks[0].lengthFrames, 900);
  EXPECT_EQ(tracks[1].lengthFrames, 101);
}

// Stereo frames that tell every position apart, both channels different.
std::vector<std::int16_t> Pattern(std::int64_t frames, int seed) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(frames) * 2);
  // Both channels stay within 16 bits: the left runs from -15000 to 14999, the right from -14999
  // to 15000. With seed 1, frame 0 is -14000 and 14667. The pattern repeats after 30000 frames,
  // about 51 sectors, and another seed shifts it, which keeps files apart.
  for (std::int64_t i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<std::int16_t>((i * 7 + seed * 1000) % 30000 - 15000);
    s[2 * i + 1] = static_cast<std::int16_t>(-((i * 13 + seed * 333) % 30000) + 15000);
  }
  return s;
}

// Each test gets a fixture object of its own and with it a new directory, so file names may be
// used again from one test to the next.
class CueImageFilesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the bodies need not check the
  // directory again.
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << dir_.error(); }

  std::string path(const std::string& name) const { return dir_.path(name); }

  void writeText(const std::string& name, const std::string& text) { dir_.write(name, text); }

  // Raw files carry no header, so nothing in the file tells its byte order. The reader has to be
  // told it, by the caller or by the sheet's file type.
  void writeRaw(const std::string& name, const std::vector<std::int16_t>& s, bool bigEndian) {
    dir_.write(name, testkit::Pcm16Bytes(s, bigEndian));
  }

  // ASSERT leaves this helper but not the test that called it. The test is marked as failed and
  // still goes on, so later failures may only follow from this one.
  void writeAudio(const std::string& name, int format, const std::vector<std::int16_t>& s, int rate = 44100,
                  int channels = 2) {
    std::string error;
    ASSERT_TRUE(testkit::WriteSoundFile(path(name), format, s, rate, channels, error)) << error;
  }

  // The result is cut to the frame count that read() returns, so a short read shows up as a
  // shorter vector instead of trailing zeros. This relies on a count from 0 to `count`; a negative
  // one would turn into a huge size.
  static std::vector<std::int16_t> ReadAll(disc_image::SampleSource& source, std::int64_t from,
                                           std::int64_t count) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(count) * 2);
    out.resize(static_cast<std::size_t>(source.read(from, count, out.data())) * 2);
    return out;
  }

  /// Decodes `name` and expects `samples` back: read whole, past its end, and
  /// in jumps about as seeks and track buttons read it.
  void expectDecodesTo(const std::string& name, const std::vector<std::int16_t>& samples) const {
    std::string error;
    auto source = disc_image::OpenDecodedSource(path(name), error);
    ASSERT_TRUE(source) << error;
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    EXPECT_EQ(source->frames(), frames);
    // Asks for one sector more than there is. The source must return just what it holds, neither
    // padding the end nor failing the read.
    EXPECT_EQ(ReadAll(*source, 0, frames + kSector), samples);
    // Frames 9996, 5 and 1765: a jump ahead, one back to near the start, and one ahead again, the
    // last two off the sector grid. The furthest read ends at frame 10096, so `samples` must hold
    // at least that many frames.
    for (std::int64_t from : {kSector * 17, std::int64_t{5}, kSector * 3 + 1}) {
      EXPECT_EQ(ReadAll(*source, from, 100),
                std::vector<std::int16_t>(samples.begin() + 2 * from, samples.begin() + 2 * (from + 100)));
    }
  }

  testkit::TempDir dir_{"orvex-image"};
};

TEST_F(CueImageFilesTest, RawFilesReadEitherByteOrder) {
  const auto samples = Pattern(kSector * 3, 1);
  writeRaw("le.bin", samples, false);
  writeRaw("be.bin", samples, true);
  std::string error;
  // Offset 0 and a frame count of -1 take in the whole file, whatever its length.
  auto le = disc_image::OpenRawSource(path("le.bin"), 0, -1, disc_image::ByteOrder::Little, error);
  auto be = disc_image::OpenRawSource(path("be.bin"), 0, -1, disc_image::ByteOrder::Big, error);
  ASSERT_TRUE(le && be) << error;
  EXPECT_EQ(ReadAll(*le, 0, kSector * 3), samples);
  EXPECT_EQ(ReadAll(*be, 0, kSector * 3), samples);
  // A region: from a byte offset on, for so many frames, and no further.
  auto region =
      disc_image::OpenRawSource(path("le.bin"), 4 * kSector, kSector, disc_image::ByteOrder::Little, error);
  ASSERT_TRUE(region) << error;
  EXPECT_EQ(region->frames(), kSector);
  // Asks for two sectors of a region of one. The file does go on after the region, so this shows
  // that the read stops at the region's end and not at the file's.
  EXPECT_EQ(ReadAll(*region, 0, kSector * 2),
            std::vector<std::int16_t>(samples.begin() + 2 * kSector, samples.begin() + 4 * kSector));
  // Four sectors are asked of a file of three, 9408 bytes against 7056. This is refused when the
  // source is opened, before anything is read.
  EXPECT_FALSE(disc_image::OpenRawSource(path("le.bin"), 0, kSector * 4, disc_image::ByteOrder::Little, error));
  EXPECT_EQ(error, path("le.bin") + ": shorter than the image says (7056 bytes, 9408 needed)");
}

TEST_F(CueImageFilesTest, DecodesLosslessFilesToTheSameSamples) {
  // The 11 extra frames end the audio inside a sector, so a decoder that works in whole sectors
  // would lose or add some.
  const auto samples = Pattern(kSector * 20 + 11, 2);
  struct Kind {
    const char* name;
    int format;
  };
  for (const Kind& k :
       {Kind{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Kind{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        Kind{"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
    SCOPED_TRACE(k.name);
    writeAudio(k.name, k.format, samples);
    expectDecodesTo(k.name, samples);
  }
}

TEST_F(CueImageFilesTest, DecodesWavPackWhateverTheFileIsCalled) {
  const auto samples = Pattern(kSector * 20 + 11, 5);
  std::string error;
  // The second name ends in .flac although the content is WavPack, so the decoder has to be chosen
  // by what the file holds.
  for (const char* name : {"a.wv", "wavpack named.flac"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testkit::WriteWavPackFile(path(name), samples, 44100, 2, 16, error)) << error;
    expectDecodesTo(name, samples);
  }
  // A hybrid rip: lossy alone, lossless with its correction file beside it.
  writeAudio("h.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
  // Needs the wavpack program on the PATH. -b2.5 makes the lossy hybrid file and -c writes the
  // correction file h.wvc next to it.
  const testkit::ProcessResult encoded =
      testkit::RunProcess({"wavpack", "-q", "-y", "-b2.5", "-c", path("h.wav"), "-o", path("h.wv")});
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  auto lossless = disc_image::OpenDecodedSource(path("h.wv"), error);
  ASSERT_TRUE(lossless) << error;
  EXPECT_EQ(ReadAll(*lossless, 0, kSector * 21), samples);
  // With the correction file gone, the same h.wv must still open, now without the data that made
  // it lossless. The length is compared before the content, so the difference found is in the
  // samples and not in their number.
  std::filesystem::remove(path("h.wvc"));
  auto lossy = disc_image::OpenDecodedSource(path("h.wv"), error);
  ASSERT_TRUE(lossy) << error;
  const auto heard = ReadAll(*lossy, 0, kSector * 21);
  ASSERT_EQ(heard.size(), samples.size());
  EXPECT_NE(heard, samples);
}

TEST_F(CueImageFilesTest, DecodesOggVorbis) {
  // Vorbis is lossy, so the samples cannot be compared with the pattern. What must hold is the
  // exact length and a full read from the middle of the file.
  writeAudio("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Pattern(44100, 3));
  std::string error;
  auto source = disc_image::OpenDecodedSource(path("a.ogg"), error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->frames(), 44100);
  EXPECT_EQ(ReadAll(*source, 1000, 4410).size(), 4410u * 2);
}

TEST_F(CueImageFilesTest, RefusesWhatIsNotCdAudio) {
  struct Refusal {
    const char* name;
    int format;
    int rate;
    int channels;
    const char* error;
  };
  // The message gives the sample format just when that is what is wrong: 16-bit files of another
  // rate or channel count are refused without a word on their bits.
  for (const Refusal& r : {
           Refusal{"48k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                   "48000 Hz, 2 channels; only 44100 Hz 16-bit stereo plays"},
           Refusal{"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                   "44100 Hz, 1 channel; only 44100 Hz 16-bit stereo plays"},
           Refusal{"24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2,
                   "44100 Hz, 2 channels, 24-bit; only 44100 Hz 16-bit stereo plays"},
           Refusal{"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2,
                   "44100 Hz, 2 channels, 32-bit float; only 44100 Hz 16-bit stereo plays"},
       }) {
    SCOPED_TRACE(r.name);
    writeAudio(r.name, r.format, Pattern(1000, 0), r.rate, r.channels);
    std::string error;
    EXPECT_FALSE(disc_image::OpenDecodedSource(path(r.name), error));
    EXPECT_EQ(error, path(r.name) + ": " + r.error);
  }
  // WavPack files are decoded by another library than the files above, yet have to be refused in
  // the same words.
  struct WavPackRefusal {
    const char* name;
    int rate;
    int channels;
    int bits;
    const char* error;
  };
  for (const WavPackRefusal& r : {
           WavPackRefusal{"48k.wv", 48000, 2, 16, "48000 Hz, 2 channels; only 44100 Hz 16-bit stereo plays"},
           WavPackRefusal{"mono.wv", 44100, 1, 16, "44100 Hz, 1 channel; only 44100 Hz 16-bit stereo plays"},
           WavPackRefusal{"24.wv", 44100, 2, 24,
                          "44100 Hz, 2 channels, 24-bit; only 44100 Hz 16-bit stereo plays"},
       }) {
    SCOPED_TRACE(r.name);
    std::string error;
    ASSERT_TRUE(testkit::WriteWavPackFile(path(r.name), Pattern(1000, 0), r.rate, r.channels, r.bits, error))
        << error;
    EXPECT_FALSE(disc_image::OpenDecodedSource(path(r.name), error));
    EXPECT_EQ(error, path(r.name) + ": " + r.error);
  }
  // Formats rips come in that nothing here decodes: named, not guessed at.
  struct Foreign {
    const char* name;
    std::string bytes;
    std::string error;  // after the path
  };
  const std::string padding(64, '\x11');
  // These hold a format's opening bytes and then filler, so they test how a file is recognised and
  // not how it is decoded. The MPEG-4 row gives its length explicitly, because a string made from
  // a literal that begins with a zero byte would otherwise be empty.
  for (const Foreign& f : {
           Foreign{"a.ape", "MAC \x96\x0f" + padding,
                   ": a Monkey's Audio (APE) file, which this player cannot decode"},
           Foreign{"a.tta", "TTA1" + padding, ": a True Audio (TTA) file, which this player cannot decode"},
           Foreign{"a.m4a", std::string("\0\0\0\x20", 4) + "ftypM4A " + padding,
                   ": an MPEG-4 file (ALAC or AAC), which this player cannot decode"},
           Foreign{"broken.wv", "wvpk" + padding, ": not a WavPack file libwavpack reads ("},
           Foreign{"text.wav", "not audio at all, just words in a file", ": not an audio file libsndfile reads ("},
       }) {
    SCOPED_TRACE(f.name);
    writeText(f.name, f.bytes);
    std::string error;
    EXPECT_FALSE(disc_image::OpenDecodedSource(path(f.name), error));
    // Just the start is compared, since some of the messages go on with the decoding library's own
    // words in brackets.
    EXPECT_TRUE(error.starts_with(path(f.name) + f.error)) << error;
  }
}

TEST_F(CueImageFilesTest, NeverWaitsOnAFifo) {
  const std::string fifo = path("track.flac");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading waits until someone opens it for writing, so this runs on a second
  // thread where the test can time it. The raw open is tried only after the decoded one has
  // refused, and the message returned is the raw one's.
  auto open = std::async(std::launch::async, [&] {
    std::string error;
    const bool refused = !disc_image::OpenDecodedSource(fifo, error) &&
                         !disc_image::OpenRawSource(fifo, 0, -1, disc_image::ByteOrder::Little, error);
    return refused ? error : std::string("opened");
  });
  if (open.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the stuck open go, so the test ends and says why.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ADD_FAILURE() << "the open waited on the FIFO";
    open.wait();
    if (writer >= 0) ::close(writer);
    return;
  }
  EXPECT_EQ(open.get(), fifo + ": not a regular file");
}

TEST_F(CueImageFilesTest, PlaysAFilePerTrackRipAcrossItsFiles) {
  // Track 1 a FLAC, track 2 a WAV whose name has spaces and is not quoted,
  // track 3 big-endian raw after a two-second PREGAP of silence.
  const auto one = Pattern(kSector * 30, 1), two = Pattern(kSector * 20 + 50, 2), three = Pattern(kSector * 10, 3);
  writeAudio("01 - one.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, one);
  writeAudio("02 two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, two);
  writeRaw("three.raw", three, true);
  writeText("Album Name.cue",
            "PERFORMER \"Artist\"\nTITLE \"Album\"\n"
            "FILE \"01 - one.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
            "FILE 02 two.wav WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"three.raw\" MOTOROLA\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n"
            "    INDEX 01 00:00:00\n");
  // Compared again at the end of the test: loading and playing must not write to the user's files.
  const auto before = std::filesystem::last_write_time(path("01 - one.flac"));
  std::string error;
  auto image = disc_image::LoadCueImage(path("Album Name.cue"), error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->title, "Album");
  EXPECT_EQ(image->performer, "Artist");
  ASSERT_EQ(image->tracks.size(), 3u);
  EXPECT_EQ(image->tracks[0].title, "One");
  EXPECT_EQ(image->tracks[1].startFrame, kSector * 30);
  // The first two files end at sector 30 + 20 and 50 frames. The pregap of 150 sectors begins
  // there, off the sector grid, and track 3 starts at sector 200 and 50 frames.
  EXPECT_EQ(image->tracks[2].pregapFrame, kSector * 50 + 50);
  EXPECT_EQ(image->tracks[2].startFrame, kSector * 200 + 50);

  // The disc that should be heard, put together by hand: both files without a gap, 150 sectors of
  // silence at two values a frame, then the third file.
  std::vector<std::int16_t> disc = one;
  disc.insert(disc.end(), two.begin(), two.end());
  disc.insert(disc.end(), kSector * 150 * 2, 0);
  disc.insert(disc.end(), three.begin(), three.end());
  // The audio ends 50 frames into sector 210, so the disc is 211 sectors long and the last 538
  // frames are zeros.
  disc.resize(static_cast<std::size_t>(image->totalFrames) * 2, 0);
  auto source = disc_image::OpenCueImageSource(*image);
  EXPECT_EQ(source->frames(), image->totalFrames);
  EXPECT_EQ(ReadAll(*source, 0, image->totalFrames + 10), disc);
  // One read across each boundary, the way the player reads whole sectors.
  for (std::int64_t at : {kSector * 29, kSector * 50, kSector * 199 + 50}) {
    EXPECT_EQ(ReadAll(*source, at, kSector * 2),
              std::vector<std::int16_t>(disc.begin() + 2 * at, disc.begin() + 2 * (at + kSector * 2)));
  }
  EXPECT_EQ(std::filesystem::last_write_time(path("01 - one.flac")), before);
}

TEST_F(CueImageFilesTest, RefusesAtLoadNamingTheLineAndTheFile) {
  const auto audio = Pattern(kSector * 75, 1);
  writeAudio("ok.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio);
  writeAudio("48k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio, 48000);
  writeRaw("short.bin", audio, false);
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  const std::string head = "FILE ok.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  struct Refusal {
    const char* name;
    std::string text;
    std::string error;
  };
  // A file that cannot be used is reported with the number of its FILE line and its full path. An
  // index past the end is reported with its own line and the file name as the sheet has it:
  // short.bin holds 75 sectors and the index asks for sector 150.
  for (const Refusal& r : {
           Refusal{"missing", head + "FILE \"gone.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                   "line 4: " + path("gone.wav") + ": No such file or directory"},
           Refusal{"rate", head + "FILE 48k.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                   "line 4: " + path("48k.wav") + ": 48000 Hz, 2 channels; only 44100 Hz 16-bit stereo plays"},
           Refusal{"fifo", head + "FILE fifo.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                   "line 4: " + path("fifo.bin") + ": not a regular file"},
           Refusal{"short",
                   "FILE short.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                   "TRACK 02 AUDIO\nINDEX 01 00:02:00\n",
                   "line 5: INDEX 00:02:00 lies past the end of short.bin (00:01:00)"},
           Refusal{"syntax", head + "TRACK 02 AUDIO\nINDEX 01 0:30\n", "line 5: time 0:30 is not mm:ss:ff"},
       }) {
    SCOPED_TRACE(r.name);
    writeText("bad.cue", r.text);
    std::string error;
    EXPECT_FALSE(disc_image::LoadCueImage(path("bad.cue"), error));
    EXPECT_EQ(error, r.error);
  }
}

struct DataDiscCase {
  const char* name;
  std::string sheet;
  // Track number, first sector and whether the track is audio, in the order of the disc.
  std::vector<disc::TocEntry> entries;
  std::int32_t leadout;
};

TEST_F(CueImageFilesTest, DataTracksCountForTheirLengthAndNeverPlay) {
  const auto audio = Pattern(kSector * 150, 4);
  writeAudio("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio);
  // Data sectors of bytes no audio has: heard, they would be noise.
  std::string noise(100 * 2048, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
  writeText("game.iso", noise);
  writeText("vcd.bin", noise.substr(0, 50 * 2336));
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  const std::string audioTrack2 = "FILE a.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
  // a.wav is 150 sectors long, so the lead-outs are 100 + 150, 50 + 150 and, where no data file
  // can be measured, 300 + 150. A FIFO named for a data track counts as missing, whereas the test
  // above has one refused for an audio track.
  for (const DataDiscCase& c : {
           DataDiscCase{"iso_first",
                        "FILE game.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n" + audioTrack2,
                        {{1, 0, false}, {2, 100, true}},
                        250},
           DataDiscCase{"mode2_2336_first",
                        "FILE vcd.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n" + audioTrack2,
                        {{1, 0, false}, {2, 50, true}},
                        200},
           DataDiscCase{
               "eac_cd_extra",
               "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODEx/2xxx\nINDEX 00 00:02:00\n",
               {{1, 0, true}, {2, 150, false}},
               450},
           DataDiscCase{"data_file_missing",
                        "FILE gone.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n" + audioTrack2,
                        {{1, 0, false}, {2, 300, true}},
                        450},
           DataDiscCase{"data_file_a_fifo",
                        "FILE fifo.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n" + audioTrack2,
                        {{1, 0, false}, {2, 300, true}},
                        450},
       }) {
    SCOPED_TRACE(c.name);
    writeText("disc.cue", c.sheet);
    std::string error;
    auto image = disc_image::LoadCueImage(path("disc.cue"), error);
    ASSERT_TRUE(image) << error;
    const disc::Toc toc = disc_image::CueImageToc(*image);
    EXPECT_EQ(toc.entries, c.entries);
    EXPECT_EQ(toc.leadoutLsn, c.leadout);
    auto source = disc_image::OpenCueImageSource(*image);
    const auto disc = ReadAll(*source, 0, image->totalFrames);
    // The data tracks must come back at their full length too. A short read in them would keep the
    // audio after them from being reached.
    ASSERT_EQ(disc.size(), static_cast<std::size_t>(image->totalFrames) * 2);
    for (const disc_image::ImageTrack& t : image->tracks) {
      const auto from = disc.begin() + 2 * t.startFrame, to = disc.begin() + 2 * t.endFrame;
      if (t.audio) {
        // The audio track of each row is exactly as long as a.wav, so the comparison does not run
        // past the end of `audio`.
        EXPECT_TRUE(std::equal(from, to, audio.begin())) << "track " << t.number << " is not a.wav";
      } else {
        EXPECT_TRUE(std::all_of(from, to, [](std::int16_t v) { return v == 0; })) << "track " << t.number;
      }
    }
  }
}

// Reads the whole disc as the player does, a few sectors a call; false when
// a call comes back short.
bool ReadLikeThePlayer(disc_image::SampleSource& source, std::vector<std::int16_t>& disc) {
  // Filled with 1 and not 0, so that frames a source reports as read but never wrote cannot pass
  // for silence.
  disc.assign(static_cast<std::size_t>(source.frames()) * 2, 1);
  for (std::int64_t at = 0; at < source.frames(); at += 8 * kSector) {
    // The last call asks for what is left when the disc is not a multiple of 8 sectors long, so a
    // short return means the source fell short and not that the disc ended.
    const std::int64_t want = std::min(8 * kSector, source.frames() - at);
    if (source.read(at, want, disc.data() + 2 * at) != want) return false;
  }
  return true;
}

struct ShortFileCase {
  const char* name;
  const char* file;                                     // track 1's
  int format;                                           // 0: raw little-endian
  std::function<void(const std::string& path)> damage;  // after the layout
  // When set, one sector is read before the damage, so the file is lost under a reader already
  // playing it. Otherwise the source exists but has read nothing yet.
  bool damageAfterFirstRead;
  const char* told;  // what the one line says after the file's path
};

TEST_F(CueImageFilesTest, WhatAFileNoLongerHoldsPlaysAsSilenceAndTheDiscGoesOn) {
  const auto one = Pattern(kSector * 75, 1), two = Pattern(kSector * 75, 2);
  // The inner function keeps its own copy of `share`, because it runs long after cutTo has
  // returned.
  const auto cutTo = [](double share) {
    return [share](const std::string& p) {
      std::filesystem::resize_file(p, static_cast<std::uintmax_t>(std::filesystem::file_size(p) * share));
    };
  };
  // bin_cut_while_playing keeps a quarter of 176400 bytes, which is 44100 bytes or 18.75 sectors,
  // hence 00:00:18. The replacement FLAC is 30 sectors long, hence 00:00:30. How much audio the
  // cut FLAC still holds depends on its compression, so that row leaves the last two digits open.
  for (const ShortFileCase& c : {
           // Its header says more than the file holds.
           ShortFileCase{"flac_cut_short", "1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cutTo(0.4), false,
                         ": no audio from 00:00:"},
           ShortFileCase{"bin_cut_while_playing", "1.bin", 0, cutTo(0.25), true,
                         ": no audio from 00:00:18 on, of its 00:01:00"},
           ShortFileCase{"flac_replaced_by_a_shorter_one", "1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                         [this](const std::string& p) {
                           std::filesystem::remove(p);
                           // Uses the same seed as the file it replaces, so its 30 sectors equal
                           // the start of `one` and the comparison with `one` below holds for this
                           // row too.
                           writeAudio("1.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Pattern(kSector * 30, 1));
                         },
                         false, ": no audio from 00:00:30 on, of its 00:01:00"},
           ShortFileCase{"wav_deleted", "1.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                         [](const std::string& p) { std::filesystem::remove(p); }, false,
                         ": No such file or directory"},
       }) {
    SCOPED_TRACE(c.name);
    if (c.format == 0) {
      writeRaw(c.file, one, false);
    } else {
      writeAudio(c.file, c.format, one);
    }
    writeAudio("2.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, two);
    writeText("disc.cue",
              std::string("FILE ") + c.file + (c.format == 0 ? " BINARY" : " WAVE") +
                  "\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE 2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    std::string error;
    // Loaded while the file is still whole. The layout keeps the lengths found now, so track 2
    // stays at sector 75 whatever happens to track 1's file later.
    auto image = disc_image::LoadCueImage(path("disc.cue"), error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->tracks[1].startFrame, kSector * 75);

    // Started before the source is opened and read after both passes, so it holds what either
    // reader said.
    testkit::StderrCapture stderrText;
    auto source = disc_image::OpenCueImageSource(*image);
    if (c.damageAfterFirstRead) {
      std::vector<std::int16_t> first(kSector * 2);
      ASSERT_EQ(source->read(0, kSector, first.data()), kSector);
    }
    c.damage(path(c.file));
    std::vector<std::int16_t> disc;
    ASSERT_TRUE(ReadLikeThePlayer(*source, disc)) << "a read came back short: the player would stop there";
    // A second reader, as after a seek, says nothing more.
    auto again = disc_image::OpenCueImageSource(*image);
    std::vector<std::int16_t> second;
    ASSERT_TRUE(ReadLikeThePlayer(*again, second));
    const std::string told = stderrText.text();

    EXPECT_TRUE(std::equal(two.begin(), two.end(), disc.begin() + 2 * kSector * 75)) << "track 2 did not play";
    const auto trackOneEnd = disc.begin() + 2 * kSector * 75;
    // Each kind of damage takes away far more than one sector, so the last sector of track 1 is
    // silent in each row.
    EXPECT_TRUE(std::all_of(trackOneEnd - 2 * kSector, trackOneEnd, [](std::int16_t v) { return v == 0; }))
        << "what the file lacks is not silence";
    // Whatever the file still held plays as it is.
    const auto firstDiffering = std::mismatch(disc.begin(), trackOneEnd, one.begin()).first;
    EXPECT_TRUE(std::all_of(firstDiffering, trackOneEnd, [](std::int16_t v) { return v == 0; }));
    const std::string line = "orvex: " + path(c.file) + c.told;
    EXPECT_NE(told.find(line), std::string::npos) << told;
    // One line for both readers together. Two rows use the same 1.flac path and each expects its
    // line, so a record of files already told of, kept by path alone for the whole process, would
    // fail the later row.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    // Clears the way for the next row. A file already deleted is no error for remove(), which then
    // returns false.
    std::filesystem::remove(path(c.file));
  }
}

TEST_F(CueImageFilesTest, KeepsOnlyAFewFilesOpenWhilePlayingThroughThousands) {
  // 3000 files of a sector each, a hundred to a track; each file's samples
  // are its number, so the order read is seen.
  constexpr int kFiles = 3000, kPerTrack = 100;
  std::string sheet;
  for (int f = 0; f < kFiles; ++f) {
    // One sector filled with the file's number. The highest, 2999, fits in 16 bits.
    const std::vector<std::int16_t> samples(kSector * 2, static_cast<std::int16_t>(f));
    // Odd files are WAV and even ones raw, so both kinds of source are opened in turn and count
    // towards the limit.
    const bool wave = f % 2 == 1;
    const std::string name = std::to_string(f) + (wave ? ".wav" : ".bin");
    if (wave) {
      writeAudio(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, samples);
    } else {
      writeRaw(name, samples, false);
    }
    sheet += "FILE " + name + (wave ? " WAVE\n" : " BINARY\n");
    // A TRACK line follows files 0, 100, 200 and so on, which makes 30 tracks. The files between
    // have no index and play on in the track before them.
    if (f % kPerTrack == 0) {
      const int track = f / kPerTrack + 1;
      sheet +=
          std::string("TRACK ") + (track < 10 ? "0" : "") + std::to_string(track) + " AUDIO\nINDEX 01 00:00:00\n";
    }
  }
  writeText("many.cue", sheet);
  std::string error;
  auto image = disc_image::LoadCueImage(path("many.cue"), error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->totalFrames, kSector * kFiles);

  // Counts this process's open descriptors. The one used for listing the directory is in each
  // count, so it cancels out when two counts are compared.
  const auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  // Taken after the load and before the source is opened, so the difference is what playing holds
  // open.
  const auto before = openFds();
  auto source = disc_image::OpenCueImageSource(*image);
  std::vector<std::int16_t> buffer(8 * kSector * 2);
  long most = 0;
  const auto readAt = [&](std::int64_t sector) {
    // Eight sectors a read, each from a file of its own, so a single call has to pass through
    // eight files.
    const std::int64_t n = std::min<std::int64_t>(8, kFiles - sector);
    EXPECT_EQ(source->read(sector * kSector, n * kSector, buffer.data()), n * kSector);
    for (std::int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(buffer[static_cast<std::size_t>(i * kSector * 2)], static_cast<std::int16_t>(sector + i))
          << "sector " << sector + i;
    }
    // Counted after the read has returned, so it measures what stays open between reads, not a
    // peak inside one.
    most = std::max<long>(most, openFds() - before);
  };
  for (std::int64_t sector = 0; sector < kFiles; sector += 8) readAt(sector);
  // Back to the start, as Previous does, and on again.
  for (std::int64_t sector : {0, 5, 1200, 2990}) readAt(sector);
  EXPECT_LE(most, 4) << "files stay open after they were played";
  // Destroying the source must close what it still had open and bring the count back to where it
  // was before.
  source.reset();
  EXPECT_EQ(openFds(), before);
}

}  // namespace
