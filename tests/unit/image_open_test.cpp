// SPDX-License-Identifier: GPL-3.0-or-later
// Disc images at "open cdaudio" and at Close: a broken one is refused with
// one line on stderr that names it and the reason, the window says
// "Cd in use"; a sheet edited while the tray is open is read afresh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/main_window.h"
#include "support/cd_window.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using testkit::StderrCapture;

class ImageOpenTest : public testkit::CdWindowTest {
 protected:
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    // Three seconds of silence as the audio: nothing is played here.
    write("audio.bin", std::string(3 * 75 * 2352, '\0'));
  }
  std::string path(const std::string& name) const { return dir_.path(name); }
  void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
  static std::string Sheet(int tracks) {
    std::string s = "FILE \"audio.bin\" BINARY\n";
    for (int t = 1; t <= tracks; ++t) {
      s += "TRACK 0" + std::to_string(t) + " AUDIO\nINDEX 01 00:0" + std::to_string(t - 1) + ":00\n";
    }
    return s;
  }

  testkit::TempDir dir_{"orvex-image-open"};
};

TEST_F(ImageOpenTest, ABrokenImageIsRefusedWithOneLineNamingItAndTheReason) {
  struct Case {
    const char* name;
    std::string sheet;
    std::string reason;  // DIR: the test's folder, made afresh for each case
  };
  for (const Case& c : {
           Case{"syntax.cue", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDX 01 00:00:00\n",
                "line 3: unknown command INDX"},
           Case{"missing.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                "line 1: DIR/gone.bin: No such file or directory"},
           Case{"short.cue",
                "FILE short.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                "TRACK 02 AUDIO\nINDEX 01 00:01:00\n",
                "line 5: INDEX 00:01:00 lies past the end of short.bin (00:00:10)"},
           Case{"format.cue", "FILE empty.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                "line 1: DIR/empty.wav: not an audio file libsndfile reads"},
       }) {
    SCOPED_TRACE(c.name);
    write("empty.wav", "");
    write("short.bin", std::string(2352 * 10, '\0'));
    write(c.name, c.sheet);
    StderrCapture err;
    app::MainWindow& f = Start(path(c.name));
    const std::string said = err.text();
    EXPECT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "Cd in use");
    EXPECT_FALSE(f.ended());
    EXPECT_NE(Mci("status cd mode"), 0u) << "no device is open";
    // One line: the setting, the image, and why.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    std::string reason = c.reason;
    if (const auto at = reason.find("DIR"); at != std::string::npos) reason.replace(at, 3, dir_.path());
    EXPECT_NE(said.find("ORVEX_CDAUDIO=" + path(c.name) + ": " + reason), std::string::npos) << said;
    TearDown();
    SetUp();
  }
}

TEST_F(ImageOpenTest, ASheetEditedWhileTheTrayIsOpenIsReadAfreshAtClose) {
  write("album.cue", Sheet(2));
  const auto before = std::filesystem::last_write_time(path("audio.bin"));
  app::MainWindow& f = Start(path("album.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 2);
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:01:00", "00:02:00"}));

  f.ejectButton->click();
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kFalse);
  write("album.cue", Sheet(3));
  f.cdPanel.onCloseTray();
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 3);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 3");

  // Broken while out: Close finds no disc and says why once.
  f.ejectButton->click();
  write("album.cue", "FILE audio.bin BINARY\nTRACK 01 AUDIO\n");
  StderrCapture err;
  f.cdPanel.onCloseTray();
  const std::string said = err.text();
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kFalse);
  EXPECT_EQ(said, "orvex: " + path("album.cue") + ": line 2: track 1 has no INDEX 01\n");

  // Mended: the next Close plays it again.
  write("album.cue", Sheet(2));
  f.ejectButton->click();
  f.cdPanel.onCloseTray();
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kTrue);
  EXPECT_EQ(f.cdPanel.trackCount, 2);
  EXPECT_EQ(std::filesystem::last_write_time(path("audio.bin")), before);
}

}  // namespace
