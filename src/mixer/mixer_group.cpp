// SPDX-License-Identifier: GPL-3.0-or-later
// The linked fader group: the SBM fader and the select-all box.
#include <QCheckBox>
#include <QLineEdit>

#include "mixer/mixer_panel.h"
#include "platform/ui/slider.h"

namespace mixer {

using platform::ui::Slider;

void MixerPanel::onGroupScroll() {
  // A local level: the window's `level` belongs to the strip handlers.
  const Slider* groupFader = group().fader;
  const std::int32_t groupLevel = kFaderMax - groupFader->value();
  const QString text = ReadoutText(groupLevel);
  for (const StripRow* row : group_) {
    const Strip& linked = StripOf(*row);
    if (!linked.link->isChecked()) continue;
    // setValue raises no Scroll, so the strip's own rule does not write as well.
    linked.fader->setValue(groupFader->value());
    linked.readout->setText(text);
    WriteLevel(linked.record, static_cast<std::uint32_t>(groupLevel));
  }
}

void MixerPanel::onLinkAllClick() {
  const bool all = group().link->isChecked();
  for (const StripRow* row : group_) StripOf(*row).link->setChecked(all);
}

}  // namespace mixer
