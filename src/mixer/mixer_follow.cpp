// SPDX-License-Identifier: GPL-3.0-or-later
// Following the mixer: a control another program changed is read again and
// shown on its strip, the way the start-up shows it. Nothing is written back,
// and since the program moves the controls, no Scroll or Click runs.
#include <QPushButton>

#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"

namespace mixer {

void MixerPanel::MixerControlChanged(HMIXER mixer, std::uint32_t controlId) {
  // A message of a handle closed since it was posted.
  if (mixer != hMixer || hMixer == 0 || controlId == 0) return;
  for (const StripRow& row : kStrips) {
    if (row.rule == Rule::kGroup) continue;  // the group fader has no control of its own
    const ControlRecord& record = StripOf(row).record;
    if (!record.filled || record.rec.dwControlID != controlId) continue;
    const std::int32_t read = MixerAccess::GetControlLevel(hMixer, record.rec);
    if (read != -1) ShowLevel(row, read);
    return;
  }
  for (const StripRow& row : kStrips) {
    if (row.mute == nullptr) continue;
    const ControlRecord& mute = MuteRecordOf(row);
    if (!mute.filled || mute.rec.dwControlID != controlId) continue;
    ShowMute(row, mute);
    return;
  }
}

}  // namespace mixer
