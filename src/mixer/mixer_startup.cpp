// SPDX-License-Identifier: GPL-3.0-or-later
// Mixer start-up: open the mixer and bring every strip to the mixer's present level.
#include <QLineEdit>
#include <QString>
#include <algorithm>

#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"
#include "platform/ui/window_messages.h"

namespace mixer {

namespace {
constexpr std::int32_t kReadoutStep = 6553;
}  // namespace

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
    ControlRecord& record = RecordOf(*row);
    lookupOk = MixerAccess::GetLineControl(hMixer, row->lineType, row->controlType, record.rec) ? kTrue : kFalse;
    if (lookupOk == kFalse) continue;
    record.filled = true;
    level = MixerAccess::GetControlLevel(hMixer, record.rec);
    if (level == -1) continue;
    ShowLevel(*row, level);
  }
}

void MixerPanel::ShowLevel(const StripRow& row, std::int32_t shown) {
  // The fader has no room for a level outside its range; show the nearest one it has.
  shown = std::clamp(shown, 0, kFaderMax);
  ReadoutOf(row)->setText(ReadoutText(shown));
  FaderOf(row)->setValue(kFaderMax - shown);
}

}  // namespace mixer
