// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opening the files a disc image names, which may be anything a user or an
// attacker put there: only regular files are read, and an open never blocks.
#include <cstddef>
#include <string>

#include "platform/disc/c_handles.h"

namespace platform::disc_image {

/// Opens `path` read-only; an empty fd with `error` set ("NAME: reason") when
/// it cannot be opened or is not a regular file (a FIFO, a device, a folder).
disc::UniqueFd OpenRegularFile(const std::string& path, std::string& error);

/// The whole of a regular file of at most `maxBytes`.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error);

}  // namespace platform::disc_image
