// SPDX-License-Identifier: GPL-3.0-or-later
// Construction of the window: its panels, the button row and the refresh timer.
#include "app/main_window.h"

#include <QApplication>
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
  // The installed families are searched by name because QFont takes an unknown family without
  // complaint and substitutes one at draw time, which would hide that the first choice is absent.
  const QStringList families = QFontDatabase::families();
  if (families.contains(QStringLiteral("MS Sans Serif"))) {
    font.setFamily(QStringLiteral("MS Sans Serif"));
  } else {
    font.setFamily(QStringLiteral("Sans Serif"));
    // The hint steers Qt's substitution towards a sans serif if no family goes by this name
    // either.
    font.setStyleHint(QFont::SansSerif);
  }
  // The point size is fractional, so it needs the floating-point setter; setPointSize takes whole
  // points only.
  font.setPointSizeF(8.25);
  font.setBold(bold);
  return font;
}

}  // namespace

// The application's font is copied in the initialiser list, before the body replaces it; read any
// later, it would be the window's own font and the restore would change nothing.
MainWindow::WindowFontFirst::WindowFontFirst(QWidget& window) : applicationFont(QApplication::font()) {
  const QFont font = WindowFont(false);
  window.setFont(font);
  QApplication::setFont(font);
}

void MainWindow::WindowFontFirst::RestoreApplicationFont() const { QApplication::setFont(applicationFont); }

// In the order made, so Eject lies on top of Close while both are shown.
const MainWindow::RowButton MainWindow::kRow[11] = {
    {.name = "Command1",
     .caption = "EXIT",
     .left = 180,
     .top = 1200,
     .width = 735,
     .enabled = true,
     .colour = &kLightGrey,
     .accessibleName = "Exit",
     .member = &MainWindow::exitButton,
     .click = [](MainWindow& f) { f.onExit(); }},
    {.name = "play",
     .caption = "Play",
     .left = 1260,
     .width = 855,
     .accessibleName = "Play",
     .role = Role::kTransport,
     .member = &MainWindow::playButton,
     .click = [](MainWindow& f) { f.cdPanel.onPlay(); }},
    {.name = "pause",
     .caption = "Pause",
     .left = 2160,
     .width = 1005,
     .accessibleName = "Pause",
     .role = Role::kTransport,
     .member = &MainWindow::pauseButton,
     .click = [](MainWindow& f) { f.cdPanel.onPause(); }},
    {.name = "stopbtn",
     .caption = "Stop",
     .left = 3240,
     .width = 1005,
     .accessibleName = "Stop",
     .role = Role::kTransportJump,
     .member = &MainWindow::stopButton,
     .click = [](MainWindow& f) { f.cdPanel.onStop(); }},
    {.name = "rew",
     .caption = "Rewind",
     .left = 4590,
     .width = 870,
     .accessibleName = "Rewind five seconds",
     .role = Role::kTransportJump,
     .member = &MainWindow::rewindButton,
     .click = [](MainWindow& f) { f.cdPanel.onRewind(); }},
    {.name = "ff",
     .caption = "Forward",
     .left = 5520,
     .top = 1200,
     .width = 855,
     .accessibleName = "Forward five seconds",
     .role = Role::kTransportJump,
     .member = &MainWindow::forwardButton,
     .click = [](MainWindow& f) { f.cdPanel.onForward(); }},
    {.name = "btrack",
     .caption = "Previous",
     .left = 6840,
     .width = 1000,
     .accessibleName = "Previous track",
     .role = Role::kTransportJump,
     .member = &MainWindow::previousButton,
     .click = [](MainWindow& f) { f.cdPanel.onPrevious(); }},
    {.name = "ftrack",
     .caption = "Next",
     .left = 7875,
     .width = 1005,
     .accessibleName = "Next track",
     .role = Role::kTransportJump,
     .member = &MainWindow::nextButton,
     .click = [](MainWindow& f) { f.cdPanel.onNext(); }},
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
     .member = &MainWindow::mixerStartupButton,
     .click = [](MainWindow& f) { f.onMixerStartup(); }},
    {.name = "eject1",
     .caption = "Close",
     .left = 9150,
     .width = 735,
     .enabled = true,
     .accessibleName = "Close the tray",
     .role = Role::kDoor,
     .member = &MainWindow::closeTrayButton,
     .click = [](MainWindow& f) { f.cdPanel.onCloseTray(); }},
    {.name = "eject0",
     .caption = "Eject",
     .left = 9180,
     .width = 735,
     .enabled = true,
     .accessibleName = "Eject",
     .role = Role::kDoor,
     .member = &MainWindow::ejectButton,
     .click = [](MainWindow& f) { f.cdPanel.onEject(); }},
};

// The member initialisers have already run here: windowFont_ set the fonts, then cdPanel made its
// controls. The body adds the button row and then the mixer panel, and that order also sets the
// focus chain. Nothing is sent to the drive yet; that waits for onLoad.
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QStringLiteral("Orvex CD Player + Mixer"));
  setWindowIcon(platform::ui::AppIcon());
  // Fixed-size hints: a window manager then offers neither resizing nor
  // maximising. The size lock is the fallback for one that ignores them.
  setFixedSize(platform::ui::TwipsToPixels(kOuterWidth), platform::ui::TwipsToPixels(kOuterHeight));
  // Fills the button pointers and refreshTimer, which are null until now and are handed to cdPanel
  // below.
  BuildButtonRow();
  std::vector<QPushButton*> transport;
  // Picks seven of the eleven buttons, in row order from play to ftrack. EXIT and the hidden mixer
  // button have no role, and the two door buttons are passed separately.
  for (const RowButton& row : kRow)
    if (row.role == Role::kTransport || row.role == Role::kTransportJump) transport.push_back(this->*row.member);
  cdPanel.UseButtons(transport, ejectButton, closeTrayButton);
  cdPanel.UseRefreshTimer(refreshTimer);
  // Must exist before onLoad or a click of Command2, since onMixerStartup dereferences it
  // unchecked.
  mixerPanel = std::make_unique<mixer::MixerPanel>(this);
  app::NameForAssistiveTechnology(*this);
  // Mpris::Metadata finds this object by type among the window's children, so no pointer is kept.
  new app::DiscTitles(*this);  // the window owns it
  // Comes last, once the controls above have been made under the window's font.
  windowFont_.RestoreApplicationFont();
}

// Members are destroyed first, mixerPanel before cdPanel; only then does QWidget's destructor
// delete the remaining children, among them the row's buttons and the timer.
MainWindow::~MainWindow() = default;

// Turns each kRow entry into a child button and stores it through the entry's member pointer, so a
// new button needs a table entry, a pointer in the class and a larger array bound. Creation order
// decides stacking and tab order.
void MainWindow::BuildButtonRow() {
  for (const RowButton& row : kRow) {
    auto* button = new QPushButton(QString::fromLatin1(row.caption), this);
    button->setObjectName(QString::fromLatin1(row.name));
    SetTwipsGeometry(button, row.left, row.top, row.width, 330);
    // Transport entries leave enabled at its default of false, so those buttons start disabled,
    // and click() on them does nothing.
    button->setEnabled(row.enabled);
    // Set on each button because the row is bold by default while the window's font is not; only
    // Command2 asks for regular weight.
    button->setFont(WindowFont(row.bold));
    if (row.colour != nullptr) SetButtonBackground(button, *row.colour);
    // An explicit hide is remembered, so showing the window later does not reveal this button.
    if (!row.visible) button->setVisible(false);
    // Qt calls slots in connection order, so connecting here puts the button's own action ahead of
    // the slots Mpris adds later, which read the state it leaves.
    connect(button, &QPushButton::clicked, this, [this, click = row.click] { click(*this); });
    this->*row.member = button;
  }

  // Created stopped; onLoad starts it after trying to open the drive, so no tick comes before
  // that.
  refreshTimer = new QTimer(this);
  refreshTimer->setObjectName(QStringLiteral("Timer1"));
  refreshTimer->setInterval(1000);  // milliseconds
  // The tick passes through Handler, so it is dropped while a HandlersHeld lives, though the timer
  // keeps running.
  connect(refreshTimer, &QTimer::timeout, this, &MainWindow::onRefreshTick);
}

}  // namespace app
