// SPDX-License-Identifier: GPL-3.0-or-later
// The program's frames paint what QGroupBox paints, pixel for pixel, in the
// styles a desktop may give them; only the cost differs.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <memory>
#include <ostream>
#include <string>

#include "platform/ui/group_box.h"

namespace {

struct FrameCase {
  const char* style;
  const char* title;
  int width, height;
  bool checkable;
};

// A window holding the box away from its corner, painted as the window is.
QImage Painted(QGroupBox& box) {
  QWidget window;
  window.resize(box.width() + 20, box.height() + 30);
  box.setParent(&window);
  box.move(7, 11);
  box.show();
  QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(window.palette().color(QPalette::Window));
  window.render(&image);
  box.setParent(nullptr);
  return image;
}

// How many pixels differ, and the first that does.
std::string Differences(const QImage& want, const QImage& got) {
  int count = 0;
  std::string first;
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (want.pixel(x, y) != got.pixel(x, y) && count++ == 0)
        first = " first at " + std::to_string(x) + "," + std::to_string(y);
  return std::to_string(count) + " differ" + first;
}

void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.style << " \"" << c.title << "\" " << c.width << "x" << c.height << (c.checkable ? " checkable" : "");
}

class GroupBoxPixels : public testing::TestWithParam<FrameCase> {};

TEST_P(GroupBoxPixels, SameAsQGroupBox) {
  const FrameCase& c = GetParam();
  const std::unique_ptr<QStyle> style(QStyleFactory::create(QString::fromLatin1(c.style)));
  ASSERT_NE(style, nullptr) << c.style;
  QGroupBox reference(QString::fromLatin1(c.title));
  platform::ui::GroupBox box(QString::fromLatin1(c.title));
  for (QGroupBox* each : {&reference, static_cast<QGroupBox*>(&box)}) {
    each->setStyle(style.get());
    each->setCheckable(c.checkable);
    each->resize(c.width, c.height);
  }
  const QImage want = Painted(reference);
  QImage empty(want.size(), want.format());
  empty.fill(want.pixel(0, 0));
  ASSERT_NE(want, empty) << "nothing painted";
  EXPECT_EQ(Differences(want, Painted(box)), "0 differ");
}

// Tall enough for several bands, an untitled frame, a checkable one, frames
// too small for the image's margins, and a style that draws frames itself.
INSTANTIATE_TEST_SUITE_P(
    Frames, GroupBoxPixels,
    testing::Values(FrameCase{"fusion", "Volume", 60, 293, false}, FrameCase{"fusion", "", 677, 120, false},
                    FrameCase{"fusion", "Balance", 200, 91, true}, FrameCase{"fusion", "", 12, 12, false},
                    FrameCase{"fusion", "Wide", 40, 8, false}, FrameCase{"windows", "Volume", 60, 293, false}));

}  // namespace
