// SPDX-License-Identifier: GPL-3.0-or-later
// What one refresh pass and one status query cost on the simulated drive.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/ui/message_box.h"

namespace {

constexpr const char* kTwelveTracks =
    "sim:disc=05:01:10,03:20:45,04:13:22,02:59:74,04:00:00,03:33:33,06:10:05,01:45:00,03:03:03,04:44:44,"
    "02:22:22,05:55:55";

void PrepareDevices() {
  unsetenv("ORVEX_TRACE");
  setenv("ORVEX_CDAUDIO", kTwelveTracks, 1);
  setenv("ORVEX_MIXER", "sim", 1);
  platform::ui::SetMessageBoxHandler([](QWidget*, const QString&, const QString&) {});
}

/// One RefreshCd pass on a stopped disc, set up: media present, position,
/// mode. Nothing changes and no event loop runs, so nothing repaints.
void BM_RefreshCdPass(benchmark::State& state) {
  PrepareDevices();
  app::MainWindow form;
  form.onLoad();
  form.refreshTimer->stop();
  form.show();
  form.onRefreshTick();  // the set-up
  for (auto _ : state) form.cdPanel.RefreshCd();
  form.close();
}
BENCHMARK(BM_RefreshCdPass);

// Counts the paint events the widgets get, to show what a pass repainted.
class PaintCounter : public QObject {
 public:
  long paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

/// One refresh pass as the timer makes it while the disc plays: a second
/// later on the drive's clock, so the position display and the seek slider
/// change (and at a track's end the track, its length and the slider's
/// range), then the events processed, so the changed controls repaint.
void BM_RefreshCdPassPlaying(benchmark::State& state) {
  PrepareDevices();
  auto clock = std::make_shared<platform::mci::VirtualClock>();
  platform::mci::SetDeviceClock(clock);
  {
    app::MainWindow form;
    form.onLoad();
    form.refreshTimer->stop();
    form.show();
    QApplication::processEvents();
    form.onRefreshTick();  // the set-up
    form.cdPanel.onPlay();
    form.onRefreshTick();
    QApplication::processEvents();
    PaintCounter counter;
    QApplication::instance()->installEventFilter(&counter);
    long passes = 0;
    for (auto _ : state) {
      // Back to the start before the disc (47 minutes) ends and stops.
      if (++passes % 2400 == 0) {
        state.PauseTiming();
        mciSendStringA("play cd from 1", nullptr, 0, nullptr);
        state.ResumeTiming();
      }
      clock->advance(std::chrono::milliseconds(1000));
      form.cdPanel.RefreshCd();
      QApplication::processEvents();
    }
    QApplication::instance()->removeEventFilter(&counter);
    state.counters["paints_per_pass"] = benchmark::Counter(static_cast<double>(counter.paints) / passes);
    form.close();
  }
  platform::mci::SetDeviceClock(nullptr);
}
BENCHMARK(BM_RefreshCdPassPlaying)->Unit(benchmark::kMicrosecond);

/// The disc set-up of a 12-track disc: the first pass after a disc goes in.
void BM_RefreshCdSetUp(benchmark::State& state) {
  PrepareDevices();
  app::MainWindow form;
  form.onLoad();
  form.refreshTimer->stop();
  form.show();
  for (auto _ : state) {
    form.cdPanel.discReady = cd::CdPanel::kFalse;
    form.cdPanel.RefreshCd();
  }
  form.close();
}
BENCHMARK(BM_RefreshCdSetUp);

/// One full status query through mciSendStringA.
void BM_StatusQuery(benchmark::State& state) {
  PrepareDevices();
  mciSendStringA("open cdaudio alias cd wait shareable", nullptr, 0, nullptr);
  mciSendStringA("set cd time format tmsf wait", nullptr, 0, nullptr);
  char reply[30] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(mciSendStringA("status cd position", reply, sizeof reply, nullptr));
    benchmark::ClobberMemory();
  }
  mciSendStringA("close all", nullptr, 0, nullptr);
}
BENCHMARK(BM_StatusQuery);

/// Construction, start-up and the first show of the window, in process.
void BM_WindowStartUpToShown(benchmark::State& state) {
  PrepareDevices();
  for (auto _ : state) {
    app::MainWindow form;
    form.onLoad();
    form.show();
    QApplication::processEvents();
    form.close();
  }
}
BENCHMARK(BM_WindowStartUpToShown)->Unit(benchmark::kMillisecond);

}  // namespace
