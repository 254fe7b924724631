// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer panel of MainWindow: its controls, its mixer state and its handlers.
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

namespace mixer {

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

  /// Mixer start-up; also the Click of the hidden button mixerStartupButton.
  void onMixerStartup();
  /// Called when the treble control cannot be found; does nothing.
  void onTrebleMissing();

  // --- handlers with a rule of their own (the strip faders and mute pairs share theirs) ---
  void onTrebleScroll();
  void onBalanceScroll();
  void onGroupScroll();
  void onLinkAllClick();
  /// The window's MM_MIXM_CONTROL_CHANGE: another program changed a control;
  /// the strip showing it reads it again. Writes nothing.
  void MixerControlChanged(HMIXER mixer, std::uint32_t controlId);

  // The controls below are made from kStrips, whose rows name each one and the
  // member that holds it; balanceSlider and groupLabel are made with the strips they sit in.
  // --- frames, left to right ---
  QGroupBox* bassFrame = nullptr;       // " Bass"
  QGroupBox* trebleFrame = nullptr;     // "Treble"
  QGroupBox* masterFrame = nullptr;     // "Master"
  QGroupBox* cdFrame = nullptr;         // "Cd vol"
  QGroupBox* lineInFrame = nullptr;     // "Line In"
  QGroupBox* micFrame = nullptr;        // "Mic"
  QGroupBox* auxFrame = nullptr;        // "AUX"
  QGroupBox* waveFrame = nullptr;       // "Wave"
  QGroupBox* telephoneFrame = nullptr;  // "TAD"
  QGroupBox* synthFrame = nullptr;      // "MIDI"
  QGroupBox* digitalFrame = nullptr;    // "I25in"
  QGroupBox* pcSpeakerFrame = nullptr;  // "Pc spk"
  QGroupBox* groupFrame = nullptr;      // "SBM"

  // --- read-outs ---
  QLineEdit* bassReadout = nullptr;
  QLineEdit* trebleReadout = nullptr;
  QLineEdit* masterReadout = nullptr;
  QLineEdit* waveReadout = nullptr;
  QLineEdit* cdReadout = nullptr;
  QLineEdit* micReadout = nullptr;
  QLineEdit* auxReadout = nullptr;
  QLineEdit* telephoneReadout = nullptr;
  QLineEdit* synthReadout = nullptr;
  QLineEdit* pcSpeakerReadout = nullptr;
  QLineEdit* digitalReadout = nullptr;
  QLineEdit* lineInReadout = nullptr;

  // --- faders and the balance slider ---
  platform::ui::Slider* bassFader = nullptr;
  platform::ui::Slider* trebleFader = nullptr;
  platform::ui::Slider* masterFader = nullptr;
  platform::ui::Slider* waveFader = nullptr;
  platform::ui::Slider* cdFader = nullptr;
  platform::ui::Slider* micFader = nullptr;
  platform::ui::Slider* auxFader = nullptr;
  platform::ui::Slider* telephoneFader = nullptr;
  platform::ui::Slider* synthFader = nullptr;
  platform::ui::Slider* groupFader = nullptr;  // group fader
  platform::ui::Slider* pcSpeakerFader = nullptr;
  platform::ui::Slider* digitalFader = nullptr;
  platform::ui::Slider* lineInFader = nullptr;
  platform::ui::Slider* balanceSlider = nullptr;  // balance

  // --- mute pair containers and their option buttons ---
  QFrame* masterMutePair = nullptr;
  QFrame* waveMutePair = nullptr;
  QFrame* lineInMutePair = nullptr;
  QFrame* micMutePair = nullptr;
  QFrame* synthMutePair = nullptr;
  QFrame* telephoneMutePair = nullptr;
  QFrame* cdMutePair = nullptr;
  QFrame* auxMutePair = nullptr;
  QFrame* pcSpeakerMutePair = nullptr;
  QFrame* digitalMutePair = nullptr;
  QPushButton* masterUnmute = nullptr;
  QPushButton* masterMute = nullptr;
  QPushButton* waveUnmute = nullptr;
  QPushButton* waveMute = nullptr;
  QPushButton* lineInUnmute = nullptr;
  QPushButton* lineInMute = nullptr;
  QPushButton* micMute = nullptr;
  QPushButton* micUnmute = nullptr;
  QPushButton* synthUnmute = nullptr;
  QPushButton* synthMute = nullptr;
  QPushButton* telephoneMute = nullptr;
  QPushButton* telephoneUnmute = nullptr;
  QPushButton* cdMute = nullptr;
  QPushButton* cdUnmute = nullptr;
  QPushButton* auxUnmute = nullptr;
  QPushButton* auxMute = nullptr;
  QPushButton* pcSpeakerUnmute = nullptr;
  QPushButton* pcSpeakerMute = nullptr;
  QPushButton* digitalMute = nullptr;
  QPushButton* digitalUnmute = nullptr;

  // --- link boxes, the select-all box and its label ---
  QCheckBox* masterLink = nullptr;
  QCheckBox* cdLink = nullptr;
  QCheckBox* lineInLink = nullptr;
  QCheckBox* micLink = nullptr;
  QCheckBox* auxLink = nullptr;
  QCheckBox* waveLink = nullptr;
  QCheckBox* telephoneLink = nullptr;
  QCheckBox* synthLink = nullptr;
  QCheckBox* digitalLink = nullptr;
  QCheckBox* pcSpeakerLink = nullptr;
  QCheckBox* linkAllBox = nullptr;
  QLabel* groupLabel = nullptr;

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

  /// The levels each step of a read-out holds.
  static constexpr std::int32_t kReadoutStep = 6553;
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
  /// Start-up of one strip: finds its control, fills its record and shows its level.
  void ShowStartLevel(const StripRow& row);
  /// The mute control of the strip's line, looked up the first time it is needed.
  ControlRecord& MuteRecordOf(const StripRow& row);
  /// Selects the button of the pair that the line's mute switch holds; a failed read changes nothing.
  void ShowMute(const StripRow& row, const ControlRecord& mute);
  /// Writes through a record only once a lookup has filled it.
  void WriteLevel(const ControlRecord& record, std::uint32_t level);

  /// The mute control of each line, looked up at start-up, by line type.
  std::map<std::uint32_t, ControlRecord> followedMutes_;

  QWidget* form_ = nullptr;
  // Context of every connection to a handler: they end with the panel, before its widgets go.
  QObject handlers_;
  std::vector<const StripRow*> startup_;  // volumes in line-type order, then bass and treble
  std::vector<const StripRow*> group_;    // the order the group fader writes
};

}  // namespace mixer
