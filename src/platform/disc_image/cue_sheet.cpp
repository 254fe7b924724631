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

namespace platform::cd_drive {
namespace {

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
      std::string word(rest_.substr(1, close - 1));
      rest_.remove_prefix(close + 1);
      if (!rest_.empty() && !IsSpace(rest_.front())) {
        error = "text after a closing quote";
        return std::nullopt;
      }
      return word;
    }
    std::size_t end = 0;
    while (end < rest_.size() && !IsSpace(rest_[end])) ++end;
    std::string word(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return word;
  }

  /// What is left of the line, trimmed.
  std::string_view rest() {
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
  const std::size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto m = Number(s.substr(0, a), 2);
  const auto sec = Number(s.substr(a + 1, b - a - 1), 2);
  const auto f = Number(s.substr(b + 1), 2);
  if (!m || !sec || !f || *sec >= 60 || *f >= 75) return std::nullopt;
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

// Modes whose sectors are 2352 bytes, the only size the raw files are read in.
std::optional<bool> TrackIsAudio(const std::string& word) {
  const std::string upper = Upper(word);
  if (upper == "AUDIO") return true;
  if (upper == "MODE1/2352" || upper == "MODE2/2352") return false;
  return std::nullopt;
}

class Parser {
 public:
  std::optional<CueSheet> run(std::string_view text, std::string& error) {
    if (text.size() > kMaxCueSheetBytes) return fail(0, "larger than a CUE sheet can be", error);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int lineNumber = 0;
    while (!text.empty() || lineNumber == 0) {
      ++lineNumber;
      const std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.find('\0') != std::string_view::npos) return fail(lineNumber, "a NUL byte", error);
      line_ = lineNumber;
      if (!parseLine(line, error)) return std::nullopt;
      if (text.empty()) break;
    }
    return finish(error);
  }

 private:
  std::optional<CueSheet> fail(int line, const std::string& why, std::string& error) {
    error = line > 0 ? "line " + std::to_string(line) + ": " + why : why;
    return std::nullopt;
  }
  bool refuse(const std::string& why, std::string& error) {
    fail(line_, why, error);
    return false;
  }

  CueTrack* track() { return sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back(); }

  bool parseLine(std::string_view line, std::string& error) {
    Words words(line);
    std::string wordError;
    const auto first = words.next(wordError);
    if (!wordError.empty()) return refuse(wordError, error);
    if (!first) return true;
    const std::string command = Upper(*first);
    if (command == "REM") return true;
    if (command == "FILE") return parseFile(words, error);
    if (command == "TRACK") return parseTrack(words, error);
    if (command == "INDEX") return parseIndex(words, error);
    if (command == "PREGAP" || command == "POSTGAP") return parseGap(command, words, error);
    if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
      return parseText(command, words, error);
    }
    if (command == "CATALOG") return parseCatalog(words, error);
    if (command == "ISRC") return parseIsrc(words, error);
    if (command == "FLAGS") return parseFlags(words, error);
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
    std::size_t cut = rest.size();
    while (cut > 0 && !IsSpace(rest[cut - 1])) --cut;
    if (cut == 0) return refuse("FILE takes a name and a type", error);
    const std::string typeWord(rest.substr(cut));
    std::string_view nameText = rest.substr(0, cut);
    while (!nameText.empty() && IsSpace(nameText.back())) nameText.remove_suffix(1);
    std::string name;
    if (nameText.starts_with('"')) {
      if (nameText.size() < 2 || !nameText.ends_with('"')) return refuse("no closing quote", error);
      name = std::string(nameText.substr(1, nameText.size() - 2));
      if (name.find('"') != std::string::npos) return refuse("FILE takes a name and a type", error);
    } else {
      name = std::string(nameText);
    }
    if (name.empty()) return refuse("FILE has an empty name", error);
    const auto type = FileType(typeWord);
    if (!type) return refuse("unknown file type " + typeWord, error);
    sheet_.files.push_back(CueFile{std::move(name), {}, *type, line_});
    return true;
  }

  bool parseTrack(Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, "TRACK", 2, v, error)) return false;
    if (sheet_.files.empty()) return refuse("TRACK before any FILE", error);
    const auto number = Number(v[0], 2);
    if (!number || *number < 1) return refuse("track number " + v[0] + " is not 01 to 99", error);
    const auto audio = TrackIsAudio(v[1]);
    if (!audio) return refuse("track mode " + v[1] + " is not supported", error);
    if (const CueTrack* last = track()) {
      if (*number != last->number + 1) {
        return refuse("track " + v[0] + " does not follow track " + std::to_string(last->number), error);
      }
      if (!closeTrack(*last, error)) return false;
    }
    CueTrack t;
    t.number = *number;
    t.audio = *audio;
    t.line = line_;
    sheet_.tracks.push_back(std::move(t));
    return true;
  }

  bool closeTrack(const CueTrack& t, std::string& error) {
    if (std::none_of(t.indexes.begin(), t.indexes.end(), [](const CueIndex& i) { return i.number == 1; })) {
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
    const int expected = t->indexes.empty() ? (*number == 0 ? 0 : 1) : t->indexes.back().number + 1;
    if (*number != expected) {
      return refuse("INDEX " + v[0] + " out of order (INDEX " + (expected < 10 ? "0" : "") +
                        std::to_string(expected) + " expected)",
                    error);
    }
    if (t->postgap > 0) return refuse("INDEX after POSTGAP", error);
    const auto sector = Msf(v[1]);
    if (!sector) return refuse("time " + v[1] + " is not mm:ss:ff", error);
    const int file = static_cast<int>(sheet_.files.size()) - 1;
    if (!t->audio && !IsRawType(sheet_.files.back().type)) {
      return refuse("data track in an audio file", error);
    }
    // Within one file the sheet runs forwards.
    for (auto it = sheet_.tracks.rbegin(); it != sheet_.tracks.rend(); ++it) {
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
      text = std::string(rest.substr(1, rest.size() - 2));
    } else {
      text = std::string(rest);
    }
    CueTrack* t = track();
    std::string& field = command == "TITLE"       ? (t ? t->title : sheet_.title)
                         : command == "PERFORMER" ? (t ? t->performer : sheet_.performer)
                                                  : (t ? t->songwriter : sheet_.songwriter);
    field = std::move(text);
    return true;
  }

  bool parseCatalog(Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, "CATALOG", 1, v, error)) return false;
    if (track() != nullptr) return refuse("CATALOG inside a track", error);
    if (v[0].size() != 13 ||
        !std::all_of(v[0].begin(), v[0].end(), [](unsigned char c) { return std::isdigit(c); })) {
      return refuse("CATALOG " + v[0] + " is not 13 digits", error);
    }
    sheet_.catalog = v[0];
    return true;
  }

  bool parseIsrc(Words& words, std::string& error) {
    std::vector<std::string> v;
    if (!take(words, "ISRC", 1, v, error)) return false;
    CueTrack* t = track();
    if (t == nullptr) return refuse("ISRC before any TRACK", error);
    if (v[0].size() != 12 ||
        !std::all_of(v[0].begin(), v[0].end(), [](unsigned char c) { return std::isalnum(c); })) {
      return refuse("ISRC " + v[0] + " is not 12 letters and digits", error);
    }
    t->isrc = v[0];
    return true;
  }

  bool parseFlags(Words& words, std::string& error) {
    CueTrack* t = track();
    if (t == nullptr) return refuse("FLAGS before any TRACK", error);
    std::string wordError;
    while (auto w = words.next(wordError)) {
      const std::string flag = Upper(*w);
      if (flag != "DCP" && flag != "4CH" && flag != "PRE" && flag != "SCMS") {
        return refuse("unknown flag " + *w, error);
      }
      t->flags.push_back(flag);
    }
    if (!wordError.empty()) return refuse(wordError, error);
    return true;
  }

  std::optional<CueSheet> finish(std::string& error) {
    if (sheet_.tracks.empty()) return fail(line_, "no TRACK in the sheet", error);
    if (!closeTrack(sheet_.tracks.back(), error)) return std::nullopt;
    return std::move(sheet_);
  }

  CueSheet sheet_;
  int line_ = 0;
};

}  // namespace

std::optional<CueSheet> ParseCueSheet(std::string_view text, std::string& error) {
  return Parser().run(text, error);
}

std::optional<CueSheet> ReadCueSheet(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRegularFile(path, kMaxCueSheetBytes, text, error)) return std::nullopt;
  std::optional<CueSheet> sheet = ParseCueSheet(text, error);
  if (!sheet) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (CueFile& f : sheet->files) {
    const std::filesystem::path named(f.name);
    f.path = (named.is_absolute() || folder.empty() ? named : folder / named).string();
  }
  return sheet;
}

}  // namespace platform::cd_drive
