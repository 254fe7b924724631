// SPDX-License-Identifier: GPL-3.0-or-later
#include "disc_image_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>

namespace orvex::disc {
namespace {

using platform::mci::kBytesPerSector;
using platform::mci::kFramesPerSecond;  // sectors a second
using platform::mci::kPcmFramesPerSector;

// Minutes, seconds and leftover sectors for a cue sheet. At the CD rate of 75 sectors a second,
// 5000 sectors give 5000 / 4500 = 1 minute, 66 % 60 = 6 seconds and 5000 % 75 = 50 sectors:
// "01:06:50".
std::string Msf(std::int64_t sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(sectors / (kFramesPerSecond * 60)),
                static_cast<int>(sectors / kFramesPerSecond % 60), static_cast<int>(sectors % kFramesPerSecond));
  return text;
}

// One decimal digit in each nibble, so 42 becomes 0x42; a byte has room for 0 to 99.
std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// A raw mode 1 sector: sync, header, 2048 bytes of noise, no EDC/ECC.
void DataSector(std::uint8_t (&sector)[kBytesPerSector], std::int64_t lba, std::uint32_t& seed) {
  // Clearing everything first leaves sync bytes 0 and 11, and the tail after the user data, at
  // zero.
  std::fill(std::begin(sector), std::end(sector), std::uint8_t{0});
  sector[0] = 0x00;
  std::fill(sector + 1, sector + 11, std::uint8_t{0xff});
  // Header addresses start 150 sectors before LBA 0, so LBA 0 is stamped 00:02:00.
  const std::int64_t address = lba + 150;
  sector[12] = Bcd(static_cast<int>(address / (kFramesPerSecond * 60)));
  sector[13] = Bcd(static_cast<int>(address / kFramesPerSecond % 60));
  sector[14] = Bcd(static_cast<int>(address % kFramesPerSecond));
  sector[15] = 1;  // mode 1
  // The seed is the caller's and moves on with each byte, so sectors differ from one another while
  // a fixed starting seed repeats the same image. The top byte is used because the low bits of
  // such a generator repeat after short periods.
  for (int i = 16; i < 16 + 2048; ++i) {
    seed = seed * 1664525U + 1013904223U;
    sector[i] = static_cast<std::uint8_t>(seed >> 24);
  }
}

void WriteDataSector(std::ofstream& out, std::int64_t lba, std::uint32_t& seed) {
  std::uint8_t sector[kBytesPerSector];
  DataSector(sector, lba, seed);
  out.write(reinterpret_cast<const char*>(sector), kBytesPerSector);
}

// Big-endian, the low `bytes` bytes of v: 0x1234 in 4 bytes is 00 00 12 34. Higher bits are
// dropped silently, so the caller picks a wide enough field.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The stored length covers the body alone, not the 8 bytes of id and length before it. The id must
// have at least four characters.
std::string Chunk(const char* id, const std::string& body) {
  std::string out(id, 4);
  Put(out, body.size(), 4);
  return out + body;
}

// A CD-Text pack's CRC-16 (CCITT), inverted, after its 16 bytes.
std::string WithCrc(std::string pack) {
  std::uint16_t crc = 0;
  for (unsigned char c : pack) {
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  // The two CRC bytes bring a 16-byte pack to 18, the stride NeroImage uses when it counts packs.
  Put(pack, static_cast<std::uint16_t>(~crc), 2);
  return pack;
}

// CD-Text packs of one type: the texts end to end, NUL after each, 12 bytes a pack.
void CdTextPacks(std::string& out, int type, const std::vector<std::string>& texts, int& sequence) {
  std::string run;
  std::vector<int> trackOf;  // of each byte of the run
  std::vector<int> positionOf;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    // The bound is inclusive so that the closing NUL also gets an entry and counts as part of its
    // own text; an empty text still takes one byte.
    for (std::size_t i = 0; i <= texts[t].size(); ++i) {
      run += i < texts[t].size() ? texts[t][i] : '\0';
      trackOf.push_back(static_cast<int>(t));
      // Characters of the text that come before this byte, capped at 15. With "Abc" and then a
      // 20-letter text, the run is 25 bytes: the second pack starts at byte 12, which is text 1,
      // position 8; the third starts at byte 24, position 20, stored as 15.
      positionOf.push_back(static_cast<int>(std::min<std::size_t>(i, 15)));
    }
  }
  for (std::size_t at = 0; at < run.size(); at += 12) {
    std::string pack;
    pack += static_cast<char>(type);
    pack += static_cast<char>(trackOf[at]);
    // The caller's counter runs on across calls, so packs of the next type continue the numbering
    // instead of starting at 0.
    pack += static_cast<char>(sequence++);
    pack += static_cast<char>(positionOf[at]);
    std::string payload = run.substr(at, 12);
    payload.resize(12, '\0');
    pack += payload;
    out += WithCrc(pack);
  }
}

// Stereo samples as audio sectors hold them: little-endian whatever the
// host, the last sector filled out with silence.
std::string AudioSectorBytes(const std::vector<std::int16_t>& samples) {
  const std::size_t frames = samples.size() / 2;
  // Rounds up to whole sectors: at 588 frames a sector, 589 frames take (589 + 587) / 588 = 2
  // sectors. No samples give no sectors.
  const std::size_t sectors = (frames + kPcmFramesPerSector - 1) / kPcmFramesPerSector;
  std::string out(sectors * kBytesPerSector, '\0');
  // The second bound matters for an odd sample count, where the half frame was not counted in the
  // sectors and may have no room.
  for (std::size_t i = 0; i < std::min(samples.size(), out.size() / 2); ++i) {
    out[2 * i] = static_cast<char>(samples[i] & 0xff);
    out[2 * i + 1] = static_cast<char>((samples[i] >> 8) & 0xff);
  }
  return out;
}

// Sectors of a track as the image holds them.
std::string TrackBytes(const ImageTrack& track, std::int64_t firstLba, std::uint32_t& seed) {
  if (track.audio) return AudioSectorBytes(track.samples);
  // Mode 1 user data only, as Nero keeps a data track.
  std::string out;
  std::uint8_t sector[kBytesPerSector];
  for (std::int32_t i = 0; i < track.dataSectors; ++i) {
    DataSector(sector, firstLba + i, seed);
    // Skips the 12 sync and 4 header bytes, so only the noise is kept.
    out.append(reinterpret_cast<const char*>(sector) + 16, 2048);
  }
  return out;
}

}  // namespace

// Lays out the track data first, then the chain of chunks that describes it, then a footer that
// says where the chain starts. The cue and list bodies are gathered while the tracks are appended,
// because their offsets are simply the file size at that moment.
std::string NeroImage(const std::vector<ImageTrack>& tracks, const NeroOptions& options) {
  const bool dao = options.layout == NeroLayout::DiscAtOnce;
  const int field = options.wide ? 8 : 4;
  const auto count = static_cast<int>(tracks.size());
  std::string file;
  std::string cue;
  std::string list;
  std::uint32_t seed = 12345;
  std::int64_t lba = 0;  // of the disc-at-once timeline; track-at-once counts tracks back to back
  auto cueEntry = [&](int adrCtl, int track, int index, std::int64_t at) {
    cue += static_cast<char>(adrCtl);
    cue += static_cast<char>(Bcd(track));
    cue += static_cast<char>(Bcd(index));
    cue += '\0';
    // The wide form stores a signed sector number, so -150 is ff ff ff 6a. The narrow form stores
    // minute, second and frame in plain binary, shifted by 150 so that -150 becomes 00:00:00.
    if (options.wide) {
      Put(cue, static_cast<std::uint32_t>(static_cast<std::int32_t>(at)), 4);
    } else {
      const std::int64_t address = at + 150;
      Put(cue, 0, 1);
      Put(cue, static_cast<std::uint64_t>(address / (kFramesPerSecond * 60)), 1);
      Put(cue, static_cast<std::uint64_t>(address / kFramesPerSecond % 60), 1);
      Put(cue, static_cast<std::uint64_t>(address % kFramesPerSecond), 1);
    }
  };
  if (dao) {
    cueEntry(0x01, 0, 0, -150);
    Put(list, 0, 4);                // the chunk's size again, filled in below
    list += std::string(13, '\0');  // no catalogue number
    list += std::string(3, '\0');
    list += static_cast<char>(1);
    list += static_cast<char>(count);
  }
  for (int i = 0; i < count; ++i) {
    const ImageTrack& track = tracks[static_cast<std::size_t>(i)];
    const std::uint64_t sectorBytes = track.audio ? kBytesPerSector : 2048;
    // Track-at-once images get no pregap bytes at all.
    const std::int64_t pregap = !dao ? 0 : i == 0 ? options.firstPregapSectors : options.pregapSectors;
    const std::uint64_t pregapOffset = file.size();
    file += std::string(static_cast<std::size_t>(pregap) * sectorBytes, '\0');
    const std::uint64_t startOffset = file.size();
    file += TrackBytes(track, lba + pregap, seed);
    const std::uint64_t endOffset = file.size();
    const auto sectors = static_cast<std::int64_t>((endOffset - startOffset) / sectorBytes);
    const int mode = track.audio ? 0x07 : 0x00;
    const int adrCtl = track.audio ? 0x01 : 0x41;
    if (dao) {
      // The first pregap lies before sector 0 and the later ones on the timeline. With pregaps of
      // 150 and a first track of 1000 sectors, track 1 has its indexes at -150 and 0, and track 2
      // at 1000 and 1150.
      cueEntry(adrCtl, i + 1, 0, i == 0 ? -pregap : lba);
      cueEntry(adrCtl, i + 1, 1, lba + (i == 0 ? 0 : pregap));
      list += std::string(12, '\0');  // no ISRC
      Put(list, sectorBytes, 2);
      Put(list, static_cast<std::uint64_t>(mode), 1);
      list += std::string(3, '\0');
      Put(list, pregapOffset, field);
      Put(list, startOffset, field);
      Put(list, endOffset, field);
      // Must follow the cue entries, which need the position before this track. The first pregap
      // is left out since it ends at sector 0.
      lba += (i == 0 ? 0 : pregap) + sectors;
    } else {
      Put(list, startOffset, field);
      // A length here, where the disc-at-once list stores an end offset.
      Put(list, endOffset - startOffset, field);
      Put(list, static_cast<std::uint64_t>(mode), 4);
      Put(list, static_cast<std::uint64_t>(lba), 4);
      Put(list, 0, field);
      lba += sectors;
    }
  }
  std::string chain;
  if (dao) {
    cueEntry(0x01, 0xaa, 1, lba);
    const std::uint64_t size = list.size();
    // Low byte first, unlike everything Put writes. It can only be filled in now that all tracks
    // are in the list.
    for (int b = 0; b < 4; ++b) list[static_cast<std::size_t>(b)] = static_cast<char>((size >> (8 * b)) & 0xff);
    chain += Chunk(options.wide ? "CUEX" : "CUES", cue);
    chain += Chunk(options.wide ? "DAOX" : "DAOI", list);
  } else {
    chain += Chunk(options.wide ? "ETN2" : "ETNF", list);
  }
  if (!options.text.empty()) {
    std::vector<std::string> titles;
    std::vector<std::string> performers;
    for (const auto& [title, performer] : options.text) {
      titles.push_back(title);
      performers.push_back(performer);
    }
    std::string packs;
    int sequence = 0;
    CdTextPacks(packs, 0x80, titles, sequence);
    CdTextPacks(packs, 0x81, performers, sequence);
    // The size information: ISO 8859-1, the tracks, the packs of each type, English.
    std::string size(36, '\0');
    size[1] = 1;
    size[2] = static_cast<char>(count);
    // Steps from type byte to type byte; the low nibble picks the counter, so 0x80 packs count in
    // size[4] and 0x81 packs in size[5].
    for (std::size_t at = 0; at < packs.size(); at += 18) ++size[4 + (packs[at] & 0x0f)];
    // The three size packs are counted ahead, because their own content has to include them.
    size[4 + 0x0f] = 3;
    // The last sequence number in use: after five text packs, numbered 0 to 4, sequence is 5 and
    // the size packs take 5, 6 and 7.
    size[20] = static_cast<char>(sequence + 2);
    size[28] = 0x09;
    for (int i = 0; i < 3; ++i) {
      std::string pack;
      pack += static_cast<char>(0x8f);
      pack += static_cast<char>(i);
      pack += static_cast<char>(sequence++);
      pack += '\0';
      pack += size.substr(static_cast<std::size_t>(i) * 12, 12);
      packs += WithCrc(pack);
    }
    chain += Chunk("CDTX", packs);
  }
  std::string tracksInSession;
  Put(tracksInSession, static_cast<std::uint64_t>(count), 4);
  chain += Chunk("SINF", tracksInSession);
  std::string media;
  Put(media, 1, 4);  // a CD
  chain += Chunk("MTYP", media);
  chain += Chunk("END!", "");
  // Taken before the chain is appended, so it points at the first chunk. A reader starts from the
  // end of the file, where the id and this offset sit in the last 12 bytes, or 8 in the narrow
  // form.
  const std::uint64_t chainOffset = file.size();
  file += chain;
  file += options.wide ? "NER5" : "NERO";
  Put(file, chainOffset, field);
  return file;
}

bool WriteNero(const std::filesystem::path& path, const std::vector<ImageTrack>& tracks,
               const NeroOptions& options, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = NeroImage(tracks, options);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers opening, writing and flushing, since a stream that has failed stays failed.
  if (!out.flush()) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// The first image is a footer id with no offset. In the other two the footer leads to a real chunk
// whose stated length, a multiple of the 8-byte cue entry, runs far beyond the file: 0xfffffff0
// with 64 bytes of body, and 0x7ffffff8 with 128.
std::vector<NamedImage> HostileNeroImages() {
  std::string cuex(4096, '\0');
  cuex += "CUEX";
  Put(cuex, 0xfffffff0, 4);
  cuex += std::string(64, '\0');
  cuex += "NER5";
  Put(cuex, 4096, 8);
  std::string cues(72, '\0');
  cues += "CUES";
  Put(cues, 0x7ffffff8, 4);
  cues += std::string(128, '\0');
  cues += "NERO";
  Put(cues, 72, 4);
  return {{"bare-footer.nrg", "NER5"}, {"cuex-past-the-end.nrg", cuex}, {"cues-past-the-end.nrg", cues}};
}

bool WriteBinCue(const std::filesystem::path& cuePath, const std::vector<ImageTrack>& tracks, std::string& error) {
  std::filesystem::path binPath = cuePath;
  binPath.replace_extension(".bin");
  std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
  std::ofstream cue(cuePath, std::ios::trunc);
  if (!bin || !cue) {
    error = "cannot write " + cuePath.string();
    return false;
  }
  // Only the file name is written, so the two files have to stay in the same folder.
  cue << "FILE \"" << binPath.filename().string() << "\" BINARY\n";
  // Counts from the start of the .bin file, so the first INDEX is 00:00:00, without the 150
  // sectors that the sector headers add.
  std::int64_t sector = 0;
  std::uint32_t seed = 12345;
  int number = 1;
  for (const ImageTrack& track : tracks) {
    char header[64];
    std::snprintf(header, sizeof header, "  TRACK %02d %s\n", number++, track.audio ? "AUDIO" : "MODE1/2352");
    cue << header << "    INDEX 01 " << Msf(sector) << "\n";
    if (track.audio) {
      const std::string bytes = AudioSectorBytes(track.samples);
      bin.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      sector += static_cast<std::int64_t>(bytes.size() / kBytesPerSector);
    } else {
      for (std::int32_t i = 0; i < track.dataSectors; ++i) WriteDataSector(bin, sector + i, seed);
      sector += track.dataSectors;
    }
  }
  // Buffered bytes may fail only when they reach the disk, so both streams are flushed before the
  // check.
  bin.flush();
  cue.flush();
  if (!bin || !cue) {
    error = "cannot write " + cuePath.string();
    return false;
  }
  return true;
}

std::vector<std::int16_t> SineTone(double hz, double seconds, double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * kSampleRate);
  const double fade = 0.005 * kSampleRate;
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // Ramps over 5 ms at both ends, from zero on the first frame and to zero on the last, so the
    // tone doesn't click.
    const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(frames - 1 - i) / fade});
    const double v = amplitude * edge * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate);
    out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(std::lround(v * 32767));
  }
  return out;
}

void AddBellNote(std::vector<std::int16_t>& stereo, double hz, double startSeconds, double seconds,
                 double amplitude, double pan) {
  const auto first = static_cast<std::size_t>(startSeconds * kSampleRate);
  const auto frames = static_cast<std::size_t>(seconds * kSampleRate);
  // Equal-power panning for pan from -1 (left) to 1 (right): the squares of the two gains add up
  // to amplitude squared. Centre gives each side about 0.707 of it.
  const double gains[2] = {amplitude * std::sqrt((1 - pan) / 2), amplitude * std::sqrt((1 + pan) / 2)};
  // A note that runs past the end of the buffer is cut there; the buffer never grows.
  for (std::size_t i = 0; i < frames && first + i < stereo.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.01);
    const double release = std::min(1.0, (seconds - t) / 0.05);
    const double envelope = attack * std::max(0.0, release) * std::exp(-3.0 * t);
    const double w = 2 * std::numbers::pi * hz * t;
    const double v = envelope * (std::sin(w) + 0.25 * std::sin(2 * w));
    for (int c = 0; c < 2; ++c) {
      const std::size_t k = 2 * (first + i) + static_cast<std::size_t>(c);
      // Adds to what is already there, so notes can overlap. 1.25 is the most the two partials can
      // reach together (1 + 0.25), which keeps a single note within range; sums of several notes
      // are clamped below.
      const long mixed = stereo[k] + std::lround(v * gains[c] * 32767 / 1.25);
      stereo[k] = static_cast<std::int16_t>(std::clamp<long>(mixed, -32768, 32767));
    }
  }
}

}  // namespace orvex::disc
