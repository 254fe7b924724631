// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the virtual CD-ROM drive, measured: Play to the first sound
// at the sink's monitor (with and without a drive spin-up), and the event
// loop's longest stall while the drive reads a TOC, while it ejects, and
// while "close all" meets a read in progress. Runs itself again with
// libvirtual-cdrom.so preloaded, on a private PulseAudio server of its own.
// Usage: orvex-vdrive-probe [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "support/disc_image.h"
#include "support/pulse_server.h"
#include "support/sink_keepalive.h"
#include "support/sink_recording.h"
#include "virtual_cdrom_control.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Stall {
  double ms = -1;      // until the condition held; -1: it never did
  double longest = 0;  // the longest gap between two 5 ms ticks of the event loop
};

// Runs the event loop until `done` holds, watching its gaps.
Stall Watch(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  Stall stall;
  QElapsedTimer gap;
  QElapsedTimer total;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { stall.longest = std::max<double>(stall.longest, gap.restart()); });
  gap.start();
  total.start();
  probe.start(5);
  while (total.elapsed() < timeout.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    stall.longest = std::max<double>(stall.longest, static_cast<double>(gap.elapsed()));
    if (done()) {
      stall.ms = static_cast<double>(total.elapsed());
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return stall;
}

// Milliseconds from `click` to the first frame above a quarter of full
// scale at the monitor, placed by its index in the running recording.
double FirstSound(testkit::Recording& rec, Clock::time_point recStart, Clock::time_point click) {
  for (auto end = Clock::now() + 8s; Clock::now() < end;) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::vector<std::int16_t> s = rec.samples();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (std::abs(s[i]) > 8192) {
        // The recording runs in real time: frame f was played f/44100 s after its first.
        const double frames = static_cast<double>(s.size() / 2);
        const double at = std::chrono::duration<double, std::milli>(now - recStart).count() -
                          (frames - static_cast<double>(i / 2)) * 1000.0 / 44100;
        return at - std::chrono::duration<double, std::milli>(click - recStart).count();
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::string Text(const QLineEdit* w) { return w->text().toStdString(); }

}  // namespace

int main(int argc, char** argv) {
  if (!testkit::RunWithVirtualCdrom(argv, "/dev/cdrom,/dev/sr0=")) return 1;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  testkit::PulseServer pulse("orvex_vdrive_bench");
  if (!pulse.ok()) {
    std::fprintf(stderr, "no sound server: %s\n", pulse.error().c_str());
    return 1;
  }
  testkit::SinkKeepAlive awake(pulse.address(), pulse.sinkName());
  testkit::DiscImages images;
  testkit::VirtualCdromControl drive(testkit::VirtualCdromSocket());
  if (!images.ok() || !drive.waitReady(5s) || !drive.insert(images.tones().cue)) {
    std::fprintf(stderr, "no disc in the virtual drive\n");
    return 1;
  }
  setenv("ORVEX_PCM", "pulse", 1);
  setenv("ORVEX_MIXER", "sim", 1);
  unsetenv("ORVEX_CDAUDIO");

  app::MainWindow form;
  form.onLoad();
  form.show();  // refreshTimer runs, as in the program
  if (Watch([&] { return form.cdPanel.discReady == cd::CdPanel::kTrue; }, 5s).ms < 0) {
    std::fprintf(stderr, "the disc was not set up\n");
    return 1;
  }

  for (const int spin : {0, 2000}) {
    for (int r = 0; r < rounds; ++r) {
      form.stopButton->click();
      std::this_thread::sleep_for(400ms);
      drive.slow(spin);  // 0: no spin-up; else the next read waits that long
      testkit::Recording rec(pulse);
      if (!rec.ok()) return 1;
      rec.waitForFrames(4410, 2s);
      const auto recStart = Clock::now() - std::chrono::milliseconds(rec.samples().size() / 2 * 1000 / 44100);
      QElapsedTimer handler;
      handler.start();
      const auto click = Clock::now();
      form.playButton->click();
      const double clickMs = static_cast<double>(handler.nsecsElapsed()) / 1e6;
      std::printf("spinup_ms %d play_handler_ms %.1f first_sound_ms %.1f\n", spin, clickMs,
                  FirstSound(rec, recStart, click));
    }
  }
  drive.slow(0);

  // A TOC read: the tray closed on a disc, the drive answering every TOC
  // command at once, then taking 300 ms for each.
  for (const int tocMs : {0, 300}) {
    form.stopButton->click();
    drive.openTray();
    Watch([&] { return Text(form.cdPanel.statusBox) == "No CD"; }, 3s);
    drive.slow(tocMs, "toc");
    drive.closeTray();
    const Stall s = Watch([&] { return form.cdPanel.discReady == cd::CdPanel::kTrue; }, 10s);
    std::printf("toc_read toc_command_ms %d until_ready_ms %.0f longest_stall_ms %.1f\n", tocMs, s.ms, s.longest);
  }
  drive.slow(0, "toc");

  // Eject while playing, until the tray is out and the panel says so.
  form.playButton->click();
  std::this_thread::sleep_for(1s);
  QElapsedTimer handler;
  handler.start();
  form.ejectButton->click();
  const double ejectClick = static_cast<double>(handler.nsecsElapsed()) / 1e6;
  const Stall eject = Watch(
      [&] { return drive.send("status").starts_with("tray open") && Text(form.cdPanel.statusBox) == "No CD"; },
      5s);
  std::printf("eject handler_ms %.1f until_no_cd_ms %.0f longest_stall_ms %.1f\n", ejectClick, eject.ms,
              std::max(eject.longest, ejectClick));

  // "close all" with a read under way (a 2 s spin-up).
  form.cdPanel.onCloseTray();
  Watch([&] { return form.cdPanel.discReady == cd::CdPanel::kTrue; }, 5s);
  drive.slow(2000);
  form.playButton->click();
  std::this_thread::sleep_for(300ms);
  handler.restart();
  form.close();
  std::printf("close_all_during_read_ms %.1f\n", static_cast<double>(handler.nsecsElapsed()) / 1e6);
  return 0;
}
