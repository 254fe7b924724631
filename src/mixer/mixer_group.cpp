// The linked fader group: the SBM fader and the select-all box.
#include <QCheckBox>
#include <QLineEdit>

#include "mixer/mixer_panel.h"
#include "platform/ui/slider.h"

void MixerPanel::Slider6_Scroll() {
  // A local level: the window's `level` belongs to the strip handlers.
  const std::int32_t groupLevel = 65535 - Slider6->value();
  const QString text = ReadoutText(groupLevel);
  for (const LinkedStrip& linked : linkedStrips_) {
    if (!linked.link->isChecked()) continue;
    // setValue raises no Scroll, so the strip's own rule does not write as well.
    linked.strip->fader->setValue(Slider6->value());
    linked.strip->readout->setText(text);
    WriteLevel(*linked.strip->record, static_cast<std::uint32_t>(groupLevel));
  }
}

void MixerPanel::Check11_Click() {
  QCheckBox* const links[] = {Check1, Check2, Check3, Check4, Check5, Check6, Check7, Check8, Check9, Check10};
  if (Check11->isChecked()) {
    for (QCheckBox* link : links) link->setChecked(true);
  }
  if (!Check11->isChecked()) {
    for (QCheckBox* link : links) link->setChecked(false);
  }
}
