// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a rectangle of the X screen as a PNG: grab-screen OUT.png X Y WIDTH HEIGHT.
// Run under the X server the window is shown on (scripts/screenshot.sh).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s OUT.png X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  QImage image = QGuiApplication::primaryScreen()->grabWindow(0, x, y, w, h).toImage();
  if (image.isNull() || image.width() != w || image.height() != h) {
    std::fprintf(stderr, "grab failed\n");
    return 1;
  }
  // The window uses few colours; an indexed image keeps the committed file small.
  image = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG", 9) ? 0 : 1;
}
