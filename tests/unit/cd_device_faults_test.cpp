// SPDX-License-Identifier: GPL-3.0-or-later
// The window when the CD device is not there or refuses: an open tried again
// each pass, a refused command told to the user before the program ends with
// a failure status, Stop with no track read, and one-track discs of both kinds.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <functional>
#include <ostream>

#include "app/main_window.h"
#include "platform/mci/mci.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/disc_image.h"
#include "support/qt_printing.h"

namespace {

using testkit::CdWindowTest;

// Compared as a whole string with the traced command, so a change in word order or a dropped
// "wait" fails the tests. A pass sends this first for as long as the device is not open.
constexpr const char* kOpen = "open cdaudio alias cd wait shareable";
// Sent straight after an accepted open. It makes the position replies come as
// track:minute:second:frame, the form the refresh cuts its fields from.
constexpr const char* kTmsf = "set cd time format tmsf wait";
constexpr std::uint32_t kHardwareError = 262;  // what the simulated drive's refuse= answers

// Seven transport buttons and the two door buttons. The door buttons are listed too because, while
// the open is refused, they must be disabled like the others.
std::vector<QPushButton*> CdButtons(app::MainWindow& f) {
  return {f.playButton,     f.pauseButton, f.stopButton,  f.rewindButton,   f.forwardButton,
          f.previousButton, f.nextButton,  f.ejectButton, f.closeTrayButton};
}

// The zeroed buffer keeps the result a valid, empty string if the call writes nothing.
std::string ErrorText(std::uint32_t code) {
  char text[256] = {};
  mciGetErrorStringA(code, text, sizeof text);
  return text;
}

using CdDeviceFaults = CdWindowTest;

// With busy=3 the first open is used up at start-up and the next two by the loop's two passes, so
// the fourth, in the pass after the loop, is the first to be accepted.
TEST_F(CdDeviceFaults, RefusedOpenIsSentAgainEachPassUntilTheDriveIsFree) {
  // Another program holds the drive for start-up's open and the next two.
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45,05:01:00;busy=3");
  ASSERT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("Cd in use"));
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    trace.mark();
    f.onRefreshTick();
    const auto lines = trace.mciLines();
    // A refused open ends the pass: neither the time format nor a status query may follow it. This
    // stops the test on failure because the next line reads element 0.
    ASSERT_EQ(testkit::Commands(lines), std::vector<std::string>{kOpen});
    EXPECT_NE(lines[0].code, 0);
    EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("Cd in use"));
    EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("CD Player"));
    for (QPushButton* button : CdButtons(f)) EXPECT_FALSE(button->isEnabled()) << button->objectName();
    EXPECT_FALSE(f.cdPanel.seekSlider->isEnabled());
  }

  // This pass opens the device and goes on to the whole disc set-up at once, without waiting for
  // another tick.
  trace.mark();
  f.onRefreshTick();
  const auto lines = trace.mciLines();
  // The time format comes before any query, and the three track length queries match the three
  // lengths in the disc setting.
  EXPECT_EQ(
      testkit::Commands(lines),
      (std::vector<std::string>{kOpen, kTmsf, "status cd media present", "status cd number of tracks wait",
                                "status cd length wait", "status cd length track 1", "status cd length track 2",
                                "status cd length track 3", "status cd position", "status cd mode"}));
  for (const auto& line : lines) EXPECT_EQ(line.code, 0) << line.command;
  // The flag holds -1 for a disc that is set up and 0 otherwise, so compare it with those values
  // and not with 1.
  EXPECT_EQ(f.cdPanel.discReady, -1);
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Cd Ready"));
  EXPECT_EQ(f.cdPanel.trackCountLabel->text(), QStringLiteral("Tracks: 3"));
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QStringLiteral("[01] 00:00"));
  for (QPushButton* button : CdButtons(f)) EXPECT_TRUE(button->isEnabled()) << button->objectName();
  EXPECT_TRUE(f.cdPanel.seekSlider->isEnabled());
  EXPECT_EQ(f.focusWidget(), f.cdPanel.seekSlider);

  // Opened once: later passes are plain ones, and the buttons reach the drive.
  trace.mark();
  f.onRefreshTick();
  // Neither the open nor the set-up queries may show up again here, which proves that both are
  // remembered between passes.
  EXPECT_EQ(trace.mciCommands(), testkit::kRefreshPass);
  f.playButton->click();
  // Only the last traced line is looked at, because the trace since the mark also holds the
  // refresh pass above.
  EXPECT_EQ(trace.mciLines().back().command, "play cd");
  EXPECT_EQ(trace.mciLines().back().code, 0);
  EXPECT_TRUE(messages.empty());
}

// With busy=1 only start-up's open is refused. The setting names no disc, so the first pass opens
// the device, finds no media and stops there.
TEST_F(CdDeviceFaults, AnOpenAcceptedLaterOnAnEmptyDriveClearsCdInUse) {
  app::MainWindow& f = Start("sim:busy=1");
  trace.mark();
  f.onRefreshTick();
  EXPECT_EQ(trace.mciCommands(), (std::vector<std::string>{kOpen, kTmsf, "status cd media present"}));
  // The display must be emptied by this pass. No position is read without a disc, so nothing else
  // would write over the old "Cd in use".
  EXPECT_EQ(f.cdPanel.positionDisplay->text(), QString());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("CD Player"));
  // The door buttons depend on the open device alone, while Play and the other transport buttons
  // also need a disc that is set up.
  EXPECT_TRUE(f.ejectButton->isEnabled());
  EXPECT_TRUE(f.closeTrayButton->isEnabled());
  EXPECT_FALSE(f.playButton->isEnabled()) << "no disc yet";
  // The door works now: Eject is sent to an open device.
  trace.mark();
  f.ejectButton->click();
  ASSERT_FALSE(trace.mciLines().empty());
  EXPECT_EQ(trace.mciLines()[0].command, "set cd door open");
  EXPECT_EQ(trace.mciLines()[0].code, 0);
  EXPECT_FALSE(f.ended());
}

// One row of the table: the button's name for messages, the drive setting, the click to make, and
// the full text of the command that the drive refuses. That last text is looked for in the box and
// also gives the test its name, so it must differ from row to row.
struct Refusal {
  const char* button;
  const char* setting;
  std::function<void(app::MainWindow&)> act;
  const char* refused;
};

// Without it the test list shows the case as raw bytes, pointers included,
// and the test names change from build to build.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.button << " clicked, \"" << r.refused << "\" refused";
}

// "set cd door open" -> "SetCdDoorOpen".
std::string CaseName(const ::testing::TestParamInfo<Refusal>& info) {
  std::string name;
  // Starts true so that the first letter is made a capital as well.
  bool wordStart = true;
  for (const char* c = info.param.refused; *c; ++c) {
    // GoogleTest takes only letters, digits and underscores in a case name, so blanks are dropped
    // and merely mark the start of the next word. The cast is needed because isalnum is undefined
    // for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      wordStart = true;
      continue;
    }
    // A digit at the start of a word passes through toupper unchanged: "seek cd to 2" becomes
    // "SeekCdTo2".
    name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    wordStart = false;
  }
  return name;
}

// TEST_P needs the parameter interface beside the window fixture; GetParam comes from it.
class CdRefusedCommand : public CdWindowTest, public ::testing::WithParamInterface<Refusal> {};

// The message box handler is replaced by one that acts as an impatient user while the box is up,
// and records what the window did. The checks then follow the order the failure path must keep:
// timer stopped, box shown, window closed, status 1.
TEST_P(CdRefusedCommand, TellsTheUserOnceThenEndsWithAFailureStatus) {
  const Refusal& c = GetParam();
  app::MainWindow& f = Start(c.setting);
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, -1);
  // Without this start the two later checks that the timer is stopped would hold trivially.
  f.refreshTimer->start();  // as it runs in the program

  // Both flags default to the opposite of what the test expects, so a record that was never filled
  // in cannot pass.
  struct Seen {
    QString title, text;
    bool timerActive = true;
    bool ended = true;
    std::vector<std::string> sentWhileShown;
  };
  std::vector<Seen> shown;
  // The lambda holds references to locals of this test, which works because the box is shown and
  // answered inside the act call below.
  platform::ui::SetMessageBoxHandler([&](QWidget* parent, const QString& title, const QString& text) {
    EXPECT_EQ(parent, &f);
    // The state is copied before the clicks that follow, so it shows the window as the box found
    // it and not as the clicks might leave it.
    Seen seen{title, text, f.refreshTimer->isActive(), f.ended(), {}};
    // Clicks and ticks while the box is up: none of them may run.
    trace.mark();
    f.playButton->click();
    f.nextButton->click();
    f.exitButton->click();
    f.onRefreshTick();
    // The mixer's start-up handler is called too, since the hold must cover more than the CD
    // buttons.
    f.mixerPanel->onMixerStartup();
    // Holds only what was sent since the mark a few lines up. An Exit click that got through, for
    // example, would leave "close all" here.
    seen.sentWhileShown = trace.mciCommands();
    shown.push_back(seen);
  });

  trace.mark();
  // The capture must be closed by GetCapturedStderr before anything is judged, so it wraps the
  // click alone.
  testing::internal::CaptureStderr();
  c.act(f);
  const std::string err = testing::internal::GetCapturedStderr();

  // A second entry would mean that the refusal was reported twice, or that a handler run under the
  // box was refused in its turn.
  ASSERT_EQ(shown.size(), 1u);
  const Seen& box = shown[0];
  EXPECT_EQ(box.title, QStringLiteral("Orvex CD Player + Mixer"));
  const std::string text = box.text.toStdString();
  // The quotes are part of the search, so the box must name the whole command and not just a piece
  // of it.
  EXPECT_NE(text.find(std::string("\"") + c.refused + "\""), std::string::npos) << text;
  EXPECT_NE(text.find(ErrorText(kHardwareError)), std::string::npos) << text;
  EXPECT_FALSE(box.timerActive) << "the refresh timer runs under the box";
  EXPECT_FALSE(box.ended) << "the box comes before the window closes";
  EXPECT_TRUE(box.sentWhileShown.empty());
  // The same text, once, on standard error.
  EXPECT_NE(err.find(text + "\n"), std::string::npos) << err;
  // The first and the last occurrence are at the same place only if the text appears once.
  EXPECT_EQ(err.find(text), err.rfind(text)) << err;

  EXPECT_TRUE(f.ended());
  EXPECT_EQ(f.exitStatus(), 1);
  EXPECT_FALSE(f.refreshTimer->isActive());
}

// Each row refuses a command sent by a different handler. Next needs the two-track disc, since
// from track 1 it seeks to track 2. Forward is refused at its switch to milliseconds, before it
// asks for a position. EXIT shows that a refused "close all" also ends in status 1 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Handlers, CdRefusedCommand,
    ::testing::Values(Refusal{"Play", "sim:disc=04:13:22,03:20:45;refuse=play cd",
                              [](app::MainWindow& f) { f.playButton->click(); }, "play cd"},
                      Refusal{"Eject", "sim:disc=04:13:22,03:20:45;refuse=set cd door open",
                              [](app::MainWindow& f) { f.ejectButton->click(); }, "set cd door open"},
                      Refusal{"Next", "sim:disc=04:13:22,03:20:45;refuse=seek cd to 2",
                              [](app::MainWindow& f) { f.nextButton->click(); }, "seek cd to 2"},
                      Refusal{"Forward", "sim:disc=04:13:22,03:20:45;refuse=set cd time format milliseconds",
                              [](app::MainWindow& f) { f.forwardButton->click(); },
                              "set cd time format milliseconds"},
                      Refusal{"EXIT", "sim:disc=04:13:22,03:20:45;refuse=close all",
                              [](app::MainWindow& f) { f.exitButton->click(); }, "close all"}),
    CaseName);

// The refused command is followed by two "close all" from the failure path and one from the
// closing window. The exact list guards that order and count.
TEST_F(CdDeviceFaults, RefusedCheckedSendKeepsItsSequenceOfCloseAll) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45;refuse=play cd");
  f.onRefreshTick();
  trace.mark();
  f.playButton->click();
  EXPECT_EQ(trace.mciCommands(), (std::vector<std::string>{"play cd", "close all", "close all", "close all"}));
  ASSERT_EQ(messages.size(), 1u);
  // Play writes "Playing" once its command is accepted, so this text after a refusal would mean
  // that control came back into the handler.
  EXPECT_NE(f.cdPanel.statusBox->text(), QStringLiteral("Playing")) << "the handler went on after the refusal";
}

TEST_F(CdDeviceFaults, RefusedTimeFormatAtStartUpIsToldBeforeAnyWindowShows) {
  // The setting leaves off the final "wait" and still matches the command, so refuse= works on the
  // beginning of a command. The box must quote the command as it was sent, with "wait".
  app::MainWindow& f = Start("sim:refuse=set cd time format tmsf");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("\"set cd time format tmsf wait\""))) << messages[0].text;
  // No refresh tick is needed: the failure comes while the window is being started.
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(f.exitStatus(), 1);
}

TEST_F(CdDeviceFaults, ExitAndTheCloseBoxEndWithStatusZero) {
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45");
  f.exitButton->click();
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(f.exitStatus(), 0);
  // Ends the first run and prepares a second inside the same test. Only g is used from here on.
  TearDown();
  SetUp();
  app::MainWindow& g = Start("sim:disc=04:13:22,03:20:45");
  // The close box takes the QWidget close route instead of the button's handler, and must give the
  // same status.
  EXPECT_TRUE(g.close());
  EXPECT_EQ(g.exitStatus(), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(CdDeviceFaults, HandlersRunAgainOnceTheBoxIsGone) {
  // The hold on handlers lasts only while the box is shown.
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45;refuse=play cd");
  f.onRefreshTick();
  f.playButton->click();
  // The first run has to end through the failure path, or the second would not show that the hold
  // was lifted.
  ASSERT_TRUE(f.ended());
  TearDown();
  SetUp();
  app::MainWindow& g = Start("sim:disc=04:13:22,03:20:45");
  g.onRefreshTick();
  trace.mark();
  g.playButton->click();
  // A hold left over from the first run would leave this list empty, because the click would be
  // ignored.
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"play cd"});
  EXPECT_EQ(g.cdPanel.statusBox->text(), QStringLiteral("Playing"));
}

TEST_F(CdDeviceFaults, StopWithNoTrackReadSeeksToTrackOne) {
  // The position reply cannot be read, so no current track is known.
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45;reply=status cd position>");
  f.onRefreshTick();
  // An unreadable position does not spoil the set-up: the disc still counts as ready and Stop is
  // usable.
  ASSERT_EQ(f.cdPanel.discReady, -1);
  // Zero stands for "no track known"; track numbers themselves start at 1.
  ASSERT_EQ(f.cdPanel.currentTrack, 0);
  trace.mark();
  f.stopButton->click();
  const auto lines = trace.mciLines();
  // Only the first two commands matter here, so more may follow them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].command, "stop cd wait");
  // Used as it stands, a current track of 0 would give "seek cd to 0". Stop has to fall back to
  // track 1.
  EXPECT_EQ(lines[1].command, "seek cd to 1");
  EXPECT_EQ(lines[1].code, 0);
  EXPECT_FALSE(f.ended());
  EXPECT_EQ(f.cdPanel.statusBox->text(), QStringLiteral("Stopped"));
  EXPECT_TRUE(messages.empty());
}

// Here the drive is given a real disc image through its cue sheet, not a "sim:" setting, so the
// type reply comes from the image's contents.
TEST_F(CdDeviceFaults, OneTrackImagesAreAskedTheirTrackType) {
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  struct Case {
    const char* name;
    double tone;  // 0: a data track
    const char* type;
    const char* status;
  };
  for (const Case& c : {Case{"one-audio", 440, "audio", "Cd Ready"}, Case{"one-data", 0, "other", "Not audio"}}) {
    SCOPED_TRACE(c.name);
    testkit::TestDisc disc;
    ASSERT_TRUE(images.write(c.name, {c.tone}, 4, disc)) << images.error();
    app::MainWindow& f = Start(disc.cue);
    ASSERT_TRUE(f.cdPanel.cdOpen);
    trace.mark();
    f.onRefreshTick();
    const auto lines = trace.mciLines();
    ASSERT_GE(lines.size(), 3u);
    // Third in the pass, after the media query and the track count. The type is asked because the
    // count is one.
    EXPECT_EQ(lines[2].command, "status cd type track 1");
    EXPECT_EQ(lines[2].reply, c.type);
    EXPECT_EQ(f.cdPanel.statusBox->text(), QString::fromLatin1(c.status));
    // The audio disc is set up (-1) and can be played, while the data disc stays at 0 with Play
    // disabled.
    EXPECT_EQ(f.cdPanel.discReady, c.tone > 0 ? -1 : 0);
    EXPECT_EQ(f.playButton->isEnabled(), c.tone > 0);
    // Each disc gets its own run; the image writer lives outside the loop and serves both.
    TearDown();
    SetUp();
  }
}

}  // namespace
