// What one refresh pass and one status query cost on the simulated drive.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "app/form4.h"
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

/// One RefreshCd pass with the disc set up: media present, position, mode.
void BM_RefreshCdPass(benchmark::State& state) {
  PrepareDevices();
  Form4 form;
  form.Form_Load();
  form.Timer1->stop();
  form.show();
  form.Timer1_Timer();  // the set-up
  for (auto _ : state) form.RefreshCd();
  form.close();
}
BENCHMARK(BM_RefreshCdPass);

/// The disc set-up of a 12-track disc: the first pass after a disc goes in.
void BM_RefreshCdSetUp(benchmark::State& state) {
  PrepareDevices();
  Form4 form;
  form.Form_Load();
  form.Timer1->stop();
  form.show();
  for (auto _ : state) {
    form.discReady = Form4::kFalse;
    form.RefreshCd();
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
    Form4 form;
    form.Form_Load();
    form.show();
    QApplication::processEvents();
    form.close();
  }
}
BENCHMARK(BM_WindowStartUpToShown)->Unit(benchmark::kMillisecond);

}  // namespace
