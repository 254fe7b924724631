// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mixer tests' window: a real MainWindow on the simulated mixer and an empty
// simulated drive, and what the simulated mixer holds.
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/mixer_devices/simulated_mixer.h"
#include "platform/ui/slider.h"
#include "support/window_test.h"

namespace testkit {

class MixerWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetEnv("ORVEX_CDAUDIO", "sim:");
  }

  /// Opens the window (Load runs the mixer start-up last) on `mixerSetting`,
  /// an empty drive beside it.
  mixer::MixerPanel& Start(const char* mixerSetting) {
    SetEnv("ORVEX_MIXER", mixerSetting);
    return *OpenWindow().mixerPanel;
  }

  mixer::MixerPanel& panel() { return *form->mixerPanel; }

  platform::mixer_devices::SimulatedMixer& Mixer() {
    auto* mixer =
        dynamic_cast<platform::mixer_devices::SimulatedMixer*>(platform::mixer::DeviceForHandle(panel().hMixer));
    EXPECT_NE(mixer, nullptr) << "no simulated mixer behind the panel's handle";
    if (mixer == nullptr) throw std::runtime_error("no simulated mixer");
    return *mixer;
  }

  std::uint32_t ControlId(std::uint32_t componentType, std::uint32_t controlType) {
    return Mixer().controlIdOf(componentType, controlType);
  }

  /// What the simulated control holds now, left and right.
  platform::mixer_devices::SimulatedMixer::Values ValuesOf(std::uint32_t componentType,
                                                           std::uint32_t controlType) {
    const auto values = Mixer().valuesOf(ControlId(componentType, controlType));
    EXPECT_TRUE(values.has_value());
    return values.value_or(platform::mixer_devices::SimulatedMixer::Values{0xDEAD, 0xDEAD});
  }

  /// Puts `slider` at `start` as the program would, then presses `key` on it as the user.
  static void PressFrom(platform::ui::Slider* slider, int start, Qt::Key key) {
    slider->setValue(start);
    slider->setFocus();
    QTest::keyClick(slider, key);
  }
};

}  // namespace testkit
