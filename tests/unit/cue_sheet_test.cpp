// SPDX-License-Identifier: GPL-3.0-or-later
// The CUE sheet reader: the sheets ripping tools write, and each kind of
// sheet it refuses, with the line it names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "platform/disc_image/cue_sheet.h"
#include "support/temp_dir.h"

namespace {

using platform::cd_drive::CueFileType;
using platform::cd_drive::CueSheet;
using platform::cd_drive::ParseCueSheet;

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

struct RefusalCase {
  const char* name;
  const char* text;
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
        RefusalCase{"mode_2048", "FILE a.iso BINARY\nTRACK 01 MODE1/2048\n",
                    "line 2: track mode MODE1/2048 is not supported"},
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
        RefusalCase{"isrc", HEAD "ISRC US123\n", "line 3: ISRC US123 is not 12 letters and digits"},
        RefusalCase{"catalog", "CATALOG 12ab\n", "line 1: CATALOG 12ab is not 13 digits"},
        RefusalCase{"catalog_in_track", HEAD "CATALOG 0123456789012\n", "line 3: CATALOG inside a track"},
        RefusalCase{"postgap_first", HEAD "POSTGAP 00:02:00\n", "line 3: POSTGAP before any INDEX"},
        RefusalCase{"pregap_late", HEAD "INDEX 01 00:00:00\nPREGAP 00:02:00\n", "line 4: PREGAP after an INDEX"},
        RefusalCase{"flag", HEAD "FLAGS LOUD\n", "line 3: unknown flag LOUD"},
        RefusalCase{"data_in_wave", "FILE a.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
                    "line 3: data track in an audio file"},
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
  EXPECT_FALSE(ParseCueSheet(std::string(platform::cd_drive::kMaxCueSheetBytes + 1, ' '), error));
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
  auto sheet = platform::cd_drive::ReadCueSheet(cue, error);
  ASSERT_TRUE(sheet) << error;
  EXPECT_EQ(sheet->files[0].path, dir_.path("orvex-demo.bin"));
  EXPECT_EQ(sheet->files[1].path, dir_.path("sub dir/b.wav"));
  EXPECT_EQ(sheet->files[2].path, "/elsewhere/c.wav");
}

TEST_F(CueParserFileTest, ReadsOnlyARegularFile) {
  const std::string fifo = dir_.path("fifo.cue");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  // Would wait for a writer for good if it were opened for reading plainly.
  EXPECT_FALSE(platform::cd_drive::ReadCueSheet(fifo, error));
  EXPECT_EQ(error, fifo + ": not a regular file");
  EXPECT_FALSE(platform::cd_drive::ReadCueSheet(dir_.path(), error));
  EXPECT_EQ(error, dir_.path() + ": not a regular file");
  EXPECT_FALSE(platform::cd_drive::ReadCueSheet(dir_.path("none.cue"), error));
  EXPECT_EQ(error, dir_.path("none.cue") + ": No such file or directory");
}

}  // namespace
