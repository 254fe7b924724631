// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/cue_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/disc_image/regular_file.h"

namespace platform::disc_image {
namespace {

// Command words, file types, track modes and flags are compared in capitals, so a sheet may write
// them in either case. The lambda takes unsigned char because toupper is undefined for a negative
// char, which a byte above 0x7F can be.
std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// One line cut into words; a word in double quotes may hold spaces.
class Words {
 public:
  // Only a view is kept, so the line must outlive the object.
  explicit Words(std::string_view line) : rest_(line) {}

  /// The next word; nullopt at the end, or with `error` set on an open quote.
  std::optional<std::string> next(std::string& error) {
    skipSpace();
    if (rest_.empty()) return std::nullopt;
    if (rest_.front() == '"') {
      const std::size_t close = rest_.find('"', 1);
      if (close == std::string_view::npos) {
        error = "no closing quote";
        return std::nullopt;
      }
      // Two quotes side by side give an empty word, which is not the same as the nullopt that
      // marks the end of the line.
      std::string word(rest_.substr(1, close - 1));
      rest_.remove_prefix(close + 1);
      // Without this check `"a"b` would quietly come out as two words.
      if (!rest_.empty() && !IsSpace(rest_.front())) {
        error = "text after a closing quote";
        return std::nullopt;
      }
      return word;
    }
    // A quote inside a bare word is an ordinary character: `a"b c"` gives `a"b` and then `c"`.
    std::size_t end = 0;
    while (end < rest_.size() && !IsSpace(rest_[end])) ++end;
    std::string word(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return word;
  }

  /// What is left of the line, trimmed.
  std::string_view rest() {
    // Drops only leading blanks from the stored view, so the text stays unread. Quotes are left on
    // for parseFile and parseText, which strip them by their own rules.
    skipSpace();
    std::string_view r = rest_;
    while (!r.empty() && IsSpace(r.back())) r.remove_suffix(1);
    return r;
  }

 private:
  void skipSpace() {
    while (!rest_.empty() && IsSpace(rest_.front())) rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

// Takes plain digits only, with no sign and no blanks, and leading zeros are fine: "07" gives 7.
// The length limit also keeps `v` from overflowing; callers here pass 2, so 99 is the largest
// result.
std::optional<int> Number(std::string_view s, int digitsMax) {
  if (s.empty() || static_cast<int>(s.size()) > digitsMax) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// mm:ss:ff, at most 99 minutes: no audio disc holds more.
std::optional<std::int32_t> Msf(std::string_view s) {
  const std::size_t a = s.find(':');
  // Without a first colon `b` takes over npos from `a`, so the one test below covers both missing
  // colons.
  const std::size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto m = Number(s.substr(0, a), 2);
  const auto sec = Number(s.substr(a + 1, b - a - 1), 2);
  // A third colon lands in this last part, where Number refuses it as no digit or as too long.
  const auto f = Number(s.substr(b + 1), 2);
  if (!m || !sec || !f || *sec >= 60 || *f >= 75) return std::nullopt;
  // 75 sectors to the second: 02:03:10 is (2 * 60 + 3) * 75 + 10 = 9235.
  return (*m * 60 + *sec) * 75 + *f;
}

std::optional<CueFileType> FileType(const std::string& word) {
  static constexpr std::array<std::pair<const char*, CueFileType>, 8> kTypes{{
      {"BINARY", CueFileType::Binary},
      {"MOTOROLA", CueFileType::Motorola},
      {"WAVE", CueFileType::Wave},
      {"WAV", CueFileType::Wave},
      {"AIFF", CueFileType::Aiff},
      {"FLAC", CueFileType::Flac},
      {"OGG", CueFileType::Ogg},
      {"MP3", CueFileType::Mp3},
  }};
  const std::string upper = Upper(word);
  for (const auto& [name, type] : kTypes) {
    if (upper == name) return type;
  }
  return std::nullopt;
}

// One row of the mode table. parseTrack copies it into the track, and sizeFiles later compares the
// sector sizes of tracks that share a file.
struct TrackMode {
  const char* name;
  bool audio;
  int sectorBytes;   // of the track's sectors in a raw file
  bool placeholder;  // names no data at all
};

// The modes CDRWIN and the rippers after it write. Data is never played: a
// data track's sectors only set where the tracks after it fall.
std::optional<TrackMode> FindTrackMode(const std::string& word) {
  static constexpr std::array<TrackMode, 10> kModes{{
      {"AUDIO", true, kRawSectorBytes, false},
      {"MODE1/2048", false, 2048, false},
      {"MODE1/2352", false, kRawSectorBytes, false},
      {"MODE2/2048", false, 2048, false},
      {"MODE2/2324", false, 2324, false},
      {"MODE2/2336", false, 2336, false},
      {"MODE2/2352", false, kRawSectorBytes, false},
      {"CDI/2336", false, 2336, false},
      {"CDI/2352", false, kRawSectorBytes, false},
      // EAC's stand-in for a CD-Extra data track it did not copy.
      {"MODEX/2XXX", false, kRawSectorBytes, true},
  }};
  const std::string upper = Upper(word);
  for (const TrackMode& mode : kModes) {
    if (upper == mode.name) return mode;
  }
  return std::nullopt;
}

// Line ends as the sheet's tools write them: LF, CRLF or a lone CR.
std::size_t LineEnd(std::string_view text, std::size_t& next) {
  // Returns the length of the first line without its line end, and sets `next` to where the
  // following line starts. With no line end left, both are the size of the text.
  const std::size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) {
    next = text.size();
    return text.size();
  }
  // CR and LF together count as one line end, or every CRLF line would be numbered twice: "a\r\nb"
  // gives end 1 and next 3.
  next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  return end;
}

// The line the end of `text` lies on.
int LineOfEnd(std::string_view text) {
  // Uses the same LineEnd as the parser, so both number lines alike. Text that ends in a line end
  // has its end on the line after: "a\n" gives 2.
  int line = 1;
  std::size_t next = 0;
  while (true) {
    const std::size_t end = LineEnd(text, next);
    if (end == text.size()) return line;
    text.remove_prefix(next);
    ++line;
  }
}

// The lead byte carries the top bits and each further byte the next six. U+00E9 becomes 0xC0 | 3
// and 0x80 | 0x29, that is C3 A9. Four bytes are enough because a UTF-16 surrogate pair reaches no
// higher than U+10FFFF.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 after its byte-order mark, as some tools re-encode sheets, as UTF-8.
bool DecodeUtf16(std::string_view bytes, bool bigEndian, std::string& out, std::string& error) {
  out.clear();
  out.reserve(bytes.size());
  // Reads the two bytes at `i`, so `i + 1` must be inside the text. The loops below step by two
  // over an even length to keep that true.
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  };
  // `out` holds everything decoded before the fault, so the line its end lies on is the line to
  // report.
  const auto broken = [&] {
    error = "line " + std::to_string(LineOfEnd(out)) + ": not UTF-16 text";
    return false;
  };
  // An odd byte count cannot be UTF-16. The last byte is dropped so that unit() stays in range
  // while the rest is decoded.
  if (bytes.size() % 2 != 0) {
    bytes.remove_suffix(1);
    for (std::size_t i = 0; i < bytes.size(); i += 2) AppendUtf8(unit(i), out);  // for the line number only
    return broken();
  }
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // The low half of a pair with no high half before it.
    if (c >= 0xDC00 && c < 0xE000) return broken();
    if (c >= 0xD800 && c < 0xDC00) {
      // A high half at the very end gets 0 as its partner, which fails the range test below like
      // any other wrong partner.
      const char32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low >= 0xE000) return broken();
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own step passes the high one.
      i += 2;
    }
    AppendUtf8(c, out);
  }
  return true;
}

// Reads a sheet line by line and stops at the first refusal. parseLine picks a method by the first
// word, and that method adds to `sheet_`, where the last file and the last track are the current
// ones. What needs the whole sheet, such as the sector size of each file, waits for finish(). It
// serves for one sheet only, since finish() moves the result out.
class Parser {
 public:
  std::optional<CueSheet> run(std::string_view text, std::string& error) {
    // Checked before any decoding, so the work is bounded. No line is at fault, and the 0 leaves
    // the line number out of the message.
    if (text.size() > kMaxCueSheetBytes) return fail(0, "larger than a CUE sheet can be", error);
    std::string decoded;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
      // FE as the first byte means big-endian. `text` becomes a view of `decoded`, which therefore
      // lives outside this block.
      if (!DecodeUtf16(text.substr(2), text[0] == '\xFE', decoded, error)) return std::nullopt;
      text = decoded;
    }
    // Left in place, the mark would stick to the first word and make its command unknown.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int lineNumber = 0;
    while (!text.empty() || lineNumber == 0) {
      ++lineNumber;
      std::size_t next = 0;
      const std::string_view line = text.substr(0, LineEnd(text, next));
      text.remove_prefix(next);
      // A NUL inside a file name would end the path early where it is passed on as a C string.
      // ASCII text in UTF-16 without a byte-order mark is stopped here too.
      if (line.find('\0') != std::string_view::npos) return fail(lineNumber, "a NUL byte", error);
      line_ = lineNumber;
      if (!parseLine(line, error)) return std::nullopt;
      if (text.empty()) break;
    }
    return finish(error);
  }

 private:
  // Returns nullopt so that run() and finish() can return the call itself. Methods that return
  // bool use refuse() for the current line, or call this with another line and then return false.
  std::optional<CueSheet> fail(int line, const std::string& why, std::string& error) {
    error = line > 0 ? "line " + std::to_string(line) + ": " + why : why;
    return std::nullopt;
  }
  bool refuse(const std::string& why, std::string& error) {
    fail(line_, why, error);
    return false;
  }

  // The track that commands now apply to, null before the first TRACK. The pointer is good only
  // until the next track is added, as the vector may move its elements.
  CueTrack* track() { return sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back(); }

  bool parseLine(std::string_view line, std::string& error) {
    Words words(line);
    std::string wordError;
    const auto first = words.next(wordError);
    // Must come before the test for a missing word: next() returns nullopt both for a blank line,
    // which is passed over, and for an open quote, which is refused.
    if (!wordError.empty()) return refuse(wordError, error);
    if (!first) return true;
    const std::string command = Upper(*first);
    // Only the first word has been read by now, so unpaired quotes in a remark do no harm.
    if (command == "REM") return true;
    if (command == "FILE") return parseFile(words, error);
    if (command == "TRACK") return parseTrack(words, error);
    if (command == "INDEX") return parseIndex(words, error);
    if (command == "PREGAP" || command == "POSTGAP") return parseGap(command, words, error);
    if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
      return parseText(command, words, error);
    }
    if (command == "CATALOG" || command == "ISRC" || command == "FLAGS") {
      if (command == "CATALOG") parseCatalog(words);
      if (command == "ISRC") parseIsrc(words);
      if (command == "FLAGS") parseFlags(words);
      return true;
    }
    // CD-Text fields some tools add, and a CD-Text file that is never read:
    // known, kept out of the way.
    static constexpr std::array<const char*, 10> kIgnored{"CDTEXTFILE", "ARRANGER", "COMPOSER", "MESSAGE",
                                                          "DISC_ID",    "GENRE",    "UPC_EAN",  "TOC_INFO1",
                                                          "TOC_INFO2",  "SIZE_INFO"};
    for (const char* ignored : kIgnored) {
      if (command == ignored) return true;
    }
    return refuse("unknown command " + *first, error);
  }

  // Takes exactly `n` words; a refusal names the command.
  bool take(Words& words, const std::string& command, std::size_t n, std::vector<std::string>& out,
            std::string& error) {
    std::string wordError;
    // Reads on to the end of the line, so surplus words are refused as well as missing ones:
    // `TRACK 01 AUDIO x` has three values. `out` must come in empty, because its size is the
    // count.
    while (true) {
      auto w = words.next(wordError);
      if (!wordError.empty()) return refuse(wordError, error);
      if (!w) break;
      out.push_back(std::move(*w));
    }
    if (out.size() != n) {
      return refuse(command + " takes " + std::to_string(n) + (n == 1 ? " value" : " values"), error);
    }
    return true;
  }

  bool parseFile(Words& words, std::string& error) {
    // An unquoted name may hold spaces: the type is the last word.
    std::string_view rest = words.rest();
    // Finds the type from the back: `My Song.wav WAVE` splits into "My Song.wav" and "WAVE".
    // Taking words from the front would end a bare name at its first space.
    std::size_t cut = rest.size();
    while (cut > 0 && !IsSpace(rest[cut - 1])) --cut;
    // Zero means one word or none, so either the name or the type is absent.
    if (cut == 0) return refuse("FILE takes a name and a type", error);
    const std::string typeWord(rest.substr(cut));
    std::string_view nameText = rest.substr(0, cut);
    while (!nameText.empty() && IsSpace(nameText.back())) nameText.remove_suffix(1);
    std::string name;
    if (nameText.starts_with('"')) {
      // A lone quote both starts and ends with a quote, so the length has to be tested too.
      if (nameText.size() < 2 || !nameText.ends_with('"')) return refuse("no closing quote", error);
      name = std::string(nameText.substr(1, nameText.size() - 2));
      // A quote still inside means more than one quoted part, as in `"a" "b" WAVE`.
      if (name.find('"') != std::string::npos) return refuse("FILE takes a name and a type", error);
    } else {
      name = std::string(nameText);
    }
    if (name.empty()) return refuse("FILE has an empty name", error);
    const auto type = FileType(typeWord);
    if (!type) return refuse("unknown file type " + typeWord, error);
    sheet_.files.push_back(CueFile{std::move(name), {}, *type, line_});
    // Kept in step with `sheet_.files`, one entry for each. sizeFiles() falls back on it for a
    // file that no index falls in.
    fileOwners_.push_back(static_cast<int>(sheet_.tracks.size()) - 1);
    return true;
  }

  bool parseTrack(Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, "TRACK", 2, v, error)) return false;
    if (sheet_.files.empty()) return refuse("TRACK before any FILE", error);
    const auto number = Number(v[0], 2);
    if (!number || *number < 1) return refuse("track number " + v[0] + " is not 01 to 99", error);
    const auto mode = FindTrackMode(v[1]);
    if (!mode) return refuse("track mode " + v[1] + " is not supported", error);
    if (CueTrack* last = track()) {
      // The first track may have any number from 1 to 99; each one after it must be exactly one
      // higher.
      if (*number != last->number + 1) {
        return refuse("track " + v[0] + " does not follow track " + std::to_string(last->number), error);
      }
      // From here on INDEX lines go to the new track, so the one before it can be judged now.
      if (!closeTrack(*last, error)) return false;
    }
    CueTrack t;
    t.number = *number;
    t.audio = mode->audio;
    t.sectorBytes = mode->sectorBytes;
    t.placeholder = mode->placeholder;
    t.line = line_;
    sheet_.tracks.push_back(std::move(t));
    return true;
  }

  bool closeTrack(CueTrack& t, std::string& error) {
    // Called for a track when the next one begins, and by finish() for the last one. An audio
    // track needs INDEX 01; a data track needs at least one index.
    if (std::none_of(t.indexes.begin(), t.indexes.end(), [](const CueIndex& i) { return i.number == 1; })) {
      // Only INDEX 00: where a data track would start whose data was not copied.
      if (!t.audio && !t.indexes.empty()) {
        t.placeholder = true;
        return true;
      }
      // Names the track's own TRACK line, not the line being read, which is already past it.
      fail(t.line, "track " + std::to_string(t.number) + " has no INDEX 01", error);
      return false;
    }
    return true;
  }

  bool parseIndex(Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, "INDEX", 2, v, error)) return false;
    CueTrack* t = track();
    if (t == nullptr) return refuse("INDEX before any TRACK", error);
    const auto number = Number(v[0], 2);
    if (!number) return refuse("index number " + v[0] + " is not 00 to 99", error);
    // A track may start at INDEX 00 or 01, and each further index is one higher. A first INDEX 02
    // is refused with 01 expected; after 01 only 02 will do.
    const int expected = t->indexes.empty() ? (*number == 0 ? 0 : 1) : t->indexes.back().number + 1;
    if (*number != expected) {
      return refuse("INDEX " + v[0] + " out of order (INDEX " + (expected < 10 ? "0" : "") +
                        std::to_string(expected) + " expected)",
                    error);
    }
    if (t->postgap > 0) return refuse("INDEX after POSTGAP", error);
    const auto sector = Msf(v[1]);
    if (!sector) return refuse("time " + v[1] + " is not mm:ss:ff", error);
    // An index belongs to the latest FILE line, which may come in the middle of a track, so the
    // indexes of one track can lie in different files.
    const int file = static_cast<int>(sheet_.files.size()) - 1;
    // An audio file holds no data sectors: the data was not copied.
    if (!t->audio && !IsRawType(sheet_.files.back().type)) t->placeholder = true;
    // Within one file the sheet runs forwards.
    for (auto it = sheet_.tracks.rbegin(); it != sheet_.tracks.rend(); ++it) {
      // Finds the last index before this one, in this track or the one before. Looking at that one
      // is enough, as it was itself checked against its predecessor. In another file the times
      // start afresh, and an equal time is allowed.
      if (!it->indexes.empty()) {
        const CueIndex& prev = it->indexes.back();
        if (prev.file == file && *sector < prev.sector) {
          return refuse(
              "INDEX " + v[0] + " " + v[1] + " lies before the index on line " + std::to_string(prev.line), error);
        }
        break;
      }
    }
    if (sheet_.tracks.size() == 1 && t->indexes.empty() && file != 0) {
      // Audio before track 1 would be no track's.
      return refuse("a FILE before track 1's first index", error);
    }
    // The line is kept for messages about this index from later lines and from sizeFiles().
    t->indexes.push_back(CueIndex{*number, file, *sector, line_});
    return true;
  }

  bool parseGap(const std::string& command, Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, command, 1, v, error)) return false;
    CueTrack* t = track();
    if (t == nullptr) return refuse(command + " before any TRACK", error);
    const auto sectors = Msf(v[0]);
    if (!sectors) return refuse("time " + v[0] + " is not mm:ss:ff", error);
    // Position decides what is allowed: PREGAP stands before the track's first INDEX, POSTGAP
    // after at least one. Both are kept in sectors, so 00:02:00 is 150.
    if (command == "PREGAP") {
      if (!t->indexes.empty()) return refuse("PREGAP after an INDEX", error);
      if (t->pregap > 0) return refuse("a second PREGAP", error);
      t->pregap = *sectors;
    } else {
      if (t->indexes.empty()) return refuse("POSTGAP before any INDEX", error);
      if (t->postgap > 0) return refuse("a second POSTGAP", error);
      t->postgap = *sectors;
    }
    return true;
  }

  bool parseText(const std::string& command, Words& words, std::string& error) {
    // Quoted as a rule; some tools leave a one-word text bare.
    std::string_view rest = words.rest();
    std::string text;
    if (rest.starts_with('"')) {
      if (rest.size() < 2 || !rest.ends_with('"')) return refuse("no closing quote", error);
      // Only the outer pair comes off; quotes within the text stay part of it.
      text = std::string(rest.substr(1, rest.size() - 2));
    } else {
      text = std::string(rest);
    }
    CueTrack* t = track();
    // Before the first TRACK the text describes the disc, after it the current track. A repeated
    // command replaces the earlier text.
    std::string& field = command == "TITLE"       ? (t ? t->title : sheet_.title)
                         : command == "PERFORMER" ? (t ? t->performer : sheet_.performer)
                                                  : (t ? t->songwriter : sheet_.songwriter);
    field = std::move(text);
    return true;
  }

  // CATALOG, ISRC and FLAGS are kept for what they say and never played by:
  // one that is malformed or out of place is dropped, never refused.
  static std::vector<std::string> AllWords(Words& words) {
    // An open quote ends the list without a refusal, and the words before it still count.
    std::vector<std::string> out;
    std::string ignored;
    while (auto w = words.next(ignored)) out.push_back(std::move(*w));
    return out;
  }

  void parseCatalog(Words& words) {
    const std::vector<std::string> v = AllWords(words);
    // A catalog number belongs to the disc, so it counts only before the first TRACK, and only as
    // one word of exactly 13 digits.
    if (track() != nullptr || v.size() != 1 || v[0].size() != 13) return;
    if (std::all_of(v[0].begin(), v[0].end(), [](unsigned char c) { return std::isdigit(c); }))
      sheet_.catalog = v[0];
  }

  void parseIsrc(Words& words) {
    const std::vector<std::string> v = AllWords(words);
    CueTrack* t = track();
    if (t == nullptr || v.size() != 1) return;
    // Written as CC-XXX-YY-NNNNN too.
    std::string code;
    // Hyphens go before the length is tested, so US-ABC-01-12345 and USABC0112345 both come to the
    // same 12 characters.
    for (char c : v[0]) {
      if (c != '-') code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (code.size() == 12 &&
        std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c); })) {
      t->isrc = code;
    }
  }

  void parseFlags(Words& words) {
    CueTrack* t = track();
    // Unknown flags are skipped one by one, and the known ones on the same line are still kept, in
    // capitals. Before the first TRACK there is nothing to attach them to.
    for (const std::string& word : AllWords(words)) {
      const std::string flag = Upper(word);
      if (t != nullptr && (flag == "DCP" || flag == "4CH" || flag == "PRE" || flag == "SCMS"))
        t->flags.push_back(flag);
    }
  }

  std::optional<CueSheet> finish(std::string& error) {
    if (sheet_.tracks.empty()) return fail(line_, "no TRACK in the sheet", error);
    // No TRACK line follows the last track, so it is closed here. This has to come before
    // sizeFiles(), because closing can turn a data track into a placeholder, which sizeFiles()
    // treats differently.
    if (!closeTrack(sheet_.tracks.back(), error)) return std::nullopt;
    if (!sizeFiles(error)) return std::nullopt;
    return std::move(sheet_);
  }

  // What each file holds, from the tracks whose indexes lie in it: audio,
  // or only data of one sector size. A raw file is read by one sector size.
  bool sizeFiles(std::string& error) {
    // A size of 0 means that no track has set one for the file yet.
    std::vector<int> sizes(sheet_.files.size(), 0);
    std::vector<bool> audio(sheet_.files.size(), false), indexed(sheet_.files.size(), false);
    for (const CueTrack& t : sheet_.tracks) {
      for (const CueIndex& i : t.indexes) {
        // Set before placeholders are skipped: a file that only placeholder tracks point into
        // still counts as indexed and does not take its values from the track of its FILE line.
        indexed[i.file] = true;
        if (t.placeholder) continue;
        audio[i.file] = audio[i.file] || t.audio;
        // The first track with real data sets the file's size and the others must match it. AUDIO
        // and MODE1/2352 can share a file; MODE1/2048 after AUDIO is refused.
        if (sizes[i.file] == 0) sizes[i.file] = t.sectorBytes;
        if (sizes[i.file] != t.sectorBytes) {
          // By now `line_` is the last line of the sheet, so the message takes the line of the
          // index that clashes.
          fail(i.line,
               "sectors of " + std::to_string(t.sectorBytes) + " bytes in " + sheet_.files[i.file].name +
                   ", which holds sectors of " + std::to_string(sizes[i.file]) + " bytes",
               error);
          return false;
        }
      }
    }
    for (std::size_t f = 0; f < sheet_.files.size(); ++f) {
      CueFile& file = sheet_.files[f];
      // A file no index falls in plays in the track of its FILE line.
      const int owner = fileOwners_[f];
      // Null when an index falls in the file, or when its FILE line comes before the first TRACK.
      const CueTrack* track = !indexed[f] && owner >= 0 ? &sheet_.tracks[owner] : nullptr;
      file.holdsAudio = audio[f] || (track != nullptr && track->audio);
      // In order of preference: the raw size if the file holds audio, then the size its indexed
      // tracks agreed on, then that of the track of its FILE line, and the raw size when nothing
      // says otherwise.
      file.sectorBytes = file.holdsAudio    ? kRawSectorBytes
                         : sizes[f] != 0    ? sizes[f]
                         : track != nullptr ? track->sectorBytes
                                            : kRawSectorBytes;
    }
    return true;
  }

  CueSheet sheet_;
  std::vector<int> fileOwners_;  // the track current at each FILE line, -1 before any
  // The line being read, for refuse() and for the line numbers stored with files, tracks and
  // indexes.
  int line_ = 0;
};

}  // namespace

// Works on the text alone and leaves the disk untouched; ReadCueSheet() sets the paths of the
// files afterwards.
std::optional<CueSheet> ParseCueSheet(std::string_view text, std::string& error) {
  return Parser().run(text, error);
}

std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRegularFile(path, kMaxCueSheetBytes, text, error)) return std::nullopt;
  std::optional<CueSheet> sheet = ParseCueSheet(text, error);
  if (!sheet) return std::nullopt;
  // Relative names count from the sheet's folder, not from the working directory. The folder is
  // empty when `path` is a bare file name, and then the names are used as they stand.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const auto resolve = [&folder](const std::string& name) {
    const std::filesystem::path named(name);
    return (named.is_absolute() || folder.empty() ? named : folder / named).string();
  };
  for (CueFile& f : sheet->files) {
    f.path = resolve(f.name);
    struct stat st {};
    // A backslash can be part of a real file name here, so the name is tried as written first.
    // Only a plain "no such file" leads on to the other spelling; errno means something only after
    // lstat has failed, hence the order of the tests.
    if (f.name.find('\\') == std::string::npos || ::lstat(f.path.c_str(), &st) == 0 || errno != ENOENT) continue;
    std::string slashed = f.name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string candidate = resolve(slashed);
    // `CD1\\01.wav` becomes `CD1/01.wav` only if that exists. When neither does, the path keeps
    // the name as the sheet has it.
    if (::lstat(candidate.c_str(), &st) == 0) f.path = std::move(candidate);
  }
  return sheet;
}

}  // namespace platform::disc_image
