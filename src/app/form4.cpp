// SPDX-License-Identifier: GPL-3.0-or-later
// Construction of the window: its panels, the button row and the refresh timer.
#include "app/form4.h"

#include <QFontDatabase>
#include <QPushButton>
#include <QTimer>

#include "app/accessibility.h"
#include "app/disc_titles.h"
#include "platform/ui/app_icon.h"
#include "platform/ui/colours.h"
#include "platform/ui/twips.h"

using platform::ui::kCyan;
using platform::ui::kLightGrey;
using platform::ui::SetButtonBackground;
using platform::ui::SetTwipsGeometry;

namespace app {

namespace {

/// "MS Sans Serif" 8.25 pt where the system has it, else the nearest sans serif.
QFont WindowFont(bool bold) {
  QFont font;
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("MS Sans Serif"))) {
    font.setFamily(QStringLiteral("MS Sans Serif"));
  } else {
    font.setFamily(QStringLiteral("Sans Serif"));
    // The hint steers Qt's font matching towards a sans serif face if the family name itself finds
    // nothing.
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

}  // namespace

// In the order made, so Eject lies on top of Close while both are shown.
const Form4::RowButton Form4::kRow[11] = {
    {.name = "Command1",
     .caption = "EXIT",
     .left = 180,
     .top = 1200,
     .width = 735,
     .enabled = true,
     .colour = &kLightGrey,
     .accessibleName = "Exit",
     .member = &Form4::exitButton,
     .click = [](Form4& f) { f.onExit(); }},
    {.name = "play",
     .caption = "Play",
     .left = 1260,
     .width = 855,
     .accessibleName = "Play",
     .role = Role::kTransport,
     .member = &Form4::playButton,
     .click = [](Form4& f) { f.cdPanel.onPlay(); }},
    {.name = "pause",
     .caption = "Pause",
     .left = 2160,
     .width = 1005,
     .accessibleName = "Pause",
     .role = Role::kTransport,
     .member = &Form4::pauseButton,
     .click = [](Form4& f) { f.cdPanel.onPause(); }},
    {.name = "stopbtn",
     .caption = "Stop",
     .left = 3240,
     .width = 1005,
     .accessibleName = "Stop",
     .role = Role::kTransport,
     .member = &Form4::stopButton,
     .click = [](Form4& f) { f.cdPanel.onStop(); }},
    {.name = "rew",
     .caption = "Rewind",
     .left = 4590,
     .width = 870,
     .accessibleName = "Rewind five seconds",
     .role = Role::kTransportJump,
     .member = &Form4::rewindButton,
     .click = [](Form4& f) { f.cdPanel.onRewind(); }},
    {.name = "ff",
     .caption = "Forward",
     .left = 5520,
     .top = 1200,
     .width = 855,
     .accessibleName = "Forward five seconds",
     .role = Role::kTransportJump,
     .member = &Form4::forwardButton,
     .click = [](Form4& f) { f.cdPanel.onForward(); }},
    {.name = "btrack",
     .caption = "Previous",
     .left = 6840,
     .width = 1000,
     .accessibleName = "Previous track",
     .role = Role::kTransport,
     .member = &Form4::previousButton,
     .click = [](Form4& f) { f.cdPanel.onPrevious(); }},
    {.name = "ftrack",
     .caption = "Next",
     .left = 7875,
     .width = 1005,
     .accessibleName = "Next track",
     .role = Role::kTransport,
     .member = &Form4::nextButton,
     .click = [](Form4& f) { f.cdPanel.onNext(); }},
    {.name = "Command2",
     .caption = "MIXER",
     .left = 8370,
     .top = 1200,
     .width = 195,
     .enabled = true,
     .visible = false,
     .colour = &kCyan,
     .bold = false,
     .accessibleName = "Mixer start-up",
     .member = &Form4::mixerStartupButton,
     .click = [](Form4& f) { f.onMixerStartup(); }},
    {.name = "eject1",
     .caption = "Close",
     .left = 9150,
     .width = 735,
     .enabled = true,
     .accessibleName = "Close the tray",
     .role = Role::kDoor,
     .member = &Form4::closeTrayButton,
     .click = [](Form4& f) { f.cdPanel.onCloseTray(); }},
    {.name = "eject0",
     .caption = "Eject",
     .left = 9180,
     .width = 735,
     .enabled = true,
     .accessibleName = "Eject",
     .role = Role::kDoor,
     .member = &Form4::ejectButton,
     .click = [](Form4& f) { f.cdPanel.onEject(); }},
};

// The order of the steps matters: the button row and the timer come first because the panel calls
// below take their pointers, and naming comes after the mixer panel because it reads both panels.
Form4::Form4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("Orvex CD Player + Mixer"));
  setWindowIcon(platform::ui::AppIcon());
  // Child widgets without a font of their own inherit this one; the row's buttons set theirs
  // explicitly.
  setFont(WindowFont(false));
  // Fixed-size hints: a window manager then offers neither resizing nor
  // maximising. The size lock is the fallback for one that ignores them.
  setFixedSize(platform::ui::TwipsToPixels(kOuterWidth), platform::ui::TwipsToPixels(kOuterHeight));
  BuildButtonRow();
  // Collects seven buttons in table order: Play, Pause, Stop, Rewind, Forward, Previous and Next.
  // Exit, the mixer button and the two door buttons stay out, the door pair being handed over
  // separately.
  std::vector<QPushButton*> transport;
  for (const RowButton& row : kRow)
    if (row.role == Role::kTransport || row.role == Role::kTransportJump) transport.push_back(this->*row.member);
  // Eject goes before Close here, the reverse of their order in the table.
  cdPanel.UseButtons(transport, ejectButton, closeTrayButton);
  cdPanel.UseRefreshTimer(refreshTimer);
  mixerPanel = std::make_unique<mixer::MixerPanel>(this);
  // Dereferences mixerPanel and every button in the table, so neither may still be unset. It also
  // connects its renaming of the track buttons to the same signals as BuildButtonRow. Qt runs
  // slots in the order they were connected, so a click's handler has run before the names are
  // refreshed.
  app::NameForAssistiveTechnology(*this);
  new app::DiscTitles(*this);  // the window owns it
}

// The members, the mixer panel among them, are destroyed before the QWidget base deletes the
// remaining child widgets and the timer.
Form4::~Form4() = default;

// Makes each button from its table row and stores it in the member that row names, then makes the
// refresh timer. A new button needs only a row with its member and click handler, plus a role if
// the CD panel is to control it.
void Form4::BuildButtonRow() {
  for (const RowButton& row : kRow) {
    // Siblings made later are stacked higher, so table order decides which button gets the mouse
    // where two overlap. Close spans 9150 to 9885 twips and Eject 9180 to 9915, so they share 705
    // twips and Eject wins there while both are visible.
    auto* button = new QPushButton(QString::fromLatin1(row.caption), this);
    button->setObjectName(QString::fromLatin1(row.name));
    // Positions and sizes are in twips; the height of 330 is common to the whole row.
    SetTwipsGeometry(button, row.left, row.top, row.width, 330);
    button->setEnabled(row.enabled);
    button->setFont(WindowFont(row.bold));
    // A null colour leaves the button with its ordinary background.
    if (row.colour != nullptr) SetButtonBackground(button, *row.colour);
    // Only hiding has to be explicit: a child that was not hidden appears when its window is
    // shown.
    if (!row.visible) button->setVisible(false);
    // The handler is copied into the lambda, and passing this as context ends the connection when
    // the window is destroyed.
    connect(button, &QPushButton::clicked, this, [this, click = row.click] { click(*this); });
    // Later code reaches the button through this same member pointer, as the transport loop in the
    // constructor does.
    this->*row.member = button;
  }

  // Created stopped: a QTimer does not tick until it is started, and this function only configures
  // it. The constructor passes it to the CD panel afterwards.
  refreshTimer = new QTimer(this);
  refreshTimer->setObjectName(QStringLiteral("Timer1"));
  refreshTimer->setInterval(1000);  // milliseconds
  // Connected before the accessibility code adds its own slot to this signal, so each tick
  // refreshes the window first and renames the track buttons second.
  connect(refreshTimer, &QTimer::timeout, this, &Form4::onRefreshTick);
}

}  // namespace app
