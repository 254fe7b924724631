// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"
#include "support/qt_printing.h"

namespace {

using platform::ui::TwipsToPixels;

// One row of the layout table. The placement test finds the widget by name, checks the object name
// of its direct parent, then compares geometry, text, enabled and hidden state with a window that
// was built but not shown. Positions are relative to the parent, so moving a frame changes its own
// row and not those of the controls inside it.
struct Placement {
  const char* name;
  const char* parent;
  int left, top, width, height;  // twips
  // An empty string is still checked: the control must show no text. Only nullptr skips the
  // comparison.
  const char* caption;           // nullptr: not a captioned control
  bool enabled;
  bool hidden;
};

// The CD panel as designed.
const Placement kPlacements[] = {
    {"Frame17", "Form4", 30, -60, 2910, 855, nullptr, true, false},
    {"totalplay", "Frame17", 60, 150, 2790, 315, "", true, false},
    {"trtime", "Frame17", 60, 495, 2790, 315, "", true, false},
    {"Frame14", "Form4", 2925, -60, 4155, 855, nullptr, true, false},
    {"lt", "Frame14", 45, 135, 4065, 465, "", true, false},
    {"Slider10", "Frame14", 45, 630, 4065, 195, nullptr, true, false},
    {"Frame16", "Form4", 7140, -60, 2865, 855, nullptr, true, false},
    {"tracktime", "Frame16", 60, 135, 2745, 315, "", true, false},
    {"CD", "Frame16", 60, 495, 2745, 315, "CD Player", true, false},
    {"Frame15", "Form4", 45, 720, 9960, 420, nullptr, true, false},
    {"Command3", "Frame15", 45, 135, 300, 240, "1", true, true},
    {"Command1", "Form4", 180, 1200, 735, 330, "EXIT", true, false},
    {"play", "Form4", 1260, 1215, 855, 330, "Play", false, false},
    {"pause", "Form4", 2160, 1215, 1005, 330, "Pause", false, false},
    {"stopbtn", "Form4", 3240, 1215, 1005, 330, "Stop", false, false},
    {"rew", "Form4", 4590, 1215, 870, 330, "Rewind", false, false},
    {"ff", "Form4", 5520, 1200, 855, 330, "Forward", false, false},
    {"btrack", "Form4", 6840, 1215, 1000, 330, "Previous", false, false},
    {"ftrack", "Form4", 7875, 1215, 1005, 330, "Next", false, false},
    {"Command2", "Form4", 8370, 1200, 195, 330, "MIXER", true, true},
    {"eject1", "Form4", 9150, 1215, 735, 330, "Close", true, false},
    {"eject0", "Form4", 9180, 1215, 735, 330, "Eject", true, false},
};

// qobject_cast gives null for a widget of another class, so the casts are tried in turn. A widget
// of none of these classes yields an empty string, which would also match an expected caption of
// "".
QString Caption(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return {};
}

class MainWindowLayout : public ::testing::Test {
 protected:
  // Each test gets a newly constructed window, so what one test does to it cannot reach the next.
  app::MainWindow form;
};

TEST_F(MainWindowLayout, EveryControlStandsAtItsPlaceWithItsSettings) {
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    auto* w = form.findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    // findChild searches at every depth, so finding the name alone would not prove that the
    // control sits in the right frame.
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(p.parent));
    // Each of the four numbers is converted by itself. Deriving the width from converted left and
    // right edges could differ by a pixel through rounding.
    EXPECT_EQ(w->geometry(),
              QRect(TwipsToPixels(p.left), TwipsToPixels(p.top), TwipsToPixels(p.width), TwipsToPixels(p.height)));
    if (p.caption != nullptr) {
      EXPECT_EQ(Caption(w), QString::fromLatin1(p.caption));
    }
    EXPECT_EQ(w->isEnabled(), p.enabled);
    // isVisible() would be false for every control here, since the window is not shown. isHidden()
    // tells the controls hidden on purpose, such as Command3, from those merely waiting for their
    // window.
    EXPECT_EQ(w->isHidden(), p.hidden);
  }
}

TEST_F(MainWindowLayout, WindowTitleButtonsAndFixedSizeAtShow) {
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvex CD Player + Mixer"));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // The hints a window manager reads: no size but this one.
  EXPECT_EQ(form.minimumSize(), QSize(677, 293));
  EXPECT_EQ(form.maximumSize(), QSize(677, 293));
  const QList<QSize> sizes = form.windowIcon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

TEST_F(MainWindowLayout, ColoursOfDisplaysAndButtons) {
  const QColor yellow(255, 255, 0);
  // These three labels use the window's text colour as their background, so the expected value
  // comes from the palette in force. The position display and status box below must be plain black
  // instead.
  const QColor windowText = form.palette().color(QPalette::WindowText);
  for (QLabel* label :
       {form.cdPanel.trackCountLabel, form.cdPanel.totalTimeLabel, form.cdPanel.trackLengthLabel}) {
    SCOPED_TRACE(label->objectName());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), yellow);
    EXPECT_EQ(label->palette().color(QPalette::Window), windowText);
    // Without this flag the label would leave its Window colour unpainted, whatever the palette
    // says.
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_NE(label->frameShape(), QFrame::NoFrame);
  }
  EXPECT_EQ(form.cdPanel.positionDisplay->palette().color(QPalette::WindowText), yellow);
  EXPECT_EQ(form.cdPanel.positionDisplay->palette().color(QPalette::Window), QColor(Qt::black));
  // A line edit draws with the Text and Base roles, where a label uses WindowText and Window.
  EXPECT_EQ(form.cdPanel.statusBox->palette().color(QPalette::Text), yellow);
  EXPECT_EQ(form.cdPanel.statusBox->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_TRUE(form.cdPanel.statusBox->isReadOnly());
  EXPECT_EQ(form.cdPanel.statusBox->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form.exitButton->palette().color(QPalette::Button), QColor(192, 192, 192));
  EXPECT_EQ(form.mixerStartupButton->palette().color(QPalette::Button), QColor(0, 255, 255));
}

TEST_F(MainWindowLayout, FontsOfTheButtonRow) {
  for (QPushButton* b :
       {form.exitButton, form.playButton, form.pauseButton, form.stopButton, form.rewindButton, form.forwardButton,
        form.previousButton, form.nextButton, form.closeTrayButton, form.ejectButton}) {
    SCOPED_TRACE(b->objectName());
    EXPECT_TRUE(b->font().bold());
    // pointSizeF() is -1 for a font sized in pixels, so this also demands a size given in points.
    EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 8.25);
  }
  EXPECT_FALSE(form.mixerStartupButton->font().bold());
  EXPECT_FALSE(form.cdPanel.trackButtons->element(0)->font().bold());
  EXPECT_DOUBLE_EQ(form.font().pointSizeF(), 8.25);
  // Whatever family the system gives, it is not a serif or fixed face.
  const QFontInfo info(form.font());
  // QFontInfo describes the font the system really matched, which may differ from the family asked
  // for.
  EXPECT_FALSE(info.fixedPitch());
}

// The window's font is the application's only while the window is built:
// every control keeps it, and a message box made later has the desktop's.
TEST_F(MainWindowLayout, WindowFontStaysInTheWindow) {
  for (const QWidget* control : form.findChildren<QWidget*>()) {
    // A child that is a window of its own does not take its parent's font by default.
    if (control->isWindow()) continue;
    SCOPED_TRACE(control->objectName());
    EXPECT_EQ(control->font().family(), form.font().family());
  }
  // The loop compares families only, because the row's buttons are bold. Here the whole
  // description must match, size and weight included.
  EXPECT_EQ(form.cdPanel.statusBox->font().toString(), form.font().toString());
  const QString desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).toString();
  // The desktop font is asked from QFontDatabase, not from the application, so a window font left
  // behind by the constructor would show here.
  EXPECT_EQ(QApplication::font().toString(), desktop);
  QMessageBox box(QMessageBox::Information, QStringLiteral("Mixer"), QStringLiteral("text"), QMessageBox::Ok,
                  &form);
  EXPECT_EQ(box.font().toString(), desktop);
  // Guards the comparison above: if the desktop font also measured 8.25 points, a box that took
  // the window's font could go unnoticed. The test therefore needs a desktop font of another size.
  EXPECT_NE(box.font().pointSizeF(), form.font().pointSizeF());
}

TEST_F(MainWindowLayout, SeekSliderAndTimerAsCreated) {
  EXPECT_EQ(form.cdPanel.seekSlider->orientation(), Qt::Horizontal);
  EXPECT_EQ(form.cdPanel.seekSlider->minimum(), 0);
  EXPECT_EQ(form.cdPanel.seekSlider->maximum(), 10);
  EXPECT_EQ(form.cdPanel.seekSlider->value(), 0);
  // One step spans the whole starting range of 0 to 10, and a page step of 60 is cut off at the
  // maximum.
  EXPECT_EQ(form.cdPanel.seekSlider->singleStep(), 10);
  EXPECT_EQ(form.cdPanel.seekSlider->pageStep(), 60);
  EXPECT_EQ(form.cdPanel.seekSlider->tickInterval(), 60);
  EXPECT_EQ(form.cdPanel.seekSlider->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(form.refreshTimer->interval(), 1000);
  EXPECT_FALSE(form.refreshTimer->isActive());
}

TEST_F(MainWindowLayout, TrackButtonArrayHasOnlyElementZero) {
  EXPECT_EQ(form.cdPanel.trackButtons->indexes(), std::vector<std::int16_t>{0});
  // An index without a button gives nullptr, so callers can ask for it before using it.
  EXPECT_EQ(form.cdPanel.trackButtons->element(1), nullptr);
}

TEST_F(MainWindowLayout, EjectLiesOnTopOfClose) {
  const QObjectList& children = form.children();
  // Qt paints later siblings over earlier ones. Close spans 9150 to 9885 twips and Eject 9180 to
  // 9915, so they overlap almost wholly, and this order decides which one is seen and clicked
  // while both are shown.
  EXPECT_GT(children.indexOf(form.ejectButton), children.indexOf(form.closeTrayButton));
}

TEST_F(MainWindowLayout, StateFieldsStartAtZero) {
  EXPECT_EQ(form.cdPanel.isPlaying, 0);
  EXPECT_EQ(form.cdPanel.discReady, 0);
  EXPECT_EQ(form.cdPanel.trackCount, 0);
  EXPECT_TRUE(form.cdPanel.trackLengths.empty());
  EXPECT_EQ(form.cdPanel.mciCommand, "");
  // The whole buffer is checked, not just the first character that would make it an empty string.
  for (char c : form.cdPanel.statusText) EXPECT_EQ(c, '\0');
}

}  // namespace
