// SPDX-License-Identifier: GPL-3.0-or-later
// The linked fader group: the SBM fader and the select-all box.
#include <QCheckBox>
#include <QLineEdit>

#include "mixer/mixer_panel.h"
#include "platform/ui/slider.h"

namespace mixer {

void MixerPanel::onGroupScroll() {
  // A local level: the window's `level` belongs to the strip handlers.
  const std::int32_t groupLevel = kFaderMax - groupFader->value();
  const QString text = ReadoutText(groupLevel);
  for (const StripRow* row : group_) {
    if (!LinkOf(*row)->isChecked()) continue;
    // setValue raises no Scroll, so the strip's own rule does not write as well.
    FaderOf(*row)->setValue(groupFader->value());
    ReadoutOf(*row)->setText(text);
    WriteLevel(RecordOf(*row), static_cast<std::uint32_t>(groupLevel));
  }
}

void MixerPanel::onLinkAllClick() {
  const bool all = linkAllBox->isChecked();
  for (const StripRow* row : group_) LinkOf(*row)->setChecked(all);
}

}  // namespace mixer
