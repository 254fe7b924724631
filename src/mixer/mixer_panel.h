#pragma once
// The mixer panel of Form4: its controls, its state and its handlers.
class QWidget;

class MixerPanel {
 public:
  explicit MixerPanel(QWidget* form);

  /// Mixer start-up; also the Click of the hidden button Command2.
  void Command2_Click();

 private:
  QWidget* form_ = nullptr;
};
