// SPDX-License-Identifier: GPL-3.0-or-later
// cdrdao tables of contents: what the reader takes from the text as cdrdao
// writes it, how the disc is laid out from it, what it refuses and on
// which line, and the audio read back from raw, decoded and sub-channel files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <ostream>

#include "platform/disc_image/disc_image.h"
#include "platform/disc_image/toc_image.h"
#include "support/disc_image.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

namespace disc_image = platform::disc_image;
namespace disc = platform::disc;
using disc_image::ImageSegment;
// A PCM frame is one sample for each of the two channels. A sector holds 588 of them: 44100 a
// second over 75 sectors, or 2352 bytes at 4 bytes a frame. The last field of MM:SS:FF counts
// sectors, not PCM frames.
constexpr std::int64_t kSector = platform::mci::kPcmFramesPerSector;

// For texts that should parse. A refusal fails the test with the reader's message, but the caller
// goes on with an empty sheet, so tests check sizes with ASSERT before they index.
disc_image::TocSheet Parse(const std::string& text) {
  std::string error;
  auto sheet = disc_image::ParseTocSheet(text, error);
  EXPECT_TRUE(sheet) << error;
  return sheet.value_or(disc_image::TocSheet{});
}

TEST(TocParserTest, ReadsWhatCdrdaoReadTocWrites) {
  // Track 1 has its flags on lines of their own and track 2 has them on the TRACK line; both forms
  // must read alike. The second language, the packed byte lists and the empty songwriter are there
  // to be read past without touching the title and performer.
  const auto sheet = Parse(
      "CD_DA\n"
      "\n"
      "CATALOG \"0724385356926\"\n"
      "CD_TEXT {\n"
      "  LANGUAGE_MAP {\n"
      "    0: 9\n"
      "    1 : EN\n"
      "  }\n"
      "  LANGUAGE 0 {\n"
      "    TITLE \"Caf\\351 \\\"Live\\\"\"\n"
      "    PERFORMER \"The Orvex\\\\Band\"\n"
      "    SONGWRITER \"\"\n"
      "    GENRE { 0,  25, 0}\n"
      "    SIZE_INFO { 1, 1, 3, 0, 8, 4, 0, 0, 0, 0, 0, 0,\n"
      "                0, 3, 46, 0, 0, 0, 0, 0, 9, 0, 0, 0,\n"
      "                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}\n"
      "    TOC_INFO1 {}\n"
      "  }\n"
      "  LANGUAGE 1 {\n"
      "    ENCODING_ISO_8859_1\n"
      "    TITLE \"Not the first language\"\n"
      "  }\n"
      "}\n"
      "\n"
      "// Track 1\n"
      "TRACK AUDIO\n"
      "NO COPY\n"
      "NO PRE_EMPHASIS\n"
      "TWO_CHANNEL_AUDIO\n"
      "ISRC \"USEM39600078\"\n"
      "CD_TEXT {\n"
      "  LANGUAGE 0 {\n"
      "    TITLE \"Opening\" // a comment inside a block\n"
      "    PERFORMER \"Band\"\n"
      "    ISRC \"US-EM3-96-00078\"\n"
      "  }\n"
      "}\n"
      "FILE \"data.bin\" 0 04:21:74\n"
      "INDEX 01:00:00\n"
      "\n"
      "// Track 2\n"
      "TRACK AUDIO COPY PRE_EMPHASIS FOUR_CHANNEL_AUDIO\n"
      "CD_TEXT { LANGUAGE 0 { TITLE \"Encore\" PERFORMER \"Band\" } }\n"
      "FILE \"data.bin\" 04:21:74 88200\n"
      "START 00:02:00\n");
  EXPECT_EQ(sheet.catalog, "0724385356926");
  // Octal 351 is 0xE9, which takes the two bytes C3 A9 in UTF-8. The escaped quotes lose their
  // backslashes.
  EXPECT_EQ(sheet.title, "Caf\xc3\xa9 \"Live\"") << "ISO 8859-1 in an octal escape comes out as UTF-8";
  EXPECT_EQ(sheet.performer, "The Orvex\\Band");
  // Both tracks name data.bin in the same way, so they share one entry.
  ASSERT_EQ(sheet.files.size(), 1u);
  EXPECT_EQ(sheet.files[0].name, "data.bin");
  EXPECT_EQ(sheet.files[0].kind, disc_image::TocFileKind::RawBigEndian);
  ASSERT_EQ(sheet.tracks.size(), 2u);
  const disc_image::TocTrack& one = sheet.tracks[0];
  const disc_image::TocTrack& two = sheet.tracks[1];
  EXPECT_EQ(one.number, 1);
  // Blank lines, comments and the lines inside CD_TEXT blocks all count, so that a message can
  // point at the right line of the text.
  EXPECT_EQ(one.line, 26);
  EXPECT_EQ(one.title, "Opening");
  EXPECT_EQ(one.performer, "Band");
  // This is the form of the track's own ISRC statement; the CD-Text item of the same name is
  // written with hyphens.
  EXPECT_EQ(one.isrc, "USEM39600078");
  EXPECT_FALSE(one.copy || one.preEmphasis || one.fourChannels);
  EXPECT_TRUE(two.copy && two.preEmphasis && two.fourChannels);
  ASSERT_EQ(one.pieces.size(), 1u);
  EXPECT_EQ(one.pieces[0].start, 0);
  // 04:21:74 is 261 seconds of 75 sectors and 74 more, which makes 19649 sectors.
  EXPECT_EQ(one.pieces[0].length, 19649 * kSector);
  // Indexes are kept in sectors, unlike the pieces, which count PCM frames: one minute is 60 * 75
  // = 4500.
  EXPECT_EQ(one.indexes, std::vector<std::int64_t>{4500});
  EXPECT_FALSE(one.pregapSectors || one.startAfterPieces);
  EXPECT_EQ(two.title, "Encore");
  ASSERT_EQ(two.pieces.size(), 1u);
  EXPECT_EQ(two.pieces[0].start, 19649 * kSector);
  EXPECT_EQ(two.pieces[0].length, 88200) << "a bare number counts samples";
  // These 150 sectors are the whole of the track's 88200 samples. The parser lets that pass; a
  // track with nothing after its pregap is refused only when the disc is laid out.
  EXPECT_EQ(two.pregapSectors, 150);
}

TEST(TocParserTest, TellsFilesAndTracksApart) {
  // The same image.bin is named as data, as audio with sub-channel data and as plain audio. The
  // map lists language 1 alone, so titles under language 0 must be dropped for the disc and for
  // the track.
  const auto sheet = Parse(
      "CD_ROM_XA\n"
      "CD_TEXT { LANGUAGE_MAP { 1: 9 } LANGUAGE 0 { TITLE \"unmapped\" } }\n"
      "TRACK MODE2_FORM_MIX\n"
      "DATAFILE \"image.bin\" #2352 00:10:00\n"
      "TRACK AUDIO RW_RAW\n"
      "CD_TEXT { LANGUAGE 0 { TITLE \"also unmapped\" } }\n"
      "AUDIOFILE \"image.bin\" #2352 0\n"
      "TRACK AUDIO\n"
      "FILE \"Song.WAV\" 0\n"
      "FILE \"image.bin\" #2352 00:01:00 00:01:00\n");
  EXPECT_EQ(sheet.title, "") << "language 0 is not in the map";
  ASSERT_EQ(sheet.tracks.size(), 3u);
  EXPECT_EQ(sheet.tracks[1].title, "");
  EXPECT_FALSE(sheet.tracks[0].audio);
  // A MODE2_FORM_MIX sector is 2336 bytes here, and the length 00:10:00 is 750 of them.
  EXPECT_EQ(sheet.tracks[0].blockBytes, 2336);
  EXPECT_EQ(sheet.tracks[0].pieces[0].length, 750 * 2336) << "a data track counts bytes";
  // 2352 bytes of audio and 96 of sub-channel data.
  EXPECT_EQ(sheet.tracks[1].blockBytes, 2448);
  struct Expected {
    const char* name;
    disc_image::TocFileKind kind;
    std::int64_t offset;
    int blockBytes;
  };
  // One entry for each name, kind, offset and sector size: the audio of the
  // last track reads image.bin without the sub-channel data.
  const std::vector<Expected> expected{{"image.bin", disc_image::TocFileKind::Data, 2352, 2336},
                                       {"image.bin", disc_image::TocFileKind::RawBigEndian, 2352, 2448},
                                       {"Song.WAV", disc_image::TocFileKind::Decoded, 0, 2352},
                                       {"image.bin", disc_image::TocFileKind::RawBigEndian, 2352, 2352}};
  // The entries stand in the order in which the text first names them. The upper-case ending of
  // Song.WAV still marks it as a file to decode.
  ASSERT_EQ(sheet.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sheet.files[i].name, expected[i].name);
    EXPECT_EQ(sheet.files[i].kind, expected[i].kind);
    EXPECT_EQ(sheet.files[i].byteOffset, expected[i].offset);
    EXPECT_EQ(sheet.files[i].blockBytes, expected[i].blockBytes);
  }
  // A piece names its file by its place in `files`. Taking an earlier image.bin entry here would
  // read the audio with the wrong sector size.
  EXPECT_EQ(sheet.tracks[2].pieces[1].file, 3);
}

// `pregap` is where the track's pregap begins and equals `start` when it has none. `end` is where
// the next track starts, so it takes in that track's pregap: two neighbours overlap there, as with
// 0 to 900 followed by a pregap from 750.
struct Span {
  int number;
  bool audio;
  std::int64_t pregap, start, end;  // sectors
  // Needed to compare whole vectors of spans with EXPECT_EQ.
  bool operator==(const Span&) const = default;
};
// GoogleTest finds this by its name and argument type and uses it to print a span when a
// comparison fails.
void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << s.number << (s.audio ? " audio " : " data ") << s.pregap << ", " << s.start << ", " << s.end
      << "}";
}

struct LayoutCase {
  const char* name;
  const char* toc;
  // One length for each entry of the sheet's `files`, in the same order. It is -1 for a data file
  // whose DATAFILE statement gives the length, since that file need not be measured.
  std::vector<std::int64_t> fileLengths;  // frames of an audio file, bytes of a data file
  std::vector<Span> tracks;
  // The start on the disc, the length, then the file's place in `files`, or -1 for silence. Data
  // sectors are -1 as well. Neighbouring stretches that read on in the same file are expected as
  // one segment.
  std::vector<ImageSegment> segments;  // in frames
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TocLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The first case traced: 03:22:70 is 15220 sectors of silence and 00:59:04 is 4429 of audio, so
// track 2 starts at 19649 and ends 4500 later at 24149. The two reads of data.bin join into one
// segment of 4429 + 4500 = 8929 sectors.
TEST_P(TocLayoutTest, PutsEachTrackWhereCdrdaoWouldWriteIt) {
  const LayoutCase& c = GetParam();
  std::string error;
  auto image = disc_image::LayOutTocImage(Parse(c.toc), c.fileLengths, error);
  ASSERT_TRUE(image) << error;
  std::vector<Span> tracks;
  for (const auto& t : image->tracks) {
    // The division drops any remainder, so a start inside a sector would look right here; the
    // check below it catches that.
    tracks.push_back({t.number, t.audio, t.pregapFrame / kSector, t.startFrame / kSector, t.endFrame / kSector});
    EXPECT_EQ(t.startFrame % kSector, 0) << "track " << t.number << " starts inside a sector";
  }
  EXPECT_EQ(tracks, c.tracks);
  EXPECT_EQ(image->segments, c.segments);
  EXPECT_EQ(image->totalFrames, c.tracks.back().end * kSector) << "the lead-out is where the last track ends";
  // The table of contents made from the image counts in sectors and has to agree with the frames
  // about where the disc ends.
  const disc::Toc toc = disc_image::CueImageToc(*image);
  EXPECT_EQ(toc.leadoutLsn, c.tracks.back().end);
}

// In the case that rounds up, 1000 frames need 2 sectors of 588, so the track starts at sector 2.
// Its 1000 + 44100 frames need 77 sectors, or 45276 frames, which leaves 176 of silence at the
// end. In the sub-channel case a MODE1 sector is 2048 + 96 = 2144 bytes, so 21441 bytes are 10
// sectors and one byte, and take 11; with the first track's 2150 sectors that puts the next pregap
// at 2161.
INSTANTIATE_TEST_SUITE_P(
    Tocs, TocLayoutTest,
    ::testing::Values(
        // Silence ahead of track 1's audio is part of the track.
        LayoutCase{"silence_before_track_one",
                   "CD_DA\nTRACK AUDIO\nSILENCE 03:22:70\nFILE \"data.bin\" 0 00:59:04\n"
                   "TRACK AUDIO\nFILE \"data.bin\" 00:59:04 01:00:00\n",
                   {8929 * kSector},
                   {{1, true, 0, 0, 19649}, {2, true, 19649, 19649, 24149}},
                   {{0, 15220 * kSector, -1, 0}, {15220 * kSector, 8929 * kSector, 0, 0}}},
        // A data track after the audio, its pregap zeros of its own mode; its
        // file is never read and its sectors play as nothing.
        LayoutCase{"zero_with_a_mode_as_a_data_tracks_pregap",
                   "CD_ROM_XA\nTRACK AUDIO\nFILE \"data.bin\" 0 00:10:00\n"
                   "TRACK MODE2_FORM_MIX\nZERO MODE2_FORM_MIX 00:02:00\nSTART\n"
                   "DATAFILE \"data.bin\" #1764000 00:20:00 // length in bytes: 3504000\n",
                   {750 * kSector, -1},
                   {{1, true, 0, 0, 900}, {2, false, 750, 900, 2400}},
                   {{0, 750 * kSector, 0, 0}, {750 * kSector, 1650 * kSector, -1, 0}}},
        // START with a time on the last track: the lead-out stays at the end of its audio.
        LayoutCase{
            "start_on_the_last_track",
            "TRACK AUDIO\nFILE \"a.bin\" 0 00:30:00\nTRACK AUDIO\nFILE \"a.bin\" 00:30:00\nSTART 00:01:33\n",
            {4500 * kSector},
            {{1, true, 0, 0, 2358}, {2, true, 2250, 2358, 4500}},
            {{0, 4500 * kSector, 0, 0}}},
        LayoutCase{"pregap_is_silence_then_start",
                   "TRACK AUDIO\nFILE \"a.wav\" 0\nTRACK AUDIO\nPREGAP 00:02:00\nFILE \"b.wav\" 0\n",
                   {300 * kSector, 450 * kSector},
                   {{1, true, 0, 0, 450}, {2, true, 300, 450, 900}},
                   {{0, 300 * kSector, 0, 0},
                    {300 * kSector, 150 * kSector, -1, 0},
                    {450 * kSector, 450 * kSector, 1, 0}}},
        // START without a time rounds up to a sector; the audio runs on
        // unbroken, and the track is filled out to a whole sector.
        LayoutCase{"samples_start_rounds_up_and_the_track_is_filled_out",
                   "TRACK AUDIO\nFILE \"a.bin\" 0 1000\nSTART\nFILE \"b.bin\" 0 00:01:00\n",
                   {10 * kSector, 100 * kSector},
                   {{1, true, 0, 2, 77}},
                   {{0, 1000, 0, 0}, {1000, 75 * kSector, 1, 0}, {1000 + 75 * kSector, 176, -1, 0}}},
        LayoutCase{"first_track_no_and_silence_in_samples",
                   "FIRST_TRACK_NO 5\nTRACK AUDIO\nSILENCE 44100\nTRACK AUDIO\nZERO 00:01:00\n",
                   {},
                   {{5, true, 0, 0, 75}, {6, true, 75, 75, 150}},
                   {{0, 150 * kSector, -1, 0}}},
        // Data sectors count by their mode's size, sub-channel data included;
        // a DATAFILE without a length runs to its file's end.
        LayoutCase{"data_sectors_by_mode_and_sub_channel",
                   "CD_ROM\nTRACK MODE1\nDATAFILE \"image.iso\"\nZERO 00:02:00 // post-gap\n"
                   "TRACK MODE1 RW_RAW\nDATAFILE \"sub.bin\" 21441\n"
                   "TRACK AUDIO\nPREGAP 00:02:00\nFILE \"a.bin\" 0\n",
                   {4096000, -1, 300 * kSector},
                   {{1, false, 0, 0, 2150}, {2, false, 2150, 2150, 2311}, {3, true, 2161, 2311, 2611}},
                   {{0, 2311 * kSector, -1, 0}, {2311 * kSector, 300 * kSector, 0, 0}}},
        LayoutCase{"audio_with_sub_channel_and_an_offset",
                   "TRACK AUDIO RW_RAW\nFILE \"cdg.bin\" 0 00:02:00\nTRACK AUDIO\nFILE \"rip.bin\" #2352 0\n",
                   {150 * kSector, 100 * kSector},
                   {{1, true, 0, 0, 150}, {2, true, 150, 150, 250}},
                   {{0, 150 * kSector, 0, 0}, {150 * kSector, 100 * kSector, 1, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::string text;
  // Compared as a whole, so the wording of a message is fixed by these cases along with its line
  // number.
  std::string error;  // what the refusal reads, line first
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TocParserRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TocParserRefusalTest, NamesTheLine) {
  std::string error;
  EXPECT_FALSE(disc_image::ParseTocSheet(GetParam().text, error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

std::string ManyTracks(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "TRACK AUDIO\nSILENCE 00:04:00\n";
  return text;
}

#define AUDIO "CD_DA\nTRACK AUDIO\n"
// The line is that of the word the reader stopped at, which may come after the statement: a FILE
// without its start is noticed at the next line's START. A track without data is named by its
// TRACK line instead. The texts with a NUL give their length, 36 and 40 bytes, because a plain C
// string would end at the NUL. The text with a byte outside a string is split in two so that the
// digits after it are not read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Tocs, TocParserRefusalTest,
    ::testing::Values(
        RefusalCase{"unknown_statement", AUDIO "SILENCE 00:04:00\nFADE 00:01:00\n",
                    "line 4: unknown statement FADE"},
        RefusalCase{"unknown_header", "CD_DVD\nTRACK AUDIO\n", "line 1: unknown statement CD_DVD"},
        RefusalCase{"unknown_mode", "TRACK MODE3\n", "line 1: unknown track mode MODE3"},
        RefusalCase{"lower_case", "track audio\n", "line 1: unknown statement track"},
        RefusalCase{"no_track", "CD_DA\n// nothing else\n", "line 3: no TRACK in the table of contents"},
        RefusalCase{"track_without_data", AUDIO "NO COPY\nTRACK AUDIO\nSILENCE 00:04:00\n",
                    "line 2: track 1 has no SILENCE, ZERO, FILE or DATAFILE"},
        RefusalCase{"stdin", AUDIO "FILE \"-\" 0\n",
                    "line 3: FILE \"-\": standard input is never read from an image"},
        RefusalCase{"fifo", AUDIO "FIFO \"/tmp/f\" 1000\n", "line 3: FIFO: a FIFO is never read from an image"},
        RefusalCase{"file_without_start", AUDIO "FILE \"a.bin\"\nSTART\n",
                    "line 4: FILE takes where in the file its audio starts"},
        RefusalCase{"name_unquoted", AUDIO "FILE a.bin 0\n", "line 3: FILE takes a file name in double quotes"},
        RefusalCase{"no_closing_quote", AUDIO "FILE \"a.bin 0\nSTART\n", "line 3: no closing quote"},
        RefusalCase{"datafile_in_audio", AUDIO "DATAFILE \"d.bin\"\n",
                    "line 3: DATAFILE in an audio track (FILE holds its audio)"},
        RefusalCase{"file_in_data", "TRACK MODE1\nZERO 00:02:00\nFILE \"a.wav\" 0\n",
                    "line 3: FILE in a data track (DATAFILE holds its data)"},
        RefusalCase{"decoded_with_offset", AUDIO "FILE \"a.wav\" #44 0\n",
                    "line 3: a.wav is decoded: it takes no #offset and no sub-channel data"},
        RefusalCase{"flag_after_data", AUDIO "SILENCE 00:04:00\nCOPY\n", "line 4: COPY after the track's data"},
        RefusalCase{"no_what", AUDIO "NO ISRC\n", "line 3: NO takes COPY or PRE_EMPHASIS"},
        RefusalCase{"index_first", AUDIO "INDEX 00:01:00\n", "line 3: INDEX before the track's data"},
        RefusalCase{"data_after_index", AUDIO "SILENCE 00:04:00\nINDEX 00:01:00\nSILENCE 00:01:00\n",
                    "line 5: SILENCE after an INDEX"},
        RefusalCase{"index_backwards", AUDIO "SILENCE 00:09:00\nINDEX 00:02:00\nINDEX 00:01:00\n",
                    "line 5: INDEX 00:01:00 is not past the index before it"},
        RefusalCase{"index_at_index_one", AUDIO "SILENCE 00:09:00\nINDEX 0:0:0\n",
                    "line 4: INDEX 0:0:0 is not past the index before it"},
        RefusalCase{"two_starts", AUDIO "SILENCE 00:09:00\nSTART\nSTART 00:01:00\n",
                    "line 5: a second START or PREGAP in the track"},
        RefusalCase{"pregap_after_data", AUDIO "SILENCE 00:09:00\nPREGAP 00:02:00\n",
                    "line 4: PREGAP after the track's data (START marks a pregap there)"},
        RefusalCase{"start_samples", AUDIO "SILENCE 00:09:00\nSTART 44100\n",
                    "line 4: START takes a time MM:SS:FF"},
        RefusalCase{"seconds_60", AUDIO "SILENCE 00:60:00\n", "line 3: time 00:60:00 is not MM:SS:FF"},
        RefusalCase{"frames_75", AUDIO "SILENCE 1:0:75\n", "line 3: time 1:0:75 is not MM:SS:FF"},
        RefusalCase{"minutes_digits", AUDIO "SILENCE 477218:00:00\n", "line 3: time 477218:00:00 is not MM:SS:FF"},
        RefusalCase{"four_fields", AUDIO "SILENCE 1:2:3:4\n", "line 3: time 1:2:3:4 is not MM:SS:FF"},
        RefusalCase{"huge_number", AUDIO "SILENCE 1234567890123\n",
                    "line 3: number 1234567890123 is larger than any disc"},
        RefusalCase{"number_and_letters", AUDIO "SILENCE 44100s\n", "line 3: number 44100s is no number"},
        RefusalCase{"block_comment", AUDIO "/* no such comment */\nSILENCE 00:04:00\n", "line 3: unexpected /"},
        RefusalCase{"nul", std::string(AUDIO "SILENCE 00:04:00\0\n", 36), "line 3: a NUL byte"},
        RefusalCase{"nul_in_comment", std::string(AUDIO "// \0\nSILENCE 00:04:00\n", 40), "line 3: a NUL byte"},
        RefusalCase{"nul_escape", AUDIO "FILE \"a\\0.bin\" 0\n", "line 3: a NUL byte in a string"},
        RefusalCase{"byte_outside_a_string",
                    AUDIO "SILENCE\xc2\xa0"
                          "00:04:00\n",
                    "line 3: a character outside a string that is no part of a .toc"},
        RefusalCase{"text_after_quote", AUDIO "FILE \"a.bin\"0 0\n", "line 3: text after a closing quote"},
        RefusalCase{"catalog_in_track", AUDIO "CATALOG \"0724385356926\"\n", "line 3: CATALOG inside a track"},
        RefusalCase{"data_before_track", "CD_DA\nSILENCE 00:04:00\n", "line 2: SILENCE before any TRACK"},
        RefusalCase{"first_track_no", "FIRST_TRACK_NO 0\n", "line 1: track number 0 is not 1 to 99"},
        RefusalCase{"too_many_tracks", ManyTracks(100), "line 199: more tracks than a disc holds (99)"},
        RefusalCase{"too_many_after_first_no", "FIRST_TRACK_NO 98\n" + ManyTracks(3),
                    "line 6: more tracks than a disc holds (99)"},
        RefusalCase{"long_string", AUDIO "FILE \"" + std::string(disc_image::kMaxTocString + 1, 'a') + "\" 0\n",
                    "line 3: a string longer than 4096 bytes"},
        RefusalCase{"cd_text_unclosed",
                    "CD_TEXT {\n  LANGUAGE_MAP { 0 : EN }\n  LANGUAGE 0 {\n    TITLE \"x\"\n  }\n",
                    "line 6: CD_TEXT holds LANGUAGE blocks, not the end of the text"},
        RefusalCase{"cd_text_item", "CD_TEXT { LANGUAGE 0 {\n  LYRICS \"la\" } }\n",
                    "line 2: unknown CD-Text item LYRICS"},
        RefusalCase{"cd_text_value", "CD_TEXT { LANGUAGE 0 {\n  TITLE 12 } }\n",
                    "line 2: TITLE takes a string or { bytes }"},
        RefusalCase{"cd_text_byte", "CD_TEXT { LANGUAGE 0 {\n  SIZE_INFO { 1, 256 } } }\n",
                    "line 2: SIZE_INFO takes bytes 0 to 255, not 256"},
        RefusalCase{"cd_text_comma", "CD_TEXT { LANGUAGE 0 {\n  SIZE_INFO { 1 2 } } }\n",
                    "line 2: SIZE_INFO takes bytes separated by commas"},
        RefusalCase{"cd_text_bytes_unclosed", "CD_TEXT { LANGUAGE 0 {\n  SIZE_INFO { 1, 2,\nTRACK AUDIO\n",
                    "line 3: SIZE_INFO takes bytes 0 to 255, not TRACK"},
        RefusalCase{"cd_text_many_bytes",
                    [] {
                      // One byte to begin with and 4096 added make 4097, the first count over the
                      // limit.
                      std::string bytes = "CD_TEXT { LANGUAGE 0 { TOC_INFO1 { 0";
                      for (int i = 0; i < 4096; ++i) bytes += ", 0";
                      return bytes + " } } }\n";
                    }(),
                    "line 1: TOC_INFO1 holds more than 4096 bytes"},
        RefusalCase{"cd_text_language", "CD_TEXT { LANGUAGE 8 { TITLE \"x\" } }\n",
                    "line 1: language 8 is not 0 to 7"},
        RefusalCase{"cd_text_map_in_track", AUDIO "CD_TEXT { LANGUAGE_MAP { 0: 9 } }\n",
                    "line 3: LANGUAGE_MAP in a track's CD_TEXT block"},
        RefusalCase{"cd_text_map_code", "CD_TEXT { LANGUAGE_MAP { 0: 300 } }\n",
                    "line 1: language code 300 is not 0 to 255"},
        RefusalCase{"second_cd_text", AUDIO "CD_TEXT { }\nCD_TEXT { }\n",
                    "line 4: a second CD_TEXT block in the track"},
        RefusalCase{"cr_line_ends",
                    "CD_DA\rTRACK AUDIO // a comment ends at the line's end\rSILENCE 00:04:00\rFADE\r",
                    "line 4: unknown statement FADE"},
        RefusalCase{"crlf_line_ends", "CD_DA\r\nTRACK AUDIO\r\nSILENCE 00:04:00\r\nFADE\r\n",
                    "line 4: unknown statement FADE"},
        RefusalCase{"statement_from_a_number", AUDIO "SILENCE 00:04:00\n00:01:00\n",
                    "line 4: a statement cannot start with 00:01:00"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef AUDIO

TEST(TocParserTest, RefusesAHugeText) {
  std::string error;
  // One byte over the limit, and nothing but blanks: the size has to be refused as such, without a
  // line number, and not as a text that lacks a TRACK.
  EXPECT_FALSE(disc_image::ParseTocSheet(std::string(disc_image::kMaxTocBytes + 1, ' '), error));
  EXPECT_EQ(error, "larger than a table of contents can be (1048576 bytes)");
}

// These texts parse. What is wrong shows only once the file lengths are known or the tracks are
// added up.
struct LayoutRefusal {
  const char* name;
  const char* toc;
  std::vector<std::int64_t> fileLengths;
  const char* error;
};
void PrintTo(const LayoutRefusal& c, std::ostream* os) { *os << c.name; }

class TocLayoutRefusalTest : public ::testing::TestWithParam<LayoutRefusal> {};

TEST_P(TocLayoutRefusalTest, NamesTheLine) {
  std::string error;
  // Parse has its own check, so a text that fails to parse is reported as that and not only as the
  // wrong message here.
  EXPECT_FALSE(disc_image::LayOutTocImage(Parse(GetParam().toc), GetParam().fileLengths, error));
  EXPECT_EQ(error, GetParam().error);
}

// The limits are sharp. A file of 150 sectors has 88200 frames, so a start at 88201 is one past
// its end and is spelled as a time and 1 sample. An INDEX counts from the track's START: with 6
// seconds and a START at 2, only 4 are left, and an INDEX at exactly 00:04:00 is already past the
// end. 99:59:74 is 449999 sectors; two more make 450001, or 100:00:01.
INSTANTIATE_TEST_SUITE_P(
    Tocs, TocLayoutRefusalTest,
    ::testing::Values(
        LayoutRefusal{"region_past_the_file",
                      "TRACK AUDIO\nFILE \"a.bin\" 00:01:00 00:02:00\n",
                      {150 * kSector},
                      "line 2: 00:02:00 from 00:01:00 lies past the end of a.bin (00:02:00)"},
        LayoutRefusal{"start_past_the_file",
                      "TRACK AUDIO\nFILE \"a.bin\" 88201\n",
                      {150 * kSector},
                      "line 2: a start at 00:02:00 and 1 sample lies past the end of a.bin (00:02:00)"},
        LayoutRefusal{"start_past_the_track",
                      "TRACK AUDIO\nSILENCE 00:04:00\nSTART 00:04:00\n",
                      {},
                      "line 1: track 1 holds nothing after its pregap (00:04:00)"},
        LayoutRefusal{"empty_track",
                      "TRACK AUDIO\nSILENCE 00:04:00\nTRACK AUDIO\nFILE \"a.bin\" 0\n",
                      {0},
                      "line 3: track 2 holds nothing"},
        LayoutRefusal{"index_past_the_track",
                      "TRACK AUDIO\nSILENCE 00:06:00\nSTART 00:02:00\nINDEX 00:01:00\nINDEX 00:04:00\n",
                      {},
                      "line 5: INDEX 00:04:00 lies past the end of track 1 (00:04:00)"},
        LayoutRefusal{"longer_than_a_cd",
                      "TRACK AUDIO\nSILENCE 99:59:74\nTRACK AUDIO\nSILENCE 00:00:02\n",
                      {},
                      "line 3: the disc would run 100:00:01, longer than a CD can (99:59:74)"},
        LayoutRefusal{"huge_sample_counts",
                      "TRACK AUDIO\nSILENCE 999999999999\n",
                      {},
                      "line 2: the disc would run 377928:56:72, longer than a CD can (99:59:74)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Samples that differ from frame to frame and from file to file.
std::vector<std::int16_t> Pattern(std::int64_t frames, int seed) {
  // Left and right use different factors and moduli, so swapped channels, a shift by a frame or
  // the wrong file shows up as a difference. The results stay within -15000 to 15010 and fit 16
  // bits. Frame 0 of seed 1 is -7081 and -238.
  std::vector<std::int16_t> s;
  for (std::int64_t i = 0; i < frames; ++i) {
    s.push_back(static_cast<std::int16_t>((i * 31 + seed * 7919) % 30011 - 15000));
    s.push_back(static_cast<std::int16_t>((i * 17 + seed * 104729) % 29989 - 15000));
  }
  return s;
}

class TocImageFilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test writes into a folder
  // that was not made.
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << dir_.error(); }
  std::string path(const std::string& name) const { return dir_.path(name); }
  void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  // Counts in frames, while the vector holds two samples for each, hence the factor of 2. The
  // range asked for must lie inside `s`.
  static std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& s, std::int64_t from,
                                         std::int64_t frames) {
    return {s.begin() + from * 2, s.begin() + (from + frames) * 2};
  }
  testkit::TempDir dir_{"orvex-toc"};
};

// What cdrdao read-cd writes for a mixed-mode disc: one file of a data
// track's sectors followed by the audio, big-endian; here with a WAV track
// and a sub-channel track beside it.
TEST_F(TocImageFilesTest, PlaysRawDecodedAndSubChannelAudioAsCdrdaoLaysItOut) {
  // The second track ends 100 frames into a sector, which makes the image fill out the rest. The
  // other two end on a sector.
  const auto one = Pattern(150 * kSector, 1), two = Pattern(75 * kSector + 100, 2),
             three = Pattern(75 * kSector, 3);
  // Ten data sectors of 2048 bytes come first. They are the 20480 bytes that the #offset in the
  // .toc skips to reach the audio.
  write("data.bin", std::string(10 * 2048, '\x5a') + testkit::Pcm16Bytes(one, true));
  std::string error;
  ASSERT_TRUE(testkit::WriteSoundFile(path("two.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, two, 44100, 2, error))
      << error;
  // 2352 bytes of each sector's audio, then 96 of sub-channel data.
  const std::string threeBytes = testkit::Pcm16Bytes(three, true);
  std::string sub;
  // Goes through the audio a sector at a time. The filler is not zero, so sub-channel bytes taken
  // for audio would show as wrong samples and not pass for silence.
  for (std::size_t at = 0; at < threeBytes.size(); at += 2352)
    sub += threeBytes.substr(at, 2352) + std::string(96, '\x7f');
  write("sub.bin", sub);
  // The .toc lies one folder below its files, so its relative names resolve only when they are
  // taken from the .toc's own folder. The WAV is named by its full path to cover that form too.
  mkdir(path("toc").c_str(), 0700);
  write("toc/disc.toc",
        "CD_ROM\n"
        "TRACK MODE1\nDATAFILE \"../data.bin\" 00:00:10 // length in bytes: 20480\n"
        "TRACK AUDIO\nPREGAP 00:02:00\nFILE \"../data.bin\" #20480 0\n"
        "TRACK AUDIO\nFILE \"" +
            path("two.wav") +
            "\" 0\n"
            "TRACK AUDIO RW_RAW\nFILE \"../sub.bin\" 0\n");
  auto image = disc_image::DiscImage::Load(path("toc/disc.toc"), error);
  ASSERT_TRUE(image) << error;
  // Track 2 starts after 10 data sectors and a pregap of 150, at 160. Its 150 sectors lead to 310.
  // The WAV's 75 sectors and 100 frames take up 76, which leads to 386, and the last 75 end the
  // disc at 461.
  const std::vector<disc::TocEntry> entries{{1, 0, false}, {2, 160, true}, {3, 310, true}, {4, 386, true}};
  EXPECT_EQ(image->toc().entries, entries);
  EXPECT_EQ(image->toc().leadoutLsn, 461);
  // The pregap's last sector and the audio of track 2, big-endian as cdrdao writes it.
  auto expected = std::vector<std::int16_t>(kSector * 2, 0);
  // Sector 159 is the last of the pregap, so silence comes first and the track's first three
  // sectors follow without a gap.
  const auto head = Slice(one, 0, 3 * kSector);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(testkit::ReadSectors(*image, 159, 4), expected);
  // Track 3's last sector: the WAV's last 100 frames, then silence to the sector's end.
  expected = Slice(two, 75 * kSector, 100);
  // 100 frames are there and the sector needs 588, so 488 frames of zeros are added.
  expected.resize(kSector * 2, 0);
  EXPECT_EQ(testkit::ReadSectors(*image, 385, 1), expected);
  EXPECT_EQ(testkit::ReadSectors(*image, 386, 75), three) << "the sub-channel data is not played";
}

TEST_F(TocImageFilesTest, TakesTheDiscsTitlesFromLanguageZero) {
  // 300 sectors, or 4 seconds. Track 1 takes the first two seconds, and track 2, which gives no
  // length, runs to the end of the file.
  write("a.bin", std::string(300 * 2352, '\0'));
  write("titled.toc",
        "CD_TEXT { LANGUAGE_MAP { 0 : EN } LANGUAGE 0 { TITLE \"Test Tones\" PERFORMER \"The Orvex Band\" } }\n"
        "TRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"Opening\" PERFORMER \"The Orvex Band\" } }\n"
        "FILE \"a.bin\" 0 00:02:00\n"
        "TRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"Duet\" PERFORMER \"Guest Singer\" } }\n"
        "FILE \"a.bin\" 00:02:00\n");
  std::string error;
  auto image = disc_image::DiscImage::Load(path("titled.toc"), error);
  ASSERT_TRUE(image) << error;
  // The disc's own title and performer, then one pair for each track in track order.
  const platform::mci::DiscText expected{{"Test Tones", "The Orvex Band"},
                                         {{"Opening", "The Orvex Band"}, {"Duet", "Guest Singer"}}};
  EXPECT_EQ(image->toc().text, expected);
}

TEST_F(TocImageFilesTest, RefusesAtLoadNamingTheLineAndNeverWaits) {
  write("a.bin", std::string(300 * 2352, '\0'));
  write("short.bin", std::string(1000, '\0'));
  // Opening a FIFO to read normally waits for a writer, and none comes here. The loader has to see
  // that it is not a regular file without getting stuck.
  ASSERT_EQ(mkfifo(path("fifo.bin").c_str(), 0600), 0);
  write("missing.toc", "CD_DA\nTRACK AUDIO\nFILE \"a.bin\" 0\nTRACK AUDIO\nFILE \"gone.bin\" 0\n");
  write("fifo.toc", "TRACK AUDIO\n\nFILE \"fifo.bin\" 0\n");
  write("past.toc", "TRACK AUDIO\nFILE \"a.bin\" 00:03:00 00:02:00\n");
  // This DATAFILE has no length, so the file must be measured and its absence matters. With a
  // length given, the next test shows that a missing data file does no harm.
  write("data-measured.toc", "TRACK MODE1\nDATAFILE \"gone.iso\"\nTRACK AUDIO\nFILE \"a.bin\" 0\n");
  // The file has 1000 bytes, so #1001 is the first offset past its end.
  write("offset.toc", "TRACK MODE1\nDATAFILE \"short.bin\" #1001\nTRACK AUDIO\nFILE \"a.bin\" 0\n");
  // Named as a WAV, so it goes to the decoder, which finds no audio format in it.
  write("noise.wav", std::string(1000, '\x11'));
  write("wav.toc", "TRACK AUDIO\nFILE \"noise.wav\" 0\n");
  struct Refusal {
    const char* name;
    std::string error;
  };
  for (const Refusal& r : {
           Refusal{"missing.toc", "line 5: " + path("gone.bin") + ": No such file or directory"},
           Refusal{"fifo.toc", "line 3: " + path("fifo.bin") + ": not a regular file"},
           Refusal{"past.toc", "line 2: 00:02:00 from 00:03:00 lies past the end of a.bin (00:04:00)"},
           Refusal{"data-measured.toc", "line 2: " + path("gone.iso") + ": No such file or directory"},
           Refusal{"offset.toc", "line 2: " + path("short.bin") + ": #1001 lies past its end (1000 bytes)"},
           Refusal{"wav.toc", "line 2: " + path("noise.wav") + ": not an audio file libsndfile reads"},
       }) {
    SCOPED_TRACE(r.name);
    // The load runs on a thread of its own, so that one that hangs can be reported as a failure
    // and does not stop the whole test run.
    auto load = std::async(std::launch::async, [&] {
      std::string error;
      return disc_image::DiscImage::Load(path(r.name), error) ? std::string("loaded") : error;
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Opening the write end lets a reader stuck in its open go on. Without it the wait below,
      // and the future's destructor too, would never return. O_NONBLOCK makes this open fail at
      // once when nobody is reading.
      const int writer = ::open(path("fifo.bin").c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the load waited";
      load.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    // Only the beginning is compared, because a message may go on after the part given here.
    EXPECT_EQ(load.get().substr(0, r.error.size()), r.error);
  }
}

TEST_F(TocImageFilesTest, ADataTrackWithItsLengthNeedsNoFile) {
  // Only the audio file is written; data.bin stays missing on purpose. Its DATAFILE gives the
  // length, so the layout has no need to measure it.
  write("a.bin", std::string(300 * 2352, '\0'));
  // read-toc names a data file it never writes: the audio still plays.
  write("extra.toc",
        "CD_ROM\nTRACK AUDIO\nFILE \"a.bin\" 0\nTRACK MODE1\nZERO MODE1 00:02:00\nSTART\n"
        "DATAFILE \"data.bin\" #705600 01:00:00\n");
  std::string error;
  auto image = disc_image::DiscImage::Load(path("extra.toc"), error);
  ASSERT_TRUE(image) << error;
  // The audio fills 300 sectors. The 150 of ZERO before the bare START become track 2's pregap, so
  // that track starts at 450.
  const std::vector<disc::TocEntry> entries{{1, 0, true}, {2, 450, false}};
  EXPECT_EQ(image->toc().entries, entries);
  // 01:00:00 of data is 4500 sectors, counted from the track's start, so the lead-out is at 4950
  // though none of that data can be read.
  EXPECT_EQ(image->toc().leadoutLsn, 450 + 4500);
}

}  // namespace
