// SPDX-License-Identifier: GPL-3.0-or-later
// Mixer start-up: open the mixer and bring every strip to the mixer's present level.
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>

#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"
#include "platform/ui/window_messages.h"

namespace mixer {

QString MixerPanel::ReadoutText(std::int32_t level) { return QString::number(level / kReadoutStep); }

void MixerPanel::onMixerStartup() {
  // Only the latest handle is ever used, so an earlier one would only leak.
  if (hMixer != 0) {
    mixerClose(hMixer);
    hMixer = 0;
  }
  followedMutes_.clear();
  // With the window as callback, changes made by other programs are posted to it.
  mixerOpenResult =
      mixerOpen(&hMixer, 0, reinterpret_cast<DWORD_PTR>(platform::ui::WindowHandle(form_)), 0, CALLBACK_WINDOW);
  if (mixerOpenResult != MMSYSERR_NOERROR) {
    platform::ui::MsgBox(form_, QStringLiteral("Orvex CD Player + Mixer"),
                         QStringLiteral("Couldn't open the mixer please check if a audio mixer is installed "
                                        "then retry."));
    return;
  }
  for (const StripRow* row : startup_) {
    ShowStartLevel(*row);
    // The pair shows the line's own switch, not "Unmute" whatever it holds.
    if (row->mute != nullptr) ShowMute(*row, MuteRecordOf(*row));
  }
}

void MixerPanel::ShowStartLevel(const StripRow& row) {
  ControlRecord& record = StripOf(row).record;
  lookupOk = MixerAccess::GetLineControl(hMixer, row.lineType, row.controlType, record.rec) ? kTrue : kFalse;
  if (lookupOk == kFalse) return;
  record.filled = true;
  level = MixerAccess::GetControlLevel(hMixer, record.rec);
  if (level == -1) return;
  ShowLevel(row, level);
}

ControlRecord& MixerPanel::MuteRecordOf(const StripRow& row) {
  auto [entry, added] = followedMutes_.try_emplace(row.lineType);
  ControlRecord& mute = entry->second;
  if (added)
    mute.filled = MixerAccess::GetLineControl(hMixer, row.lineType, MIXERCONTROL_CONTROLTYPE_MUTE, mute.rec);
  return mute;
}

void MixerPanel::ShowMute(const StripRow& row, const ControlRecord& mute) {
  if (!mute.filled) return;
  const std::int32_t read = MixerAccess::GetControlLevel(hMixer, mute.rec);
  if (read == -1) return;
  const Strip& controls = StripOf(row);
  (read != 0 ? controls.mute : controls.unmute)->setChecked(true);
}

void MixerPanel::ShowLevel(const StripRow& row, std::int32_t shown) {
  // The fader has no room for a level outside its range; show the nearest one it has.
  shown = std::clamp(shown, 0, kFaderMax);
  const Strip& controls = StripOf(row);
  controls.readout->setText(ReadoutText(shown));
  controls.fader->setValue(kFaderMax - shown);
}

}  // namespace mixer
