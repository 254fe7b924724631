// SPDX-License-Identifier: GPL-3.0-or-later
// The drive monitor's reading of drive status and TOC: discs coming and going,
// a swapped disc seen as new, TOC reads only when they are needed.
#include <gtest/gtest.h>

#include <ostream>

#include <linux/cdrom.h>

#include <optional>
#include <vector>

#include "platform/cd_drive/cd_disc_watch.h"

namespace {

using platform::cd_drive::DiscWatch;
using platform::disc::Toc;
using platform::mci::CdMode;

// Feeds the drive monitor a scripted series of drive statuses and tables of contents and checks
// its state after each look. A case keeps one DiscWatch for all its steps, so the outcome of a
// step depends on those before it. look() receives the status and a callback, and calls the
// callback only when it wants a TOC; the test records whether that happened. The generation goes
// up with each disc accepted as new and keeps its value when a disc leaves.
const Toc kDiscA{{{1, 0, true}, {2, 20000, true}}, 40000, 0};
// Differs from disc A in track count, in the start of track 2 and in the lead-out, so a swap shows
// in the TOC itself.
const Toc kDiscB{{{1, 0, true}, {2, 15000, true}, {3, 30000, true}}, 45000, 0};

// One look at the drive: the inputs first, then the state expected right after it.
struct Step {
  int status;              // CDS_* or -1 for a failed ioctl
  // An empty value plays a failed read. On steps that expect no read the callback does not run, so
  // a disc named here is in the drive but not yet noticed.
  std::optional<Toc> toc;  // what a TOC read would give
  bool expectRead;
  bool disc;
  CdMode mode;
  // Counted over the whole case, not per step: it stays at 1 while the tray is open and becomes 2
  // with the next accepted disc.
  std::uint64_t generation;
  // Last and defaulted, so that only the row needing a door move has to name it.
  bool doorMovedFirst = false;
};

struct WatchCase {
  const char* name;
  std::vector<Step> steps;
};

// googletest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class DiscWatchTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(DiscWatchTest, FollowsTheDrive) {
  DiscWatch watch;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(index++);
    // Must come before the look, as it is the look that acts on it. With the status at CDS_DISC_OK
    // both times, the door move is what brings the second read.
    if (step.doorMovedFirst) watch.doorMoved();
    bool read = false;
    // The callback notes that it ran, so a needless TOC read fails the test just as a missing one
    // does.
    watch.look(step.status, [&] {
      read = true;
      return step.toc;
    });
    EXPECT_EQ(read, step.expectRead);
    EXPECT_EQ(watch.state().disc, step.disc);
    EXPECT_EQ(watch.state().mode, step.mode);
    EXPECT_EQ(watch.state().generation, step.generation);
    // Compared only where this step read a TOC and accepted the disc. On an unread step the TOC in
    // the row may belong to a disc the monitor has not seen yet.
    if (step.disc && step.expectRead && step.toc) {
      EXPECT_EQ(watch.state().toc, *step.toc);
    }
  }
}

constexpr CdMode kNotReady = CdMode::NotReady;
constexpr CdMode kOpen = CdMode::Open;
constexpr CdMode kStopped = CdMode::Stopped;

// In the case without status, look 1 reads disc A and looks 2 to 4 do not, with CDS_NO_INFO
// counted like a failed ioctl. Look 5 reads the same fingerprint, so the generation stays 1. Disc
// B is in from look 6, but is found at look 9, which raises it to 2. Look 13 reads nothing, and
// the disc is gone while the generation stays.
INSTANTIATE_TEST_SUITE_P(
    Drives, DiscWatchTest,
    ::testing::Values(WatchCase{"empty_then_disc_then_out",
                                {{CDS_NO_DISC, kDiscA, false, false, kNotReady, 0},
                                 {CDS_TRAY_OPEN, kDiscA, false, false, kOpen, 0},
                                 {CDS_DRIVE_NOT_READY, kDiscA, false, false, kNotReady, 0},
                                 {CDS_DISC_OK, kDiscA, true, true, kStopped, 1},
                                 {CDS_DISC_OK, kDiscA, false, true, kStopped, 1},
                                 {CDS_TRAY_OPEN, kDiscA, false, false, kOpen, 1},
                                 // The same disc put back counts as a new one: the panel resets meanwhile.
                                 {CDS_DISC_OK, kDiscA, true, true, kStopped, 2}}},
                      WatchCase{"swap_behind_the_status",
                                {{CDS_DISC_OK, kDiscA, true, true, kStopped, 1},
                                 {CDS_TRAY_OPEN, std::nullopt, false, false, kOpen, 1},
                                 {CDS_DISC_OK, kDiscB, true, true, kStopped, 2}}},
                      WatchCase{"unreadable_disc_is_retried",
                                {{CDS_DISC_OK, std::nullopt, true, false, kNotReady, 0},
                                 {CDS_DISC_OK, std::nullopt, true, false, kNotReady, 0},
                                 {CDS_DISC_OK, kDiscA, true, true, kStopped, 1},
                                 {CDS_DISC_OK, kDiscA, false, true, kStopped, 1}}},
                      // A drive that cannot tell its status: every 4th look reads the TOC
                      // and only a changed fingerprint makes a new disc.
                      WatchCase{"no_status_uses_fingerprints",
                                {{-1, kDiscA, true, true, kStopped, 1},
                                 {-1, kDiscA, false, true, kStopped, 1},
                                 {CDS_NO_INFO, kDiscA, false, true, kStopped, 1},
                                 {-1, kDiscA, false, true, kStopped, 1},
                                 {-1, kDiscA, true, true, kStopped, 1},
                                 {-1, kDiscB, false, true, kStopped, 1},
                                 {-1, kDiscB, false, true, kStopped, 1},
                                 {-1, kDiscB, false, true, kStopped, 1},
                                 {-1, kDiscB, true, true, kStopped, 2},
                                 {-1, kDiscB, false, true, kStopped, 2},
                                 {-1, kDiscB, false, true, kStopped, 2},
                                 {-1, kDiscB, false, true, kStopped, 2},
                                 {-1, std::nullopt, true, false, kNotReady, 2}}},
                      WatchCase{"door_move_rereads",
                                {{CDS_DISC_OK, kDiscA, true, true, kStopped, 1},
                                 {CDS_DISC_OK, kDiscB, true, true, kStopped, 2, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
