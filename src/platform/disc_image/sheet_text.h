// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the image readers name a place in a refusal.
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::disc_image {

/// Sectors as MM:SS:FF, as the sheets write positions.
inline std::string MsfText(std::int64_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(sectors / 4500),
                static_cast<long long>(sectors / 75 % 60), static_cast<long long>(sectors % 75));
  return text;
}

/// "line N: ", the head of a refusal found at a line of the sheet.
inline std::string LineText(int line) { return "line " + std::to_string(line) + ": "; }

}  // namespace platform::disc_image
