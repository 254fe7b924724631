// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/mci_command.h"

#include <cctype>
#include <limits>
#include <vector>

#include "platform/mci/cd_audio_device.h"

namespace platform::mci {
namespace {

// Turns a command string into an MciCommand by splitting it into lower-case words and matching
// them from left to right. ParseMciCommand hands the words to a WordReader, whose take moves on
// only after a full match, so ParseWords and ParseStatusItem can try one phrase after another from
// the same place. The first phrase fixes the verb, the next ones its details, and whatever is left
// must be flags. Positions and track numbers are not compared with a disc here; the session does
// that.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is emptied before the next word is
      // collected.
      word.clear();
    } else {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

class WordReader {
 public:
  explicit WordReader(std::vector<std::string> words) : words_(std::move(words)) {}

  /// Takes the next words when they are exactly `expected`.
  bool take(std::initializer_list<std::string_view> expected) {
    if (next_ + expected.size() > words_.size()) return false;
    std::size_t i = next_;
    for (std::string_view word : expected) {
      if (words_[i++] != word) return false;
    }
    next_ = i;
    return true;
  }

  // Takes the next word whatever it is, so in "seek cd to wait" the word wait becomes the position
  // and not a flag.
  bool takeAny(std::string& word) {
    if (next_ >= words_.size()) return false;
    word = words_[next_++];
    return true;
  }

  /// The rest must be flags: `wait`, and `shareable` where allowed, each at most once.
  bool takeFlags(MciCommand& command, bool allowShareable) {
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      // A repeated flag fails its own test and ends in the last branch, so "wait wait" makes the
      // whole command unrecognized.
      if (word == "wait" && !command.wait) {
        command.wait = true;
      } else if (allowShareable && word == "shareable" && !command.shareable) {
        command.shareable = true;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<std::string> words_;
  std::size_t next_ = 0;
};

// "length track" has to be tried before plain "length", which would match the same start and leave
// "track" behind to fail as a flag.
bool ParseStatusItem(WordReader& words, MciCommand& command) {
  if (words.take({"media", "present"})) {
    command.item = MciStatusItem::MediaPresent;
  } else if (words.take({"number", "of", "tracks"})) {
    command.item = MciStatusItem::NumberOfTracks;
  } else if (const bool length = words.take({"length", "track"}); length || words.take({"type", "track"})) {
    std::string number;
    std::int64_t track = 0;
    // Track 0 is let through, to be answered by the session as out of range. A number such as
    // 4294967297 saturates to 2147483647 instead of wrapping to 1 in the cast below.
    if (!words.takeAny(number) || !ReadDecimal(number, std::numeric_limits<std::int32_t>::max(), track)) {
      return false;
    }
    command.item = length ? MciStatusItem::LengthTrack : MciStatusItem::TypeTrack;
    command.track = static_cast<std::int32_t>(track);
  } else if (words.take({"length"})) {
    command.item = MciStatusItem::Length;
  } else if (words.take({"position"})) {
    command.item = MciStatusItem::Position;
  } else if (words.take({"mode"})) {
    command.item = MciStatusItem::Mode;
  } else {
    return false;
  }
  return true;
}

bool ParseWords(WordReader& words, MciCommand& command) {
  if (words.take({"open", "cdaudio", "alias", "cd"})) {
    command.verb = MciVerb::Open;
    // Only open may carry shareable, so it reads its flags here and not at the common exit below.
    return words.takeFlags(command, true);
  }
  if (words.take({"close", "all"})) {
    command.verb = MciVerb::CloseAll;
  } else if (words.take({"set", "cd"})) {
    command.verb = MciVerb::Set;
    if (words.take({"time", "format", "tmsf"})) {
      command.setting = MciSetting::TimeFormatTmsf;
    } else if (words.take({"time", "format", "milliseconds"})) {
      command.setting = MciSetting::TimeFormatMilliseconds;
    } else if (words.take({"door", "open"})) {
      command.setting = MciSetting::DoorOpen;
    } else if (words.take({"door", "closed"})) {
      command.setting = MciSetting::DoorClosed;
    } else {
      return false;
    }
  } else if (words.take({"status", "cd"})) {
    command.verb = MciVerb::Status;
    if (!ParseStatusItem(words, command)) return false;
  } else if (words.take({"play", "cd"})) {
    command.verb = MciVerb::Play;
    if (words.take({"from"})) {
      if (!words.takeAny(command.position)) return false;
      command.hasPosition = true;
    }
  } else if (words.take({"info", "cd"})) {
    command.verb = MciVerb::Info;
    if (words.take({"title"})) {
      command.info = MciInfoItem::Title;
    } else if (words.take({"performer"})) {
      command.info = MciInfoItem::Performer;
    } else {
      return false;
    }
    if (words.take({"track"})) {
      std::string number;
      std::int64_t track = 0;
      // Unlike a status query, info refuses track 0 in the text, because 0 in the field already
      // means the disc itself.
      if (!words.takeAny(number) || !ReadDecimal(number, std::numeric_limits<std::int32_t>::max(), track) ||
          track == 0)
        return false;
      command.track = static_cast<std::int32_t>(track);
    }
  } else if (words.take({"pause", "cd"})) {
    command.verb = MciVerb::Pause;
  } else if (words.take({"stop", "cd"})) {
    command.verb = MciVerb::Stop;
  } else if (words.take({"seek", "cd", "to"})) {
    command.verb = MciVerb::Seek;
    if (!words.takeAny(command.position)) return false;
    command.hasPosition = true;
  } else {
    return false;
  }
  return words.takeFlags(command, false);
}

}  // namespace

bool ReadDecimal(std::string_view text, std::int64_t limit, std::int64_t& value) {
  if (text.empty()) return false;
  std::int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Digits stop counting once the result has passed the limit, but they are still checked. With
    // limit 1000, "12345" goes 1, 12, 123, 1234, ignores the 5 and yields 1000.
    if (result <= limit) result = result * 10 + (c - '0');
  }
  value = std::min(result, limit);
  return true;
}

std::uint32_t ParseMciCommand(std::string_view text, MciCommand& command) {
  WordReader words(Words(text));
  // Parsing into a local leaves the caller's command untouched when the text fails halfway.
  MciCommand parsed;
  if (!ParseWords(words, parsed)) return kMciErrUnrecognizedCommand;
  command = std::move(parsed);
  return kMciOk;
}

}  // namespace platform::mci
