// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer panel of Form4: its controls, its mixer state and its handlers.
// Controls and state are public so that tests drive the panel as a user would.
#include <QObject>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/mixer/mixer_api.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace platform::ui {
class Slider;
}  // namespace platform::ui

/// A control record and whether a lookup ever filled it.
struct ControlRecord {
  MIXERCONTROLA rec{};
  bool filled = false;
};

class MixerPanel {
 public:
  static constexpr std::int16_t kTrue = -1;
  static constexpr std::int16_t kFalse = 0;
  /// The mixer's level top, signed: faders and readouts count in int.
  static constexpr std::int32_t kFaderMax = static_cast<std::int32_t>(kMixerLevelMax);

  explicit MixerPanel(QWidget* form);
  ~MixerPanel();
  MixerPanel(const MixerPanel&) = delete;
  MixerPanel& operator=(const MixerPanel&) = delete;

  /// Mixer start-up; also the Click of the hidden button Command2.
  void Command2_Click();
  /// Called when the treble control cannot be found; does nothing.
  void Errora();

  // --- handlers with a rule of their own (the strip faders and mute pairs share theirs) ---
  void trebleslider_Scroll();
  void Slider19_Scroll();
  void Slider6_Scroll();
  void Check11_Click();
  /// The window's MM_MIXM_CONTROL_CHANGE: another program changed a control;
  /// the strip showing it reads it again. Writes nothing.
  void MixerControlChanged(HMIXER mixer, std::uint32_t controlId);

  // The controls below are made from kStrips, whose rows name each one and the
  // member that holds it; Slider19 and Label11 are made with the strips they sit in.
  // --- frames, left to right ---
  QGroupBox* Frame1 = nullptr;   // " Bass"
  QGroupBox* Frame2 = nullptr;   // "Treble"
  QGroupBox* Frame3 = nullptr;   // "Master"
  QGroupBox* Frame4 = nullptr;   // "Cd vol"
  QGroupBox* Frame5 = nullptr;   // "Line In"
  QGroupBox* Frame6 = nullptr;   // "Mic"
  QGroupBox* Frame7 = nullptr;   // "AUX"
  QGroupBox* Frame8 = nullptr;   // "Wave"
  QGroupBox* Frame9 = nullptr;   // "TAD"
  QGroupBox* Frame10 = nullptr;  // "MIDI"
  QGroupBox* Frame11 = nullptr;  // "I25in"
  QGroupBox* Frame12 = nullptr;  // "Pc spk"
  QGroupBox* Frame13 = nullptr;  // "SBM"

  // --- read-outs ---
  QLineEdit* BassText = nullptr;
  QLineEdit* Treblesliderte = nullptr;
  QLineEdit* txtMasterVolume = nullptr;
  QLineEdit* txtWaveOutVolume = nullptr;
  QLineEdit* Text1 = nullptr;
  QLineEdit* Text2 = nullptr;
  QLineEdit* Text3 = nullptr;
  QLineEdit* Text4 = nullptr;
  QLineEdit* Text5 = nullptr;
  QLineEdit* Text7 = nullptr;
  QLineEdit* Text8 = nullptr;
  QLineEdit* Text9 = nullptr;

  // --- faders and the balance slider ---
  platform::ui::Slider* BassSlider = nullptr;
  platform::ui::Slider* trebleslider = nullptr;
  platform::ui::Slider* sliderMasterVolume = nullptr;
  platform::ui::Slider* sliderWaveOutVolume = nullptr;
  platform::ui::Slider* Slider1 = nullptr;
  platform::ui::Slider* Slider2 = nullptr;
  platform::ui::Slider* Slider3 = nullptr;
  platform::ui::Slider* Slider4 = nullptr;
  platform::ui::Slider* Slider5 = nullptr;
  platform::ui::Slider* Slider6 = nullptr;  // group fader
  platform::ui::Slider* Slider7 = nullptr;
  platform::ui::Slider* Slider8 = nullptr;
  platform::ui::Slider* Slider9 = nullptr;
  platform::ui::Slider* Slider19 = nullptr;  // balance

  // --- mute pair containers and their option buttons ---
  QFrame* Picture1 = nullptr;
  QFrame* Picture2 = nullptr;
  QFrame* Picture3 = nullptr;
  QFrame* Picture4 = nullptr;
  QFrame* Picture5 = nullptr;
  QFrame* Picture6 = nullptr;
  QFrame* Picture7 = nullptr;
  QFrame* Picture8 = nullptr;
  QFrame* Picture9 = nullptr;
  QFrame* Picture10 = nullptr;
  QPushButton* Option1 = nullptr;
  QPushButton* Option2 = nullptr;
  QPushButton* Option3 = nullptr;
  QPushButton* Option4 = nullptr;
  QPushButton* Option5 = nullptr;
  QPushButton* Option6 = nullptr;
  QPushButton* Option7 = nullptr;
  QPushButton* Option8 = nullptr;
  QPushButton* Option9 = nullptr;
  QPushButton* Option10 = nullptr;
  QPushButton* Option11 = nullptr;
  QPushButton* Option12 = nullptr;
  QPushButton* Option13 = nullptr;
  QPushButton* Option14 = nullptr;
  QPushButton* Option15 = nullptr;
  QPushButton* Option16 = nullptr;
  QPushButton* Option17 = nullptr;
  QPushButton* Option18 = nullptr;
  QPushButton* Option19 = nullptr;
  QPushButton* Option20 = nullptr;

  // --- link boxes, the select-all box and its label ---
  QCheckBox* Check1 = nullptr;
  QCheckBox* Check2 = nullptr;
  QCheckBox* Check3 = nullptr;
  QCheckBox* Check4 = nullptr;
  QCheckBox* Check5 = nullptr;
  QCheckBox* Check6 = nullptr;
  QCheckBox* Check7 = nullptr;
  QCheckBox* Check8 = nullptr;
  QCheckBox* Check9 = nullptr;
  QCheckBox* Check10 = nullptr;
  QCheckBox* Check11 = nullptr;
  QLabel* Label11 = nullptr;

  // --- mixer state ---
  HMIXER hMixer = 0;
  MMRESULT mixerOpenResult = MMSYSERR_NOERROR;
  std::int16_t lookupOk = kFalse;
  std::int32_t level = 0;
  std::int32_t leftLevel = 0;
  std::int32_t rightLevel = 0;

  ControlRecord masterVolumeRec;
  ControlRecord waveOutVolumeRec;
  ControlRecord micVolumeRec;
  ControlRecord cdVolumeRec;
  ControlRecord auxVolumeRec;
  ControlRecord telephoneVolumeRec;
  ControlRecord synthVolumeRec;
  ControlRecord pcSpeakerVolumeRec;
  ControlRecord digitalVolumeRec;
  ControlRecord lineVolumeRec;
  ControlRecord bassRec;
  ControlRecord trebleRec;
  ControlRecord muteRec;
  ControlRecord unmuteRec;

  /// The read-out text of a level: level / 6553 with the remainder dropped.
  static QString ReadoutText(std::int32_t level);

  // --- the strip table: what the panel is built from ---
  /// A place in its container, in twips.
  struct Place {
    double left = 0, top = 0, width = 0, height = 0;
  };
  /// A control's object name and the member that holds it.
  template <typename W>
  struct Named {
    const char* name = nullptr;
    W* MixerPanel::*member = nullptr;
  };
  /// A control of a strip and its place; one with no name is a control the strip lacks.
  template <typename W>
  struct Part {
    Named<W> is{};
    Place at{};
  };
  /// How a strip's fader reaches the mixer.
  enum class Rule { kLevel, kTreble, kGroup };
  /// One strip as the design lays it out: frame, controls, the line and control
  /// it shows, and its place in the group fader's order.
  struct StripRow {
    Part<QGroupBox> frame{};
    const char* caption = nullptr;
    Rule rule = Rule::kLevel;
    std::uint32_t lineType = 0;
    std::uint32_t controlType = 0;
    ControlRecord MixerPanel::*record = nullptr;
    Part<QLineEdit> readout{};
    Part<platform::ui::Slider> fader{};
    bool ticksLeft = false;
    Part<QFrame> mutePair{};  // the option buttons inside it have fixed places
    Named<QPushButton> unmute{};
    Named<QPushButton> mute{};
    Part<QCheckBox> link{};
    int groupOrder = -1;   // none: the group fader does not move the strip
    bool balance = false;  // the balance slider sits below the link box
  };
  /// Left to right.
  static const StripRow kStrips[13];

 private:
  void BuildStrip(const StripRow& row);
  void BuildMutePair(QGroupBox* frame, const StripRow& row);
  void BuildBalance(QGroupBox* frame);
  void BuildGroupLabel(QGroupBox* frame);
  /// Names `widget` and publishes it in the member the row names (and places a part).
  template <typename W>
  W* Made(const Named<W>& named, W* widget);
  template <typename W>
  W* Made(const Part<W>& part, W* widget);
  /// Runs `body` at the handler boundary whenever `sender` sends `signal`, for as long as the panel lives.
  template <typename Sender, typename Signal, typename Body>
  void OnUser(Sender* sender, Signal signal, Body body);

  platform::ui::Slider* FaderOf(const StripRow& row) const { return this->*row.fader.is.member; }
  QLineEdit* ReadoutOf(const StripRow& row) const { return this->*row.readout.is.member; }
  QCheckBox* LinkOf(const StripRow& row) const { return this->*row.link.is.member; }
  ControlRecord& RecordOf(const StripRow& row) { return this->*row.record; }
  static const StripRow& Row(std::uint32_t lineType, std::uint32_t controlType);

  void FaderRule(const StripRow& row);
  void MuteRule(std::uint32_t lineType, std::uint32_t value);
  /// Shows `level` on a strip's read-out and fader, clamped to the fader's range.
  void ShowLevel(const StripRow& row, std::int32_t level);
  /// Writes through a record only once a lookup has filled it.
  void WriteLevel(const ControlRecord& record, std::uint32_t level);

  /// The mute control of each line as far as a change has needed it, by line type.
  std::map<std::uint32_t, ControlRecord> followedMutes_;

  QWidget* form_ = nullptr;
  // Context of every connection to a handler: they end with the panel, before its widgets go.
  QObject handlers_;
  std::vector<const StripRow*> startup_;  // volumes in line-type order, then bass and treble
  std::vector<const StripRow*> group_;    // the order the group fader writes
};
