// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer panel of MainWindow: its controls, its mixer state and its handlers.
// Controls and state are public so that tests drive the panel as a user would.
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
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

  // --- the strip table: what the panel is built from ---
  /// A place in its container, in twips.
  struct Place {
    double left = 0, top = 0, width = 0, height = 0;
  };
  /// A control of a strip: its object name and place; one with no name is a control the strip lacks.
  struct Part {
    const char* name = nullptr;
    Place at{};
  };
  /// How a strip's fader reaches the mixer.
  enum class Rule { kLevel, kTreble, kGroup };
  /// One strip as the design lays it out: frame, controls, the line and control
  /// it shows, and its places in the start-up's and the group fader's orders.
  struct StripRow {
    Part frame{};
    const char* caption = nullptr;
    Rule rule = Rule::kLevel;
    std::uint32_t lineType = 0;
    std::uint32_t controlType = 0;
    Part readout{};
    Part fader{};
    bool ticksLeft = false;
    Part mutePair{};  // the option buttons inside it have fixed places
    const char* unmute = nullptr;
    const char* mute = nullptr;
    Part link{};
    int startupOrder = -1;  // when start-up reads the level; none: the strip shows no control
    int groupOrder = -1;    // none: the group fader does not move the strip
    bool balance = false;   // the balance slider sits below the link box
  };
  /// Left to right.
  static const std::span<const StripRow> kStrips;

  /// What one row of kStrips made: its controls (null where the row has no
  /// part) and the record of the control its fader shows.
  struct Strip {
    QGroupBox* frame = nullptr;
    QLineEdit* readout = nullptr;
    platform::ui::Slider* fader = nullptr;
    QFrame* mutePair = nullptr;
    QPushButton* unmute = nullptr;
    QPushButton* mute = nullptr;
    QCheckBox* link = nullptr;  // on the group strip, the box that links every strip
    ControlRecord record;
  };
  /// The strip showing a control of a line, by the line's component type: its volume unless told otherwise.
  Strip& strip(std::uint32_t lineType, std::uint32_t controlType = MIXERCONTROL_CONTROLTYPE_VOLUME) {
    return StripOf(Row(lineType, controlType));
  }
  const Strip& strip(std::uint32_t lineType, std::uint32_t controlType = MIXERCONTROL_CONTROLTYPE_VOLUME) const {
    return StripOf(Row(lineType, controlType));
  }
  Strip& bass() { return strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS); }
  Strip& treble() { return strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE); }
  /// The group fader's strip: its fader and the box that links every strip.
  Strip& group() { return StripOf(GroupRow()); }
  /// The strip the row made, for each row of kStrips.
  Strip& StripOf(const StripRow& row) { return strips_[IndexOf(row)]; }
  const Strip& StripOf(const StripRow& row) const { return strips_[IndexOf(row)]; }

  // Made with the strips they sit in.
  platform::ui::Slider* balanceSlider = nullptr;
  QLabel* groupLabel = nullptr;

  // --- mixer state ---
  HMIXER hMixer = 0;
  MMRESULT mixerOpenResult = MMSYSERR_NOERROR;
  std::int16_t lookupOk = kFalse;
  std::int32_t level = 0;
  std::int32_t leftLevel = 0;
  std::int32_t rightLevel = 0;

  // Where the mute handlers read a line's mute control.
  ControlRecord muteRec;
  ControlRecord unmuteRec;

  /// The levels each step of a read-out holds.
  static constexpr std::int32_t kReadoutStep = 6553;
  /// The read-out text of a level: level / 6553 with the remainder dropped.
  static QString ReadoutText(std::int32_t level);

 private:
  void BuildStrip(const StripRow& row);
  void BuildMutePair(Strip& made, const StripRow& row);
  void BuildBalance(QGroupBox* frame);
  void BuildGroupLabel(const Strip& group);
  /// Names `widget` as the part does and places it in its container.
  template <typename W>
  W* Made(const Part& part, W* widget);
  /// Runs `body` at the handler boundary whenever `sender` sends `signal`, for as long as the panel lives.
  template <typename Sender, typename Signal, typename Body>
  void OnUser(Sender* sender, Signal signal, Body body);

  static const StripRow& Row(std::uint32_t lineType, std::uint32_t controlType);
  static const StripRow& GroupRow();
  /// The rows that have an `order`, in it.
  static std::vector<const StripRow*> RowsInOrder(int StripRow::*order);
  static std::size_t IndexOf(const StripRow& row) { return static_cast<std::size_t>(&row - kStrips.data()); }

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
  std::vector<const StripRow*> startup_;                            // the order start-up reads the levels
  std::vector<const StripRow*> group_;                              // the order the group fader writes
  std::vector<Strip> strips_ = std::vector<Strip>(kStrips.size());  // strips_[i] is what kStrips[i] made
};

}  // namespace mixer
