// SPDX-License-Identifier: GPL-3.0-or-later
// The strip handlers: volume and tone faders, balance and the mute pairs.
#include <QLineEdit>

#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"
#include "platform/ui/slider.h"

namespace mixer {

namespace {
constexpr std::int64_t kBalanceEnd = 32767;  // the slider's reach either way
/// The quieter side at `away` from the centre, rounded to the nearest level.
std::int32_t LoweredSide(std::int32_t master, std::int32_t away) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(master) * (kBalanceEnd - away) + kBalanceEnd / 2) /
                                   kBalanceEnd);
}
}  // namespace

void MixerPanel::onTrebleMissing() {}

void MixerPanel::WriteLevel(const ControlRecord& record, std::uint32_t value) {
  // A record no lookup filled names no control; a write through it could only fail.
  if (!record.filled) return;
  MixerAccess::SetControlLevel(hMixer, record.rec, value);
}

void MixerPanel::FaderRule(const StripRow& row) {
  const Strip& controls = StripOf(row);
  level = kFaderMax - controls.fader->value();
  controls.readout->setText(ReadoutText(level));
  WriteLevel(controls.record, static_cast<std::uint32_t>(level));
}

void MixerPanel::onTrebleScroll() {
  // Treble is looked up afresh on every move, so a control that appears later is found.
  ControlRecord& record = treble().record;
  lookupOk = MixerAccess::GetLineControl(hMixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                         MIXERCONTROL_CONTROLTYPE_TREBLE, record.rec)
                 ? kTrue
                 : kFalse;
  if (lookupOk == kFalse) {
    onTrebleMissing();
    return;
  }
  record.filled = true;
  FaderRule(Row(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE));
}

void MixerPanel::onBalanceScroll() {
  // Panned around the master's level: the louder side keeps it, the other is
  // lowered in step with the slider; centred, both sides have it.
  const std::int32_t v = balanceSlider->value();
  const Strip& masterStrip = strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  const std::int32_t master = kFaderMax - masterStrip.fader->value();
  const std::int32_t lowered = LoweredSide(master, v < 0 ? -v : v);
  leftLevel = v > 0 ? lowered : master;
  rightLevel = v < 0 ? lowered : master;
  if (!masterStrip.record.filled) return;
  MixerAccess::SetBalanceLevels(hMixer, masterStrip.record.rec, static_cast<std::uint32_t>(leftLevel),
                                static_cast<std::uint32_t>(rightLevel));
}

void MixerPanel::MuteRule(std::uint32_t lineType, std::uint32_t value) {
  ControlRecord& scratch = value == 1 ? muteRec : unmuteRec;
  lookupOk =
      MixerAccess::GetLineControl(hMixer, lineType, MIXERCONTROL_CONTROLTYPE_MUTE, scratch.rec) ? kTrue : kFalse;
  if (lookupOk == kFalse) return;
  scratch.filled = true;
  if (value == 1) {
    MixerAccess::SetControlLevel(hMixer, muteRec.rec, 1);
  } else {
    MixerAccess::UnmuteControl(hMixer, unmuteRec.rec);
  }
}

}  // namespace mixer
