// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cdrdao .toc laid out as a disc, the same way a CUE sheet is: each track
// its statements' audio and silences end to end, filled out to whole
// sectors, INDEX 01 where its START falls; data tracks counted, never read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/disc_image/cue_image.h"
#include "platform/disc_image/toc_sheet.h"

namespace platform::disc_image {

/// Lays the .toc out, given each file's length: for an audio file the
/// stereo frames it holds from its #offset on, for a data file its bytes from
/// there (-1 when no DATAFILE needs it measured). Refuses ("line N: reason")
/// a region past the end of its file, a track with nothing after its pregap,
/// an INDEX past its track and a disc longer than a CD.
std::optional<CueImage> LayOutTocImage(const TocSheet& sheet, const std::vector<std::int64_t>& fileLengths,
                                       std::string& error);

/// Reads the .toc at `tocPath`, opens each audio file it names to check it
/// and learn its length (and each data file whose length it does not give),
/// and lays the disc out. Writes nothing.
std::optional<CueImage> LoadTocImage(const std::string& tocPath, std::string& error);

}  // namespace platform::disc_image
