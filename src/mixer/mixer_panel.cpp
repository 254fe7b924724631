#include "mixer/mixer_panel.h"

MixerPanel::MixerPanel(QWidget* form) : form_(form) {}

void MixerPanel::Command2_Click() {}
