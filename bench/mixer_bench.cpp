// SPDX-License-Identifier: GPL-3.0-or-later
// What the mixer panel's work costs on the simulated mixer: one write through
// MixerAccess, one fader event, one start-up of the twelve rows, one group event.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTimer>
#include <cstdlib>
#include <optional>

#include "app/main_window.h"
#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_api.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"

namespace {

void UseSimulatedDevices() {
  unsetenv("ORVEX_TRACE");
  setenv("ORVEX_MIXER", "sim", 1);
  setenv("ORVEX_CDAUDIO", "sim:", 1);
  platform::ui::SetMessageBoxHandler([](QWidget*, const QString&, const QString&) {});
}

/// A window with its start-up run, for as long as one benchmark needs it.
class Window {
 public:
  Window() {
    UseSimulatedDevices();
    form_.emplace();
    form_->onLoad();
    form_->refreshTimer->stop();
  }
  ~Window() {
    form_.reset();
    platform::ui::SetMessageBoxHandler({});
  }
  mixer::MixerPanel& panel() { return *form_->mixerPanel; }

 private:
  std::optional<app::MainWindow> form_;
};

/// One SetControlLevel: the detail buffer's allocation, the copy, the call and the free.
void BM_SetControlLevel(benchmark::State& state) {
  Window window;
  const mixer::MixerPanel& panel = window.panel();
  if (!panel.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).record.filled) {
    state.SkipWithError("the start-up found no master volume");
    return;
  }
  std::uint32_t level = 20000;
  for (auto _ : state) {
    level ^= 20000 ^ 40000;  // a new value every time, as in a drag
    benchmark::DoNotOptimize(MixerAccess::SetControlLevel(
        panel.hMixer, panel.strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).record.rec, level));
  }
}
BENCHMARK(BM_SetControlLevel)->Unit(benchmark::kMicrosecond);

/// One key press on the master fader: the slider's own handling, Scroll, the read-out and the write.
void BM_MasterFaderKeyEvent(benchmark::State& state) {
  Window window;
  platform::ui::Slider* fader = window.panel().strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader;
  bool down = false;
  for (auto _ : state) {
    down = !down;
    QKeyEvent press(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(fader, &press);
  }
  benchmark::DoNotOptimize(fader->value());
}
BENCHMARK(BM_MasterFaderKeyEvent)->Unit(benchmark::kMicrosecond);

/// One mixer start-up: close the last handle, open, twelve lookups and reads, the strips.
void BM_MixerStartUp(benchmark::State& state) {
  Window window;
  for (auto _ : state) window.panel().onMixerStartup();
  benchmark::DoNotOptimize(window.panel().hMixer);
}
BENCHMARK(BM_MixerStartUp)->Unit(benchmark::kMicrosecond);

/// One group event with all ten strips linked: ten faders, ten read-outs, ten writes.
void BM_GroupEventAllLinked(benchmark::State& state) {
  Window window;
  mixer::MixerPanel& panel = window.panel();
  panel.group().link->setChecked(true);
  panel.onLinkAllClick();
  bool high = false;
  for (auto _ : state) {
    high = !high;
    panel.group().fader->setValue(high ? 10000 : 50000);
    panel.onGroupScroll();
  }
  benchmark::DoNotOptimize(panel.strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader->value());
}
BENCHMARK(BM_GroupEventAllLinked)->Unit(benchmark::kMicrosecond);

}  // namespace
