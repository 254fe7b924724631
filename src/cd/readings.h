// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the CD player reads the device's reply texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cd {

/// The reply in a buffer of `capacity` characters: its text up to the first NUL.
std::string_view ReplyText(const char* buffer, std::size_t capacity);

/// Characters `first` to `last` (1-based, inclusive) of `text`, fewer near its end.
std::string_view Chars(std::string_view text, int first, int last);

/// The truth reading: true or false in any letter case; anything else has no value.
std::optional<bool> TruthReading(std::string_view reply);

/// The whole-number reading of characters `first` to `last`: blanks around an
/// optionally signed run of digits; no value when they do not form a 16-bit number.
std::optional<std::int16_t> WholeNumber(std::string_view text, int first, int last);

/// A reply read as a 32-bit signed whole number, or no value.
std::optional<std::int32_t> WholeNumber32(std::string_view text);

/// The numeric value of characters `first` to `last`: the number they begin
/// with (after blanks, a sign, digits and a decimal fraction), 0 when none.
double NumericValue(std::string_view text, int first, int last);

/// Frames of 1/75 second in an MM:SS:FF text (minutes in characters 1-2,
/// seconds in 4-5, frames in 7-8); a missing or unreadable field counts 0.
double Frames(std::string_view mmssff);

/// Decimal with at least two digits ("03", "12", "-05").
std::string TwoDigit(int value);

/// Rounds to the nearest whole number, ties to even, as whole-number fields are assigned.
std::int64_t RoundHalfEven(double value);

}  // namespace cd
