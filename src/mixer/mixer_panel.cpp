// SPDX-License-Identifier: GPL-3.0-or-later
// Construction and layout of the mixer panel, from one table of its strips.
#include "mixer/mixer_panel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>

#include "app/handler.h"
#include "platform/ui/colours.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"
#include "platform/ui/window_messages.h"

using platform::ui::kRed;
using platform::ui::kYellow;
using platform::ui::SetButtonBackground;
using platform::ui::SetColours;
using platform::ui::SetTwipsGeometry;
using platform::ui::Slider;

namespace mixer {

namespace {

using P = MixerPanel;

// The classic scheme's inactive-border colour; Qt's palette has no such role.
const QColor kInactiveBorder(192, 192, 192);

constexpr int kFaderStart = 32768;

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;

// Places shared by several strips, in twips.
constexpr P::Place kToneReadout{210, 210, 345, 285};
constexpr P::Place kReadout{90, 210, 555, 285};
constexpr P::Place kLineFader{30, 525, 600, 1230};
constexpr P::Place kLink{90, 1800, 210, 210};

constexpr P::Place Column(double left, double width) { return {left, 1620, width, 2325}; }
constexpr P::Place MutePair(double left, double top = 1680) { return {left, top, 240, 330}; }

/// Yellow on the menu-text colour, centred; starts at the fader's design value. It only
/// shows the level: nothing can be typed into it, and Tab passes it by.
void StyleReadout(QLineEdit* readout) {
  readout->setText(QString::number(kFaderStart));
  readout->setAlignment(Qt::AlignCenter);
  readout->setReadOnly(true);
  readout->setFocusPolicy(Qt::NoFocus);
  SetColours(readout, {{QPalette::Base, QApplication::palette("QMenu").color(QPalette::WindowText)},
                       {QPalette::Text, kYellow}});
}

void StyleFader(Slider* fader, bool ticksLeft) {
  fader->setRange(0, P::kFaderMax);
  fader->setValue(kFaderStart);
  fader->setSingleStep(1);
  fader->setPageStep(200);
  fader->setTickInterval(3265);
  fader->setTickPosition(ticksLeft ? QSlider::TicksLeft : QSlider::TicksBothSides);
  fader->setFocusPolicy(Qt::StrongFocus);
}

void StyleLinkBox(QCheckBox* box) {
  box->setAutoFillBackground(true);
  SetColours(box, {{QPalette::Window, kInactiveBorder}});
}

/// An option button in the graphical look: a push button that stays down while selected.
void StyleOption(QPushButton* option, double top, const char* toolTip, const QColor* background) {
  SetTwipsGeometry(option, 0, top, 195, 150);
  option->setCheckable(true);
  option->setToolTip(QString::fromLatin1(toolTip));
  if (background != nullptr) SetButtonBackground(option, *background);
}

}  // namespace

// The object names are the design's; each stands once, beside the member that holds it.
#define NAMED(name, member) \
  { name, &P::member }

const P::StripRow P::kStrips[13] = {
    {.frame = {NAMED("Frame1", bassFrame), Column(45, 705)},
     .caption = " Bass",
     .lineType = kSpeakers,
     .controlType = MIXERCONTROL_CONTROLTYPE_BASS,
     .record = &P::bassRec,
     .readout = {NAMED("BassText", bassReadout), kToneReadout},
     .fader = {NAMED("BassSlider", bassFader), {45, 510, 630, 1770}}},
    {.frame = {NAMED("Frame2", trebleFrame), Column(765, 705)},
     .caption = "Treble",
     .rule = Rule::kTreble,
     .lineType = kSpeakers,
     .controlType = MIXERCONTROL_CONTROLTYPE_TREBLE,
     .record = &P::trebleRec,
     .readout = {NAMED("Treblesliderte", trebleReadout), kToneReadout},
     .fader = {NAMED("trebleslider", trebleFader), {30, 510, 600, 1770}}},
    {.frame = {NAMED("Frame3", masterFrame), Column(1485, 1380)},
     .caption = "Master",
     .lineType = kSpeakers,
     .controlType = kVolume,
     .record = &P::masterVolumeRec,
     .readout = {NAMED("txtMasterVolume", masterReadout), kReadout},
     .fader = {NAMED("sliderMasterVolume", masterFader), {720, 135, 600, 2130}},
     .mutePair = {NAMED("Picture1", masterMutePair), MutePair(495, 1665)},
     .unmute = NAMED("Option1", masterUnmute),
     .mute = NAMED("Option2", masterMute),
     .link = {NAMED("Check1", masterLink), {180, 1755, 210, 210}},
     .groupOrder = 8,
     .balance = true},
    {.frame = {NAMED("Frame4", cdFrame), Column(2880, 705)},
     .caption = "Cd vol",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
     .controlType = kVolume,
     .record = &P::cdVolumeRec,
     .readout = {NAMED("Text1", cdReadout), kReadout},
     .fader = {NAMED("Slider1", cdFader), kLineFader},
     .mutePair = {NAMED("Picture7", cdMutePair), MutePair(390)},
     .unmute = NAMED("Option14", cdUnmute),
     .mute = NAMED("Option13", cdMute),
     .link = {NAMED("Check2", cdLink), kLink},
     .groupOrder = 0},
    {.frame = {NAMED("Frame5", lineInFrame), Column(3600, 705)},
     .caption = "Line In",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_LINE,
     .controlType = kVolume,
     .record = &P::lineVolumeRec,
     .readout = {NAMED("Text9", lineInReadout), kReadout},
     .fader = {NAMED("Slider9", lineInFader), kLineFader},
     .mutePair = {NAMED("Picture3", lineInMutePair), MutePair(390)},
     .unmute = NAMED("Option5", lineInUnmute),
     .mute = NAMED("Option6", lineInMute),
     .link = {NAMED("Check3", lineInLink), kLink},
     .groupOrder = 7},
    {.frame = {NAMED("Frame6", micFrame), Column(4320, 705)},
     .caption = "Mic",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
     .controlType = kVolume,
     .record = &P::micVolumeRec,
     .readout = {NAMED("Text2", micReadout), kReadout},
     .fader = {NAMED("Slider2", micFader), kLineFader},
     .mutePair = {NAMED("Picture4", micMutePair), MutePair(375)},
     .unmute = NAMED("Option8", micUnmute),
     .mute = NAMED("Option7", micMute),
     .link = {NAMED("Check4", micLink), kLink},
     .groupOrder = 1},
    {.frame = {NAMED("Frame7", auxFrame), Column(5040, 705)},
     .caption = "AUX",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
     .controlType = kVolume,
     .record = &P::auxVolumeRec,
     .readout = {NAMED("Text3", auxReadout), kReadout},
     .fader = {NAMED("Slider3", auxFader), kLineFader},
     .mutePair = {NAMED("Picture8", auxMutePair), MutePair(375)},
     .unmute = NAMED("Option15", auxUnmute),
     .mute = NAMED("Option16", auxMute),
     .link = {NAMED("Check5", auxLink), kLink},
     .groupOrder = 2},
    {.frame = {NAMED("Frame8", waveFrame), Column(5760, 705)},
     .caption = "Wave",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
     .controlType = kVolume,
     .record = &P::waveOutVolumeRec,
     .readout = {NAMED("txtWaveOutVolume", waveReadout), kReadout},
     .fader = {NAMED("sliderWaveOutVolume", waveFader), kLineFader},
     .mutePair = {NAMED("Picture2", waveMutePair), MutePair(375)},
     .unmute = NAMED("Option3", waveUnmute),
     .mute = NAMED("Option4", waveMute),
     .link = {NAMED("Check6", waveLink), kLink},
     .groupOrder = 9},
    {.frame = {NAMED("Frame9", telephoneFrame), Column(6480, 705)},
     .caption = "TAD",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,
     .controlType = kVolume,
     .record = &P::telephoneVolumeRec,
     .readout = {NAMED("Text4", telephoneReadout), kReadout},
     .fader = {NAMED("Slider4", telephoneFader), kLineFader},
     .mutePair = {NAMED("Picture6", telephoneMutePair), MutePair(375)},
     .unmute = NAMED("Option12", telephoneUnmute),
     .mute = NAMED("Option11", telephoneMute),
     .link = {NAMED("Check7", telephoneLink), kLink},
     .groupOrder = 3},
    {.frame = {NAMED("Frame10", synthFrame), Column(7200, 705)},
     .caption = "MIDI",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
     .controlType = kVolume,
     .record = &P::synthVolumeRec,
     .readout = {NAMED("Text5", synthReadout), kReadout},
     .fader = {NAMED("Slider5", synthFader), kLineFader},
     .mutePair = {NAMED("Picture5", synthMutePair), MutePair(390)},
     .unmute = NAMED("Option9", synthUnmute),
     .mute = NAMED("Option10", synthMute),
     .link = {NAMED("Check8", synthLink), kLink},
     .groupOrder = 4},
    {.frame = {NAMED("Frame11", digitalFrame), Column(7920, 705)},
     .caption = "I25in",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
     .controlType = kVolume,
     .record = &P::digitalVolumeRec,
     .readout = {NAMED("Text8", digitalReadout), kReadout},
     .fader = {NAMED("Slider8", digitalFader), kLineFader},
     .mutePair = {NAMED("Picture10", digitalMutePair), MutePair(375)},
     .unmute = NAMED("Option20", digitalUnmute),
     .mute = NAMED("Option19", digitalMute),
     .link = {NAMED("Check9", digitalLink), kLink},
     .groupOrder = 6},
    {.frame = {NAMED("Frame12", pcSpeakerFrame), Column(8640, 705)},
     .caption = "Pc spk",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
     .controlType = kVolume,
     .record = &P::pcSpeakerVolumeRec,
     .readout = {NAMED("Text7", pcSpeakerReadout), kReadout},
     .fader = {NAMED("Slider7", pcSpeakerFader), kLineFader},
     .mutePair = {NAMED("Picture9", pcSpeakerMutePair), MutePair(375)},
     .unmute = NAMED("Option17", pcSpeakerUnmute),
     .mute = NAMED("Option18", pcSpeakerMute),
     .link = {NAMED("Check10", pcSpeakerLink), {90, 1800, 225, 210}},
     .groupOrder = 5},
    {.frame = {NAMED("Frame13", groupFrame), Column(9360, 705)},
     .caption = "SBM",
     .rule = Rule::kGroup,
     .fader = {NAMED("Slider6", groupFader), {45, 510, 600, 1260}},
     .ticksLeft = true,
     .link = {NAMED("Check11", linkAllBox), {90, 1830, 225, 210}}},
};

#undef NAMED

MixerPanel::MixerPanel(QWidget* form) : form_(form) {
  for (const StripRow& row : kStrips) BuildStrip(row);
  for (std::uint32_t lineType : kMixerLineTypes) startup_.push_back(&Row(lineType, kVolume));
  startup_.push_back(&Row(kSpeakers, MIXERCONTROL_CONTROLTYPE_BASS));
  startup_.push_back(&Row(kSpeakers, MIXERCONTROL_CONTROLTYPE_TREBLE));
  for (const StripRow& row : kStrips)
    if (row.groupOrder >= 0) group_.push_back(&row);
  std::sort(group_.begin(), group_.end(),
            [](const StripRow* a, const StripRow* b) { return a->groupOrder < b->groupOrder; });
  platform::ui::SetWindowMessageHandler(form_, [this](std::uint32_t message, std::uintptr_t wParam,
                                                      std::intptr_t lParam) {
    if (message != MM_MIXM_CONTROL_CHANGE) return;
    app::Handler([&] { MixerControlChanged(static_cast<HMIXER>(wParam), static_cast<std::uint32_t>(lParam)); });
  });
}

MixerPanel::~MixerPanel() {
  // Nothing reads the handle once the window is gone.
  if (hMixer != 0) mixerClose(hMixer);
}

const MixerPanel::StripRow& MixerPanel::Row(std::uint32_t lineType, std::uint32_t controlType) {
  for (const StripRow& row : kStrips)
    if (row.lineType == lineType && row.controlType == controlType) return row;
  throw std::logic_error("no strip shows this control");
}

template <typename W>
W* MixerPanel::Made(const Named<W>& named, W* widget) {
  widget->setObjectName(QString::fromLatin1(named.name));
  this->*named.member = widget;
  return widget;
}

template <typename W>
W* MixerPanel::Made(const Part<W>& part, W* widget) {
  Made(part.is, widget);
  SetTwipsGeometry(widget, part.at.left, part.at.top, part.at.width, part.at.height);
  return widget;
}

template <typename Sender, typename Signal, typename Body>
void MixerPanel::OnUser(Sender* sender, Signal signal, Body body) {
  QObject::connect(sender, signal, &handlers_, [body = std::move(body)] { app::Handler(body); });
}

void MixerPanel::BuildStrip(const StripRow& row) {
  // Made in this order within each frame, which is also the order of the focus chain.
  QGroupBox* frame = Made(row.frame, new QGroupBox(QString::fromLatin1(row.caption), form_));
  if (row.readout.is.name != nullptr) StyleReadout(Made(row.readout, new QLineEdit(frame)));

  Slider* fader = Made(row.fader, new Slider(Qt::Vertical, frame));
  StyleFader(fader, row.ticksLeft);
  switch (row.rule) {
    case Rule::kLevel: OnUser(fader, &Slider::Scroll, [this, &row] { FaderRule(row); }); break;
    case Rule::kTreble: OnUser(fader, &Slider::Scroll, [this] { onTrebleScroll(); }); break;
    case Rule::kGroup: OnUser(fader, &Slider::Scroll, [this] { onGroupScroll(); }); break;
  }

  if (row.mutePair.is.name != nullptr) BuildMutePair(frame, row);
  if (row.link.is.name != nullptr) StyleLinkBox(Made(row.link, new QCheckBox(frame)));
  if (row.balance) BuildBalance(frame);
  if (row.rule == Rule::kGroup) BuildGroupLabel(frame);
}

void MixerPanel::BuildMutePair(QGroupBox* frame, const StripRow& row) {
  // The picture box holding the pair; the pair is an exclusive group of its own.
  QFrame* container = Made(row.mutePair, new QFrame(frame));
  container->setToolTip(QStringLiteral("Mute"));
  QPushButton* unmute = Made(row.unmute, new QPushButton(container));
  StyleOption(unmute, 0, "Unmute", &kRed);
  QPushButton* mute = Made(row.mute, new QPushButton(container));
  StyleOption(mute, 135, "Mute", nullptr);
  auto* group = new QButtonGroup(container);
  group->setExclusive(true);
  group->addButton(unmute);
  group->addButton(mute);
  unmute->setChecked(true);
  const std::uint32_t lineType = row.lineType;
  OnUser(mute, &QPushButton::clicked, [this, lineType] { MuteRule(lineType, 1); });
  OnUser(unmute, &QPushButton::clicked, [this, lineType] { MuteRule(lineType, 0); });
}

void MixerPanel::BuildBalance(QGroupBox* frame) {
  balanceSlider = new Slider(Qt::Horizontal, frame);
  balanceSlider->setObjectName(QStringLiteral("Slider19"));
  SetTwipsGeometry(balanceSlider, 45, 2070, 780, 180);
  balanceSlider->setRange(-32767, 32767);
  balanceSlider->setValue(0);
  balanceSlider->setSingleStep(5);
  balanceSlider->setPageStep(10);
  balanceSlider->setTickPosition(QSlider::NoTicks);
  balanceSlider->setFocusPolicy(Qt::StrongFocus);
  OnUser(balanceSlider, &Slider::Scroll, [this] { onBalanceScroll(); });
}

void MixerPanel::BuildGroupLabel(QGroupBox* frame) {
  linkAllBox->setToolTip(QStringLiteral("Links all selected faders to SBM fader"));
  OnUser(linkAllBox, &QCheckBox::clicked, [this] { onLinkAllClick(); });
  groupLabel = new QLabel(QStringLiteral("SBM"), frame);
  groupLabel->setObjectName(QStringLiteral("Label11"));
  SetTwipsGeometry(groupLabel, 300, 1830, 375, 195);
  groupLabel->setAlignment(Qt::AlignCenter);
  groupLabel->setAutoFillBackground(false);
  SetColours(groupLabel, {{QPalette::WindowText, Qt::black}});
}

}  // namespace mixer
