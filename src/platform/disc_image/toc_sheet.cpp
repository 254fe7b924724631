// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/toc_sheet.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/disc_image/regular_file.h"
#include "platform/mci/cd_audio_device.h"

namespace platform::disc_image {
namespace {

// Turns the text of a cdrdao .toc into a TocSheet, or stops at the first mistake and says what it
// is. The Lexer cuts the text into tokens; the Parser holds one token of lookahead, picks a
// handler by the word that opens a statement, and fills in the disc's header or the last track. A
// phase kept for the current track holds flags, data and INDEX marks to that order. Tracks refer
// to files by their index in one shared list. No named file is opened here, so a length the text
// leaves out stays marked as unknown.
constexpr int kSubChannelBytes = 96;
// Bounds the track number, not the count: with FIRST_TRACK_NO 98 the sheet can hold tracks 98 and
// 99 and no more.
constexpr int kMaxTracks = 99;
constexpr std::size_t kMaxBinaryBytes = 4096;  // of one CD-Text item given as { n, n, ... }
// Twelve digits stay far below the limit of a 64-bit integer, so the sum in digits() cannot
// overflow. Leading zeros count towards the twelve.
constexpr std::size_t kMaxNumberDigits = 12;

// One unit of the text. Number and Offset fill both value and text, the text being the digits as
// written, so that messages can quote them. A default token is End, which is what next() returns
// once the text runs out.
struct Token {
  enum class Kind { End, Word, Number, Time, String, Offset, Open, Close, Comma, Colon };
  Kind kind = Kind::End;
  std::string text;        // a word, a string's decoded bytes, a time as written
  std::int64_t value = 0;  // a number, an offset, a time in sectors
  int line = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Compares plain ASCII ranges, so the locale has no say and bytes from 0x80 up are not word
// characters.
bool IsWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'; }

// Cuts the text into tokens. cdrdao's statements run across lines as they
// please (a CD_TEXT block spans many), so the parser below reads tokens, not
// lines; each token keeps the line it started on.
class Lexer {
 public:
  // Drops a UTF-8 byte order mark, which next() would otherwise refuse as a character outside a
  // string. The lexer keeps a view, so the text must outlive it.
  explicit Lexer(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  /// The next token; nullopt with `error` set on text that is no token.
  std::optional<Token> next(std::string& error) {
    if (!skipSpaceAndComments(error)) return std::nullopt;
    Token t;
    // Taken after blank space and comments are skipped, so it is the line the token itself starts
    // on.
    t.line = line_;
    // Asking again at the end gives End again, so a parser loop that runs off the text keeps
    // seeing End and can refuse it.
    if (at_ >= text_.size()) return t;
    const char c = text_[at_];
    switch (c) {
      case '{': ++at_, t.kind = Token::Kind::Open; return t;
      case '}': ++at_, t.kind = Token::Kind::Close; return t;
      case ',': ++at_, t.kind = Token::Kind::Comma; return t;
      case ':': ++at_, t.kind = Token::Kind::Colon; return t;
      case '"': return string(t, error);
      case '#': {
        ++at_;
        t.kind = Token::Kind::Offset;
        // The digits must touch the #: "#44" is an offset, while "# 44" and "#-1" are refused.
        if (at_ >= text_.size() || !IsDigit(text_[at_])) return fail("# takes a byte offset", error);
        return digits(t, error);
      }
      default: break;
    }
    // Has to come before the word test, because IsWordChar accepts digits too. A word may hold
    // digits, but cannot begin with one.
    if (IsDigit(c)) return numberOrTime(t, error);
    if (IsWordChar(c)) {
      const std::size_t begin = at_;
      while (at_ < text_.size() && IsWordChar(text_[at_])) ++at_;
      t.kind = Token::Kind::Word;
      t.text = std::string(text_.substr(begin, at_ - begin));
      return t;
    }
    if (c == '\0') return fail("a NUL byte", error);
    // The casts matter: where char is signed, a byte from 0x80 up is negative and would pass as
    // less than 0x20 for the wrong reason, or miss the upper test.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return fail("a character outside a string that is no part of a .toc", error);
    }
    return fail(std::string("unexpected ") + c, error);
  }

 private:
  // Returns nullopt so that a caller can report and return in one statement. No token crosses a
  // line break, so line_ is still the line of the token at fault.
  std::optional<Token> fail(const std::string& why, std::string& error) {
    error = "line " + std::to_string(line_) + ": " + why;
    return std::nullopt;
  }

  // Lines end in LF, CRLF or, from old Mac tools, CR alone.
  bool skipSpaceAndComments(std::string& error) {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n' || c == '\r') {
        ++line_;
        // The conditional covers the whole && chain: CR followed by LF steps over two bytes and
        // counts one line, while a lone CR or LF steps over one.
        at_ += c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n' ? 2 : 1;
      } else if (c == ' ' || c == '\t') {
        ++at_;
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
        // A comment may say anything, in any encoding, except end the text early.
        const std::size_t end = std::min(text_.find_first_of("\r\n", at_), text_.size());
        if (text_.substr(at_, end - at_).find('\0') != std::string_view::npos) {
          fail("a NUL byte", error);
          return false;
        }
        at_ = end;
      } else {
        break;
      }
    }
    return true;
  }

  // Expects at_ on the first digit and the kind already set by the caller, since numbers and
  // offsets share this code.
  std::optional<Token> digits(Token& t, std::string& error) {
    const std::size_t begin = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    // Checked before the value is summed up, which is what keeps the sum in range.
    if (at_ - begin > kMaxNumberDigits)
      return fail("number " + std::string(text_.substr(begin, at_ - begin)) + " is larger than any disc", error);
    t.value = 0;
    for (std::size_t i = begin; i < at_; ++i) t.value = t.value * 10 + (text_[i] - '0');
    t.text = std::string(text_.substr(begin, at_ - begin));
    // Reads on to the end of the word so the message shows all of it: "12ab" is reported as 12ab,
    // not split into a number and a word.
    if (at_ < text_.size() && IsWordChar(text_[at_])) {
      while (at_ < text_.size() && IsWordChar(text_[at_])) ++at_;
      return fail("number " + std::string(text_.substr(begin, at_ - begin)) + " is no number", error);
    }
    return t;
  }

  // A number, or a time MM:SS:FF: digits, a colon and digits twice, with no
  // space between (LANGUAGE_MAP's "0: 9" and "0:9" are a number, a colon, a number).
  std::optional<Token> numberOrTime(Token& t, std::string& error) {
    const std::size_t begin = at_;
    std::size_t end = at_;
    int colons = 0;
    // Looks ahead without moving at_, so that a plain number can still be read from its start. A
    // colon counts when a digit follows: "0:9" has one colon and yields the number 0, leaving ":"
    // and "9" for later calls.
    while (end < text_.size() && (IsDigit(text_[end]) || text_[end] == ':')) {
      if (text_[end] == ':') {
        if (end + 1 >= text_.size() || !IsDigit(text_[end + 1])) break;
        ++colons;
      }
      ++end;
    }
    if (colons < 2) {
      t.kind = Token::Kind::Number;
      return digits(t, error);
    }
    at_ = end;
    t.kind = Token::Kind::Time;
    t.text = std::string(text_.substr(begin, end - begin));
    std::array<int, 3> parts{};
    std::size_t part = 0, from = begin;
    // Three or more colons, as in "1:2:3:4", are taken as one malformed time. The test also keeps
    // the loop below to three parts, the size of the array.
    bool ok = colons == 2;
    // Runs to i == end on purpose, one past the last digit, so that the third part is closed like
    // the two before it. Each part must have one or two digits.
    for (std::size_t i = begin; ok && i <= end; ++i) {
      if (i < end && text_[i] != ':') continue;
      const std::size_t n = i - from;
      ok = n >= 1 && n <= 2;
      for (std::size_t k = from; ok && k < i; ++k) parts[part] = parts[part] * 10 + (text_[k] - '0');
      ++part;
      from = i + 1;
    }
    if (at_ < text_.size() && IsWordChar(text_[at_])) ok = false;
    if (!ok || parts[1] >= 60 || parts[2] >= 75) return fail("time " + t.text + " is not MM:SS:FF", error);
    // Sectors at 75 to the second: 04:30:12 gives (4 * 60 + 30) * 75 + 12 = 20262. Minutes are
    // limited by their two digits alone, so the largest time is 99:59:74, or 449999 sectors.
    t.value = (parts[0] * 60 + parts[1]) * 75 + parts[2];
    return t;
  }

  // "...": \" and \\ stand for themselves, \ and up to three octal digits
  // for that byte (cdrdao writes text that is not UTF-8 so); any other
  // backslash is kept as it is.
  std::optional<Token> string(Token& t, std::string& error) {
    t.kind = Token::Kind::String;
    ++at_;
    while (true) {
      // A string must close on its own line; a forgotten quote is thus reported where it was
      // opened rather than somewhere further down.
      if (at_ >= text_.size() || text_[at_] == '\n' || text_[at_] == '\r') return fail("no closing quote", error);
      char c = text_[at_++];
      if (c == '"') break;
      if (c == '\\' && at_ < text_.size()) {
        const char e = text_[at_];
        if (e == '"' || e == '\\') {
          c = e;
          ++at_;
        } else if (e >= '0' && e <= '7') {
          int v = 0, n = 0;
          // Takes at most three octal digits: \351 is 3 * 64 + 5 * 8 + 1 = 233, the byte 0xE9.
          while (n < 3 && at_ + n < text_.size() && text_[at_ + n] >= '0' && text_[at_ + n] <= '7') {
            v = v * 8 + (text_[at_ + n] - '0');
            ++n;
          }
          // A value past one byte, such as \400 = 256, is not an escape: at_ stays put, the
          // backslash is kept and the digits follow as ordinary text.
          if (v <= 0xff) {
            c = static_cast<char>(v);
            at_ += n;
          }
        }
      }
      // Tested after decoding, so \0 and \000 are refused just like a NUL byte written out.
      if (c == '\0') return fail("a NUL byte in a string", error);
      // The limit counts decoded bytes, so an octal escape weighs one byte and not four.
      if (t.text.size() >= kMaxTocString) {
        return fail("a string longer than " + std::to_string(kMaxTocString) + " bytes", error);
      }
      t.text += c;
    }
    // Catches "a"b and "a""b", where a quote inside the text was probably left without its
    // backslash.
    if (at_ < text_.size() && (IsWordChar(text_[at_]) || text_[at_] == '"')) {
      return fail("text after a closing quote", error);
    }
    return t;
  }

  // A view into the caller's text. Tokens copy what they need into strings of their own, so they
  // do not depend on it.
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

// CD-Text is written in ISO 8859-1 unless a tool made it UTF-8; text that is
// not UTF-8 is taken for ISO 8859-1, so it shows as the disc meant it.
bool IsUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;  // continuation bytes
    if (c >= 0x80) {
      // 0xC0 and 0xC1 could only begin an overlong form, and bytes above 0xF4 would pass the end
      // of Unicode; 0x80 to 0xBF cannot begin a character. All of these mark the text as not
      // UTF-8.
      if (c >= 0xc2 && c <= 0xdf) {
        n = 1;
      } else if (c >= 0xe0 && c <= 0xef) {
        n = 2;
      } else if (c >= 0xf0 && c <= 0xf4) {
        n = 3;
      } else {
        return false;
      }
    }
    // The lead byte and its n continuation bytes need n + 1 bytes. This keeps the loop below from
    // reading past a character cut off at the end of the string.
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::string TextAsUtf8(const std::string& s) {
  // The choice is made for the whole string: one bad sequence makes every byte count as ISO
  // 8859-1. Plain ASCII passes as UTF-8 and comes back unchanged.
  if (IsUtf8(s)) return s;
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // ISO 8859-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9
      // becomes 0xC3 0xA9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// What a track mode word means for the layout: whether the track is audio and how many bytes one
// sector takes in its file, before any sub-channel data.
struct TrackMode {
  const char* name;
  bool audio;
  int blockBytes;
};
constexpr std::array<TrackMode, 8> kTrackModes{{
    {"AUDIO", true, mci::kBytesPerSector},
    {"MODE1", false, 2048},
    {"MODE1_RAW", false, 2352},
    {"MODE2", false, 2336},
    {"MODE2_FORM1", false, 2048},
    {"MODE2_FORM2", false, 2324},
    {"MODE2_FORM_MIX", false, 2336},
    {"MODE2_RAW", false, 2352},
}};

// Matches the exact spelling, case included. The pointer goes into a constant table and stays
// valid; nullptr means the word is no mode, which zerosStatement uses as a plain test.
const TrackMode* FindTrackMode(const std::string& word) {
  for (const TrackMode& m : kTrackModes) {
    if (word == m.name) return &m;
  }
  return nullptr;
}

bool IsSubChannelMode(const std::string& word) { return word == "RW" || word == "RW_RAW"; }

// cdrdao decodes these by their names; every other file is raw samples.
bool IsDecodedName(const std::string& name) {
  std::string lower = name;
  // Lowers ASCII letters alone, so other bytes of a UTF-8 name pass through unchanged. Taking
  // unsigned char keeps bytes from 0x80 up out of the negative range.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower.ends_with(".wav") || lower.ends_with(".mp3") || lower.ends_with(".ogg");
}

// CD-Text items of a LANGUAGE block; only the first three are kept.
constexpr std::array<const char*, 13> kTextItems{"TITLE",   "PERFORMER", "SONGWRITER", "COMPOSER",  "ARRANGER",
                                                 "MESSAGE", "DISC_ID",   "GENRE",      "TOC_INFO1", "TOC_INFO2",
                                                 "UPC_EAN", "ISRC",      "SIZE_INFO"};
constexpr std::array<const char*, 5> kTextEncodings{"ENCODING_ISO_8859_1", "ENCODING_ASCII", "ENCODING_MS_JIS",
                                                    "ENCODING_KOREAN", "ENCODING_MANDARIN"};

struct TextFields {
  std::string title, performer, songwriter;
};

class Parser {
 public:
  // The text must outlive the parser, whose lexer keeps a view of it.
  explicit Parser(std::string_view text) : lexer_(text) {}

  // Good for a single call, since the sheet is moved out at the end. The first advance fills
  // token_, which every handler expects to hold a token already read.
  std::optional<TocSheet> run(std::string& error) {
    if (!advance(error)) return std::nullopt;
    while (token_.kind != Token::Kind::End) {
      if (!statement(error)) return std::nullopt;
    }
    if (sheet_.tracks.empty()) return fail(token_.line, "no TRACK in the table of contents", error);
    // A track is otherwise checked when the next TRACK arrives; the last one has no successor and
    // is checked here.
    if (!closeTrack(error)) return std::nullopt;
    return std::move(sheet_);
  }

 private:
  // Where a track's statements are: its flags and CD-Text come first, then
  // what makes up its data, then its INDEX marks.
  enum class Phase { Flags, Data, Indexes };

  // Writes the message for the whole parser. Handlers that return bool go through refuse, which
  // takes the line from the token at fault.
  std::optional<TocSheet> fail(int line, const std::string& why, std::string& error) {
    error = "line " + std::to_string(line) + ": " + why;
    return std::nullopt;
  }
  bool refuse(const Token& at, const std::string& why, std::string& error) {
    fail(at.line, why, error);
    return false;
  }

  // When the lexer fails, token_ keeps its old value and error already holds the lexer's message,
  // so callers just return.
  bool advance(std::string& error) {
    std::optional<Token> t = lexer_.next(error);
    if (!t) return false;
    token_ = std::move(*t);
    return true;
  }
  // Takes the current token when it is of `kind`; refuses with `what` otherwise.
  bool expect(Token::Kind kind, const std::string& what, Token& out, std::string& error) {
    if (token_.kind != kind) return refuse(token_, what, error);
    // Copied before advance replaces it. On success the token is in out, and token_ is already the
    // one after it.
    out = token_;
    return advance(error);
  }
  bool isWord(const char* word) const { return token_.kind == Token::Kind::Word && token_.text == word; }
  bool isLength() const { return token_.kind == Token::Kind::Number || token_.kind == Token::Kind::Time; }

  // Points into the vector of tracks, so adding a track may leave it dangling. statement()
  // therefore hands TRACK on before it takes a reference to the current track.
  TocTrack* track() { return sheet_.tracks.empty() ? nullptr : &sheet_.tracks.back(); }

  bool statement(std::string& error) {
    // A copy, since advance overwrites token_. Handlers get the keyword as `at`, for its name and
    // line, and find its first argument in token_.
    const Token at = token_;
    if (at.kind != Token::Kind::Word) return refuse(at, "a statement cannot start with " + describe(at), error);
    if (!advance(error)) return false;
    const std::string& w = at.text;
    if (w == "TRACK") return trackStatement(at, error);
    if (track() == nullptr) return headerStatement(at, error);
    TocTrack& t = *track();
    if (w == "COPY" || w == "PRE_EMPHASIS" || w == "TWO_CHANNEL_AUDIO" || w == "FOUR_CHANNEL_AUDIO" || w == "NO" ||
        w == "ISRC" || w == "CD_TEXT") {
      // Flags, ISRC and CD-Text belong before the first data statement. START and PREGAP end this
      // phase too, as they go through enterData.
      if (phase_ != Phase::Flags) return refuse(at, w + " after the track's data", error);
      if (w == "NO") {
        if (!isWord("COPY") && !isWord("PRE_EMPHASIS")) return refuse(at, "NO takes COPY or PRE_EMPHASIS", error);
        // Read now, because the next advance replaces the token that tells COPY from PRE_EMPHASIS.
        const bool copy = isWord("COPY");
        if (!advance(error)) return false;
        (copy ? t.copy : t.preEmphasis) = false;
        return true;
      }
      if (w == "COPY") t.copy = true;
      if (w == "PRE_EMPHASIS") t.preEmphasis = true;
      if (w == "TWO_CHANNEL_AUDIO") t.fourChannels = false;
      if (w == "FOUR_CHANNEL_AUDIO") t.fourChannels = true;
      if (w == "ISRC") {
        Token code;
        if (!expect(Token::Kind::String, "ISRC takes its code in double quotes", code, error)) return false;
        t.isrc = code.text;
      }
      if (w == "CD_TEXT") {
        if (trackHasText_) return refuse(at, "a second CD_TEXT block in the track", error);
        trackHasText_ = true;
        TextFields text;
        if (!cdText(false, text, error)) return false;
        t.title = std::move(text.title);
        t.performer = std::move(text.performer);
        t.songwriter = std::move(text.songwriter);
      }
      return true;
    }
    if (w == "INDEX") return indexStatement(at, t, error);
    if (phase_ == Phase::Indexes) return refuse(at, w + " after an INDEX", error);
    if (w == "SILENCE" || w == "ZERO") return zerosStatement(at, t, error);
    if (w == "FILE" || w == "AUDIOFILE") return audioFileStatement(at, t, error);
    if (w == "DATAFILE") return dataFileStatement(at, t, error);
    if (w == "START") return startStatement(at, t, error);
    if (w == "PREGAP") return pregapStatement(at, t, error);
    if (w == "FIFO") return refuse(at, "FIFO: a FIFO is never read from an image", error);
    // Known words in the wrong place get a message of their own, so they are not called unknown.
    if (w == "CD_DA" || w == "CD_ROM" || w == "CD_ROM_XA" || w == "CATALOG" || w == "FIRST_TRACK_NO") {
      return refuse(at, w + " inside a track", error);
    }
    return refuse(at, "unknown statement " + w, error);
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Token::Kind::End: return "the end of the text";
      case Token::Kind::Number:
      case Token::Kind::Time: return t.text;
      // The content of a string is left out of the message, as it may be long or hold odd bytes.
      case Token::Kind::String: return "a string";
      case Token::Kind::Offset: return "#" + t.text;
      case Token::Kind::Open: return "{";
      case Token::Kind::Close: return "}";
      case Token::Kind::Comma: return ",";
      case Token::Kind::Colon: return ":";
      case Token::Kind::Word: return t.text;
    }
    return t.text;
  }

  bool headerStatement(const Token& at, std::string& error) {
    const std::string& w = at.text;
    // The disc type is accepted and not stored; a track's own mode decides how it is read.
    if (w == "CD_DA" || w == "CD_ROM" || w == "CD_ROM_XA") return true;
    if (w == "CATALOG") {
      Token number;
      if (!expect(Token::Kind::String, "CATALOG takes its number in double quotes", number, error)) return false;
      sheet_.catalog = number.text;
      return true;
    }
    if (w == "FIRST_TRACK_NO") {
      Token number;
      if (!expect(Token::Kind::Number, "FIRST_TRACK_NO takes a track number", number, error)) return false;
      // The value may have up to twelve digits, so the range is tested before the cast to int.
      if (number.value < 1 || number.value > kMaxTracks) {
        return refuse(number, "track number " + number.text + " is not 1 to 99", error);
      }
      firstTrack_ = static_cast<int>(number.value);
      return true;
    }
    if (w == "CD_TEXT") {
      if (discHasText_) return refuse(at, "a second CD_TEXT block", error);
      discHasText_ = true;
      TextFields text;
      if (!cdText(true, text, error)) return false;
      sheet_.title = std::move(text.title);
      sheet_.performer = std::move(text.performer);
      sheet_.songwriter = std::move(text.songwriter);
      return true;
    }
    if (w == "COPY" || w == "NO" || w == "SILENCE" || w == "ZERO" || w == "FILE" || w == "AUDIOFILE" ||
        w == "DATAFILE" || w == "START" || w == "PREGAP" || w == "INDEX" || w == "ISRC") {
      return refuse(at, w + " before any TRACK", error);
    }
    return refuse(at, "unknown statement " + w, error);
  }

  bool trackStatement(const Token& at, std::string& error) {
    // Checks the track just finished before a new one becomes the last, so mistakes come out in
    // the order of the text.
    if (!sheet_.tracks.empty() && !closeTrack(error)) return false;
    Token mode;
    if (!expect(Token::Kind::Word, "TRACK takes a track mode", mode, error)) return false;
    const TrackMode* m = FindTrackMode(mode.text);
    if (m == nullptr) return refuse(mode, "unknown track mode " + mode.text, error);
    TocTrack t;
    // Numbers run on from FIRST_TRACK_NO: starting at 5 with two tracks already stored, this one
    // is 7.
    t.number = firstTrack_ + static_cast<int>(sheet_.tracks.size());
    if (t.number > kMaxTracks) return refuse(at, "more tracks than a disc holds (99)", error);
    t.audio = m->audio;
    t.blockBytes = m->blockBytes;
    t.line = at.line;
    if (token_.kind == Token::Kind::Word && IsSubChannelMode(token_.text)) {
      // The sub-channel bytes lie with every sector in the file, so MODE1 RW takes 2048 + 96 =
      // 2144 bytes a sector.
      t.blockBytes += kSubChannelBytes;
      if (!advance(error)) return false;
    }
    sheet_.tracks.push_back(std::move(t));
    // State of the previous track is reset here; without this its INDEX phase would refuse the new
    // track's flags and data.
    phase_ = Phase::Flags;
    trackHasText_ = false;
    return true;
  }

  bool closeTrack(std::string& error) {
    const TocTrack& t = sheet_.tracks.back();
    // START alone adds no piece, so a track with nothing else is refused. The line reported is
    // that of the TRACK statement, not where the gap was noticed.
    if (t.pieces.empty()) {
      fail(t.line, "track " + std::to_string(t.number) + " has no SILENCE, ZERO, FILE or DATAFILE", error);
      return false;
    }
    return true;
  }

  // A length in the track's units: MM:SS:FF counts sectors; a bare number
  // counts samples (1/44100 s) in an audio track and bytes in a data track.
  std::int64_t units(const Token& length, const TocTrack& t) const {
    if (length.kind == Token::Kind::Number) return length.value;
    // In a MODE1 track 00:02:00 is 150 sectors, or 150 * 2048 = 307200 bytes. A sub-channel mode
    // changes blockBytes and with it the result.
    return length.value * (t.audio ? mci::kPcmFramesPerSector : t.blockBytes);
  }

  // Moves the track into its data phase, from which flags are refused; once an INDEX has been seen
  // there is no way back.
  bool enterData(const Token& at, std::string& error) {
    if (phase_ == Phase::Indexes) return refuse(at, at.text + " after an INDEX", error);
    phase_ = Phase::Data;
    return true;
  }

  bool addPiece(const Token& at, TocTrack& t, TocPiece piece, std::string& error) {
    if (!enterData(at, error)) return false;
    // The line is set here for all pieces, which is why callers leave that field at 0.
    piece.line = at.line;
    t.pieces.push_back(piece);
    return true;
  }

  bool zerosStatement(const Token& at, TocTrack& t, std::string& error) {
    // ZERO may name the mode and sub-channel mode of the sectors it makes:
    // zeros all the same to the player.
    if (at.text == "ZERO" && token_.kind == Token::Kind::Word && FindTrackMode(token_.text) != nullptr) {
      if (!advance(error)) return false;
      // A sub-channel mode is accepted only behind a track mode; "ZERO RW 00:02:00" falls through
      // to the length test and is refused.
      if (token_.kind == Token::Kind::Word && IsSubChannelMode(token_.text) && !advance(error)) return false;
    }
    if (!isLength()) return refuse(token_, at.text + " takes a length", error);
    const Token length = token_;
    if (!advance(error)) return false;
    // File index -1 and start 0 stand for no file: the piece is nothing but a length of zeros.
    return addPiece(at, t, TocPiece{TocPiece::Kind::Zeros, -1, 0, units(length, t), 0}, error);
  }

  // The file a statement names, with its #offset: one entry for each.
  bool fileEntry(const Token& at, TocFileKind kind, int blockBytes, int& index, std::string& error) {
    Token name;
    if (!expect(Token::Kind::String, at.text + " takes a file name in double quotes", name, error)) return false;
    if (name.text.empty()) return refuse(name, at.text + " has an empty file name", error);
    if (name.text == "-")
      return refuse(name, at.text + " \"-\": standard input is never read from an image", error);
    std::int64_t offset = 0;
    if (token_.kind == Token::Kind::Offset) {
      offset = token_.value;
      if (!advance(error)) return false;
    }
    // For audio the caller's kind is just a placeholder, and the name's ending settles it.
    if (kind != TocFileKind::Data)
      kind = IsDecodedName(name.text) ? TocFileKind::Decoded : TocFileKind::RawBigEndian;
    // An offset in bytes has no meaning in decoded samples, and such a file holds plain stereo
    // sound. Writing #0 is the same as giving no offset and passes.
    if (kind == TocFileKind::Decoded && (offset != 0 || blockBytes != mci::kBytesPerSector)) {
      return refuse(name, name.text + " is decoded: it takes no #offset and no sub-channel data", error);
    }
    for (std::size_t i = 0; i < sheet_.files.size(); ++i) {
      const TocFile& f = sheet_.files[i];
      // All four must match for an entry to be shared. Ten tracks cut from one file share one
      // entry, but the same file at another #offset gets its own, since its length is counted from
      // there.
      if (f.name == name.text && f.kind == kind && f.byteOffset == offset && f.blockBytes == blockBytes) {
        index = static_cast<int>(i);
        return true;
      }
    }
    // Comes after the search, so a file already listed can still be used when the list is full.
    if (sheet_.files.size() >= kMaxTocFiles) {
      return refuse(name, "more than " + std::to_string(kMaxTocFiles) + " files", error);
    }
    // The second field, the path, stays empty here; ReadTocSheet fills it in.
    sheet_.files.push_back(TocFile{name.text, {}, kind, offset, blockBytes, name.line});
    index = static_cast<int>(sheet_.files.size()) - 1;
    return true;
  }

  bool audioFileStatement(const Token& at, TocTrack& t, std::string& error) {
    if (!t.audio) return refuse(at, at.text + " in a data track (DATAFILE holds its data)", error);
    // Length -1 stands for everything up to the end of the file, and holds unless a length
    // follows.
    TocPiece piece{TocPiece::Kind::File, -1, 0, -1, 0};
    if (!fileEntry(at, TocFileKind::RawBigEndian, t.blockBytes, piece.file, error)) return false;
    if (!isLength()) return refuse(token_, at.text + " takes where in the file its audio starts", error);
    piece.start = units(token_, t);
    if (!advance(error)) return false;
    if (isLength()) {
      piece.length = units(token_, t);
      // A written length of 0 means the same as none, so FILE "a.wav" 0 and FILE "a.wav" 0 0 give
      // equal pieces. In a DATAFILE statement a 0 is kept as it is.
      if (piece.length == 0) piece.length = -1;
      if (!advance(error)) return false;
    }
    return addPiece(at, t, piece, error);
  }

  bool dataFileStatement(const Token& at, TocTrack& t, std::string& error) {
    if (t.audio) return refuse(at, "DATAFILE in an audio track (FILE holds its audio)", error);
    // The start stays 0: a DATAFILE has no start argument, and its #offset is part of the file
    // entry.
    TocPiece piece{TocPiece::Kind::File, -1, 0, -1, 0};
    if (!fileEntry(at, TocFileKind::Data, t.blockBytes, piece.file, error)) return false;
    if (isLength()) {
      piece.length = units(token_, t);
      if (!advance(error)) return false;
    }
    return addPiece(at, t, piece, error);
  }

  bool startStatement(const Token& at, TocTrack& t, std::string& error) {
    if (!enterData(at, error)) return false;
    if (t.pregapSectors || t.startAfterPieces) return refuse(at, "a second START or PREGAP in the track", error);
    if (token_.kind == Token::Kind::Time) {
      t.pregapSectors = token_.value;
      return advance(error);
    }
    // Without this the number would be left over and be reported as a bad start of the next
    // statement.
    if (token_.kind == Token::Kind::Number) return refuse(token_, "START takes a time MM:SS:FF", error);
    // Keeps how many pieces come before START, not their length, since one of them may run to the
    // end of a file not yet measured. SILENCE, START, FILE gives 1.
    t.startAfterPieces = t.pieces.size();
    return true;
  }

  bool pregapStatement(const Token& at, TocTrack& t, std::string& error) {
    if (t.pregapSectors || t.startAfterPieces) return refuse(at, "a second START or PREGAP in the track", error);
    // PREGAP puts its silence in front, so it has to come before any other piece.
    if (!t.pieces.empty()) return refuse(at, "PREGAP after the track's data (START marks a pregap there)", error);
    Token length;
    if (!expect(Token::Kind::Time, "PREGAP takes a time MM:SS:FF", length, error)) return false;
    // Recorded twice on purpose: PREGAP 00:02:00 sets 150 sectors here and adds a piece of zeros
    // just as long below, so the pregap counts towards the track's length.
    t.pregapSectors = length.value;
    // The same as SILENCE (or ZERO) of that length, then START.
    return addPiece(at, t, TocPiece{TocPiece::Kind::Zeros, -1, 0, units(length, t), 0}, error);
  }

  bool indexStatement(const Token& at, TocTrack& t, std::string& error) {
    if (phase_ == Phase::Flags) return refuse(at, "INDEX before the track's data", error);
    phase_ = Phase::Indexes;
    Token position;
    if (!expect(Token::Kind::Time, "INDEX takes a time MM:SS:FF", position, error)) return false;
    // INDEX 01 comes from START, so these marks are 02 to 99, which makes 98.
    if (t.indexes.size() >= 98) return refuse(at, "more INDEX marks than a track holds (98)", error);
    // The first mark is compared with 0, so 00:00:00 is refused; after that each must be greater
    // than the last, and equal ones are refused too.
    const std::int64_t before = t.indexes.empty() ? 0 : t.indexes.back();
    if (position.value <= before) {
      return refuse(position, "INDEX " + position.text + " is not past the index before it", error);
    }
    t.indexes.push_back(position.value);
    // Kept in step with indexes, entry for entry, so a later complaint about a mark can name its
    // line.
    t.indexLines.push_back(at.line);
    return true;
  }

  // CD_TEXT { [LANGUAGE_MAP { n : code ... }] LANGUAGE n { ITEM data ... } ... }
  // Only language 0's title, performer and songwriter are kept, and only
  // when the disc's language map names language 0.
  bool cdText(bool disc, TextFields& out, std::string& error) {
    Token brace;
    if (!expect(Token::Kind::Open, "CD_TEXT takes a block in { }", brace, error)) return false;
    if (disc && isWord("LANGUAGE_MAP")) {
      if (!advance(error)) return false;
      if (!expect(Token::Kind::Open, "LANGUAGE_MAP takes a block in { }", brace, error)) return false;
      // A text that ends inside the block cannot loop forever: End is not a number, so expect
      // refuses it.
      while (token_.kind != Token::Kind::Close) {
        Token number, colon;
        if (!expect(Token::Kind::Number, "LANGUAGE_MAP takes language numbers 0 to 7", number, error))
          return false;
        if (number.value > 7) return refuse(number, "language " + number.text + " is not 0 to 7", error);
        if (!expect(Token::Kind::Colon, "a language number takes : and a language code", colon, error)) {
          return false;
        }
        if (token_.kind == Token::Kind::Number && token_.value > 255) {
          return refuse(token_, "language code " + token_.text + " is not 0 to 255", error);
        }
        if (token_.kind != Token::Kind::Number && token_.kind != Token::Kind::Word) {
          return refuse(token_, "a language number takes : and a language code", error);
        }
        // Stays set for the rest of the text. Tracks have no map of their own, so their CD_TEXT
        // blocks depend on what the disc's block said.
        if (number.value == 0) languageZeroMapped_ = true;
        if (!advance(error)) return false;
      }
      if (!advance(error)) return false;
    }
    while (token_.kind != Token::Kind::Close) {
      if (isWord("LANGUAGE_MAP")) {
        return refuse(token_,
                      disc ? "LANGUAGE_MAP after a LANGUAGE block" : "LANGUAGE_MAP in a track's CD_TEXT block",
                      error);
      }
      if (!isWord("LANGUAGE"))
        return refuse(token_, "CD_TEXT holds LANGUAGE blocks, not " + describe(token_), error);
      if (!advance(error)) return false;
      Token number;
      if (!expect(Token::Kind::Number, "LANGUAGE takes a language number 0 to 7", number, error)) return false;
      if (number.value > 7) return refuse(number, "language " + number.text + " is not 0 to 7", error);
      if (!expect(Token::Kind::Open, "LANGUAGE takes a block in { }", brace, error)) return false;
      TextFields fields;
      // Blocks in other languages are read in full and then dropped, so a mistake in one still
      // refuses the sheet.
      if (!language(fields, error)) return false;
      // Replaces all three fields at once: a second LANGUAGE 0 block wipes a title it does not
      // repeat.
      if (number.value == 0 && languageZeroMapped_) out = std::move(fields);
    }
    return advance(error);
  }

  // Starts at the first token inside the block and takes the closing brace as well. If an item is
  // repeated, the last string wins.
  bool language(TextFields& out, std::string& error) {
    while (token_.kind != Token::Kind::Close) {
      const Token item = token_;
      if (item.kind != Token::Kind::Word) return refuse(item, "a CD-Text item cannot be " + describe(item), error);
      // An encoding name is read past and has no effect; TextAsUtf8 judges each string by its
      // bytes.
      if (std::find(kTextEncodings.begin(), kTextEncodings.end(), item.text) != kTextEncodings.end()) {
        if (!advance(error)) return false;
        continue;
      }
      if (std::find(kTextItems.begin(), kTextItems.end(), item.text) == kTextItems.end()) {
        return refuse(item, "unknown CD-Text item " + item.text, error);
      }
      if (!advance(error)) return false;
      // Any item may come as a string or as bytes; the bytes are skipped.
      if (token_.kind == Token::Kind::String) {
        const std::string text = TextAsUtf8(token_.text);
        if (item.text == "TITLE") out.title = text;
        if (item.text == "PERFORMER") out.performer = text;
        if (item.text == "SONGWRITER") out.songwriter = text;
        if (!advance(error)) return false;
      } else if (token_.kind == Token::Kind::Open) {
        if (!binary(item, error)) return false;
      } else {
        return refuse(token_, item.text + " takes a string or { bytes }", error);
      }
    }
    return advance(error);
  }

  // { n, n, ... }, each 0 to 255.
  bool binary(const Token& item, std::string& error) {
    if (!advance(error)) return false;
    std::size_t count = 0;
    while (token_.kind != Token::Kind::Close) {
      // A comma is required before every byte but the first. Thus { } is accepted as empty, while
      // { 1, } is refused because no number follows the comma.
      if (count > 0) {
        Token comma;
        if (!expect(Token::Kind::Comma, item.text + " takes bytes separated by commas", comma, error))
          return false;
      }
      if (token_.kind != Token::Kind::Number || token_.value > 255) {
        return refuse(token_, item.text + " takes bytes 0 to 255, not " + describe(token_), error);
      }
      if (++count > kMaxBinaryBytes) {
        return refuse(token_, item.text + " holds more than " + std::to_string(kMaxBinaryBytes) + " bytes", error);
      }
      if (!advance(error)) return false;
    }
    return advance(error);
  }

  Lexer lexer_;
  Token token_;
  TocSheet sheet_;
  // Belongs to the last track in sheet_, as does trackHasText_; trackStatement resets both.
  Phase phase_ = Phase::Flags;
  int firstTrack_ = 1;
  bool discHasText_ = false;
  bool trackHasText_ = false;
  bool languageZeroMapped_ = false;
};

}  // namespace

std::optional<TocSheet> ParseTocSheet(std::string_view text, std::string& error) {
  // The limit is tested before any parsing, and its message has no line number because it concerns
  // the text as a whole.
  if (text.size() > kMaxTocBytes) {
    error = "larger than a table of contents can be (" + std::to_string(kMaxTocBytes) + " bytes)";
    return std::nullopt;
  }
  return Parser(text).run(error);
}

// Adds the disk to ParseTocSheet: reads the .toc, parses it, then turns the file names into paths.
// A failure in reading or parsing leaves its own message in error.
std::optional<TocSheet> ReadTocSheet(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadRegularFile(path, kMaxTocBytes, text, error)) return std::nullopt;
  std::optional<TocSheet> sheet = ParseTocSheet(text, error);
  if (!sheet) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (TocFile& f : sheet->files) {
    const std::filesystem::path named(f.name);
    // A relative name is taken from the .toc's folder, not the working directory: "t1.wav" named
    // in discs/a.toc is looked for in discs. An absolute name is kept, and so is any name when the
    // .toc's path has no folder part.
    f.path = (named.is_absolute() || folder.empty() ? named : folder / named).string();
  }
  return sheet;
}

}  // namespace platform::disc_image
