// Construction and layout of the window and its CD panel.
#include "app/form4.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/ui/app_icon.h"
#include "platform/ui/control_array.h"
#include "platform/ui/colours.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"

using platform::ui::kCyan;
using platform::ui::kLightGrey;
using platform::ui::kYellow;
using platform::ui::SetButtonBackground;
using platform::ui::SetColours;
using platform::ui::SetTwipsGeometry;

namespace {


/// "MS Sans Serif" 8.25 pt where the system has it, else the nearest sans serif.
QFont WindowFont(bool bold) {
  QFont font;
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("MS Sans Serif"))) {
    font.setFamily(QStringLiteral("MS Sans Serif"));
  } else {
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, double left, double top, double width,
                     double height) {
  auto* frame = new QGroupBox(parent);
  frame->setObjectName(QString::fromLatin1(name));
  SetTwipsGeometry(frame, left, top, width, height);
  return frame;
}

/// A bordered, centred display: yellow text on `background`.
void MakeDisplay(QLabel* label, const QColor& background) {
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setLineWidth(1);
  label->setAutoFillBackground(true);
  SetColours(label, {{QPalette::Window, background}, {QPalette::WindowText, kYellow}});
}

QLabel* MakeLabel(QWidget* parent, const char* name, double left, double top, double width, double height,
                  const QColor& background) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  SetTwipsGeometry(label, left, top, width, height);
  MakeDisplay(label, background);
  return label;
}

/// A button of the row, in the graphical style: drawn with its own background colour.
QPushButton* MakeRowButton(QWidget* parent, const char* name, const char* caption, double left, double top,
                           double width, double height, bool enabled, const QColor* colour, bool bold) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  SetTwipsGeometry(button, left, top, width, height);
  button->setEnabled(enabled);
  button->setFont(WindowFont(bold));
  if (colour != nullptr) SetButtonBackground(button, *colour);
  return button;
}

}  // namespace

Form4::Form4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("Orvex CD Player + Mixer"));
  setWindowIcon(platform::ui::AppIcon());
  setFont(WindowFont(false));
  // Client area as designed; the size lock takes over at the first show.
  resize(platform::ui::TwipsToPixels(10215), platform::ui::TwipsToPixels(4185));
  BuildCdPanel();
  mixer = std::make_unique<MixerPanel>(this);
}

Form4::~Form4() = default;

void Form4::BuildCdPanel() {
  const QColor windowText = palette().color(QPalette::WindowText);

  Frame17 = MakeFrame(this, "Frame17", 30, -60, 2910, 855);
  totalplay = MakeLabel(Frame17, "totalplay", 60, 150, 2790, 315, windowText);
  trtime = MakeLabel(Frame17, "trtime", 60, 495, 2790, 315, windowText);

  Frame14 = MakeFrame(this, "Frame14", 2925, -60, 4155, 855);
  lt = MakeLabel(Frame14, "lt", 45, 135, 4065, 465, Qt::black);
  Slider10 = new platform::ui::Slider(Qt::Horizontal, Frame14);
  Slider10->setObjectName(QStringLiteral("Slider10"));
  SetTwipsGeometry(Slider10, 45, 630, 4065, 195);
  Slider10->setRange(0, 10);
  Slider10->setValue(0);
  Slider10->setSingleStep(10);
  Slider10->setPageStep(60);
  Slider10->setTickInterval(60);
  Slider10->setTickPosition(QSlider::TicksBelow);
  Slider10->setFocusPolicy(Qt::StrongFocus);
  connect(Slider10, &platform::ui::Slider::Scroll, this, &Form4::Slider10_Scroll);

  Frame16 = MakeFrame(this, "Frame16", 7140, -60, 2865, 855);
  tracktime = MakeLabel(Frame16, "tracktime", 60, 135, 2745, 315, windowText);
  CD = new QLineEdit(QStringLiteral("CD Player"), Frame16);
  CD->setObjectName(QStringLiteral("CD"));
  SetTwipsGeometry(CD, 60, 495, 2745, 315);
  CD->setAlignment(Qt::AlignCenter);
  CD->setReadOnly(true);
  SetColours(CD, {{QPalette::Base, Qt::black}, {QPalette::Text, kYellow}});

  Frame15 = MakeFrame(this, "Frame15", 45, 720, 9960, 420);
  auto* element0 = new QPushButton(QStringLiteral("1"), Frame15);
  element0->setObjectName(QStringLiteral("Command3"));
  SetTwipsGeometry(element0, 45, 135, 300, 240);
  element0->setVisible(false);
  Command3 = new platform::ui::ButtonArray(element0, this);
  connect(Command3, &platform::ui::ButtonArray::Click, this, &Form4::Command3_Click);

  Command1 = MakeRowButton(this, "Command1", "EXIT", 180, 1200, 735, 330, true, &kLightGrey, true);
  play = MakeRowButton(this, "play", "Play", 1260, 1215, 855, 330, false, nullptr, true);
  pause = MakeRowButton(this, "pause", "Pause", 2160, 1215, 1005, 330, false, nullptr, true);
  stopbtn = MakeRowButton(this, "stopbtn", "Stop", 3240, 1215, 1005, 330, false, nullptr, true);
  rew = MakeRowButton(this, "rew", "Rewind", 4590, 1215, 870, 330, false, nullptr, true);
  ff = MakeRowButton(this, "ff", "Forward", 5520, 1200, 855, 330, false, nullptr, true);
  btrack = MakeRowButton(this, "btrack", "Previous", 6840, 1215, 1000, 330, false, nullptr, true);
  ftrack = MakeRowButton(this, "ftrack", "Next", 7875, 1215, 1005, 330, false, nullptr, true);
  Command2 = MakeRowButton(this, "Command2", "MIXER", 8370, 1200, 195, 330, true, &kCyan, false);
  Command2->setVisible(false);
  // Made in this order, so Eject lies on top of Close while both are shown.
  eject1 = MakeRowButton(this, "eject1", "Close", 9150, 1215, 735, 330, true, nullptr, true);
  eject0 = MakeRowButton(this, "eject0", "Eject", 9180, 1215, 735, 330, true, nullptr, true);

  connect(Command1, &QPushButton::clicked, this, &Form4::Command1_Click);
  connect(play, &QPushButton::clicked, this, &Form4::play_Click);
  connect(pause, &QPushButton::clicked, this, &Form4::pause_Click);
  connect(stopbtn, &QPushButton::clicked, this, &Form4::stopbtn_Click);
  connect(rew, &QPushButton::clicked, this, &Form4::rew_Click);
  connect(ff, &QPushButton::clicked, this, &Form4::ff_Click);
  connect(btrack, &QPushButton::clicked, this, &Form4::btrack_Click);
  connect(ftrack, &QPushButton::clicked, this, &Form4::ftrack_Click);
  connect(Command2, &QPushButton::clicked, this, &Form4::Command2_Click);
  connect(eject1, &QPushButton::clicked, this, &Form4::eject1_Click);
  connect(eject0, &QPushButton::clicked, this, &Form4::eject0_Click);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(1000);  // milliseconds
  connect(Timer1, &QTimer::timeout, this, &Form4::Timer1_Timer);
}
