// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and layout of the CD panel's displays.
#include "cd/cd_panel.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/colours.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"

namespace ui = platform::ui;

namespace {

QGroupBox* MakeFrame(QWidget* parent, const char* name, double left, double top, double width, double height) {
  auto* frame = new QGroupBox(parent);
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

void CdPanel::UseButtons(std::vector<QPushButton*> transport, QPushButton* eject0, QPushButton* eject1) {
  transport_ = std::move(transport);
  eject0_ = eject0;
  eject1_ = eject1;
}

void CdPanel::BuildDisplays() {
  const QColor windowText = form_->palette().color(QPalette::WindowText);

  Frame17 = MakeFrame(form_, "Frame17", 30, -60, 2910, 855);
  totalplay = MakeLabel(Frame17, "totalplay", 60, 150, 2790, 315, windowText);
  trtime = MakeLabel(Frame17, "trtime", 60, 495, 2790, 315, windowText);

  Frame14 = MakeFrame(form_, "Frame14", 2925, -60, 4155, 855);
  lt = MakeLabel(Frame14, "lt", 45, 135, 4065, 465, Qt::black);
  Slider10 = new ui::Slider(Qt::Horizontal, Frame14);
  Slider10->setObjectName(QStringLiteral("Slider10"));
  ui::SetTwipsGeometry(Slider10, 45, 630, 4065, 195);
  Slider10->setRange(0, 10);
  Slider10->setValue(0);
  Slider10->setSingleStep(10);
  Slider10->setPageStep(60);
  Slider10->setTickInterval(60);
  Slider10->setTickPosition(QSlider::TicksBelow);
  Slider10->setFocusPolicy(Qt::StrongFocus);
  connect(Slider10, &ui::Slider::Scroll, this, &CdPanel::Slider10_Scroll);

  Frame16 = MakeFrame(form_, "Frame16", 7140, -60, 2865, 855);
  tracktime = MakeLabel(Frame16, "tracktime", 60, 135, 2745, 315, windowText);
  CD = new QLineEdit(QStringLiteral("CD Player"), Frame16);
  CD->setObjectName(QStringLiteral("CD"));
  ui::SetTwipsGeometry(CD, 60, 495, 2745, 315);
  CD->setAlignment(Qt::AlignCenter);
  CD->setReadOnly(true);
  ui::SetColours(CD, {{QPalette::Base, Qt::black}, {QPalette::Text, ui::kYellow}});

  Frame15 = MakeFrame(form_, "Frame15", 45, 720, 9960, 420);
  auto* element0 = new QPushButton(QStringLiteral("1"), Frame15);
  element0->setObjectName(QStringLiteral("Command3"));
  ui::SetTwipsGeometry(element0, 45, 135, 300, 240);
  element0->setVisible(false);
  Command3 = new ui::ButtonArray(element0, form_);
  connect(Command3, &ui::ButtonArray::Click, this, &CdPanel::Command3_Click);
}
