// SPDX-License-Identifier: GPL-3.0-or-later
#include "disc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "real_calls.h"

namespace vcd {
namespace {

// Turns a cue sheet and its raw image files into a table of tracks and a map from sector address
// to file position. Disc::Load() runs ReadSheet() over the text, opens the files, then lays the
// tracks' sectors end to end as extents and derives starts and lengths from that layout. readRaw()
// later looks an address up in the extents, and cdTextPacks() encodes titles and performers as
// CD-Text. Descriptors go straight into the Disc, whose destructor closes them, so a failure
// halfway through Load() releases them too.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The next word of a sheet line; a quoted word loses its quotes.
std::string Word(std::istringstream& in) {
  in >> std::ws;
  // Quoted text may hold spaces; without a closing quote it runs to the end of the line.
  if (in.peek() == '"') {
    in.get();
    std::string text;
    std::getline(in, text, '"');
    return text;
  }
  std::string word;
  in >> word;
  return word;
}

// Minutes, seconds and frames to sectors at 75 frames a second: "00:02:10" gives (0 * 60 + 2) * 75
// + 10 = 160. Seconds above 59, frames above 74 and negative parts give nullopt.
std::optional<std::int32_t> ParseMsf(const std::string& text) {
  int m = 0, s = 0, f = 0;
  char c1 = 0, c2 = 0;
  std::istringstream in(text);
  if (!(in >> m >> c1 >> s >> c2 >> f) || c1 != ':' || c2 != ':' || m < 0 || s < 0 || s > 59 || f < 0 || f > 74) {
    return std::nullopt;
  }
  return (m * 60 + s) * 75 + f;
}

// One TRACK entry as written. Its index times count from the start of the track's file, not of the
// disc; Load() turns them into disc addresses.
struct SheetTrack {
  int number = 0;
  bool audio = true;
  int file = 0;
  std::optional<std::int32_t> index0, index1;  // sectors into the file
  std::int32_t pregap = 0;                     // silence not in the file
  std::uint8_t flags = 0;
  std::string title, performer, isrc;
};

struct SheetFile {
  std::string path;
  bool swap = false;
  // Whole raw sectors, set by OpenFiles(); a partial sector at the end of the file is not counted.
  std::int64_t sectors = 0;
};

// What a cue sheet says, before its files are opened.
struct Sheet {
  std::vector<SheetFile> files;
  std::vector<SheetTrack> tracks;
  std::string catalog, title, performer;
};

// One line of the sheet whose first word is `key`; false with `why` when
// the line is not one the drive can load.
bool ReadSheetLine(const std::string& key, std::istringstream& in, const std::filesystem::path& dir, Sheet& sheet,
                   std::string& why) {
  std::vector<SheetTrack>& tracks = sheet.tracks;
  const auto fail = [&why](const std::string& text) {
    why = text;
    return false;
  };
  // Accepted without effect, so a POSTGAP adds no silence to the layout.
  if (key.empty() || key == "REM" || key == "SONGWRITER" || key == "POSTGAP" || key == "CDTEXTFILE") return true;
  if (key == "FILE") {
    SheetFile f;
    const std::string name = Word(in);
    const std::string type = Upper(Word(in));
    if (type != "BINARY" && type != "MOTOROLA") return fail("only BINARY and MOTOROLA files, not " + type);
    // A relative name is taken from the sheet's own folder.
    f.path = std::filesystem::path(name).is_absolute() ? name : (dir / name).string();
    f.swap = type == "MOTOROLA";
    sheet.files.push_back(f);
  } else if (key == "TRACK") {
    if (sheet.files.empty()) return fail("TRACK before FILE");
    SheetTrack t;
    t.number = std::atoi(Word(in).c_str());
    const std::string mode = Upper(Word(in));
    if (mode == "AUDIO") {
      t.audio = true;
    } else if (mode == "MODE1/2352" || mode == "MODE2/2352") {
      t.audio = false;
    } else {
      return fail("unsupported track mode " + mode);
    }
    // atoi gives 0 for a word that is no number, which the lower bound rejects. The first track
    // may start above 1, but the others must follow on by one.
    if (t.number < 1 || t.number > 99 || (!tracks.empty() && t.number != tracks.back().number + 1)) {
      return fail("bad track number");
    }
    t.file = static_cast<int>(sheet.files.size()) - 1;
    tracks.push_back(t);
  } else if (key == "INDEX") {
    if (tracks.empty()) return fail("INDEX before TRACK");
    const int number = std::atoi(Word(in).c_str());
    const std::optional<std::int32_t> at = ParseMsf(Word(in));
    if (!at) return fail("bad INDEX time");
    // Indexes above 1 need a valid time too, but do not shape the layout.
    if (number == 0) tracks.back().index0 = *at;
    if (number == 1) tracks.back().index1 = *at;
  } else if (key == "PREGAP") {
    if (tracks.empty()) return fail("PREGAP before TRACK");
    const std::optional<std::int32_t> gap = ParseMsf(Word(in));
    if (!gap) return fail("bad PREGAP time");
    tracks.back().pregap = *gap;
  } else if (key == "FLAGS") {
    if (tracks.empty()) return fail("FLAGS before TRACK");
    // Word() returns an empty string at the end of the line, which ends the loop; flags not named
    // here are ignored.
    for (std::string flag = Upper(Word(in)); !flag.empty(); flag = Upper(Word(in))) {
      if (flag == "DCP") tracks.back().flags |= 0x2;
      if (flag == "4CH") tracks.back().flags |= 0x8;
      if (flag == "PRE") tracks.back().flags |= 0x1;
    }
  } else if (key == "TITLE" || key == "PERFORMER" || key == "ISRC" || key == "CATALOG") {
    const std::string text = Word(in);
    if (key == "CATALOG") {
      sheet.catalog = text;
    } else if (tracks.empty()) {
      (key == "TITLE" ? sheet.title : sheet.performer) = text;
    } else {
      SheetTrack& t = tracks.back();
      (key == "TITLE" ? t.title : key == "PERFORMER" ? t.performer : t.isrc) = text;
    }
  } else {
    return fail("unknown command " + key);
  }
  return true;
}

bool ReadSheet(const std::string& cuePath, Sheet& sheet, std::string& error) {
  std::ifstream in(cuePath);
  if (!in) {
    error = "cannot read " + cuePath;
    return false;
  }
  const std::filesystem::path dir = std::filesystem::path(cuePath).parent_path();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // getline leaves the carriage return of a CRLF line end, which would otherwise stick to the
    // last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    const std::string key = Upper(Word(words));
    std::string why;
    if (!ReadSheetLine(key, words, dir, sheet, why)) {
      error = cuePath + ":" + std::to_string(lineNo) + ": " + why;
      return false;
    }
  }
  if (sheet.tracks.empty()) {
    error = cuePath + ": no tracks";
    return false;
  }
  return true;
}

// Opens the sheet's files (their descriptors to `fds`) and learns their sizes.
bool OpenFiles(std::vector<SheetFile>& files, std::vector<int>& fds, std::string& error) {
  for (SheetFile& f : files) {
    const int fd = real::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || real::fstat(fd, &st) != 0) {
      if (fd >= 0) real::close(fd);
      error = "cannot open " + f.path + ": " + std::strerror(errno);
      return false;
    }
    // Pushed in file order, so fds[i] belongs to files[i]; Extent::file relies on that.
    fds.push_back(fd);
    f.sectors = st.st_size / kRawSector;
  }
  return true;
}

// CRC-16 with polynomial 0x1021, start value 0 and inverted result, as CD-Text packs carry it;
// all-zero input gives 0xffff.
std::uint16_t Crc16(const std::uint8_t* data, int n) {
  std::uint16_t crc = 0;
  for (int i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<std::uint16_t>(~crc);
}

}  // namespace

std::shared_ptr<const Disc> Disc::Load(const std::string& cuePath, std::string& error) {
  Sheet sheet;
  if (!ReadSheet(cuePath, sheet, error)) return nullptr;
  std::shared_ptr<Disc> disc(new Disc);
  disc->path_ = cuePath;
  disc->catalog_ = sheet.catalog;
  disc->title_ = sheet.title;
  disc->performer_ = sheet.performer;
  std::vector<SheetFile>& files = sheet.files;
  const std::vector<SheetTrack>& sheetTracks = sheet.tracks;
  if (!OpenFiles(files, disc->fds_, error)) return nullptr;

  // Lay the files end to end; a PREGAP adds silence before its track's file part.
  std::int32_t lba = 0;
  for (std::size_t i = 0; i < sheetTracks.size(); ++i) {
    const SheetTrack& t = sheetTracks[i];
    if (!t.index1) {
      error = cuePath + ": track " + std::to_string(t.number) + " has no INDEX 01";
      return nullptr;
    }
    const bool firstInFile = i == 0 || sheetTracks[i - 1].file != t.file;
    // Where the track's part of the file begins. The first track of a file takes everything from
    // sector 0, so nothing ahead of its first index is lost; a later one begins at INDEX 00, or at
    // INDEX 01 without one.
    const std::int32_t from = firstInFile ? 0 : t.index0.value_or(*t.index1);
    const bool lastInFile = i + 1 == sheetTracks.size() || sheetTracks[i + 1].file != t.file;
    const SheetTrack* next = lastInFile ? nullptr : &sheetTracks[i + 1];
    const std::int64_t to =
        next ? next->index0.value_or(*next->index1) : files[static_cast<std::size_t>(t.file)].sectors;
    // Guarantees from <= INDEX 01 <= to, so the count below cannot be negative.
    if (*t.index1 < from || to < *t.index1) {
      error = cuePath + ": track " + std::to_string(t.number) + " lies outside its file";
      return nullptr;
    }
    // Silence takes disc addresses but no file sectors, so this track and all after it move later
    // by the gap.
    if (t.pregap > 0) {
      disc->extents_.push_back(Extent{lba, t.pregap, -1, 0, false});
      lba += t.pregap;
    }
    Track track;
    track.number = t.number;
    track.audio = t.audio;
    track.control = static_cast<std::uint8_t>((t.audio ? 0 : 0x4) | t.flags);
    // With lba 1000, from 900 and INDEX 01 at 1050 the track starts at 1150; the 150 sectors
    // before it count towards the previous track's length.
    track.start = lba + (*t.index1 - from);
    track.title = t.title;
    track.performer = t.performer;
    track.isrc = t.isrc;
    const auto count = static_cast<std::int32_t>(to - from);
    // Only audio is swapped; a data track in a MOTOROLA file is read as it stands.
    disc->extents_.push_back(
        Extent{lba, count, t.file, from, files[static_cast<std::size_t>(t.file)].swap && t.audio});
    lba += count;
    disc->tracks_.push_back(track);
  }
  disc->leadout_ = lba;
  // A length needs the next track's start, hence the second pass. It also proves that starts rise
  // strictly, which trackAt() needs.
  for (std::size_t i = 0; i < disc->tracks_.size(); ++i) {
    const std::int32_t end = i + 1 < disc->tracks_.size() ? disc->tracks_[i + 1].start : disc->leadout_;
    disc->tracks_[i].length = end - disc->tracks_[i].start;
    if (disc->tracks_[i].length <= 0) {
      error = cuePath + ": track " + std::to_string(disc->tracks_[i].number) + " is empty";
      return nullptr;
    }
  }
  return disc;
}

Disc::~Disc() {
  for (int fd : fds_) real::close(fd);
}

// The last track starting at or before lba. An address ahead of the first start, such as its
// pregap, gives the first track.
const Track* Disc::trackAt(std::int32_t lba) const {
  const Track* found = nullptr;
  for (const Track& t : tracks_) {
    if (t.start <= lba) found = &t;
  }
  if (lba >= leadout_) return nullptr;
  return found != nullptr ? found : (tracks_.empty() ? nullptr : &tracks_.front());
}

// Extents follow each other without gaps from 0 to the lead-out, so false means an address outside
// the disc or a file that gave fewer than 2352 bytes.
bool Disc::readRaw(std::int32_t lba, std::uint8_t* out) const {
  for (const Extent& e : extents_) {
    if (lba < e.lba || lba >= e.lba + e.count) continue;
    if (e.file < 0) {
      std::memset(out, 0, kRawSector);
      return true;
    }
    // For an extent at lba 1000 with fileSector 900, lba 1010 is file sector 910, at byte 910 *
    // 2352 = 2140320.
    const off_t at = static_cast<off_t>((e.fileSector + (lba - e.lba)) * kRawSector);
    if (real::pread(fds_[static_cast<std::size_t>(e.file)], out, kRawSector, at) != kRawSector) return false;
    if (e.swap) {
      for (int i = 0; i + 1 < kRawSector; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
  }
  return false;
}

// Each pack has 4 header bytes, 12 text bytes and 2 CRC bytes. A text type is left out when
// neither the disc nor a track has such a text.
std::vector<std::uint8_t> Disc::cdTextPacks() const {
  struct Kind {
    std::uint8_t type;
    std::string disc;
    std::string Track::*field;
  };
  const Kind kinds[] = {{0x80, title_, &Track::title}, {0x81, performer_, &Track::performer}};
  std::vector<std::uint8_t> packs;
  // Packs per type, indexed by the low four bits: 0x80 counts in 0, 0x8f in 15.
  int counts[16] = {};
  int seq = 0;
  const auto addPack = [&](std::uint8_t type, std::uint8_t track, std::uint8_t position,
                           const std::uint8_t* text) {
    std::uint8_t p[18] = {type, track, static_cast<std::uint8_t>(seq++), position};
    std::memcpy(p + 4, text, 12);
    const std::uint16_t crc = Crc16(p, 16);
    p[16] = static_cast<std::uint8_t>(crc >> 8);
    p[17] = static_cast<std::uint8_t>(crc & 0xff);
    packs.insert(packs.end(), p, p + 18);
    ++counts[type & 0x0f];
  };
  for (const Kind& kind : kinds) {
    bool any = !kind.disc.empty();
    for (const Track& t : tracks_) any = any || !(t.*kind.field).empty();
    if (!any) continue;
    // One text stream: the disc's string, then each track's, each ending in NUL.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> owner;  // track and character position of each byte
    std::string stream;
    const auto add = [&](std::uint8_t track, const std::string& text) {
      // The <= gives the closing NUL an owner too, so owner stays as long as stream. Positions
      // above 15 are stored as 15.
      for (std::size_t i = 0; i <= text.size(); ++i)
        owner.emplace_back(track, static_cast<std::uint8_t>(std::min<std::size_t>(i, 15)));
      stream += text;
      stream += '\0';
    };
    add(0, kind.disc);
    for (const Track& t : tracks_) add(static_cast<std::uint8_t>(t.number), t.*kind.field);
    // A pack can start inside a string. With the 13-character disc title "Greatest Hits", byte 12
    // is its last "s", so the second pack is headed track 0, position 12, and runs on into the
    // first track's title.
    for (std::size_t at = 0; at < stream.size(); at += 12) {
      std::uint8_t text[12] = {};
      std::memcpy(text, stream.data() + at, std::min<std::size_t>(12, stream.size() - at));
      addPack(kind.type, owner[at].first, owner[at].second, text);
    }
  }
  if (packs.empty()) return packs;
  // Three size-information packs close block 0: character code, tracks,
  // pack counts per type, last sequence number, language (English).
  counts[0x0f] = 3;
  // seq is the next free number, so after five text packs (0 to 4) the last size pack gets 7.
  const int lastSeq = seq + 2;
  std::uint8_t info[36] = {};
  info[0] = 0x00;  // ISO-8859-1
  info[1] = static_cast<std::uint8_t>(tracks_.front().number);
  info[2] = static_cast<std::uint8_t>(tracks_.back().number);
  for (int i = 0; i < 16; ++i) info[4 + i] = static_cast<std::uint8_t>(counts[i]);
  info[20] = static_cast<std::uint8_t>(lastSeq);
  info[28] = 0x09;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t position = 0;
    std::uint8_t p[18] = {0x8f, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(seq++), position};
    std::memcpy(p + 4, info + 12 * i, 12);
    const std::uint16_t crc = Crc16(p, 16);
    p[16] = static_cast<std::uint8_t>(crc >> 8);
    p[17] = static_cast<std::uint8_t>(crc & 0xff);
    packs.insert(packs.end(), p, p + 18);
  }
  return packs;
}

}  // namespace vcd
