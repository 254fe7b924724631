// SPDX-License-Identifier: GPL-3.0-or-later
// A cdaudio setting that names no playable disc: the open is refused, the window says
// "Cd in use" and the mixer still comes up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "mixer/mixer_panel.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"

namespace {

class CdioOpenTest : public testkit::CdWindowTest {};

TEST_F(CdioOpenTest, NoDiscToOpenLeavesTheMixerWorking) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvex-cdio-open-test";
  std::filesystem::create_directories(dir);
  const std::string unreadable = (dir / "empty.cue").string();
  std::ofstream(unreadable) << "";
  // A 12-second disc whose table of contents puts track 2 past any disc's end.
  const std::string huge = (dir / "huge.cue").string();
  std::ofstream(huge) << "FILE \"huge.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                         "  TRACK 02 AUDIO\n    INDEX 01 477218:00:00\n  TRACK 03 AUDIO\n    INDEX 01 00:08:00\n";
  std::ofstream(dir / "huge.bin", std::ios::binary) << std::string(12 * 75 * 2352, '\0');
  const std::string cases[] = {(dir / "missing.cue").string(), unreadable, huge, "/dev/null", "/no/such/drive"};
  for (const std::string& source : cases) {
    SCOPED_TRACE(source);
    SetEnv("ORVEX_MIXER", "sim:speakers=volume:40000+mute");
    app::MainWindow& f = Start(source);
    EXPECT_FALSE(f.ended());
    EXPECT_EQ(f.cdPanel.positionDisplay->text(), "Cd in use");
    EXPECT_TRUE(timerActiveAfterLoad);
    EXPECT_EQ(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text(), "6");
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(Mci("status cd mode"), 0u) << "no device is open";
    // The ticks keep trying the open, show nothing else and leave every CD button off.
    for (int tick = 0; tick < 2; ++tick) {
      trace.mark();
      f.onRefreshTick();
      EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"open cdaudio alias cd wait shareable"});
      EXPECT_FALSE(f.ended());
      EXPECT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "Cd in use");
      EXPECT_EQ(f.cdPanel.statusBox->text().toStdString(), "CD Player");
      for (QPushButton* button : {f.playButton, f.pauseButton, f.stopButton, f.rewindButton, f.forwardButton,
                                  f.previousButton, f.nextButton, f.ejectButton, f.closeTrayButton})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    // The mixer answers while the CD side waits.
    f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader->setValue(65535);
    QTest::keyClick(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).fader, Qt::Key_Home);
    EXPECT_EQ(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS).readout->text().toStdString(), "10");
    EXPECT_TRUE(messages.empty());
    TearDown();
    SetUp();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
