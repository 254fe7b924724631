// Construction and layout of the mixer panel, and how its controls reach their handlers.
#include "mixer/mixer_panel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/colours.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"

using platform::ui::kRed;
using platform::ui::kYellow;
using platform::ui::SetButtonBackground;
using platform::ui::SetColours;
using platform::ui::SetTwipsGeometry;
using platform::ui::Slider;

namespace {

// The classic scheme's inactive-border colour; Qt's palette has no such role.
const QColor kInactiveBorder(192, 192, 192);

constexpr double kFrameTop = 1620;     // twips
constexpr double kFrameHeight = 2325;  // twips
constexpr int kLevelMax = 65535;
constexpr int kFaderStart = 32768;

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QGroupBox* MakeFrame(QWidget* form, const char* name, const char* caption, double left, double width) {
  auto* frame = Named(new QGroupBox(QString::fromLatin1(caption), form), name);
  SetTwipsGeometry(frame, left, kFrameTop, width, kFrameHeight);
  return frame;
}

/// Yellow on the menu-text colour, centred, editable; starts at the fader's design value.
QLineEdit* MakeReadout(QWidget* parent, const char* name, double left, double top, double width, double height) {
  auto* readout = Named(new QLineEdit(QString::number(kFaderStart), parent), name);
  SetTwipsGeometry(readout, left, top, width, height);
  readout->setAlignment(Qt::AlignCenter);
  SetColours(readout, {{QPalette::Base, QApplication::palette("QMenu").color(QPalette::WindowText)},
                       {QPalette::Text, kYellow}});
  return readout;
}

Slider* MakeFader(QWidget* parent, const char* name, double left, double top, double width, double height,
                  QSlider::TickPosition ticks = QSlider::TicksBothSides) {
  auto* fader = Named(new Slider(Qt::Vertical, parent), name);
  SetTwipsGeometry(fader, left, top, width, height);
  fader->setRange(0, kLevelMax);
  fader->setValue(kFaderStart);
  fader->setSingleStep(1);
  fader->setPageStep(200);
  fader->setTickInterval(3265);
  fader->setTickPosition(ticks);
  fader->setFocusPolicy(Qt::StrongFocus);
  return fader;
}

QCheckBox* MakeLinkBox(QWidget* parent, const char* name, double left, double top, double width, double height) {
  auto* box = Named(new QCheckBox(parent), name);
  SetTwipsGeometry(box, left, top, width, height);
  box->setAutoFillBackground(true);
  SetColours(box, {{QPalette::Window, kInactiveBorder}});
  return box;
}

/// An option button in the graphical look: a push button that stays down while selected.
QPushButton* MakeOption(QFrame* container, const char* name, double top, const char* toolTip,
                        const QColor* background) {
  auto* option = Named(new QPushButton(container), name);
  SetTwipsGeometry(option, 0, top, 195, 150);
  option->setCheckable(true);
  option->setToolTip(QString::fromLatin1(toolTip));
  if (background != nullptr) SetButtonBackground(option, *background);
  return option;
}

/// The picture box holding one mute pair; the pair is an exclusive group of its own.
QFrame* MakeMutePair(QWidget* frame, const char* name, double left, double top, const char* unmuteName,
                     const char* muteName, QPushButton*& unmute, QPushButton*& mute) {
  auto* container = Named(new QFrame(frame), name);
  SetTwipsGeometry(container, left, top, 240, 330);
  container->setToolTip(QStringLiteral("Mute"));
  unmute = MakeOption(container, unmuteName, 0, "Unmute", &kRed);
  mute = MakeOption(container, muteName, 135, "Mute", nullptr);
  auto* group = new QButtonGroup(container);
  group->setExclusive(true);
  group->addButton(unmute);
  group->addButton(mute);
  unmute->setChecked(true);
  return container;
}

}  // namespace

MixerPanel::MixerPanel(QWidget* form) : form_(form) {
  BuildFrames();
  BuildToneStrips();
  BuildMasterStrip();
  BuildLineStrips();
  BuildGroupStrip();
  BuildTables();
  Connect();
}

MixerPanel::~MixerPanel() {
  // Nothing reads the handle once the window is gone.
  if (hMixer != 0) mixerClose(hMixer);
}

void MixerPanel::BuildFrames() {
  Frame1 = MakeFrame(form_, "Frame1", " Bass", 45, 705);
  Frame2 = MakeFrame(form_, "Frame2", "Treble", 765, 705);
  Frame3 = MakeFrame(form_, "Frame3", "Master", 1485, 1380);
  Frame4 = MakeFrame(form_, "Frame4", "Cd vol", 2880, 705);
  Frame5 = MakeFrame(form_, "Frame5", "Line In", 3600, 705);
  Frame6 = MakeFrame(form_, "Frame6", "Mic", 4320, 705);
  Frame7 = MakeFrame(form_, "Frame7", "AUX", 5040, 705);
  Frame8 = MakeFrame(form_, "Frame8", "Wave", 5760, 705);
  Frame9 = MakeFrame(form_, "Frame9", "TAD", 6480, 705);
  Frame10 = MakeFrame(form_, "Frame10", "MIDI", 7200, 705);
  Frame11 = MakeFrame(form_, "Frame11", "I25in", 7920, 705);
  Frame12 = MakeFrame(form_, "Frame12", "Pc spk", 8640, 705);
  Frame13 = MakeFrame(form_, "Frame13", "SBM", 9360, 705);
}

void MixerPanel::BuildToneStrips() {
  BassText = MakeReadout(Frame1, "BassText", 210, 210, 345, 285);
  BassSlider = MakeFader(Frame1, "BassSlider", 45, 510, 630, 1770);
  Treblesliderte = MakeReadout(Frame2, "Treblesliderte", 210, 210, 345, 285);
  trebleslider = MakeFader(Frame2, "trebleslider", 30, 510, 600, 1770);
}

void MixerPanel::BuildMasterStrip() {
  txtMasterVolume = MakeReadout(Frame3, "txtMasterVolume", 90, 210, 555, 285);
  sliderMasterVolume = MakeFader(Frame3, "sliderMasterVolume", 720, 135, 600, 2130);
  Picture1 = MakeMutePair(Frame3, "Picture1", 495, 1665, "Option1", "Option2", Option1, Option2);
  Check1 = MakeLinkBox(Frame3, "Check1", 180, 1755, 210, 210);

  Slider19 = Named(new Slider(Qt::Horizontal, Frame3), "Slider19");
  SetTwipsGeometry(Slider19, 45, 2070, 780, 180);
  Slider19->setRange(-32767, 32767);
  Slider19->setValue(0);
  Slider19->setSingleStep(5);
  Slider19->setPageStep(10);
  Slider19->setTickPosition(QSlider::NoTicks);
  Slider19->setFocusPolicy(Qt::StrongFocus);
}

void MixerPanel::BuildLineStrips() {
  // One line strip: read-out, fader, mute pair (container left varies), link box.
  auto strip = [](QGroupBox* frame, const char* readoutName, const char* faderName, const char* pictureName,
                  double pictureLeft, const char* unmuteName, const char* muteName, const char* linkName,
                  double linkWidth, QLineEdit*& readout, Slider*& fader, QFrame*& picture, QPushButton*& unmute,
                  QPushButton*& mute, QCheckBox*& link) {
    readout = MakeReadout(frame, readoutName, 90, 210, 555, 285);
    fader = MakeFader(frame, faderName, 30, 525, 600, 1230);
    picture = MakeMutePair(frame, pictureName, pictureLeft, 1680, unmuteName, muteName, unmute, mute);
    link = MakeLinkBox(frame, linkName, 90, 1800, linkWidth, 210);
  };
  strip(Frame4, "Text1", "Slider1", "Picture7", 390, "Option14", "Option13", "Check2", 210, Text1, Slider1,
        Picture7, Option14, Option13, Check2);
  strip(Frame5, "Text9", "Slider9", "Picture3", 390, "Option5", "Option6", "Check3", 210, Text9, Slider9, Picture3,
        Option5, Option6, Check3);
  strip(Frame6, "Text2", "Slider2", "Picture4", 375, "Option8", "Option7", "Check4", 210, Text2, Slider2, Picture4,
        Option8, Option7, Check4);
  strip(Frame7, "Text3", "Slider3", "Picture8", 375, "Option15", "Option16", "Check5", 210, Text3, Slider3,
        Picture8, Option15, Option16, Check5);
  strip(Frame8, "txtWaveOutVolume", "sliderWaveOutVolume", "Picture2", 375, "Option3", "Option4", "Check6", 210,
        txtWaveOutVolume, sliderWaveOutVolume, Picture2, Option3, Option4, Check6);
  strip(Frame9, "Text4", "Slider4", "Picture6", 375, "Option12", "Option11", "Check7", 210, Text4, Slider4,
        Picture6, Option12, Option11, Check7);
  strip(Frame10, "Text5", "Slider5", "Picture5", 390, "Option9", "Option10", "Check8", 210, Text5, Slider5,
        Picture5, Option9, Option10, Check8);
  strip(Frame11, "Text8", "Slider8", "Picture10", 375, "Option20", "Option19", "Check9", 210, Text8, Slider8,
        Picture10, Option20, Option19, Check9);
  strip(Frame12, "Text7", "Slider7", "Picture9", 375, "Option17", "Option18", "Check10", 225, Text7, Slider7,
        Picture9, Option17, Option18, Check10);
}

void MixerPanel::BuildGroupStrip() {
  Slider6 = MakeFader(Frame13, "Slider6", 45, 510, 600, 1260, QSlider::TicksLeft);
  Check11 = MakeLinkBox(Frame13, "Check11", 90, 1830, 225, 210);
  Check11->setToolTip(QStringLiteral("Links all selected faders to SBM fader"));
  Label11 = Named(new QLabel(QStringLiteral("SBM"), Frame13), "Label11");
  SetTwipsGeometry(Label11, 300, 1830, 375, 195);
  Label11->setAlignment(Qt::AlignCenter);
  Label11->setAutoFillBackground(false);
  SetColours(Label11, {{QPalette::WindowText, Qt::black}});
}

void MixerPanel::BuildTables() {
  strips_ = {{
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME, &masterVolumeRec, txtMasterVolume,
       sliderMasterVolume},
      {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME, &waveOutVolumeRec, txtWaveOutVolume,
       sliderWaveOutVolume},
      {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME, &micVolumeRec, Text2, Slider2},
      {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERCONTROL_CONTROLTYPE_VOLUME, &cdVolumeRec, Text1, Slider1},
      {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, MIXERCONTROL_CONTROLTYPE_VOLUME, &auxVolumeRec, Text3, Slider3},
      {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME, &telephoneVolumeRec, Text4, Slider4},
      {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, MIXERCONTROL_CONTROLTYPE_VOLUME, &synthVolumeRec, Text5, Slider5},
      {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, MIXERCONTROL_CONTROLTYPE_VOLUME, &pcSpeakerVolumeRec, Text7, Slider7},
      {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, MIXERCONTROL_CONTROLTYPE_VOLUME, &digitalVolumeRec, Text8, Slider8},
      {MIXERLINE_COMPONENTTYPE_SRC_LINE, MIXERCONTROL_CONTROLTYPE_VOLUME, &lineVolumeRec, Text9, Slider9},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_BASS, &bassRec, BassText, BassSlider},
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_TREBLE, &trebleRec, Treblesliderte,
       trebleslider},
  }};
  const Strip& master = strips_[0];
  const Strip& wave = strips_[1];
  const Strip& mic = strips_[2];
  const Strip& cd = strips_[3];
  const Strip& aux = strips_[4];
  const Strip& telephone = strips_[5];
  const Strip& synth = strips_[6];
  const Strip& pcSpeaker = strips_[7];
  const Strip& digital = strips_[8];
  const Strip& line = strips_[9];
  linkedStrips_ = {{
      {&cd, Check2},
      {&mic, Check4},
      {&aux, Check5},
      {&telephone, Check7},
      {&synth, Check8},
      {&pcSpeaker, Check10},
      {&digital, Check9},
      {&line, Check3},
      {&master, Check1},
      {&wave, Check6},
  }};
  mutePairs_ = {{
      {MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, Option2, Option1},
      {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, Option4, Option3},
      {MIXERLINE_COMPONENTTYPE_SRC_LINE, Option6, Option5},
      {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, Option7, Option8},
      {MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, Option10, Option9},
      {MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, Option11, Option12},
      {MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, Option13, Option14},
      {MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY, Option16, Option15},
      {MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER, Option18, Option17},
      {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, Option19, Option20},
  }};
}

void MixerPanel::Connect() {
  // The treble strip is last in the start-up table and has a rule of its own.
  for (std::size_t i = 0; i + 1 < strips_.size(); ++i) {
    const Strip* strip = &strips_[i];
    QObject::connect(strip->fader, &Slider::Scroll, &handlers_, [this, strip] { FaderRule(*strip); });
  }
  QObject::connect(trebleslider, &Slider::Scroll, &handlers_, [this] { trebleslider_Scroll(); });
  QObject::connect(Slider19, &Slider::Scroll, &handlers_, [this] { Slider19_Scroll(); });
  QObject::connect(Slider6, &Slider::Scroll, &handlers_, [this] { Slider6_Scroll(); });
  QObject::connect(Check11, &QCheckBox::clicked, &handlers_, [this] { Check11_Click(); });
  for (const MutePair& pair : mutePairs_) {
    const std::uint32_t lineType = pair.lineType;
    QObject::connect(pair.mute, &QPushButton::clicked, &handlers_, [this, lineType] { MuteRule(lineType, 1); });
    QObject::connect(pair.unmute, &QPushButton::clicked, &handlers_, [this, lineType] { MuteRule(lineType, 0); });
  }
}
