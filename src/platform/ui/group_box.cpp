// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/group_box.h"

#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/ui/png_pixmap.h"

namespace platform::ui {
namespace {

// Fusion's frame image, and a tile of its middle; none unless the middle is
// one colour.
struct FusionFrame {
  QPixmap image;
  QPixmap middle;

  static const FusionFrame* Of(const QStyle* style) {
    // Made once, on the first call whatever the style, and a failure is kept as well: the image is
    // not loaded again for each paint.
    static const std::optional<FusionFrame> frame = Make();
    return style->name() == QLatin1String("fusion") && frame ? &*frame : nullptr;
  }

  static std::optional<FusionFrame> Make() {
    FusionFrame frame;
    frame.image = PngPixmap(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
    const QImage pixels = frame.image.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int m = GroupBox::kFrameMargin;
    const QRect inside = pixels.rect().adjusted(m, m, -m, -m);
    // The pieces are measured in image pixels, which match the painter's units only at a ratio of
    // 1; an image no larger than its margins has no middle to tile.
    if (frame.image.devicePixelRatio() != 1 || inside.isEmpty()) return std::nullopt;
    // Tiling looks the same as stretching only when every pixel of the middle is alike, so one
    // that differs gives up the shortcut.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x)
        if (pixels.pixel(x, y) != pixels.pixel(inside.topLeft())) return std::nullopt;
    frame.middle = frame.image.copy(inside);
    return frame;
  }

  // The eight pieces around the middle, as Fusion's stretching places them.
  std::vector<QPainter::PixmapFragment> Edges(const QRect& target) const {
    const int m = GroupBox::kFrameMargin;
    const QRect source = image.rect();
    const int sourceMiddleWidth = source.width() - 2 * m, sourceMiddleHeight = source.height() - 2 * m;
    // The four column borders of the target. QRect's right() is the last pixel inside, hence the +
    // 1: left 10, width 100 and a margin of 4 give 10, 14, 106 and 110.
    const qreal xs[4] = {qreal(target.left()), qreal(target.left() + m), qreal(target.right() - m + 1),
                         qreal(target.left() + target.width())};
    const qreal ys[4] = {qreal(target.top()), qreal(target.top() + m), qreal(target.bottom() - m + 1),
                         qreal(target.top() + target.height())};
    const int sourceXs[3] = {0, m, source.width() - m}, sourceYs[3] = {0, m, source.height() - m};
    const int sourceWidths[3] = {m, sourceMiddleWidth, m}, sourceHeights[3] = {m, sourceMiddleHeight, m};
    std::vector<QPainter::PixmapFragment> pieces;
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) {
        // The middle is left to the tiled drawing in paintEvent().
        if (row == 1 && column == 1) continue;
        const QRectF from(sourceXs[column], sourceYs[row], sourceWidths[column], sourceHeights[row]);
        // A fragment is placed by its centre and a scale: the span 14 to 106 from a source 2
        // pixels wide is centred at 60 and scaled by 46.
        pieces.push_back(QPainter::PixmapFragment::create(
            QPointF(0.5 * (xs[column] + xs[column + 1]), 0.5 * (ys[row] + ys[row + 1])), from,
            (xs[column + 1] - xs[column]) / from.width(), (ys[row + 1] - ys[row]) / from.height()));
      }
    return pieces;
  }
};

// Where a piece lands.
QRect Target(const QPainter::PixmapFragment& piece) {
  // Undoes the centre and scale that Edges() worked out: centre 60 and 2 × 46 wide starts at 14
  // again. Rounded outwards, so a piece that covers part of a pixel still counts as touching its
  // band.
  const qreal width = piece.width * piece.scaleX, height = piece.height * piece.scaleY;
  return QRectF(piece.x - width / 2, piece.y - height / 2, width, height).toAlignedRect();
}

}  // namespace

// Paints in bands of kBandRows rows, skipping those outside the area to be repainted. With a
// usable Fusion image it draws the frame itself and leaves the rest to the style; otherwise the
// style draws everything, once per band under a clip.
void GroupBox::paintEvent(QPaintEvent* event) {
  QStylePainter painter(this);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const FusionFrame* fusion = FusionFrame::Of(style());
  // Fusion's frame starts below the title's line, or a small margin down
  // when there is neither title nor check box.
  const int titleLine =
      isCheckable() || !title().isEmpty()
          ? std::max(style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight), option.fontMetrics.height())
          : 0;
  const QRect frame = style()
                          ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, this)
                          .adjusted(0, titleLine + kFrameTopMargin, 0, 0);
  // Empty when the box is too small for both margins; the style then draws the frame.
  const QRect middle = frame.adjusted(kFrameMargin, kFrameMargin, -kFrameMargin, -kFrameMargin);
  if (fusion != nullptr && (option.subControls & QStyle::SC_GroupBoxFrame) && !middle.isEmpty()) {
    const std::vector<QPainter::PixmapFragment> edges = fusion->Edges(frame);
    for (int top = 0; top < height(); top += kBandRows) {
      // Cut to the area being repainted, so the last band may be shorter and one outside it is
      // empty.
      const QRect band = QRect(0, top, width(), kBandRows) & event->rect();
      if (band.isEmpty()) continue;
      // Each band starts the tile anew, which leaves no seam because the tile has one colour.
      if (band.intersects(middle)) painter.drawTiledPixmap(band & middle, fusion->middle);
      std::vector<QPainter::PixmapFragment> inBand;
      for (const QPainter::PixmapFragment& piece : edges)
        if (Target(piece).intersects(band)) inBand.push_back(piece);
      // Saved and restored per band: clips intersect, so the next band would otherwise be cut by
      // this one and nothing would be drawn.
      painter.save();
      painter.setClipRect(band, Qt::IntersectClip);
      painter.drawPixmapFragments(inBand.data(), static_cast<int>(inBand.size()), fusion->image);
      painter.restore();
    }
    // The frame is already there; what is left, such as the title and check box, goes on top of
    // it.
    option.subControls &= ~QStyle::SC_GroupBoxFrame;
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
    return;
  }
  // What QGroupBox::paintEvent draws, band by band; the title and the check
  // box only in the bands they lie in.
  const QStyle::SubControls parts = option.subControls;
  const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
  const QRect box = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, this);
  for (int top = 0; top < height(); top += kBandRows) {
    const QRect band(0, top, width(), kBandRows);
    if (!band.intersects(event->rect())) continue;
    option.subControls = parts;
    if (!band.intersects(label)) option.subControls &= ~QStyle::SC_GroupBoxLabel;
    if (!band.intersects(box)) option.subControls &= ~QStyle::SC_GroupBoxCheckBox;
    painter.save();
    painter.setClipRect(band, Qt::IntersectClip);
    // Draws the whole box at its usual place each time; the clip lets only this band's rows
    // through, so the bands join up.
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
    painter.restore();
  }
}

}  // namespace platform::ui
