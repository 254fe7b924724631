// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A start-up timing hook for benchmarks: with ORVEX_FIRST_PAINT set, the
// moment a window's first frame is painted and handed to the window system
// is printed on stderr as "orvex: first paint SECONDS", SECONDS on
// CLOCK_MONOTONIC, so a launcher on the same machine can subtract the time
// it started the process. Unset, it costs one getenv.
class QWidget;

namespace app {

/// Watches `window` (before or after its show) for its first painted frame.
void ReportFirstPaint(QWidget& window);

}  // namespace app
