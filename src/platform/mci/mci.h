#pragma once
// The MCI string interface of the multimedia library, as this program calls it.
#include <cstdint>

using MCIERROR = std::uint32_t;
using HWND = void*;

/// Sends one MCI command string. The reply (if asked for) is written into
/// `returnString` up to `returnLength` characters including the closing NUL,
/// never past it. Returns 0 when the command was carried out.
MCIERROR mciSendStringA(const char* command, char* returnString, std::uint32_t returnLength,
                        HWND callback);
