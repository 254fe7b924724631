// SPDX-License-Identifier: GPL-3.0-or-later
// One application for the whole run, made before the first benchmark and
// gone after the last. Qt cannot make a second QApplication once the first
// has gone (what a benchmark that made its own left behind crashed a later
// one's), and one left to the exit handlers is destroyed after the objects
// it needs: both ended a full run with a segfault.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
