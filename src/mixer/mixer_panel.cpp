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
#include "platform/ui/group_box.h"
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

// Both the faders' first position and the number their readouts first show, until a level is shown
// or a fader is moved.
constexpr int kFaderStart = 32768;

constexpr std::uint32_t kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr std::uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;

// Places shared by several strips, in twips.
constexpr P::Place kToneReadout{210, 210, 345, 285};
constexpr P::Place kReadout{90, 210, 555, 285};
// Ends at 525 + 1230 = 1755, which leaves 45 twips above the link box at 1800.
constexpr P::Place kLineFader{30, 525, 600, 1230};
constexpr P::Place kLink{90, 1800, 210, 210};

// All frames share one top and height, so a strip states only its left edge and width. Neighbours
// stand 15 twips apart: Column(45, 705) ends at 750 and the next frame starts at 765. A wider
// strip shifts each one to its right.
constexpr P::Place Column(double left, double width) { return {left, 1620, width, 2325}; }
// The height of 330 takes in both option buttons: the lower one starts at 135 and ends at 285.
constexpr P::Place MutePair(double left, double top = 1680) { return {left, top, 240, 330}; }

/// Yellow on the menu-text colour, centred; starts at the fader's design value. It only
/// shows the level: nothing can be typed into it, and Tab passes it by.
void StyleReadout(QLineEdit* readout) {
  readout->setText(QString::number(kFaderStart));
  readout->setAlignment(Qt::AlignCenter);
  // Read-only still lets a field take the focus, so the focus policy is switched off separately.
  readout->setReadOnly(true);
  readout->setFocusPolicy(Qt::NoFocus);
  SetColours(readout, {{QPalette::Base, QApplication::palette("QMenu").color(QPalette::WindowText)},
                       {QPalette::Text, kYellow}});
}

void StyleFader(Slider* fader, bool ticksLeft) {
  // The range has to come before the value: a slider clamps its value to the range in force, and
  // Qt's default range ends at 99.
  fader->setRange(0, P::kFaderMax);
  fader->setValue(kFaderStart);
  fader->setSingleStep(1);
  fader->setPageStep(200);
  fader->setTickInterval(3265);
  // Only the group fader's row asks for ticks on the left; the other strips have them on both
  // sides.
  fader->setTickPosition(ticksLeft ? QSlider::TicksLeft : QSlider::TicksBothSides);
  fader->setFocusPolicy(Qt::StrongFocus);
}

void StyleLinkBox(QCheckBox* box) {
  // Without this a check box does not paint its own background, and the Window colour set next
  // would not show.
  box->setAutoFillBackground(true);
  SetColours(box, {{QPalette::Window, kInactiveBorder}});
}

/// An option button in the graphical look: a push button that stays down while selected.
void StyleOption(QPushButton* option, double top, const char* toolTip, const QColor* background) {
  SetTwipsGeometry(option, 0, top, 195, 150);
  // Must be set before the button is checked: Qt ignores setChecked on a button that is not
  // checkable, and BuildMutePair relies on it for the starting state.
  option->setCheckable(true);
  option->setToolTip(QString::fromLatin1(toolTip));
  if (background != nullptr) SetButtonBackground(option, *background);
}

// The object names are the design's; each stands once, in the row of the strip that holds it.
constexpr P::StripRow kStripRows[] = {
    {.frame = {"Frame1", Column(45, 705)},
     .caption = " Bass",
     .lineType = kSpeakers,
     .controlType = MIXERCONTROL_CONTROLTYPE_BASS,
     .readout = {"BassText", kToneReadout},
     .fader = {"BassSlider", {45, 510, 630, 1770}},
     .startupOrder = 10},
    {.frame = {"Frame2", Column(765, 705)},
     .caption = "Treble",
     .rule = P::Rule::kTreble,
     .lineType = kSpeakers,
     .controlType = MIXERCONTROL_CONTROLTYPE_TREBLE,
     .readout = {"Treblesliderte", kToneReadout},
     .fader = {"trebleslider", {30, 510, 600, 1770}},
     .startupOrder = 11},
    {.frame = {"Frame3", Column(1485, 1380)},
     .caption = "Master",
     .lineType = kSpeakers,
     .controlType = kVolume,
     .readout = {"txtMasterVolume", kReadout},
     .fader = {"sliderMasterVolume", {720, 135, 600, 2130}},
     .mutePair = {"Picture1", MutePair(495, 1665)},
     .unmute = "Option1",
     .mute = "Option2",
     .link = {"Check1", {180, 1755, 210, 210}},
     .startupOrder = 0,
     .groupOrder = 8,
     .balance = true},
    {.frame = {"Frame4", Column(2880, 705)},
     .caption = "Cd vol",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC,
     .controlType = kVolume,
     .readout = {"Text1", kReadout},
     .fader = {"Slider1", kLineFader},
     .mutePair = {"Picture7", MutePair(390)},
     .unmute = "Option14",
     .mute = "Option13",
     .link = {"Check2", kLink},
     .startupOrder = 3,
     .groupOrder = 0},
    {.frame = {"Frame5", Column(3600, 705)},
     .caption = "Line In",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_LINE,
     .controlType = kVolume,
     .readout = {"Text9", kReadout},
     .fader = {"Slider9", kLineFader},
     .mutePair = {"Picture3", MutePair(390)},
     .unmute = "Option5",
     .mute = "Option6",
     .link = {"Check3", kLink},
     .startupOrder = 9,
     .groupOrder = 7},
    {.frame = {"Frame6", Column(4320, 705)},
     .caption = "Mic",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
     .controlType = kVolume,
     .readout = {"Text2", kReadout},
     .fader = {"Slider2", kLineFader},
     .mutePair = {"Picture4", MutePair(375)},
     .unmute = "Option8",
     .mute = "Option7",
     .link = {"Check4", kLink},
     .startupOrder = 2,
     .groupOrder = 1},
    {.frame = {"Frame7", Column(5040, 705)},
     .caption = "AUX",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY,
     .controlType = kVolume,
     .readout = {"Text3", kReadout},
     .fader = {"Slider3", kLineFader},
     .mutePair = {"Picture8", MutePair(375)},
     .unmute = "Option15",
     .mute = "Option16",
     .link = {"Check5", kLink},
     .startupOrder = 4,
     .groupOrder = 2},
    {.frame = {"Frame8", Column(5760, 705)},
     .caption = "Wave",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
     .controlType = kVolume,
     .readout = {"txtWaveOutVolume", kReadout},
     .fader = {"sliderWaveOutVolume", kLineFader},
     .mutePair = {"Picture2", MutePair(375)},
     .unmute = "Option3",
     .mute = "Option4",
     .link = {"Check6", kLink},
     .startupOrder = 1,
     .groupOrder = 9},
    {.frame = {"Frame9", Column(6480, 705)},
     .caption = "TAD",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE,
     .controlType = kVolume,
     .readout = {"Text4", kReadout},
     .fader = {"Slider4", kLineFader},
     .mutePair = {"Picture6", MutePair(375)},
     .unmute = "Option12",
     .mute = "Option11",
     .link = {"Check7", kLink},
     .startupOrder = 5,
     .groupOrder = 3},
    {.frame = {"Frame10", Column(7200, 705)},
     .caption = "MIDI",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
     .controlType = kVolume,
     .readout = {"Text5", kReadout},
     .fader = {"Slider5", kLineFader},
     .mutePair = {"Picture5", MutePair(390)},
     .unmute = "Option9",
     .mute = "Option10",
     .link = {"Check8", kLink},
     .startupOrder = 6,
     .groupOrder = 4},
    {.frame = {"Frame11", Column(7920, 705)},
     .caption = "I25in",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_DIGITAL,
     .controlType = kVolume,
     .readout = {"Text8", kReadout},
     .fader = {"Slider8", kLineFader},
     .mutePair = {"Picture10", MutePair(375)},
     .unmute = "Option20",
     .mute = "Option19",
     .link = {"Check9", kLink},
     .startupOrder = 8,
     .groupOrder = 6},
    {.frame = {"Frame12", Column(8640, 705)},
     .caption = "Pc spk",
     .lineType = MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER,
     .controlType = kVolume,
     .readout = {"Text7", kReadout},
     .fader = {"Slider7", kLineFader},
     .mutePair = {"Picture9", MutePair(375)},
     .unmute = "Option17",
     .mute = "Option18",
     .link = {"Check10", {90, 1800, 225, 210}},
     .startupOrder = 7,
     .groupOrder = 5},
    {.frame = {"Frame13", Column(9360, 705)},
     .caption = "SBM",
     .rule = P::Rule::kGroup,
     .fader = {"Slider6", {45, 510, 600, 1260}},
     .ticksLeft = true,
     .link = {"Check11", {90, 1830, 225, 210}}},
};

}  // namespace

// Refers to an array that lasts as long as the program, so the row pointers in startup_ and group_
// and the row references held by the fader handlers stay valid. With constinit the span is set at
// compile time, before any constructor can ask for it.
constinit const std::span<const P::StripRow> P::kStrips = kStripRows;

// Builds every strip's widgets first, then the two orderings of the same rows, and only then
// listens for mixer messages, so a change notice finds all strips in place. No mixer is opened
// here.
MixerPanel::MixerPanel(QWidget* form) : form_(form) {
  for (const StripRow& row : kStrips) BuildStrip(row);
  startup_ = RowsInOrder(&StripRow::startupOrder);
  group_ = RowsInOrder(&StripRow::groupOrder);
  platform::ui::SetWindowMessageHandler(form_, [this](std::uint32_t message, std::uintptr_t wParam,
                                                      std::intptr_t lParam) {
    // For this message wParam carries the mixer handle and lParam the ID of the changed control,
    // which is how they are passed on.
    if (message != MM_MIXM_CONTROL_CHANGE) return;
    app::Handler([&] { MixerControlChanged(static_cast<HMIXER>(wParam), static_cast<std::uint32_t>(lParam)); });
  });
}

MixerPanel::~MixerPanel() {
  // Nothing reads the handle once the window is gone.
  if (hMixer != 0) mixerClose(hMixer);
}

// Looks a strip up by both types, because the line type alone is ambiguous: Bass, Treble and
// Master all sit on the speakers line and differ only in control type. A pair that no row has is a
// mistake in the program, hence the exception instead of a null result.
const MixerPanel::StripRow& MixerPanel::Row(std::uint32_t lineType, std::uint32_t controlType) {
  for (const StripRow& row : kStrips)
    if (row.lineType == lineType && row.controlType == controlType) return row;
  throw std::logic_error("no strip shows this control");
}

const MixerPanel::StripRow& MixerPanel::GroupRow() {
  for (const StripRow& row : kStrips)
    if (row.rule == Rule::kGroup) return row;
  throw std::logic_error("no group strip");
}

namespace {
// Hands the widget back with its own type, so that a new widget can be named and stored in one
// expression.
template <typename W>
W* Named(const char* name, W* widget) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}
}  // namespace

// Names and places a widget from its table entry. The position counts from the widget's parent:
// the form for a frame, the frame for what stands inside it.
template <typename W>
W* MixerPanel::Made(const Part& part, W* widget) {
  Named(part.name, widget);
  SetTwipsGeometry(widget, part.at.left, part.at.top, part.at.width, part.at.height);
  return widget;
}

// Collects the rows whose chosen order field is not negative, sorted by that field. By groupOrder
// the list begins with Cd vol (0), Mic (1) and AUX (2) and ends with Master (8) and Wave (9); by
// startupOrder it begins with Master (0) and ends with Treble (11).
std::vector<const MixerPanel::StripRow*> MixerPanel::RowsInOrder(int StripRow::*order) {
  std::vector<const StripRow*> rows;
  for (const StripRow& row : kStrips)
    if (row.*order >= 0) rows.push_back(&row);
  // std::sort does not keep equal elements in place, so the numbers within each order field should
  // stay distinct, as they are in the table.
  std::sort(rows.begin(), rows.end(),
            [order](const StripRow* a, const StripRow* b) { return a->*order < b->*order; });
  return rows;
}

// Connects a widget's signal to a body that runs inside app::Handler. With handlers_ as the
// context object, Qt drops the connection when handlers_ is destroyed, so no body runs on a panel
// that is gone. The signal's arguments are not passed on.
template <typename Sender, typename Signal, typename Body>
void MixerPanel::OnUser(Sender* sender, Signal signal, Body body) {
  QObject::connect(sender, signal, &handlers_, [body = std::move(body)] { app::Handler(body); });
}

void MixerPanel::BuildStrip(const StripRow& row) {
  // Made in this order within each frame, which is also the order of the focus chain.
  Strip& made = StripOf(row);
  // The form is the parent, so Qt deletes the frame and the widgets in it together with the form;
  // the panel deletes none of them.
  made.frame = Made(row.frame, new platform::ui::GroupBox(QString::fromLatin1(row.caption), form_));
  // A part without a name does not exist on that strip: the group strip has no readout, and Bass
  // and Treble have neither mute pair nor link box.
  if (row.readout.name != nullptr) {
    made.readout = Made(row.readout, new QLineEdit(made.frame));
    StyleReadout(made.readout);
  }

  made.fader = Made(row.fader, new Slider(Qt::Vertical, made.frame));
  StyleFader(made.fader, row.ticksLeft);
  switch (row.rule) {
    // The row is captured by reference, which holds because it lies in the static table and not in
    // a local copy.
    case Rule::kLevel: OnUser(made.fader, &Slider::Scroll, [this, &row] { FaderRule(row); }); break;
    case Rule::kTreble: OnUser(made.fader, &Slider::Scroll, [this] { onTrebleScroll(); }); break;
    case Rule::kGroup: OnUser(made.fader, &Slider::Scroll, [this] { onGroupScroll(); }); break;
  }

  if (row.mutePair.name != nullptr) BuildMutePair(made, row);
  if (row.link.name != nullptr) {
    // A strip's own link box gets no handler: onGroupScroll reads its state each time the group
    // fader moves.
    made.link = Made(row.link, new QCheckBox(made.frame));
    StyleLinkBox(made.link);
  }
  if (row.balance) BuildBalance(made.frame);
  // Comes last because it uses the frame and the link box made above.
  if (row.rule == Rule::kGroup) BuildGroupLabel(made);
}

void MixerPanel::BuildMutePair(Strip& made, const StripRow& row) {
  // The picture box holding the pair; the pair is an exclusive group of its own.
  made.mutePair = Made(row.mutePair, new QFrame(made.frame));
  made.mutePair->setToolTip(QStringLiteral("Mute"));
  QPushButton* unmute = Named(row.unmute, new QPushButton(made.mutePair));
  StyleOption(unmute, 0, "Unmute", &kRed);
  QPushButton* mute = Named(row.mute, new QPushButton(made.mutePair));
  StyleOption(mute, 135, "Mute", nullptr);
  // Belongs to the picture box and is deleted with it. Exclusive means that pressing one button
  // releases the other, and that pressing the one already down does not release it.
  auto* pair = new QButtonGroup(made.mutePair);
  pair->setExclusive(true);
  pair->addButton(unmute);
  pair->addButton(mute);
  // Only a starting state. It runs no mute rule, since setChecked does not raise clicked, and the
  // handlers are connected further down anyway.
  unmute->setChecked(true);
  made.unmute = unmute;
  made.mute = mute;
  // The line type is enough to identify the strip here: among the rows with a mute pair each line
  // type occurs once.
  const std::uint32_t lineType = row.lineType;
  // The second argument is the mute state, 1 for muted and 0 for not. The signal also comes when
  // the button was already down, so the rule may run again with the same state.
  OnUser(mute, &QPushButton::clicked, [this, lineType] { MuteRule(lineType, 1); });
  OnUser(unmute, &QPushButton::clicked, [this, lineType] { MuteRule(lineType, 0); });
}

void MixerPanel::BuildBalance(QGroupBox* frame) {
  balanceSlider = new Slider(Qt::Horizontal, frame);
  balanceSlider->setObjectName(QStringLiteral("Slider19"));
  SetTwipsGeometry(balanceSlider, 45, 2070, 780, 180);
  // Symmetric, so that 0 is the exact middle of the slider.
  balanceSlider->setRange(-32767, 32767);
  balanceSlider->setValue(0);
  balanceSlider->setSingleStep(5);
  balanceSlider->setPageStep(10);
  balanceSlider->setTickPosition(QSlider::NoTicks);
  balanceSlider->setFocusPolicy(Qt::StrongFocus);
  OnUser(balanceSlider, &Slider::Scroll, [this] { onBalanceScroll(); });
}

// Turns the group strip's link box into the select-all box and adds its caption. The parameter
// hides the panel's group() method inside this body.
void MixerPanel::BuildGroupLabel(const Strip& group) {
  group.link->setToolTip(QStringLiteral("Links all selected faders to SBM fader"));
  OnUser(group.link, &QCheckBox::clicked, [this] { onLinkAllClick(); });
  groupLabel = new QLabel(QStringLiteral("SBM"), group.frame);
  groupLabel->setObjectName(QStringLiteral("Label11"));
  SetTwipsGeometry(groupLabel, 300, 1830, 375, 195);
  groupLabel->setAlignment(Qt::AlignCenter);
  // Left unfilled, so the frame's background shows behind the text.
  groupLabel->setAutoFillBackground(false);
  SetColours(groupLabel, {{QPalette::WindowText, Qt::black}});
}

}  // namespace mixer
