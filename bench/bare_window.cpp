// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for the program's cold start: a bare Qt Widgets window of
// the program's size and title, nothing in it, no device. It reports its
// first painted frame through the same hook as the program.
#include <QApplication>
#include <QWidget>

#include "app/first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Orvex CD Player + Mixer"));
  window.setFixedSize(677, 293);  // the program's 10155 by 4395 twips
  app::ReportFirstPaint(window);
  window.show();
  return app.exec();
}
