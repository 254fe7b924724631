// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc/cd_toc.h"

#include <algorithm>

#include "platform/libraries/cdio.h"

namespace platform::disc {

using libraries::Cdio;

// Positions are taken relative to the first entry's start, so the first track begins at frame 0. A
// track runs to the next one's start, and the last to the lead-out: starts at 0 and 20000 with a
// lead-out at 50000 give lengths 20000 and 30000.
std::vector<mci::CdTrack> TracksFromToc(const Toc& toc) {
  std::vector<mci::CdTrack> tracks;
  if (toc.entries.empty()) return tracks;
  const std::int32_t base = toc.entries.front().lsn;
  for (std::size_t i = 0; i < toc.entries.size(); ++i) {
    const TocEntry& e = toc.entries[i];
    const bool last = i + 1 == toc.entries.size();
    std::int32_t end = last ? toc.leadoutLsn : toc.entries[i + 1].lsn;
    // The gap comes off only where the next track is the data track that opens the last session.
    // With audio at 100000 and that data track at 120000, the end becomes 108600 and the length
    // 8600. A span of 11400 frames or less stays whole, as the cut would leave nothing of it.
    if (!last && e.audio && !toc.entries[i + 1].audio && toc.lastSessionLsn > 0 &&
        toc.entries[i + 1].lsn == toc.lastSessionLsn && end - e.lsn > kSessionGapFrames) {
      end -= kSessionGapFrames;
    }
    tracks.push_back(mci::CdTrack{e.lsn - base, std::max<std::int32_t>(0, end - e.lsn), e.audio});
  }
  return tracks;
}

// The text is left out, so CD-Text does not alter the value. The order of the mix calls is part of
// the result: moving one gives every disc a new fingerprint.
std::uint64_t TocFingerprint(const Toc& toc) {
  // FNV-1a over the numbers that make a disc's identity.
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](std::int64_t v) {
    // Low byte first by shifting, so the value does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) {
      h ^= static_cast<std::uint64_t>(v >> (8 * i)) & 0xffU;
      h *= 1099511628211ULL;
    }
  };
  mix(static_cast<std::int64_t>(toc.entries.size()));
  for (const TocEntry& e : toc.entries) {
    mix(e.number);
    mix(e.lsn);
    mix(e.audio ? 1 : 0);
  }
  mix(toc.leadoutLsn);
  mix(toc.lastSessionLsn);
  return h;
}

std::optional<Toc> ReadToc(CdIo_t* cdio, std::string& error) {
  const track_t first = Cdio().cdio_get_first_track_num(cdio);
  const track_t count = Cdio().cdio_get_num_tracks(cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
    error = "no table of contents";
    return std::nullopt;
  }
  Toc toc;
  for (int t = first; t < first + count; ++t) {
    const lsn_t lsn = Cdio().cdio_get_track_lsn(cdio, static_cast<track_t>(t));
    if (lsn == CDIO_INVALID_LSN) {
      error = "track " + std::to_string(t) + " has no start";
      return std::nullopt;
    }
    const bool audio = Cdio().cdio_get_track_format(cdio, static_cast<track_t>(t)) == TRACK_FORMAT_AUDIO;
    toc.entries.push_back(TocEntry{t, lsn, audio});
  }
  const lsn_t leadout = Cdio().cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  // A lead-out equal to the last start passes here and is refused by CheckToc below. The count was
  // checked above, so back() has an entry.
  if (leadout == CDIO_INVALID_LSN || leadout < toc.entries.back().lsn) {
    error = "no lead-out";
    return std::nullopt;
  }
  toc.leadoutLsn = leadout;
  lsn_t session = 0;
  // A drive that cannot tell leaves 0, which reads as a single session, and TracksFromToc then
  // cuts no gap.
  if (Cdio().cdio_get_last_session(cdio, &session) == DRIVER_OP_SUCCESS && session > 0) {
    toc.lastSessionLsn = session;
  }
  if (!CheckToc(toc, error)) return std::nullopt;
  // CD-Text, when the disc has it; libcdio keeps it with the handle.
  if (const cdtext_t* text = Cdio().cdio_get_cdtext(cdio)) {
    const auto field = [text](cdtext_field_t f, track_t track) {
      const char* s = Cdio().cdtext_get_const(text, f, track);
      return std::string(s != nullptr ? s : "");
    };
    toc.text.disc = {field(CDTEXT_FIELD_TITLE, 0), field(CDTEXT_FIELD_PERFORMER, 0)};
    for (const TocEntry& e : toc.entries) {
      if (e.number < 1) continue;
      // Track n keeps its texts in slot n - 1, so a disc that starts at track 3 has two empty
      // slots before it.
      if (toc.text.tracks.size() < static_cast<std::size_t>(e.number)) toc.text.tracks.resize(e.number);
      toc.text.tracks[static_cast<std::size_t>(e.number) - 1] = {
          field(CDTEXT_FIELD_TITLE, static_cast<track_t>(e.number)),
          field(CDTEXT_FIELD_PERFORMER, static_cast<track_t>(e.number))};
    }
  }
  return toc;
}

// The empty check must come first, as the later ones use front() and back(). Starts must strictly
// rise, so no two tracks share a sector.
bool CheckToc(const Toc& toc, std::string& error) {
  if (toc.entries.empty()) {
    error = "no tracks";
    return false;
  }
  for (std::size_t i = 0; i < toc.entries.size(); ++i) {
    const TocEntry& e = toc.entries[i];
    if (e.lsn < 0 || (i > 0 && e.lsn <= toc.entries[i - 1].lsn)) {
      error = "track " + std::to_string(e.number) + " starts out of order";
      return false;
    }
  }
  if (toc.leadoutLsn <= toc.entries.back().lsn) {
    error = "track " + std::to_string(toc.entries.back().number) + " starts past the end of the disc";
    return false;
  }
  // A lead-out of exactly kMaxDiscFrames is allowed: the last frame before it is 99:59:74.
  if (toc.leadoutLsn > kMaxDiscFrames) {
    error = "the disc runs past 99:59:74";
    return false;
  }
  if (toc.lastSessionLsn != 0 &&
      (toc.lastSessionLsn < toc.entries.front().lsn || toc.lastSessionLsn > toc.leadoutLsn)) {
    error = "the last session starts outside the disc";
    return false;
  }
  return true;
}

// With audio [0,100) and [100,250), data [250,300) and audio [300,400), frame 150 skips the first
// track, cuts the second to [150,250) and adds [300,400). From frame 0 the first two touch and
// join into [0,250).
std::vector<PlaySegment> PlayPlan(const std::vector<mci::CdTrack>& tracks, std::int32_t frame) {
  std::vector<PlaySegment> plan;
  for (const mci::CdTrack& t : tracks) {
    const std::int32_t end = t.startFrame + t.lengthFrames;
    if (!t.audio || end <= frame || t.lengthFrames <= 0) continue;
    const std::int32_t begin = std::max(frame, t.startFrame);
    if (!plan.empty() && plan.back().end == begin) {
      plan.back().end = end;
    } else {
      plan.push_back(PlaySegment{begin, end});
    }
  }
  return plan;
}

}  // namespace platform::disc
