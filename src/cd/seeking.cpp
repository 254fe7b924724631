// SPDX-License-Identifier: GPL-3.0-or-later
// Forward, Rewind and the seek slider: positioning in milliseconds.
#include <limits>

#include "app/handler.h"
#include "cd/cd_panel.h"
#include "cd/readings.h"
#include "platform/mci/mci.h"
#include "platform/ui/slider.h"

namespace cd {

namespace {

/// A target worked out wide: a sum outside 32 bits has no position to go to.
std::optional<std::int32_t> Within32Bits(std::int64_t p) {
  if (p < std::numeric_limits<std::int32_t>::min() || p > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(p);
}

}  // namespace

void CdPanel::MillisecondPositioning(const std::function<std::optional<std::int32_t>()>& target) {
  MciSend("set cd time format milliseconds", kTrue);
  // No target (an unreadable position) means no positioning command, but the
  // device still goes back to tmsf, which the refresh relies on.
  if (const std::optional<std::int32_t> p = target()) {
    mciCommand = (isPlaying != kFalse ? "play cd from " : "seek cd to ") + std::to_string(*p);
    mciSendStringA(mciCommand.c_str(), nullptr, 0, nullptr);
  }
  MciSend("set cd time format tmsf", kTrue);
  RefreshCd();
}

std::optional<std::int32_t> CdPanel::SkipTarget(std::int32_t direction) {
  char reply[kPositionReplySize] = {};
  mciSendStringA("status cd position wait", reply, kPositionReplySize, nullptr);
  const std::optional<std::int32_t> q = cd::WholeNumber32(cd::ReplyText(reply, kPositionReplySize));
  if (!q) return std::nullopt;
  const std::int64_t p = static_cast<std::int64_t>(*q) + static_cast<std::int64_t>(direction) * skipSeconds * 1000;
  // Within the first seconds Rewind goes to the disc's start; the drive refuses a place before it.
  if (direction < 0 && p < 0) return 0;
  return Within32Bits(p);
}

void CdPanel::onForward() {
  app::Handler([this] { MillisecondPositioning([this] { return SkipTarget(+1); }); });
}

void CdPanel::onRewind() {
  app::Handler([this] { MillisecondPositioning([this] { return SkipTarget(-1); }); });
}

void CdPanel::onSeekScroll() {
  app::Handler([this] {
    const std::int32_t v = seekSlider->value();  // seconds into the current track
    MillisecondPositioning([this, v] {
      return Within32Bits(static_cast<std::int64_t>(TimeBeforeTrack()) + static_cast<std::int64_t>(v) * 1000);
    });
  });
}

std::int32_t CdPanel::TimeBeforeTrack() const {
  // Summed in frames and turned into milliseconds once, so no rounding adds up.
  double frames = 0;
  const int last = currentTrack - 1;
  for (int i = 1; i <= last; ++i) {
    // Tracks beyond the table count as nothing.
    if (static_cast<std::size_t>(i) > trackLengths.size()) break;
    frames += cd::Frames(trackLengths[static_cast<std::size_t>(i - 1)]);
  }
  const double total = static_cast<double>(cd::RoundHalfEven(frames * 1000 / 75));
  // No table this program makes comes near the 32-bit limits; one set by hand may.
  if (total > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (total < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(total);
}

}  // namespace cd
