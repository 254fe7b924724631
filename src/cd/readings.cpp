// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/readings.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace cd {
namespace {

// Turns the device's reply texts into truth values, whole numbers and frame counts, keeping no
// state between calls. Chars cuts a field out by its 1-based positions, and the number readers
// work on that field. WholeNumber and WholeNumber32 share SignedDigits, which rejects a field with
// anything stray in it, while NumericValue takes what number it can and falls back to 0. The views
// returned point into the caller's text, so that text must outlive them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Blanks are dropped only at the ends, so "- 5" has no value, and neither has a lone sign.
std::optional<std::int64_t> SignedDigits(std::string_view text, std::int64_t lowest, std::int64_t highest) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Checking at each digit keeps a long run from overflowing. The extra 1 lets the lowest value
    // through: for 16 bits "-32768" reaches 32768 here and passes once negated, while "32768"
    // fails the range check below.
    if (value > highest + 1) return std::nullopt;  // beyond any 32-bit value either way
  }
  if (negative) value = -value;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

}  // namespace

std::string_view ReplyText(const char* buffer, std::size_t capacity) {
  if (buffer == nullptr) return {};
  // A reply that fills the buffer may have no NUL; the search stops at the capacity and the whole
  // buffer is the text.
  const void* nul = std::memchr(buffer, '\0', capacity);
  std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : capacity;
  return {buffer, length};
}

std::string_view Chars(std::string_view text, int first, int last) {
  if (first < 1 || last < first) return {};
  std::size_t begin = static_cast<std::size_t>(first - 1);
  if (begin >= text.size()) return {};
  // Widened before the 1 is added, so a `last` of the largest int cannot overflow; substr shortens
  // the count at the end of the text.
  return text.substr(begin, static_cast<std::size_t>(last) - static_cast<std::size_t>(first) + 1);
}

std::optional<bool> TruthReading(std::string_view reply) {
  reply = Trim(reply);
  if (EqualsIgnoringCase(reply, "true")) return true;
  if (EqualsIgnoringCase(reply, "false")) return false;
  return std::nullopt;
}

std::optional<std::int16_t> WholeNumber(std::string_view text, int first, int last) {
  auto value = SignedDigits(Chars(text, first, last), std::numeric_limits<std::int16_t>::min(),
                            std::numeric_limits<std::int16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::int16_t>(*value);
}

std::optional<std::int32_t> WholeNumber32(std::string_view text) {
  auto value =
      SignedDigits(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Reading stops at the first character that does not fit, so "4x" gives 4 where WholeNumber gives
// no value.
double NumericValue(std::string_view text, int first, int last) {
  std::string_view s = Chars(text, first, last);
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  double sign = 1.0;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    if (s.front() == '-') sign = -1.0;
    s.remove_prefix(1);
  }
  double value = 0.0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) value = value * 10.0 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    for (++i; i < s.size() && IsDigit(s[i]); ++i, scale /= 10.0) value += (s[i] - '0') * scale;
  }
  return sign * value;
}

// For example "03:25:10" is (3 * 60 + 25) * 75 + 10 = 15385.
double Frames(std::string_view mmssff) {
  return (NumericValue(mmssff, 1, 2) * 60 + NumericValue(mmssff, 4, 5)) * 75 + NumericValue(mmssff, 7, 8);
}

std::string TwoDigit(int value) {
  // Widened before the sign is turned, since the lowest int has no positive counterpart. The sign
  // goes on after padding, so -5 becomes "05" and then "-05".
  std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return value < 0 ? "-" + digits : digits;
}

std::int64_t RoundHalfEven(double value) {
  // Worked out by hand so that no floating-point rounding mode can change it.
  double whole = std::floor(value);
  double fraction = value - whole;
  // A tie moves up only from an odd floor: 2.5 stays at 2, 3.5 becomes 4, and -2.5, whose floor is
  // -3, becomes -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // The value must fit in 64 bits and not be NaN, or the cast is undefined.
  return static_cast<std::int64_t>(whole);
}

}  // namespace cd
