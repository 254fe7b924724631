// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long the window's event loop went without a turn: a timer that fires
// every few milliseconds while the loop runs keeps the longest gap between
// two of its shots, and does a piece of the window's work at each.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>

namespace testkit {

class LoopGaps {
 public:
  /// Starts the timer; `tick` runs at every shot, as a refresh timer's work would.
  explicit LoopGaps(std::function<void()> tick, int intervalMs = 10) : tick_(std::move(tick)) {
    gap_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, gap_.restart());
      if (tick_) tick_();
    });
    timer_.start(intervalMs);
  }
  LoopGaps(const LoopGaps&) = delete;
  LoopGaps& operator=(const LoopGaps&) = delete;

  void stop() { timer_.stop(); }
  /// Milliseconds: the longest time between two shots so far.
  qint64 longest() const { return longest_; }

 private:
  std::function<void()> tick_;
  QElapsedTimer gap_;
  QTimer timer_;
  qint64 longest_ = 0;
};

}  // namespace testkit
