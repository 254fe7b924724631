// SPDX-License-Identifier: GPL-3.0-or-later
// The CUE sheet reader: the sheets ripping tools write, and each kind of
// sheet it refuses, with the line it names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "platform/disc_image/cue_sheet.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

using platform::disc_image::CueFileType;
using platform::disc_image::CueSheet;
using platform::disc_image::ParseCueSheet;

CueSheet MustParse(const std::string& text) {
  std::string error;
  auto sheet = ParseCueSheet(text, error);
  EXPECT_TRUE(sheet.has_value()) << error;
  return sheet.value_or(CueSheet{});
}

TEST(CueParserTest, ReadsARipperSheetWithTextAndPregaps) {
  // BOM, CRLF, lower-case commands, an unquoted name with spaces, and the
  // gap of track 2 at the end of track 1's file.
  const CueSheet s = MustParse(
      "\xEF\xBB\xBFREM GENRE Rock\r\n"
      "CATALOG 0123456789012\r\n"
      "PERFORMER \"The Band\"\r\n"
      "TITLE \"Live at Home\"\r\n"
      "SONGWRITER Someone\r\n"
      "FILE 01 First Song.wav WAVE\r\n"
      "  TRACK 01 AUDIO\r\n"
      "    TITLE \"First Song\"\r\n"
      "    PERFORMER \"The Band\"\r\n"
      "    ISRC USABC1234567\r\n"
      "    FLAGS DCP PRE\r\n"
      "    INDEX 01 00:00:00\r\n"
      "    track 02 audio\r\n"
      "    songwriter \"Other One\"\r\n"
      "    index 00 03:58:70\r\n"
      "file \"02 Second.flac\" flac\r\n"
      "    INDEX 01 00:00:00\r\n"
      "    POSTGAP 00:02:00\r\n");
  EXPECT_EQ(s.catalog, "0123456789012");
  EXPECT_EQ(s.performer, "The Band");
  EXPECT_EQ(s.title, "Live at Home");
  EXPECT_EQ(s.songwriter, "Someone");
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].name, "01 First Song.wav");
  EXPECT_EQ(s.files[0].type, CueFileType::Wave);
  EXPECT_EQ(s.files[1].name, "02 Second.flac");
  EXPECT_EQ(s.files[1].type, CueFileType::Flac);
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].title, "First Song");
  EXPECT_EQ(s.tracks[0].isrc, "USABC1234567");
  EXPECT_EQ(s.tracks[0].flags, (std::vector<std::string>{"DCP", "PRE"}));
  EXPECT_EQ(s.tracks[1].songwriter, "Other One");
  ASSERT_EQ(s.tracks[1].indexes.size(), 2u);
  EXPECT_EQ(s.tracks[1].indexes[0].number, 0);
  EXPECT_EQ(s.tracks[1].indexes[0].file, 0);
  EXPECT_EQ(s.tracks[1].indexes[0].sector, (3 * 60 + 58) * 75 + 70);
  EXPECT_EQ(s.tracks[1].indexes[0].line, 15);
  EXPECT_EQ(s.tracks[1].indexes[1].file, 1);
  EXPECT_EQ(s.tracks[1].postgap, 150);
}

TEST(CueParserTest, KeepsBinaryMotorolaDataTracksAndPregap) {
  const CueSheet s = MustParse(
      "FILE \"game.bin\" BINARY\n"
      "TRACK 01 MODE1/2352\n"
      "INDEX 01 00:00:00\n"
      "FILE audio.raw MOTOROLA\n"
      "TRACK 02 AUDIO\n"
      "PREGAP 00:02:00\n"
      "INDEX 01 00:00:00\n"
      "INDEX 02 00:10:00\n");
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_FALSE(s.tracks[0].audio);
  EXPECT_TRUE(s.tracks[1].audio);
  EXPECT_EQ(s.files[1].type, CueFileType::Motorola);
  EXPECT_EQ(s.tracks[1].pregap, 150);
  EXPECT_EQ(s.tracks[1].indexes.size(), 2u);
}

std::string Utf16(const std::string& utf8, bool bigEndian) { return testkit::Utf16WithBom(utf8, bigEndian); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct EncodingCase {
  const char* name;
  std::string bytes;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class CueParserEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// One sheet, written as the tools around write it: the same tracks, the
// same text, and each line counted where it stands.
const std::string kPlainSheet =
    "TITLE \"Café ♫ \xF0\x9D\x84\x9E\"\n"
    "FILE \"01 Ünïcode.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    INDEX 01 02:00:00\n";

TEST_P(CueParserEncodingTest, ReadsTheSameSheet) {
  const CueSheet s = MustParse(GetParam().bytes);
  EXPECT_EQ(s.title, "Café ♫ \xF0\x9D\x84\x9E");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "01 Ünïcode.wav");
  ASSERT_EQ(s.tracks.size(), 2u);
  ASSERT_EQ(s.tracks[1].indexes.size(), 1u);
  EXPECT_EQ(s.tracks[1].indexes[0].line, 6);
  EXPECT_EQ(s.tracks[1].indexes[0].sector, 2 * 60 * 75);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, CueParserEncodingTest,
    ::testing::Values(EncodingCase{"utf8_lf", kPlainSheet},
                      EncodingCase{"utf8_bom_crlf", "\xEF\xBB\xBF" + Replace(kPlainSheet, "\n", "\r\n")},
                      EncodingCase{"cr_only", Replace(kPlainSheet, "\n", "\r")},
                      EncodingCase{"mixed_ends",
                                   Replace(Replace(kPlainSheet, "AUDIO\n", "AUDIO\r"), "\"\n", "\"\r\n")},
                      EncodingCase{"no_last_line_end", kPlainSheet.substr(0, kPlainSheet.size() - 1)},
                      EncodingCase{"utf16le_crlf", Utf16(Replace(kPlainSheet, "\n", "\r\n"), false)},
                      EncodingCase{"utf16be_cr_only", Utf16(Replace(kPlainSheet, "\n", "\r"), true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CueParserTest, DropsMetadataItCannotReadInsteadOfRefusingTheSheet) {
  // Only the structure is held to the letter: these fields never play.
  const CueSheet s = MustParse(
      "CATALOG 12ab\n"
      "ISRC USABC1234567\n"
      "FLAGS DCP\n"
      "FILE a.bin BINARY\n"
      "TRACK 01 AUDIO\nISRC AB-CD7-65-43210\nFLAGS LOUD DCP\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nISRC us-abc-12-34567\nCATALOG 0123456789012\nINDEX 01 00:01:00\n"
      "TRACK 03 AUDIO\nISRC US123\nISRC \"AB CD\" more\nFLAGS \"DCP\nINDEX 01 00:02:00\n");
  EXPECT_EQ(s.catalog, "");
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].isrc, "ABCD76543210");
  EXPECT_EQ(s.tracks[0].flags, std::vector<std::string>{"DCP"});
  EXPECT_EQ(s.tracks[1].isrc, "USABC1234567");
  EXPECT_EQ(s.tracks[2].isrc, "");
}

struct Shape {
  bool audio;
  bool placeholder;
  bool operator==(const Shape&) const = default;
};
void PrintTo(const Shape& t, std::ostream* os) {
  *os << (t.audio ? "audio" : "data") << (t.placeholder ? " without its data" : "");
}
struct FileShape {
  bool holdsAudio;
  int sectorBytes;
  bool operator==(const FileShape&) const = default;
};
void PrintTo(const FileShape& f, std::ostream* os) {
  *os << (f.holdsAudio ? "audio" : "data") << " of " << f.sectorBytes << "-byte sectors";
}

struct DataCase {
  const char* name;
  const char* text;
  std::vector<Shape> tracks;
  std::vector<FileShape> files;
};
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class CueParserDataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(CueParserDataTest, KeepsDataTracksApartFromTheAudio) {
  const CueSheet s = MustParse(GetParam().text);
  std::vector<Shape> tracks;
  for (const auto& t : s.tracks) tracks.push_back({t.audio, t.placeholder});
  std::vector<FileShape> files;
  for (const auto& f : s.files) files.push_back({f.holdsAudio, f.sectorBytes});
  EXPECT_EQ(tracks, GetParam().tracks);
  EXPECT_EQ(files, GetParam().files);
}

constexpr Shape kAudio{true, false}, kData{false, false}, kNoData{false, true};
constexpr FileShape kAudioFile{true, 2352};

INSTANTIATE_TEST_SUITE_P(
    Sheets, CueParserDataTest,
    ::testing::Values(
        // EAC on a CD-Extra: the data session named, not copied.
        DataCase{"eac_cd_extra",
                 "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 03:10:20\n"
                 "FILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n"
                 "  TRACK 03 MODEx/2xxx\n    TITLE \"Data Track\"\n    INDEX 00 02:59:41\n",
                 {kAudio, kAudio, kNoData},
                 {kAudioFile, kAudioFile}},
        DataCase{"data_with_only_index00",
                 "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 00 03:00:00\n",
                 {kAudio, kNoData},
                 {kAudioFile}},
        DataCase{"data_in_an_audio_file",
                 "FILE a.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                 "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                 {kNoData, kAudio},
                 {{false, 2352}, kAudioFile}},
        DataCase{"iso_then_audio",
                 "FILE game.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                 "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                 {kData, kAudio},
                 {{false, 2048}, kAudioFile}},
        DataCase{"mode2_form_mix_file",
                 "FILE v.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"
                 "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                 {kData, kAudio},
                 {{false, 2336}, kAudioFile}},
        // A game disc's one BIN: data and audio in sectors of one size.
        DataCase{"mixed_mode_bin",
                 "FILE g.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                 "TRACK 02 AUDIO\nINDEX 00 10:00:00\nINDEX 01 10:02:00\nTRACK 03 CDI/2352\nINDEX 01 12:00:00\n",
                 {kData, kAudio, kData},
                 {kAudioFile}},
        // A file no index falls in is the data track's it follows.
        DataCase{"data_file_without_index",
                 "FILE g1.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nFILE g2.iso BINARY\n"
                 "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                 {kData, kAudio},
                 {{false, 2048}, {false, 2048}, kAudioFile}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::string text;
  const char* error;  // what the refusal reads, line first
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CueParserRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CueParserRefusalTest, NamesTheLine) {
  std::string error;
  EXPECT_FALSE(ParseCueSheet(GetParam().text, error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

#define HEAD "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\n"
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueParserRefusalTest,
    ::testing::Values(
        RefusalCase{"unknown_command", HEAD "INDEX 01 00:00:00\nCUEPOINT 1\n", "line 4: unknown command CUEPOINT"},
        RefusalCase{"index_before_track", "FILE a.bin BINARY\nINDEX 01 00:00:00\n",
                    "line 2: INDEX before any TRACK"},
        RefusalCase{"track_before_file", "TRACK 01 AUDIO\n", "line 1: TRACK before any FILE"},
        RefusalCase{"mode_cdg", "FILE a.bin BINARY\nTRACK 01 CDG\n", "line 2: track mode CDG is not supported"},
        RefusalCase{"sector_sizes_in_one_file",
                    "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                    "TRACK 02 AUDIO\nINDEX 01 00:10:00\n",
                    "line 5: sectors of 2352 bytes in a.bin, which holds sectors of 2048 bytes"},
        RefusalCase{"data_without_any_index", HEAD "INDEX 01 00:00:00\nTRACK 02 MODE1/2352\n",
                    "line 4: track 2 has no INDEX 01"},
        RefusalCase{"cr_only_line", "FILE a.bin BINARY\rTRACK 01 AUDIO\r\rINDX 01 00:00:00\r",
                    "line 4: unknown command INDX"},
        RefusalCase{"utf16_lone_surrogate",
                    Utf16("FILE a.bin BINARY\nTRACK 01 AUDIO\n", false) + std::string("\x00\xDC", 2),
                    "line 3: not UTF-16 text"},
        RefusalCase{"utf16_odd_length", Utf16("FILE a.bin BINARY\n", true) + std::string(1, '\0'),
                    "line 2: not UTF-16 text"},
        RefusalCase{"utf16_nul", Utf16("FILE a.bin BINARY\nTR", false) + std::string(2, '\0'),
                    "line 2: a NUL byte"},
        RefusalCase{"file_type", "FILE a.ape APE\n", "line 1: unknown file type APE"},
        RefusalCase{"file_without_type", "FILE a.bin\n", "line 1: FILE takes a name and a type"},
        RefusalCase{"open_quote", "FILE \"a.bin BINARY\n", "line 1: no closing quote"},
        RefusalCase{"index_order", HEAD "INDEX 02 00:00:00\n",
                    "line 3: INDEX 02 out of order (INDEX 01 expected)"},
        RefusalCase{"index_backwards", HEAD "INDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
                    "line 5: INDEX 01 00:05:00 lies before the index on line 3"},
        RefusalCase{"seconds_60", HEAD "INDEX 01 00:60:00\n", "line 3: time 00:60:00 is not mm:ss:ff"},
        RefusalCase{"frames_75", HEAD "INDEX 01 00:00:75\n", "line 3: time 00:00:75 is not mm:ss:ff"},
        RefusalCase{"huge_minutes", HEAD "INDEX 01 477218:00:00\n", "line 3: time 477218:00:00 is not mm:ss:ff"},
        RefusalCase{"track_skips", HEAD "INDEX 01 00:00:00\nTRACK 03 AUDIO\n",
                    "line 4: track 03 does not follow track 1"},
        RefusalCase{"track_zero", "FILE a.bin BINARY\nTRACK 00 AUDIO\n",
                    "line 2: track number 00 is not 01 to 99"},
        RefusalCase{"no_index_01", HEAD "INDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
                    "line 2: track 1 has no INDEX 01"},
        RefusalCase{"last_without_index", HEAD, "line 2: track 1 has no INDEX 01"},
        RefusalCase{"extra_word", "FILE a.bin BINARY\nTRACK 01 AUDIO now\n", "line 2: TRACK takes 2 values"},
        RefusalCase{"postgap_first", HEAD "POSTGAP 00:02:00\n", "line 3: POSTGAP before any INDEX"},
        RefusalCase{"pregap_late", HEAD "INDEX 01 00:00:00\nPREGAP 00:02:00\n", "line 4: PREGAP after an INDEX"},
        RefusalCase{"file_before_track1_index",
                    "FILE a.bin BINARY\nTRACK 01 AUDIO\nFILE b.bin BINARY\nINDEX 01 00:00:00\n",
                    "line 4: a FILE before track 1's first index"},
        RefusalCase{"empty", "", "line 1: no TRACK in the sheet"},
        RefusalCase{"only_remarks", "REM one\nREM two\n", "line 2: no TRACK in the sheet"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef HEAD

TEST(CueParserTest, RefusesANulByteAndAHugeSheet) {
  std::string error;
  EXPECT_FALSE(ParseCueSheet(std::string("FILE a.bin BINARY\nTR\0CK", 23), error));
  EXPECT_EQ(error, "line 2: a NUL byte");
  EXPECT_FALSE(ParseCueSheet(std::string(platform::disc_image::kMaxCueSheetBytes + 1, ' '), error));
}

class CueParserFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << dir_.error(); }
  std::string write(const std::string& name, const std::string& text) { return dir_.write(name, text); }
  testkit::TempDir dir_{"orvex-cue"};
};

TEST_F(CueParserFileTest, ResolvesNamesAgainstTheSheetsFolder) {
  const std::string cue = write("album.cue",
                                "FILE \"orvex-demo.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"sub dir/b.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"/elsewhere/c.wav\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  std::string error;
  auto sheet = platform::disc_image::ReadCueSheet(cue, error);
  ASSERT_TRUE(sheet) << error;
  EXPECT_EQ(sheet->files[0].path, dir_.path("orvex-demo.bin"));
  EXPECT_EQ(sheet->files[1].path, dir_.path("sub dir/b.wav"));
  EXPECT_EQ(sheet->files[2].path, "/elsewhere/c.wav");
}

TEST_F(CueParserFileTest, TakesBackslashesForSeparatorsOnlyWhenTheNameIsNotThere) {
  dir_.mkdir("Album");
  write("Album/01.wav", "");
  // On Linux a backslash is a name's own character: that file comes first.
  dir_.mkdir("odd");
  write("odd/name.wav", "");
  write("odd\\name.wav", "");
  const std::string cue = write("album.cue",
                                "FILE \"Album\\01.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"odd\\name.wav\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE \"Gone\\02.wav\" WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n");
  std::string error;
  auto sheet = platform::disc_image::ReadCueSheet(cue, error);
  ASSERT_TRUE(sheet) << error;
  EXPECT_EQ(sheet->files[0].path, dir_.path("Album/01.wav"));
  EXPECT_EQ(sheet->files[1].path, dir_.path("odd\\name.wav"));
  // Neither there: the refusal names the file as the sheet does.
  EXPECT_EQ(sheet->files[2].path, dir_.path("Gone\\02.wav"));
}

TEST_F(CueParserFileTest, ReadsOnlyARegularFile) {
  const std::string fifo = dir_.path("fifo.cue");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  // Would wait for a writer for good if it were opened for reading plainly.
  EXPECT_FALSE(platform::disc_image::ReadCueSheet(fifo, error));
  EXPECT_EQ(error, fifo + ": not a regular file");
  EXPECT_FALSE(platform::disc_image::ReadCueSheet(dir_.path(), error));
  EXPECT_EQ(error, dir_.path() + ": not a regular file");
  EXPECT_FALSE(platform::disc_image::ReadCueSheet(dir_.path("none.cue"), error));
  EXPECT_EQ(error, dir_.path("none.cue") + ": No such file or directory");
}

}  // namespace
