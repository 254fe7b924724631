// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and layout of the CD panel's displays.
#include "cd/cd_panel.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/colours.h"
#include "platform/ui/control_array.h"
#include "platform/ui/group_box.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"

namespace ui = platform::ui;

namespace cd {

namespace {

// Builds the panel's displays once, from the constructor, as Qt children of the form, with
// positions and sizes given in twips. Each labelled area is a frame whose displays are placed
// relative to it. The seek slider and the track button array are wired to their handlers here,
// while the refresh later fills in texts, slider values and further track buttons. The window's
// own buttons come separately through UseButtons, after construction.
QGroupBox* MakeFrame(QWidget* parent, const char* name, double left, double top, double width, double height) {
  auto* frame = new ui::GroupBox(parent);
  frame->setObjectName(QString::fromLatin1(name));
  ui::SetTwipsGeometry(frame, left, top, width, height);
  return frame;
}

/// A bordered, centred display: yellow text on `background`.
QLabel* MakeLabel(QWidget* parent, const char* name, double left, double top, double width, double height,
                  const QColor& background) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  ui::SetTwipsGeometry(label, left, top, width, height);
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setAutoFillBackground(true);
  ui::SetColours(label, {{QPalette::Window, background}, {QPalette::WindowText, ui::kYellow}});
  return label;
}

}  // namespace

CdPanel::CdPanel(QWidget* form) : form_(form) { BuildDisplays(); }

// Only keeps the pointers. DeviceOpened and the disc set-up use both door buttons without a null
// check, so this call has to come before either of them.
void CdPanel::UseButtons(std::vector<QPushButton*> transport, QPushButton* ejectButton,
                         QPushButton* closeTrayButton) {
  transport_ = std::move(transport);
  eject0_ = ejectButton;
  eject1_ = closeTrayButton;
}

void CdPanel::BuildDisplays() {
  // The form's text colour becomes the background of three labels, under yellow text; the position
  // display is black instead.
  const QColor windowText = form_->palette().color(QPalette::WindowText);

  discFrame = MakeFrame(form_, "Frame17", 30, -60, 2910, 855);
  trackCountLabel = MakeLabel(discFrame, "totalplay", 60, 150, 2790, 315, windowText);
  totalTimeLabel = MakeLabel(discFrame, "trtime", 60, 495, 2790, 315, windowText);

  positionFrame = MakeFrame(form_, "Frame14", 2925, -60, 4155, 855);
  positionDisplay = MakeLabel(positionFrame, "lt", 45, 135, 4065, 465, Qt::black);
  seekSlider = new ui::Slider(Qt::Horizontal, positionFrame);
  seekSlider->setObjectName(QStringLiteral("Slider10"));
  ui::SetTwipsGeometry(seekSlider, 45, 630, 4065, 195);
  // A placeholder range in seconds. Each pass with a disc replaces only the maximum, with the
  // current track's length, so the minimum stays 0.
  seekSlider->setRange(0, 10);
  seekSlider->setValue(0);
  // Steps are in seconds too: 10 for an arrow key, 60 for a page, with a tick at each minute.
  seekSlider->setSingleStep(10);
  seekSlider->setPageStep(60);
  seekSlider->setTickInterval(60);
  seekSlider->setTickPosition(QSlider::TicksBelow);
  seekSlider->setFocusPolicy(Qt::StrongFocus);
  connect(seekSlider, &ui::Slider::Scroll, this, &CdPanel::onSeekScroll);

  trackFrame = MakeFrame(form_, "Frame16", 7140, -60, 2865, 855);
  trackLengthLabel = MakeLabel(trackFrame, "tracktime", 60, 135, 2745, 315, windowText);
  statusBox = new QLineEdit(QStringLiteral("CD Player"), trackFrame);
  statusBox->setObjectName(QStringLiteral("CD"));
  ui::SetTwipsGeometry(statusBox, 60, 495, 2745, 315);
  statusBox->setAlignment(Qt::AlignCenter);
  statusBox->setReadOnly(true);
  statusBox->setFocusPolicy(Qt::NoFocus);  // a display: Tab passes it by
  ui::SetColours(statusBox, {{QPalette::Base, Qt::black}, {QPalette::Text, ui::kYellow}});

  trackButtonFrame = MakeFrame(form_, "Frame15", 45, 720, 9960, 420);
  auto* element0 = new QPushButton(QStringLiteral("1"), trackButtonFrame);
  element0->setObjectName(QStringLiteral("Command3"));
  ui::SetTwipsGeometry(element0, 45, 135, 300, 240);
  // Hidden until a disc is set up. Its top and size are then copied to the other track buttons,
  // and the row is centred from the frame's width: 10 tracks at a pitch of 330 start near (9960 -
  // 3300) / 2 = 3330 twips.
  element0->setVisible(false);
  trackButtons = new ui::ButtonArray(element0, form_);
  connect(trackButtons, &ui::ButtonArray::Click, this, &CdPanel::onTrackButton);
}

}  // namespace cd
