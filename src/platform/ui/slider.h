// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The slider every fader and the seek bar use. Scroll is raised once for each
// change of value the user makes, however it is made (drag, click beside the
// thumb, jump-to-click with any button, wheel, arrow and page keys, an
// assistive tool), and never by setValue, setMaximum or setSliderPosition
// from the program.
#include <QSlider>

namespace platform::ui {

class Slider : public QSlider {
  Q_OBJECT
 public:
  /// A vertical slider has its minimum at the top, and Down moves towards the maximum.
  explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);

  /// Puts the slider at `value` as a user's move would (an assistive tool's SetValue).
  void MoveByUser(int value);
  /// Runs `action` (a step or a page either way) as the user's key would.
  void StepByUser(SliderAction action);

 signals:
  /// The value has already moved to where the user put it.
  void Scroll();

 protected:
  bool event(QEvent* event) override;

 private:
  void onValueChanged();
  /// While true, a change of value is the user's.
  bool byUser_ = false;
};

}  // namespace platform::ui
