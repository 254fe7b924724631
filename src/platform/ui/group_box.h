// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of a panel or a mixer strip: a QGroupBox that paints the pixels
// QGroupBox paints, at less cost.
// - Qt's raster engine hands a fill of 96 or more rows to its global thread
//   pool in parts and waits for them: each such fill a wake-up of other
//   threads from the window's thread, most of what the first frame's boxes
//   cost on a busy machine. The box is painted in bands of fewer rows.
// - Fusion stretches a small image over the whole frame, pixel by pixel; its
//   middle is one colour, so a tile of it gives the same pixels inside at a
//   fraction of the cost, and only the edges are stretched. With another
//   style, or an image that is not so, the style draws it all.
#include <QGroupBox>

namespace platform::ui {

class GroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

  /// Rows painted at a time, below the engine's 96.
  static constexpr int kBandRows = 90;
  /// Fusion's image: its margins, and the frame's distance below the title's line.
  static constexpr int kFrameMargin = 6;
  static constexpr int kFrameTopMargin = 3;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace platform::ui
