// SPDX-License-Identifier: GPL-3.0-or-later
// Nero .nrg images through the program's own reader: disc-at-once and
// track-at-once layouts with either footer, a data track before the audio,
// and every malformed image refused with the byte at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "disc_image_writer.h"
#include "platform/disc_image/disc_image.h"
#include "platform/disc_image/nero_image.h"
#include "support/temp_dir.h"

namespace {

namespace disc_image = platform::disc_image;
namespace disc = platform::disc;
using orvex::disc::ImageTrack;
using orvex::disc::NeroLayout;
using orvex::disc::NeroOptions;
// PCM frames in one sector. A frame is a left and a right 16-bit sample, so buffers below hold
// kSector * 2 values per sector.
constexpr int kSector = platform::mci::kPcmFramesPerSector;

// `sectors` of audio, each sample telling its track and place apart.
ImageTrack Audio(int sectors, int salt) {
  // Left runs from -10000 to 9999 and right is its negation, so both fit 16 bits and swapped
  // channels show. With salt 1 the first frame is -8999, 8999; with salt 2 it is -7998, 7998.
  ImageTrack track;
  for (int i = 0; i < sectors * kSector; ++i) {
    const auto v = static_cast<std::int16_t>((i * 37 + salt * 1001) % 20000 - 10000);
    track.samples.push_back(v);
    track.samples.push_back(static_cast<std::int16_t>(-v));
  }
  return track;
}

// A data track carries only a sector count and no samples, so SectorOf must not be called on it.
ImageTrack Data(int sectors) {
  ImageTrack track;
  track.audio = false;
  track.dataSectors = sectors;
  return track;
}

// The sector must lie within the track's samples, as the iterators are not checked.
std::vector<std::int16_t> SectorOf(const ImageTrack& track, int sector) {
  const auto from = track.samples.begin() + static_cast<std::ptrdiff_t>(sector) * kSector * 2;
  return {from, from + kSector * 2};
}

// The low `bytes` bytes of `v`, highest first: Be(47, 4) gives 00 00 00 2f. Higher bits are
// dropped.
std::string Be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// Overwrites in place and keeps the length, so offsets worked out on the undamaged image still
// hold.
void SetBe(std::string& bytes, std::size_t at, std::uint64_t v, int width) {
  bytes.replace(at, width, Be(v, width));
}

// The size field counts the body alone, so a chunk takes 8 bytes more than it says.
std::string Chunk(const std::string& id, const std::string& body) { return id + Be(body.size(), 4) + body; }

// Searches from the back because the chunks follow the sectors, where sample bytes might happen to
// spell an id. A missing id fails the test but still returns npos.
std::size_t Find(const std::string& bytes, const char* id) {
  const std::size_t at = bytes.rfind(id);
  EXPECT_NE(at, std::string::npos) << id;
  return at;
}

std::string Offset(std::size_t at) { return "offset " + std::to_string(at) + ": "; }

class NeroImageTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << dir_.error(); }

  std::string write(const std::string& name, const std::string& bytes) { return dir_.write(name, bytes); }

  // One sector through a fresh reader. A failed open or read gives an empty vector, which equals
  // neither a track's sector nor silence.
  static std::vector<std::int16_t> Read(const disc_image::DiscImage& image, int lsn) {
    std::string error;
    auto reader = image.openReader(error);
    EXPECT_TRUE(reader) << error;
    // Filled with ones, not zeros, so silence only matches when the reader really writes it.
    std::vector<std::int16_t> out(kSector * 2, 1);
    if (!reader || reader->read(lsn, 1, out.data()) != 1) return {};
    return out;
  }

  testkit::TempDir dir_{"orvex-nero-image"};
};

TEST_F(NeroImageTest, LayoutsPutEveryTrackWhereItsSectorsPlay) {
  const ImageTrack a = Audio(3, 1);
  const ImageTrack b = Audio(2, 2);
  const std::vector<std::int16_t> silence(kSector * 2, 0);
  struct Played {
    int lsn;
    const ImageTrack* track;  // nullptr: silence
    int sector;
  };
  // The disc to write, with the table of contents and the sectors expected when it is read back.
  struct Case {
    const char* name;
    NeroOptions options;
    std::vector<ImageTrack> tracks;
    std::vector<disc::TocEntry> entries;
    std::int32_t leadout;
    std::vector<Played> played;
  };
  const NeroOptions daoWide = {
      .layout = NeroLayout::DiscAtOnce, .wide = true, .firstPregapSectors = 150, .pregapSectors = 2};
  const NeroOptions daoNarrow = {
      .layout = NeroLayout::DiscAtOnce, .wide = false, .firstPregapSectors = 150, .pregapSectors = 2};
  const NeroOptions taoWide = {
      .layout = NeroLayout::TrackAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 0};
  const NeroOptions taoNarrow = {
      .layout = NeroLayout::TrackAtOnce, .wide = false, .firstPregapSectors = 0, .pregapSectors = 0};
  // Disc-at-once: track 1's pregap is before sector 0; track 2's two
  // sectors of pregap are in the file, played as the end of track 1.
  const std::vector<Played> dao = {{0, &a, 0}, {2, &a, 2}, {3, nullptr, 0}, {5, &b, 0}, {6, &b, 1}};
  // Track-at-once: two seconds of silence the file does not hold.
  const std::vector<Played> tao = {{0, &a, 0},        {2, &a, 2},   {3, nullptr, 0},
                                   {152, nullptr, 0}, {153, &b, 0}, {154, &b, 1}};
  // Starts add up from the lengths. Disc-at-once: 3 sectors and 2 of pregap put track 2 at 5, and
  // its 2 sectors put the lead-out at 7. Track-at-once: 3 + 150 = 153, then 155. Data first: 2 +
  // 150 = 152, then 155.
  const Case cases[] = {
      {"DAOX", daoWide, {a, b}, {{1, 0, true}, {2, 5, true}}, 7, dao},
      {"DAOI", daoNarrow, {a, b}, {{1, 0, true}, {2, 5, true}}, 7, dao},
      {"ETN2", taoWide, {a, b}, {{1, 0, true}, {2, 153, true}}, 155, tao},
      {"ETNF", taoNarrow, {a, b}, {{1, 0, true}, {2, 153, true}}, 155, tao},
      {"data then audio",
       {.layout = NeroLayout::DiscAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 150},
       {Data(2), a},
       {{1, 0, false}, {2, 152, true}},
       155,
       {{152, &a, 0}, {154, &a, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("disc.nrg", orvex::disc::NeroImage(c.tracks, c.options));
    std::string error;
    auto image = disc_image::DiscImage::Load(path, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->toc().entries, c.entries);
    EXPECT_EQ(image->toc().leadoutLsn, c.leadout);
    for (const Played& p : c.played) {
      EXPECT_EQ(Read(*image, p.lsn), p.track ? SectorOf(*p.track, p.sector) : silence) << "sector " << p.lsn;
    }
  }
}

TEST_F(NeroImageTest, CdTextNamesTheDiscAndItsTracks) {
  NeroOptions options = {
      .layout = NeroLayout::TrackAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 0};
  // Texts longer than a pack, ISO 8859-1, and a tab for "the same as before".
  options.text = {{"Tones for a long afternoon", "Orvex"}, {"Caf\xe9", "Orvex"}, {"Two", "\t"}};
  // The first text pair belongs to the disc and the next two to the tracks in order.
  const std::string path = write("text.nrg", orvex::disc::NeroImage({Audio(1, 1), Audio(1, 2)}, options));
  std::string error;
  auto image = disc_image::DiscImage::Load(path, error);
  ASSERT_TRUE(image) << error;
  const platform::mci::DiscText& text = image->toc().text;
  EXPECT_EQ(text.disc, (platform::mci::DiscText::Entry{"Tones for a long afternoon", "Orvex"}));
  // The Latin-1 byte e9 comes back as UTF-8 c3 a9, and the second track's tab as the performer of
  // the track before it.
  EXPECT_EQ(text.tracks,
            (std::vector<platform::mci::DiscText::Entry>{{"Caf\xc3\xa9", "Orvex"}, {"Two", "Orvex"}}));
}

// Most cases copy a good image and damage one field, so the expected offset can be derived from
// where that field lies.
TEST_F(NeroImageTest, MalformedImagesAreRefusedWithTheByteAtFault) {
  const std::vector<ImageTrack> tracks = {Audio(3, 1), Audio(2, 2)};
  const std::string dao = orvex::disc::NeroImage(
      tracks, {.layout = NeroLayout::DiscAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 0});
  const std::string tao = orvex::disc::NeroImage(
      tracks, {.layout = NeroLayout::TrackAtOnce, .wide = true, .firstPregapSectors = 0, .pregapSectors = 0});
  const std::string taoNarrow = orvex::disc::NeroImage(
      tracks, {.layout = NeroLayout::TrackAtOnce, .wide = false, .firstPregapSectors = 0, .pregapSectors = 0});
  const std::size_t sectorsEnd = 5 * 2352;  // where the chunks start in each
  const std::size_t daox = Find(dao, "DAOX");
  // Past the 8-byte chunk header and the 22 bytes before the track entries, which take 42 bytes
  // each.
  const std::size_t daoTrack1 = daox + 8 + 22;
  const std::size_t daoTrack2 = daoTrack1 + 42;
  const std::size_t etn2 = Find(tao, "ETN2");
  // ETN2 has no head of its own: its 32-byte entries follow the chunk header directly.
  const std::size_t taoTrack2 = etn2 + 8 + 32;

  struct Refusal {
    std::string name;
    std::string bytes;
    std::string error;  // empty: it loads
  };
  std::vector<Refusal> cases;
  for (const orvex::disc::NamedImage& hostile : orvex::disc::HostileNeroImages()) {
    cases.push_back({hostile.name, hostile.bytes, ""});
  }
  // The first three expectations go by index, so they depend on the order of HostileNeroImages()
  // and must be set before other cases matter. An image left with an empty error has to load.
  cases[0].error = Offset(0) + "no Nero footer (NER5 or NERO) at the end of the file";
  // A 32-bit sum would wrap: 4096 + 8 + 4294967280 comes to 4088, which looks as if it lay before
  // the footer.
  cases[1].error = Offset(4096) + "CUEX chunk of 4294967280 bytes runs past the footer at 4168";
  // Here 72 + 8 + 2147483640 is 2147483720, just beyond a signed 32-bit integer.
  cases[2].error = Offset(72) + "CUES chunk of 2147483640 bytes runs past the footer at 208";

  std::string past = dao;
  // The wide footer is NER5 and an 8-byte offset, 12 bytes in all, so the offset field starts 8
  // bytes before the end.
  SetBe(past, past.size() - 8, past.size(), 8);
  cases.push_back(
      {"footer past itself", past,
       Offset(dao.size() - 12) + "the footer puts the chunks at " + std::to_string(dao.size()) + ", past itself"});
  // With the chunks said to start at 0, the distance to the footer is `far` itself, 16 bytes over
  // the limit.
  const std::size_t far = disc_image::kMaxNeroChainBytes + 16;
  cases.push_back({"chunks too far before the footer", std::string(far, '\0') + "NER5" + Be(0, 8),
                   Offset(far) + "the footer puts the chunks at 0, more than 1048576 bytes before itself"});

  // The image has four chunks and END!: with 59 more it has the most there may be.
  const std::size_t end = Find(dao, "END!");
  const std::string mediaType = Chunk("MTYP", Be(1, 4));
  // Inserting ahead of END! leaves the start of the chunks where it was, so the footer's offset
  // stays right.
  auto withMore = [&](int more) {
    std::string bytes = dao;
    for (int i = 0; i < more; ++i) bytes.insert(end, mediaType);
    return bytes;
  };
  cases.push_back({"64 chunks", withMore(59), ""});
  // Four chunks and 60 more make 64, so END! is the 65th. It has moved on by 60 chunks of 12
  // bytes, 720 in all.
  cases.push_back({"65 chunks", withMore(60), Offset(end + 60 * 12) + "more than 64 chunks"});

  std::string unended = dao;
  // END! has no body, so its 8-byte header is the whole chunk, and the footer now begins at `end`.
  unended.erase(end, 8);
  cases.push_back({"no END!", unended, Offset(end) + "the chunks end without END!"});
  std::string trailing = taoNarrow;
  // The length is given because the literal holds NULs. The error falls on the x, 8 + 2 bytes
  // after the start of END!, so the two zeros before it are passed over.
  trailing.insert(Find(taoNarrow, "END!") + 8, std::string("\0\0x\0", 4));
  cases.push_back({"data after END!", trailing, Offset(Find(taoNarrow, "END!") + 10) + "data after END!"});
  const std::size_t chain = sectorsEnd;
  cases.push_back({"no track list", std::string(chain, '\0') + Chunk("END!", "") + "NER5" + Be(chain, 8),
                   Offset(chain) + "no track list (DAOX, DAOI, ETN2 or ETNF)"});

  std::string unknown = dao;
  unknown.replace(Find(dao, "MTYP"), 4, "XYZW");
  cases.push_back({"unknown chunk", unknown, Offset(Find(dao, "MTYP")) + "unknown chunk XYZW"});
  std::string ragged = dao;
  // 47 is five entries of 8 bytes and 7 left over. The size itself must be refused, before it
  // leads to a wrong place for the next chunk.
  SetBe(ragged, Find(dao, "CUEX") + 4, 47, 4);
  cases.push_back({"CUEX of part entries", ragged,
                   Offset(Find(dao, "CUEX")) + "CUEX chunk of 47 bytes is not whole 8-byte entries"});

  std::string pastEnd = dao;
  // Moves the track's end one whole sector on, from 11760 to 14112. The error points at byte 18 of
  // the entry, not at the changed field at 34.
  SetBe(pastEnd, daoTrack2 + 34, sectorsEnd + 2352, 8);
  cases.push_back({"DAO track past the sectors", pastEnd,
                   Offset(daoTrack2 + 18) + "track 2 ends at byte " + std::to_string(sectorsEnd + 2352) +
                       ", past the sectors, which end at " + std::to_string(sectorsEnd)});
  std::string taoPastEnd = tao;
  // Added to track 2's start at 7056, this length would wrap round to 6055, well inside the
  // sectors. The message shows the largest 64-bit value instead, so the sum has to stop there.
  SetBe(taoPastEnd, taoTrack2 + 8, ~std::uint64_t{0} - 1000, 8);
  cases.push_back({"TAO length past the end of any file", taoPastEnd,
                   Offset(taoTrack2) +
                       "track 2 ends at byte 18446744073709551615, past the sectors, which end at " +
                       std::to_string(sectorsEnd)});
  std::string subchannel = dao;
  // Only the mode byte changes; the sector size stays at 2352.
  subchannel[daoTrack1 + 14] = 0x10;
  cases.push_back(
      {"audio with sub-channel", subchannel,
       Offset(daoTrack1 + 14) + "track 1 has mode 0x10, audio with its sub-channel, which is not read"});
  std::string sizes = dao;
  // The reverse of the case above: the mode still says audio while the size no longer fits it.
  SetBe(sizes, daoTrack1 + 12, 2048, 2);
  cases.push_back({"sector size against mode", sizes,
                   Offset(daoTrack1 + 12) + "track 1's sectors of 2048 bytes do not match its mode's 2352"});
  std::string count = dao;
  // Byte 20 of the body is the first track number and byte 21 the last. The last becomes 3 with
  // two entries listed, and the error points at the pair.
  count[daox + 8 + 21] = 3;
  cases.push_back({"DAOX track numbers", count, Offset(daox + 8 + 20) + "tracks 1 to 3 for 2 listed"});
  std::string twice = tao;
  // The whole chunk: its 8-byte header and two 32-byte entries. The copy goes straight after it,
  // so the error falls on the copy's id.
  const std::string etn2Chunk = tao.substr(etn2, 8 + 2 * 32);
  twice.insert(etn2 + etn2Chunk.size(), etn2Chunk);
  cases.push_back({"second track list", twice,
                   Offset(etn2 + etn2Chunk.size()) + "a second track list; only single-session images are read"});
  std::string overlap = tao;
  // Track 1 fills sectors 0 to 2, so a start at 1 falls inside it.
  SetBe(overlap, taoTrack2 + 20, 1, 4);
  cases.push_back({"TAO track inside the one before", overlap,
                   Offset(taoTrack2 + 20) + "track 2 starts at sector 1, inside the track before"});

  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("bad.nrg", c.bytes);
    std::string error;
    auto image = disc_image::DiscImage::Load(path, error);
    // A loaded image counts as an empty error, so one comparison covers both outcomes, and an
    // image wrongly accepted fails against its expected text.
    EXPECT_EQ(image ? std::string() : error, c.error);
  }
}

}  // namespace
