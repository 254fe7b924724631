// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The slider every fader and the seek bar use: Scroll is raised by the user's
// moves only (drag, click beside the thumb, wheel, arrow and page keys),
// never by setValue or setMaximum from the program.
#include <QSlider>

namespace platform::ui {

class Slider : public QSlider {
  Q_OBJECT
 public:
  /// A vertical slider has its minimum at the top, and Down moves towards the maximum.
  explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);

 signals:
  /// The value has already moved to where the user put it.
  void Scroll();

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  void onActionTriggered(int action);
  bool inWheel_ = false;
};

}  // namespace platform::ui
