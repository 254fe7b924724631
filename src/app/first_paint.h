// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Start-up timing hooks for benchmarks: with ORVEX_FIRST_PAINT set, the
// moment a window's first frame is painted and handed to the window system
// is printed on stderr as "orvex: first paint SECONDS", SECONDS on
// CLOCK_MONOTONIC, so a launcher on the same machine can subtract the time
// it started the process; and the same for the first frame that shows a
// given state ("orvex: disc shown SECONDS"). Unset, each costs one getenv.
#include <functional>

class QWidget;

namespace app {

/// Watches `window` (before or after its show) for its first painted frame.
void ReportFirstPaint(QWidget& window);

/// Watches `window` for the first frame painted once `shown` holds, and
/// prints it as "orvex: WHAT SECONDS". `shown` is asked on the window's
/// thread after each frame, until it holds.
void ReportPaintOnceShown(QWidget& window, const char* what, std::function<bool()> shown);

}  // namespace app
