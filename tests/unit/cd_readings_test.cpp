// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cd/readings.h"

namespace {

// Positions count from 1 and both ends are included, so 4 and 5 pick "02" out of "03:02:17:45". An
// empty expected value means that no number could be read.
struct WholeCase {
  const char* text;
  int first;
  int last;
  std::optional<std::int16_t> expected;
};

// The chosen characters are cut at the end of the reply and must then form a number as a whole.
// Blanks around it and a sign are accepted, a sign alone is not. What lies outside the range has
// no effect, so "99 tracks" gives 99.
TEST(CdReadings, WholeNumberOfCharacters) {
  const WholeCase cases[] = {
      {"12", 1, 2, 12},
      {"9", 1, 2, 9},  // one digit, then the end of the reply
      {"03:02:17:45", 1, 2, 3},
      {"03:02:17:45", 4, 5, 2},
      {"03:02:17:45", 7, 8, 17},
      {"3:02:17:45", 1, 2, std::nullopt},  // "3:" is not a number
      {"", 1, 2, std::nullopt},
      {"ab", 1, 2, std::nullopt},
      {"03:02", 7, 8, std::nullopt},  // past the end of the reply
      {" 7", 1, 2, 7},
      {"-1", 1, 2, -1},
      {"00", 1, 2, 0},
      {"1 ", 1, 2, 1},
      {"+", 1, 2, std::nullopt},
      {"99 tracks", 1, 2, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cd::WholeNumber(c.text, c.first, c.last), c.expected)
        << "'" << c.text << "' chars " << c.first << "-" << c.last;
  }
}

// The whole text must be a number that fits in 32 bits: 2147483647 is read, one more gives no
// value. The lowest value is written as a subtraction because 2147483648 does not fit an int
// literal.
TEST(CdReadings, WholeNumber32) {
  // clang-format off
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"60000", 60000},          {"0", 0},
      {"-2000", -2000},          {"2147483647", 2147483647},
      {"2147483648", std::nullopt}, {"-2147483648", -2147483647 - 1},
      {"", std::nullopt},        {"12ab", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"  42 ", 42},
  };
  // clang-format on
  for (const auto& [text, expected] : cases) EXPECT_EQ(cd::WholeNumber32(text), expected) << "'" << text << "'";
}

// Unlike WholeNumber, this never fails: it takes the number at the front and ignores the rest, so
// "4:" gives 4 and "x1" gives 0.
TEST(CdReadings, NumericValueIsTheLeadingNumber) {
  // clang-format off
  const std::tuple<const char*, int, int, double> cases[] = {
      {"04:13:22", 1, 2, 4},  {"04:13:22", 4, 5, 13}, {"04:13:22", 7, 8, 22},
      {"04:13", 7, 8, 0},     // a missing field counts as 0
      {"", 1, 2, 0},          {"4:", 1, 2, 4},        {"x1", 1, 2, 0},
      {".5", 1, 2, 0.5},      {"-3", 1, 2, -3},       {" 8", 1, 2, 8},
  };
  // clang-format on
  for (const auto& [text, first, last, expected] : cases)
    EXPECT_DOUBLE_EQ(cd::NumericValue(text, first, last), expected) << "'" << text << "' " << first;
}

// Case does not matter, but the word must be the entire reply.
TEST(CdReadings, TruthReading) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"true", true},
      {"TRUE", true},
      {"False", false},
      {"false", false},
      {"", std::nullopt},
      {"yes", std::nullopt},
      {"truefalse", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(cd::TruthReading(text), expected) << "'" << text << "'";
}

// Two digits are a minimum, not a limit: 100 keeps all three, and -5 has its sign put before the
// padded digits.
TEST(CdReadings, TwoDigitForm) {
  const std::pair<int, const char*> cases[] = {{0, "00"},  {3, "03"},    {12, "12"},
                                               {99, "99"}, {100, "100"}, {-5, "-05"}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(cd::TwoDigit(value), expected);
}

// Only exact halves go to the even neighbour, so 1.5 and 2.5 both give 2, while 2.5001 gives 3.
TEST(CdReadings, RoundsHalfToEven) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3}, {440045, 440045},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(cd::RoundHalfEven(value), expected) << value;
}

TEST(CdReadings, ReplyStopsAtFirstNulAndNeverPastCapacity) {
  const char full[4] = {'a', 'b', 'c', 'd'};  // no NUL anywhere
  // With no NUL in the array, the capacity is the only thing that stops the read.
  EXPECT_EQ(cd::ReplyText(full, 4), "abcd");
  const char early[6] = {'t', 'r', 'u', 'e', '\0', 'x'};
  // The x after the NUL must not appear although it is within the capacity.
  EXPECT_EQ(cd::ReplyText(early, 6), "true");
  EXPECT_EQ(cd::ReplyText(full, 0), "");
  // A null buffer gives an empty text whatever capacity is claimed.
  EXPECT_EQ(cd::ReplyText(nullptr, 10), "");
}

}  // namespace
