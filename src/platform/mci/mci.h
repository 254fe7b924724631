// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MCI string interface of the multimedia library, as this program calls it.
#include <cstdint>

using MCIERROR = std::uint32_t;
using HWND = void*;

/// Sends one MCI command string. The reply (if asked for) is written into
/// `returnString` up to `returnLength` characters including the closing NUL,
/// never past it. Returns 0 when the command was carried out.
MCIERROR mciSendStringA(const char* command, char* returnString, std::uint32_t returnLength, HWND callback);

/// Writes the text that describes the return code `error` into `text`, cut to
/// `textLength` characters including the closing NUL. Returns non-zero when the
/// code is one this MCI system returns; otherwise writes a generic text and returns 0.
int mciGetErrorStringA(MCIERROR error, char* text, std::uint32_t textLength);
