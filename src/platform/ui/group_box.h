// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of a panel or a mixer strip: a QGroupBox that paints itself in
// bands of rows. Qt's raster engine hands a fill of 96 or more rows to its
// global thread pool in parts and waits for them; a box of a strip's height
// made three such fills, each a wake-up of other threads from the window's
// thread: most of what the first frame's boxes cost, and far more on a busy
// machine. Clipped to bands the same pixels come out, each fill small enough
// to be done in place.
#include <QGroupBox>

namespace platform::ui {

class GroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

  /// Rows painted at a time: the style fills its frame one span a row, so
  /// each fill stays below the engine's 96 spans.
  static constexpr int kBandRows = 90;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace platform::ui
