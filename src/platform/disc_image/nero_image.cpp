// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/nero_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/disc_image/regular_file.h"

namespace platform::disc_image {
namespace {

// Bounds the length of either kind of track list, the last track number a disc-at-once header may
// give, and the tracks ReadCdText hands texts to.
constexpr int kMaxTracks = 99;
// A track-at-once disc has two seconds between tracks that the image leaves out.
constexpr std::int64_t kTrackAtOncePregap = 150;
// Two 16-bit samples, left and right. LayOut divides byte offsets by this to get frame positions,
// which is why sectors() demands that audio start on a multiple of it.
constexpr std::uint64_t kBytesPerFrame = 4;

// Offsets in messages count from the start of the file, not from the start of the chain.
std::string At(std::uint64_t offset) { return "offset " + std::to_string(offset) + ": "; }

// Big-endian, for up to 8 bytes; the bytes 00 00 01 2c give 0x12c, which is 300.
std::uint64_t Be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

struct SectorMode {
  std::uint32_t code;
  std::uint64_t bytes;  // a sector's bytes in the file
  bool audio;
};
// sectors() refuses a code that has no row here. The byte count also turns a track's length into
// sectors, so a wrong one would shift every later track on the disc.
constexpr SectorMode kModes[] = {
    {0x00, 2048, false},  // mode 1, user data
    {0x02, 2048, false},  // mode 2 form 1, user data
    {0x03, 2336, false},  // mode 2, user data
    {0x05, 2352, false},  // mode 1, raw
    {0x06, 2352, false},  // mode 2, raw
    {0x07, 2352, true},   // audio
    {0x0f, 2448, false},  // mode 1, raw with sub-channel
    {0x11, 2448, false},  // mode 2, raw with sub-channel
};
// Audio sectors with their sub-channel between them: not raw audio.
constexpr std::uint32_t kAudioWithSubchannel = 0x10;

// A track as the chain lists it, in bytes of the file.
struct NeroTrack {
  int number = 0;
  bool audio = true;
  std::uint64_t sectorBytes = 0;
  std::uint64_t pregapOffset = 0;  // where its pregap starts; startOffset without one
  std::uint64_t startOffset = 0;   // its INDEX 01
  std::uint64_t endOffset = 0;
  std::int64_t silenceBefore = 0;  // sectors of silence before it that the file does not hold
  std::string isrc;
};

// A name with an unprintable byte comes back whole as hex, such as 0x00000001. That is ten
// characters long, so it can match no known four-letter name and chunk() refuses it.
std::string ChunkName(const unsigned char* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    if (id[i] < 0x20 || id[i] > 0x7e) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(Be(id, 4)));
      return hex;
    }
    name += static_cast<char>(id[i]);
  }
  return name;
}

// `bytes` of fixed width, kept only when every one is a letter or digit.
std::string Code(const unsigned char* p, int bytes, bool digitsOnly) {
  std::string code(reinterpret_cast<const char*>(p), static_cast<std::size_t>(bytes));
  const bool ok = std::all_of(code.begin(), code.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return digitsOnly ? std::isdigit(u) != 0 : std::isalnum(u) != 0;
  });
  // A field of nothing but '0' digits counts as no code at all. A bad code is dropped without
  // refusing the image.
  if (!ok || code.find_first_not_of('0') == std::string::npos) return {};
  return code;
}

// The chain of chunks, read whole, with the tracks it lists.
class NeroChain {
 public:
  // `begin` is the file offset of the first byte. end_ takes its size from bytes_, not from the
  // emptied parameter, so bytes_ must stay declared before end_.
  NeroChain(std::vector<unsigned char> bytes, std::uint64_t begin)
      : bytes_(std::move(bytes)), begin_(begin), end_(begin + bytes_.size()) {}

  // Steps from chunk to chunk: 4 bytes of name, 4 bytes of big-endian size, then that many bytes
  // of content. Only END! can end it with success; the accessors below hold the full result only
  // after that.
  bool walk(std::string& error) {
    std::uint64_t at = begin_;
    for (int chunks = 0; at < end_; ++chunks) {
      if (chunks == kMaxNeroChunks) {
        error = At(at) + "more than " + std::to_string(kMaxNeroChunks) + " chunks";
        return false;
      }
      // Comes before the header is read, and also keeps the subtraction of 8 in the size test
      // below from wrapping.
      if (end_ - at < 8) {
        error = At(at) + "a chunk's header runs into the footer at " + std::to_string(end_);
        return false;
      }
      const std::string name = ChunkName(byte(at));
      const std::uint64_t size = Be(byte(at + 4), 4);
      // Compares with what is left instead of adding to `at`. Past this point the whole content
      // lies inside bytes_, which the parsers called from chunk() rely on.
      if (size > end_ - at - 8) {
        error = At(at) + name + " chunk of " + std::to_string(size) + " bytes runs past the footer at " +
                std::to_string(end_);
        return false;
      }
      if (name == "END!") return trailing(at + 8 + size, error);
      if (!chunk(name, at, size, error)) return false;
      // Even an empty chunk moves on by its 8-byte header, so the loop cannot stand still.
      at += 8 + size;
    }
    error = At(end_) + "the chunks end without END!";
    return false;
  }

  const std::vector<NeroTrack>& tracks() const { return tracks_; }
  std::uint64_t listAt() const { return listAt_; }
  const std::string& catalog() const { return catalog_; }
  const std::vector<unsigned char>& text() const { return text_; }

 private:
  // Takes a file offset and checks nothing: the caller must already know that the bytes it wants
  // lie between begin_ and end_.
  const unsigned char* byte(std::uint64_t offset) const { return bytes_.data() + (offset - begin_); }

  // Sorts a chunk by name. Track lists, CD-Text and the session count are used; the cue chunks are
  // only checked for size, since positions come from the track list. An unknown name refuses the
  // image.
  bool chunk(const std::string& name, std::uint64_t at, std::uint64_t size, std::string& error) {
    // listed() runs first, so a second track list is refused before any of its tracks are added to
    // the first one's. The names ending in X and 2 carry 8-byte offsets, the others 4-byte ones.
    if (name == "DAOX" || name == "DAOI") return listed(at, error) && discAtOnce(name == "DAOX", at, size, error);
    if (name == "ETN2" || name == "ETNF") return listed(at, error) && trackAtOnce(name == "ETN2", at, size, error);
    if (name == "CUEX" || name == "CUES") return entries(name, at, size, 8, error);
    if (name == "CDTX") {
      if (!entries(name, at, size, 18, error)) return false;
      // Copied out for ReadCdText; a later CDTX chunk would replace an earlier one.
      text_.assign(byte(at + 8), byte(at + 8 + size));
      return true;
    }
    if (name == "SINF") {
      if (!entries(name, at, size, 4, error)) return false;
      if (++sessions_ > 1) {
        error = At(at) + "a second session; only single-session images are read";
        return false;
      }
      return true;
    }
    // Media type, disc information and the like: nothing a player needs.
    if (name == "MTYP" || name == "DINF" || name == "TOCT" || name == "RELO") return true;
    error = At(at) + "unknown chunk " + name;
    return false;
  }

  // Only zeros may follow END!: a footer that pads the chain to its size.
  bool trailing(std::uint64_t from, std::string& error) const {
    for (std::uint64_t at = from; at < end_; ++at) {
      if (*byte(at) != 0) {
        error = At(at) + "data after END!";
        return false;
      }
    }
    // Tested at END! because the track list may stand anywhere in the chain before it.
    if (tracks_.empty()) {
      error = At(begin_) + "no track list (DAOX, DAOI, ETN2 or ETNF)";
      return false;
    }
    return true;
  }

  bool entries(const std::string& name, std::uint64_t at, std::uint64_t size, std::uint64_t width,
               std::string& error) const {
    // Width 4 is used for SINF alone, which must be exactly one entry. For the other widths an
    // empty chunk passes, as 0 is a whole number of entries.
    if (size % width == 0 && (width != 4 || size == 4)) return true;
    error = At(at) + name + " chunk of " + std::to_string(size) + " bytes is not whole " + std::to_string(width) +
            "-byte entries";
    return false;
  }

  // A non-empty tracks_ serves as the mark of a list already read. That works because trackCount()
  // refuses a list of no tracks.
  bool listed(std::uint64_t at, std::string& error) {
    if (!tracks_.empty()) {
      error = At(at) + "a second track list; only single-session images are read";
      return false;
    }
    listAt_ = at;
    return true;
  }

  bool trackCount(const std::string& name, std::uint64_t at, std::uint64_t count, std::string& error) const {
    if (count >= 1 && count <= kMaxTracks) return true;
    error = At(at) + name + " lists " + std::to_string(count) + " tracks; a CD holds 1 to 99";
    return false;
  }

  // The mode at `modeAt` and the byte range [start, end) of track `t`.
  bool sectors(NeroTrack& t, std::uint32_t code, std::uint64_t modeAt, std::uint64_t fieldsAt,
               std::string& error) const {
    // The caller must have set the number and the three offsets; this sets audio and sectorBytes
    // from the mode. modeAt and fieldsAt serve only to place the error.
    const std::string track = "track " + std::to_string(t.number);
    const SectorMode* mode = nullptr;
    for (const SectorMode& m : kModes) {
      if (m.code == code) mode = &m;
    }
    if (mode == nullptr) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(code));
      error = At(modeAt) + track + " has mode " + hex +
              (code == kAudioWithSubchannel ? ", audio with its sub-channel, which is not read"
                                            : ", which is not known");
      return false;
    }
    t.audio = mode->audio;
    t.sectorBytes = mode->bytes;
    // From here on the offsets rise, so the unsigned differences below cannot wrap.
    if (t.pregapOffset > t.startOffset || t.startOffset > t.endOffset) {
      error = At(fieldsAt) + track + "'s offsets are out of order (" + std::to_string(t.pregapOffset) + ", " +
              std::to_string(t.startOffset) + ", " + std::to_string(t.endOffset) + ")";
      return false;
    }
    if (t.startOffset == t.endOffset) {
      error = At(fieldsAt) + track + " holds no sector";
      return false;
    }
    // The sectors fill the file up to the chain, so begin_ is the furthest a track may reach.
    if (t.endOffset > begin_) {
      error = At(fieldsAt) + track + " ends at byte " + std::to_string(t.endOffset) +
              ", past the sectors, which end at " + std::to_string(begin_);
      return false;
    }
    // Pregap and track are measured apart, because INDEX 01 must itself fall on a sector boundary.
    // With 2352-byte sectors, a pregap of 1176 bytes and a track of 1176 make one whole sector
    // together, yet both are refused.
    if ((t.startOffset - t.pregapOffset) % t.sectorBytes != 0 ||
        (t.endOffset - t.startOffset) % t.sectorBytes != 0) {
      error = At(fieldsAt) + track + " is not whole sectors of " + std::to_string(t.sectorBytes) + " bytes";
      return false;
    }
    // Raw audio sectors are 2352 bytes, a multiple of 4, so an aligned pregap puts the track's
    // start and end on whole samples too.
    if (t.audio && t.pregapOffset % kBytesPerFrame != 0) {
      error = At(fieldsAt) + track + "'s audio at byte " + std::to_string(t.pregapOffset) +
              " does not start on a whole sample";
      return false;
    }
    if ((t.endOffset - t.pregapOffset) / t.sectorBytes > static_cast<std::uint64_t>(kMaxDiscSectors)) {
      error = At(fieldsAt) + track + " is longer than a CD";
      return false;
    }
    return true;
  }

  // DAOX/DAOI: a 22-byte header (the disc's catalogue number, its first and
  // last track), then per track its ISRC, sector size, mode and the offsets
  // of its pregap, its start and its end.
  bool discAtOnce(bool wide, std::uint64_t at, std::uint64_t size, std::string& error) {
    const std::string name = wide ? "DAOX" : "DAOI";
    // Each entry has 18 bytes before its three offsets: 18 + 3 * 8 = 42, or 18 + 3 * 4 = 30.
    const std::uint64_t width = wide ? 42 : 30;
    const int field = wide ? 8 : 4;
    // The test against 22 must come first, as the unsigned subtraction would wrap on a shorter
    // chunk. A DAOX chunk of 106 bytes leaves 84, which is two tracks.
    if (size < 22 || (size - 22) % width != 0) {
      error = At(at) + name + " chunk of " + std::to_string(size) + " bytes is not a 22-byte header and whole " +
              std::to_string(width) + "-byte tracks";
      return false;
    }
    const std::uint64_t body = at + 8;
    const std::uint64_t count = (size - 22) / width;
    if (!trackCount(name, at, count, error)) return false;
    const int first = *byte(body + 20);
    const int last = *byte(body + 21);
    // The first track need not be number 1: tracks 3 to 5 are accepted when three entries are
    // listed.
    if (first < 1 || last > kMaxTracks || last - first + 1 != static_cast<int>(count)) {
      error = At(body + 20) + "tracks " + std::to_string(first) + " to " + std::to_string(last) + " for " +
              std::to_string(count) + " listed";
      return false;
    }
    catalog_ = Code(byte(body + 4), 13, true);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = body + 22 + i * width;
      NeroTrack t;
      t.number = first + static_cast<int>(i);
      t.isrc = Code(byte(entry), 12, false);
      t.pregapOffset = Be(byte(entry + 18), field);
      t.startOffset = Be(byte(entry + 18 + field), field);
      t.endOffset = Be(byte(entry + 18 + 2 * field), field);
      // Needs the number and offsets set above, and fills in the sectorBytes that the stated size
      // is then compared with.
      if (!sectors(t, *byte(entry + 14), entry + 14, entry + 18, error)) return false;
      const std::uint64_t stated = Be(byte(entry + 12), 2);
      // The entry gives the sector size twice, directly and through its mode. If the two disagree
      // there is no telling where sectors begin, so the image is refused.
      if (stated != t.sectorBytes) {
        error = At(entry + 12) + "track " + std::to_string(t.number) + "'s sectors of " + std::to_string(stated) +
                " bytes do not match its mode's " + std::to_string(t.sectorBytes);
        return false;
      }
      tracks_.push_back(std::move(t));
    }
    return true;
  }

  // ETN2/ETNF: per track its offset and length in the file, its mode and
  // its first sector counted as if the tracks lay back to back.
  bool trackAtOnce(bool wide, std::uint64_t at, std::uint64_t size, std::string& error) {
    const std::string name = wide ? "ETN2" : "ETNF";
    // The fields read take 24 of the 32 bytes, or 16 of the 20; the rest of an entry is left
    // unread.
    const std::uint64_t width = wide ? 32 : 20;
    const int field = wide ? 8 : 4;
    if (size % width != 0) {
      error = At(at) + name + " chunk of " + std::to_string(size) + " bytes is not whole " +
              std::to_string(width) + "-byte tracks";
      return false;
    }
    const std::uint64_t count = size / width;
    if (!trackCount(name, at, count, error)) return false;
    std::uint64_t firstSector = 0;
    std::uint64_t nextFree = 0;  // the first sector after the track before
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 8 + i * width;
      NeroTrack t;
      t.number = static_cast<int>(i) + 1;
      // This kind of list has no pregap in the file. Equal offsets make it empty for sectors() and
      // for LayOut.
      t.startOffset = t.pregapOffset = Be(byte(entry), field);
      const std::uint64_t length = Be(byte(entry + field), field);
      t.endOffset = t.startOffset + length;
      // A sum that wrapped would be reported as offsets out of order; the largest value makes
      // sectors() say that the track ends past the sectors.
      if (t.endOffset < t.startOffset) t.endOffset = ~std::uint64_t{0};  // past any file
      const std::uint32_t mode = static_cast<std::uint32_t>(Be(byte(entry + 2 * field), 4));
      if (!sectors(t, mode, entry + 2 * field, entry, error)) return false;
      const std::uint64_t sector = Be(byte(entry + 2 * field + 4), 4);
      // The first track sets the origin, whatever sector it names, so it passes the overlap test
      // and has no silence before it.
      if (i == 0) firstSector = nextFree = sector;
      // Also guards the unsigned subtraction that gives the silence further down.
      if (sector < nextFree) {
        error = At(entry + 2 * field + 4) + "track " + std::to_string(t.number) + " starts at sector " +
                std::to_string(sector) + ", inside the track before";
        return false;
      }
      if (sector - firstSector > static_cast<std::uint64_t>(kMaxDiscSectors)) {
        error = At(entry + 2 * field + 4) + "track " + std::to_string(t.number) + " starts past the end of a CD";
        return false;
      }
      // If track 1 starts at sector 0 and holds 1000 sectors, a track 2 listed at 1000 gets 0 +
      // 150 sectors of silence, and one listed at 1010 gets 160.
      t.silenceBefore = static_cast<std::int64_t>(sector - nextFree) + (i == 0 ? 0 : kTrackAtOncePregap);
      nextFree = sector + length / t.sectorBytes;
      tracks_.push_back(std::move(t));
    }
    return true;
  }

  const std::vector<unsigned char> bytes_;
  const std::uint64_t begin_;  // the chain's first byte in the file, where the sectors end
  const std::uint64_t end_;    // the footer's first byte
  std::vector<NeroTrack> tracks_;
  // Kept so that LayOut can name the list's place when the disc as a whole turns out too long.
  std::uint64_t listAt_ = 0;
  int sessions_ = 0;
  std::string catalog_;
  std::vector<unsigned char> text_;  // CD-Text packs
};

// Each byte from 0x80 up becomes two: 0xe9 gives 0xc3 0xa9. ASCII bytes pass unchanged.
std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (char c : latin1) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xc0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3f));
    }
  }
  return out;
}

// CD-Text packs of 18 bytes: type, track, sequence, block and character
// position, 12 bytes of text, CRC. A type's texts run on from pack to pack,
// one for each track from the first pack's on, each ended by a NUL; a lone
// tab repeats the one before. Only block 0's one-byte (ISO 8859-1) texts
// are read. Returns texts[type][track].
using CdTextFields = std::vector<std::vector<std::string>>;
// First joins the 12-byte pieces of each type into one run, then cuts the runs at their NULs.
// `types` counts from pack type 0x80 up, so 3 covers 0x80 to 0x82. Sequence numbers and CRCs are
// not checked; packs are joined in the order they stand.
CdTextFields ReadCdText(const std::vector<unsigned char>& packs, int types) {
  CdTextFields fields(static_cast<std::size_t>(types));
  std::vector<std::string> runs(static_cast<std::size_t>(types));
  std::vector<int> firstTrack(static_cast<std::size_t>(types), -1);
  for (std::size_t at = 0; at + 18 <= packs.size(); at += 18) {
    const int type = packs[at] - 0x80;
    const bool blockZero = (packs[at + 3] & 0x70) == 0;
    const bool doubleByte = (packs[at + 3] & 0x80) != 0;
    if (type < 0 || type >= types || !blockZero || doubleByte) continue;
    // Only a type's first pack sets the starting track, since later packs continue its run. Track
    // 0 is the disc itself, and -1 marks a type with no packs.
    if (firstTrack[static_cast<std::size_t>(type)] < 0)
      firstTrack[static_cast<std::size_t>(type)] = packs[at + 1] & 0x7f;
    runs[static_cast<std::size_t>(type)].append(reinterpret_cast<const char*>(&packs[at + 4]), 12);
  }
  for (int type = 0; type < types; ++type) {
    const std::string& run = runs[static_cast<std::size_t>(type)];
    std::vector<std::string>& texts = fields[static_cast<std::size_t>(type)];
    int track = firstTrack[static_cast<std::size_t>(type)];
    // A run from track 0 holding "Disc", NUL, "One" and four NULs gives "Disc" to the disc and
    // "One" to track 1. The three spare NULs give empty texts to tracks 2 to 4, and the bound on
    // the track number stops long padding.
    for (std::size_t from = 0; track >= 0 && track <= kMaxTracks && from < run.size(); ++track) {
      std::size_t nul = run.find('\0', from);
      if (nul == std::string::npos) nul = run.size();
      std::string text = run.substr(from, nul - from);
      // Must come before the resize, while back() is still the text of the track before. That text
      // has had its own tab replaced already, so several tabs in a row all repeat the same text.
      if (text == "\t" && !texts.empty()) text = texts.back();
      texts.resize(static_cast<std::size_t>(track) + 1);
      texts[static_cast<std::size_t>(track)] = text;
      from = nul + 1;
    }
    for (std::string& text : texts) text = Latin1ToUtf8(text);
  }
  return fields;
}

// The disc's timeline: track 1's INDEX 01 is sector 0, and a disc-at-once
// image's first pregap, before it, is not played.
std::optional<CueImage> LayOut(const std::string& path, std::uint64_t fileSize, const NeroChain& chain,
                               std::string& error) {
  CueImage image;
  // The image is its own single sample file, number 0 in the segments below. Its length in frames
  // covers the whole file, chunks included.
  image.files.push_back(
      ImageFile{path, CueFileType::Binary, static_cast<std::int64_t>(fileSize / kBytesPerFrame), 0});
  image.catalog = chain.catalog();
  std::int64_t disc = 0;
  // Adds a stretch of sectors at the current end of the disc and moves that end on. Data tracks
  // and gaps become segments with file -1, which take up time but read nothing from the image.
  auto run = [&](bool audio, std::uint64_t offset, std::int64_t sectors) {
    if (sectors <= 0) return;
    const std::int64_t frames = sectors * kPcmFramesPerSector;
    const auto fileFrame = static_cast<std::int64_t>(offset / kBytesPerFrame);
    ImageSegment* last = image.segments.empty() ? nullptr : &image.segments.back();
    // Audio that follows on in the file lengthens the last segment, so adjoining disc-at-once
    // tracks become one unbroken run. Silence has file -1 and so is never extended here.
    if (audio && last != nullptr && last->file == 0 && last->fileFrame + last->frames == fileFrame) {
      last->frames += frames;
    } else {
      image.segments.push_back(ImageSegment{disc, frames, audio ? 0 : -1, audio ? fileFrame : 0});
    }
    disc += frames;
  };
  const std::vector<NeroTrack>& tracks = chain.tracks();
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const NeroTrack& t = tracks[i];
    ImageTrack out;
    out.number = t.number;
    out.audio = t.audio;
    out.isrc = t.isrc;
    out.pregapFrame = disc;
    // Skipping this for the first track puts its start at frame 0 and leaves its pregap bytes out
    // of every segment.
    if (i > 0) {
      // At most one of these two calls adds anything: disc-at-once tracks have no silenceBefore,
      // and track-at-once tracks have an empty pregap.
      run(false, 0, t.silenceBefore);
      run(t.audio, t.pregapOffset, static_cast<std::int64_t>((t.startOffset - t.pregapOffset) / t.sectorBytes));
    }
    out.startFrame = disc;
    run(t.audio, t.startOffset, static_cast<std::int64_t>((t.endOffset - t.startOffset) / t.sectorBytes));
    image.tracks.push_back(std::move(out));
    // Each track passed its own length limit, but only the running sum shows whether they fit
    // together. Testing inside the loop also keeps that sum small.
    if (disc / kPcmFramesPerSector > kMaxDiscSectors) {
      error = At(chain.listAt()) + "the disc would run longer than a CD can (99:59:74)";
      return std::nullopt;
    }
  }
  image.totalFrames = disc;
  // Needs every start to be known. A track runs to the next one's INDEX 01, so the gap before that
  // next track belongs to the earlier one's range.
  for (std::size_t i = 0; i < image.tracks.size(); ++i) {
    image.tracks[i].endFrame = i + 1 < image.tracks.size() ? image.tracks[i + 1].startFrame : disc;
  }
  // Title, performer and songwriter, as a sheet's TITLE, PERFORMER, SONGWRITER.
  const CdTextFields text = ReadCdText(chain.text(), 3);
  // CD-Text may cover fewer tracks than the disc has; a track beyond its texts gets an empty
  // string.
  auto field = [&](int type, int track) {
    const std::vector<std::string>& texts = text[static_cast<std::size_t>(type)];
    return static_cast<std::size_t>(track) < texts.size() ? texts[static_cast<std::size_t>(track)] : std::string();
  };
  image.title = field(0, 0);
  image.performer = field(1, 0);
  image.songwriter = field(2, 0);
  // Looks texts up by track number and not by position, because a disc-at-once list may start
  // above 1.
  for (ImageTrack& t : image.tracks) {
    t.title = field(0, t.number);
    t.performer = field(1, t.number);
    t.songwriter = field(2, t.number);
  }
  return image;
}

// Reads exactly `bytes` or fails; the end of the file counts as failure. pread may return less
// than asked, so it goes on from where it stopped. A request for 0 bytes succeeds without reading.
bool ReadAt(int fd, std::uint64_t offset, unsigned char* out, std::size_t bytes) {
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, out + got, bytes - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Works from the back of the file: the footer gives the offset of the chunk chain, the chain is
// read into memory and walked, and LayOut turns its tracks into a disc. No sector is read here.
std::optional<CueImage> LoadNeroImage(const std::string& path, std::string& error) {
  disc::UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char tail[12] = {};
  const std::size_t tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tail));
  // A short file is set against the end of the buffer, so the footer tests can use fixed places:
  // the bytes of an 8-byte file land at tail + 4, with zeros before them.
  if (!ReadAt(fd.get(), size - tailBytes, tail + sizeof tail - tailBytes, tailBytes)) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::uint64_t footer = 0;
  std::uint64_t chain = 0;
  // NER5 is followed by an 8-byte offset and NERO by a 4-byte one, so in a file of 1000 bytes the
  // footer starts at 988 or at 992.
  if (size >= 12 && std::memcmp(tail, "NER5", 4) == 0) {
    footer = size - 12;
    chain = Be(tail + 4, 8);
  } else if (size >= 8 && std::memcmp(tail + 4, "NERO", 4) == 0) {
    footer = size - 8;
    chain = Be(tail + 8, 4);
  } else {
    error = At(size - tailBytes) + "no Nero footer (NER5 or NERO) at the end of the file";
    return std::nullopt;
  }
  // Keeps footer - chain from wrapping. An offset equal to the footer passes and leaves an empty
  // chain, which walk() then refuses for lack of END!.
  if (chain > footer) {
    error = At(footer) + "the footer puts the chunks at " + std::to_string(chain) + ", past itself";
    return std::nullopt;
  }
  // Limits the memory claimed below, whose size comes straight from the file.
  if (footer - chain > static_cast<std::uint64_t>(kMaxNeroChainBytes)) {
    error = At(footer) + "the footer puts the chunks at " + std::to_string(chain) + ", more than " +
            std::to_string(kMaxNeroChainBytes) + " bytes before itself";
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(footer - chain));
  if (!ReadAt(fd.get(), chain, bytes.data(), bytes.size())) {
    error = At(chain) + "the chunks cannot be read";
    return std::nullopt;
  }
  // `chain` goes along as the begin offset, so messages name places in the file and tracks are
  // held to the bytes before the chunks.
  NeroChain walked(std::move(bytes), chain);
  if (!walked.walk(error)) return std::nullopt;
  return LayOut(path, size, walked, error);
}

// The layout carries the image's path and segments, so the readers opened on it later need nothing
// from the parsing done here.
std::shared_ptr<const DiscImage> LoadNeroDiscImage(const std::string& path, std::string& error) {
  std::optional<CueImage> image = LoadNeroImage(path, error);
  return image ? DiscImageFromLayout(std::move(*image)) : nullptr;
}

}  // namespace platform::disc_image
