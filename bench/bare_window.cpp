// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for the program's cold start: a bare Qt Widgets window of
// the program's size and title, no device. By default a QMainWindow with a
// QLabel in it, the least a real window shows (fonts and text painted);
// with the argument "empty", a QWidget with nothing in it. It reports its
// first painted frame through the same hook as the program.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QWidget>
#include <cstring>
#include <memory>

#include "app/first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool empty = argc > 1 && std::strcmp(argv[1], "empty") == 0;
  std::unique_ptr<QWidget> window;
  if (empty) {
    window = std::make_unique<QWidget>();
  } else {
    auto main = std::make_unique<QMainWindow>();
    main->setCentralWidget(new QLabel(QStringLiteral("Tracks: 12  Total time: 45:12:33"), main.get()));
    window = std::move(main);
  }
  window->setWindowTitle(QStringLiteral("Orvex CD Player + Mixer"));
  window->setFixedSize(677, 293);  // the program's 10155 by 4395 twips
  app::ReportFirstPaint(*window);
  window->show();
  return app.exec();
}
