// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line per platform call, appended to the file ORVEX_TRACE names.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

/// Whether ORVEX_TRACE is set (read on every call, so tests may change it).
bool TraceEnabled();

/// Appends the fields joined by tabs as one line and flushes it.
void Trace(std::initializer_list<std::string_view> fields);

inline std::string TraceNumber(std::int64_t value) { return std::to_string(value); }

}  // namespace platform
