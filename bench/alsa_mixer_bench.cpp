// SPDX-License-Identifier: GPL-3.0-or-later
// What a fader write and a mixer start-up cost on the ALSA backend, device
// "pulse" on a private PulseAudio server, next to one `amixer` write.
#if __has_include("support/pulse_server.h")
#include <benchmark/benchmark.h>

#include <alsa/asoundlib.h>

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/main_window.h"
#include "mixer/mixer_access.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_api.h"
#include "platform/ui/message_box.h"
#include "support/pulse_server.h"

namespace {

testkit::PulseServer& Server() {
  static testkit::PulseServer server("orvex_bench");
  return server;
}

bool Prepare(benchmark::State& state) {
  if (!Server().ok()) {
    state.SkipWithError(("no private PulseAudio: " + Server().error()).c_str());
    return false;
  }
  unsetenv("ORVEX_TRACE");
  setenv("ORVEX_MIXER", "pulse", 1);
  return true;
}

/// One write of the master fader: SetControlLevel, the buffers it allocates,
/// mixerSetControlDetails and the ALSA call to the sound server.
void BM_AlsaSetControlLevel(benchmark::State& state) {
  if (!Prepare(state)) return;
  HMIXER mixer = 0;
  if (mixerOpen(&mixer, 0, 0, 0, 0) != MMSYSERR_NOERROR) {
    state.SkipWithError("mixerOpen on pulse failed");
    return;
  }
  MIXERCONTROLA master{};
  if (!MixerAccess::GetLineControl(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                   master)) {
    state.SkipWithError("no master volume");
    mixerClose(mixer);
    return;
  }
  std::uint32_t level = 20000;
  for (auto _ : state) {
    level = level == 20000 ? 40000 : 20000;  // a new value every time, as in a drag
    benchmark::DoNotOptimize(MixerAccess::SetControlLevel(mixer, master, level));
  }
  mixerClose(mixer);
}
BENCHMARK(BM_AlsaSetControlLevel)->Unit(benchmark::kMicrosecond);

/// The same write while the sound server is frozen (SIGSTOP): how long the
/// caller, the window's thread in the program, is held.
void BM_AlsaSetControlLevelFrozenServer(benchmark::State& state) {
  if (!Prepare(state)) return;
  HMIXER mixer = 0;
  MIXERCONTROLA master{};
  if (mixerOpen(&mixer, 0, 0, 0, 0) != MMSYSERR_NOERROR ||
      !MixerAccess::GetLineControl(mixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME,
                                   master)) {
    state.SkipWithError("no master volume on pulse");
    if (mixer != 0) mixerClose(mixer);
    return;
  }
  ::kill(Server().serverPid(), SIGSTOP);
  std::uint32_t level = 20000;
  for (auto _ : state) {
    level = level == 20000 ? 40000 : 20000;
    benchmark::DoNotOptimize(MixerAccess::SetControlLevel(mixer, master, level));
  }
  ::kill(Server().serverPid(), SIGCONT);
  mixerClose(mixer);
}
BENCHMARK(BM_AlsaSetControlLevelFrozenServer)->Unit(benchmark::kMicrosecond)->Iterations(200);

/// The floor under the write above: the same ALSA call made directly, so the
/// backend's own share shows as the difference.
void BM_AlsaRawSetVolumeAll(benchmark::State& state) {
  if (!Prepare(state)) return;
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) {
    state.SkipWithError("snd_mixer_open failed");
    return;
  }
  std::unique_ptr<snd_mixer_t, int (*)(snd_mixer_t*)> mixer(raw, snd_mixer_close);
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_name(id, "Master");
  snd_mixer_elem_t* master = nullptr;
  if (snd_mixer_attach(raw, "pulse") < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0 || (master = snd_mixer_find_selem(raw, id)) == nullptr) {
    state.SkipWithError("no Master on ALSA device pulse");
    return;
  }
  long value = 20000;
  for (auto _ : state) {
    value = value == 20000 ? 40000 : 20000;
    benchmark::DoNotOptimize(snd_mixer_selem_set_playback_volume_all(master, value));
  }
}
BENCHMARK(BM_AlsaRawSetVolumeAll)->Unit(benchmark::kMicrosecond);

/// One mixer start-up of the real panel (mixerStartupButton): mixerOpen, twelve lookups,
/// the reads and the strips. The harness closes each handle between runs.
void BM_AlsaMixerStartUp(benchmark::State& state) {
  if (!Prepare(state)) return;
  setenv("ORVEX_CDAUDIO", "sim:", 1);
  platform::ui::SetMessageBoxHandler([](QWidget*, const QString&, const QString&) {});
  {
    app::MainWindow form;
    form.onLoad();
    form.refreshTimer->stop();
    for (auto _ : state) {
      state.PauseTiming();
      mixerClose(form.mixerPanel->hMixer);
      state.ResumeTiming();
      form.onMixerStartup();
    }
    mixerClose(form.mixerPanel->hMixer);
  }
  platform::ui::SetMessageBoxHandler({});
  unsetenv("ORVEX_CDAUDIO");
}
BENCHMARK(BM_AlsaMixerStartUp)->Unit(benchmark::kMillisecond);

/// The same write from the command line: `amixer -D pulse sset Master`.
void BM_AmixerSsetMaster(benchmark::State& state) {
  if (!Prepare(state)) return;
  bool high = false;
  for (auto _ : state) {
    high = !high;
    auto r = testkit::RunProcess({"amixer", "-q", "-D", "pulse", "sset", "Master", high ? "60%" : "30%"},
                                 std::chrono::seconds(5));
    if (r.exitCode != 0) {
      state.SkipWithError(("amixer failed: " + r.err).c_str());
      break;
    }
  }
}
BENCHMARK(BM_AmixerSsetMaster)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
