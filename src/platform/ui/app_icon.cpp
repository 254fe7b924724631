#include "platform/ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace platform::ui {
namespace {

// The classic 16-colour palette; no antialiasing, so no other colour appears.
const QColor kBlack(0, 0, 0);
const QColor kDarkGrey(128, 128, 128);
const QColor kLightGrey(192, 192, 192);
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);
const QColor kCyan(0, 255, 255);
const QColor kTeal(0, 128, 128);
const QColor kRed(255, 0, 0);

}  // namespace

QImage DrawAppIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Drawn on a 32-unit grid and scaled, so both sizes keep the same shapes.
  p.scale(size / 32.0, size / 32.0);

  // The disc, its rim catching the light, and the hole.
  p.setPen(QPen(kBlack, 1));
  p.setBrush(kLightGrey);
  p.drawEllipse(QRectF(1, 5, 22, 22));
  p.setPen(Qt::NoPen);
  p.setBrush(kCyan);
  p.drawPie(QRectF(3, 7, 18, 18), 30 * 16, 60 * 16);
  p.setBrush(kWhite);
  p.drawPie(QRectF(3, 7, 18, 18), 210 * 16, 50 * 16);
  p.setPen(QPen(kDarkGrey, 1));
  p.setBrush(kTeal);
  p.drawEllipse(QRectF(8, 12, 8, 8));
  p.setPen(Qt::NoPen);
  p.setBrush(kBlack);
  p.drawEllipse(QRectF(10, 14, 4, 4));

  // The fader: a slot with a yellow knob, and a red level mark.
  p.setBrush(kBlack);
  p.drawRect(QRectF(26, 2, 2, 28));
  p.setPen(QPen(kBlack, 1));
  p.setBrush(kYellow);
  p.drawRect(QRectF(23, 10, 7, 5));
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawRect(QRectF(29, 22, 3, 8));
  p.end();
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(32)));
  icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(16)));
  return icon;
}

}  // namespace platform::ui
