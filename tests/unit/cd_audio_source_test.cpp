// SPDX-License-Identifier: GPL-3.0-or-later
// The CD device the command line or the desktop names: how a name or a URI
// is read, the name winning over ORVEX_CDAUDIO, and a disc image put into
// the drive of the running window, which sets it up at its next pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "platform/mci/cd_audio_source.h"
#include "support/cd_window.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using platform::mci::CdAudioSource;
using platform::mci::FileUri;
using platform::mci::InsertCdAudioDisc;
using platform::mci::ReadCdAudioSource;
using platform::mci::SetCdAudioSource;

std::string Cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST(CdAudioSource, ReadsNamesAndLocalFileUris) {
  struct Case {
    std::string text;
    std::optional<std::string> source;  // nullopt: refused
    std::string error = "";             // a part of the refusal
  };
  const Case cases[] = {
      {"/dev/sr0", "/dev/sr0"},
      {"/home/me/rips/album.cue", "/home/me/rips/album.cue"},
      {"album.cue", Cwd() + "/album.cue"},
      {"rips/a:b.cue", Cwd() + "/rips/a:b.cue"},
      {"sim:disc=demo;door=open", "sim:disc=demo;door=open"},
      {"file:///home/me/My%20Rips/%C3%A9t%C3%A9.cue", "/home/me/My Rips/\xC3\xA9t\xC3\xA9.cue"},
      {"FILE:///a.cue", "/a.cue"},
      {"file://localhost/a%2fb.cue", "/a/b.cue"},
      {"file://LocalHost/a.cue", "/a.cue"},
      {"file:/a.cue", "/a.cue"},
      {"file:///%25.cue", "/%.cue"},
      {"cdda://sr0/", "/dev/sr0"},
      {"CDDA://sr1", "/dev/sr1"},
      {"/run/user/1000/gvfs/cdda:host=sr0", "/dev/sr0"},
      {"/run/user/1000/gvfs/cdda:host=sr0/", "/dev/sr0"},
      {"", std::nullopt, "empty"},
      {"cdda://", std::nullopt, "names no drive"},
      {"cdda://../sda", std::nullopt, "names no drive"},
      {"cdda://sr0/Track%201.wav", std::nullopt, "names no drive"},
      {"/run/user/1000/gvfs/cdda:host=sr0/Track 1.wav", std::nullopt, "names no drive"},
      {"file://server/share/a.cue", std::nullopt, "another host"},
      {"file://localhost", std::nullopt, "names no file"},
      {"file:a.cue", std::nullopt, "absolute"},
      {"file:///a%2.cue", std::nullopt, "bad escape"},
      {"file:///a%", std::nullopt, "bad escape"},
      {"file:///a%g0.cue", std::nullopt, "bad escape"},
      {"file:///a%00.cue", std::nullopt, "NUL"},
      {"file:///a.cue?x=1", std::nullopt, "query"},
      {"file:///a.cue#t=1", std::nullopt, "fragment"},
      {"https://example.org/a.cue", std::nullopt, "https: URI"},
      {"smb://server/a.cue", std::nullopt, "smb: URI"},
      {std::string("a\0b.cue", 7), std::nullopt, "NUL"},
      {"/" + std::string(platform::mci::kMostSourceBytes, 'a'), std::nullopt, "longer than"},
  };
  for (const Case& c : cases) {
    std::string source = "untouched";
    std::string error;
    const bool read = ReadCdAudioSource(c.text, source, error);
    EXPECT_EQ(read, c.source.has_value()) << c.text << ": " << error;
    if (c.source) {
      EXPECT_EQ(source, *c.source) << c.text;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(CdAudioSource, AFileUriReadsBackAsItsPath) {
  for (const std::string path : {"/plain/album.cue", "/with space/#1 ?.cue", "/per%cent/100%.toc",
                                 "/new\nline/a.nrg", "/\xC3\xA9t\xC3\xA9/\xFF\x01.cue", "/a+b;c=d&e/~x.cue"}) {
    const std::string uri = FileUri(path);
    EXPECT_EQ(uri.find_first_of(" #?\n\x01\xFF"), std::string::npos) << uri;
    std::string back;
    std::string error;
    ASSERT_TRUE(ReadCdAudioSource(uri, back, error)) << uri << ": " << error;
    EXPECT_EQ(back, path) << uri;
  }
}

TEST(CdAudioSource, DiscImagesAreKnownByTheirSuffix) {
  for (const char* name : {"/a.cue", "/a.CUE", "/b.toc", "/c.Nrg"})
    EXPECT_TRUE(platform::mci::NamesDiscImage(name)) << name;
  for (const char* name : {"/dev/sr0", "/a.mp3", "/a.cue.bak", "sim:disc=demo"})
    EXPECT_FALSE(platform::mci::NamesDiscImage(name)) << name;
}

// The window on disc images, with the command line's or the desktop's disc.
class DiscInsertTest : public testkit::CdWindowTest {
 protected:
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    dir_.write("audio.bin", std::string(3 * 75 * 2352, '\0'));  // three seconds of silence
  }
  void TearDown() override {
    CdWindowTest::TearDown();
    SetCdAudioSource(std::nullopt);
  }
  // A sheet of `tracks` one-second tracks on the same audio.
  std::string Sheet(const std::string& name, int tracks) {
    std::string s = "FILE \"audio.bin\" BINARY\n";
    for (int t = 1; t <= tracks; ++t)
      s += "TRACK 0" + std::to_string(t) + " AUDIO\nINDEX 01 00:0" + std::to_string(t - 1) + ":00\n";
    return dir_.write(name, s);
  }
  // Refresh passes, as the timer makes them, until the panel holds a disc of
  // `tracks` tracks; false when it did not within a few seconds. Whether
  // the panel let the previous disc go on the way is in `reset`.
  bool PassUntilTracks(app::MainWindow& f, int tracks, bool* reset = nullptr) {
    return testkit::WaitUntil(
        std::chrono::seconds(5),
        [&] {
          f.onRefreshTick();
          if (reset != nullptr && f.cdPanel.discReady == cd::CdPanel::kFalse) *reset = true;
          return f.cdPanel.discReady == cd::CdPanel::kTrue && f.cdPanel.trackCount == tracks;
        },
        {}, std::chrono::milliseconds(100));
  }

  testkit::TempDir dir_{"orvex-disc-insert"};

  // Played silently: a missing sound server would leave a notice box for a later test.

  testkit::ScopedEnv pcm_{"ORVEX_PCM", "null"};
};

TEST_F(DiscInsertTest, TheCommandLinesNameWinsOverTheEnvironment) {
  SetCdAudioSource(Sheet("given.cue", 2));
  app::MainWindow& f = Start("sim:disc=04:13:22,03:20:45,05:01:00");
  f.onRefreshTick();
  EXPECT_EQ(f.cdPanel.trackCount, 2);
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 2");
}

TEST_F(DiscInsertTest, AnImagePutInIsSetUpAsANewDiscAtTheNextPasses) {
  const std::string first = Sheet("first.cue", 2);
  const std::string second = Sheet("second.cue", 3);
  app::MainWindow& f = Start(first);
  ASSERT_TRUE(PassUntilTracks(f, 2));
  f.playButton->click();
  ASSERT_EQ(Ask("status cd mode"), "playing");

  std::string refusal;
  ASSERT_TRUE(InsertCdAudioDisc(FileUri(second), refusal)) << refusal;
  // The old disc stops at once, as when a tray opens.
  EXPECT_NE(Ask("status cd mode"), "playing");
  bool reset = false;
  ASSERT_TRUE(PassUntilTracks(f, 3, &reset)) << f.cdPanel.trackCountLabel->text().toStdString();
  EXPECT_TRUE(reset) << "the panel kept the old disc set up";
  EXPECT_EQ(f.cdPanel.trackCountLabel->text().toStdString(), "Tracks: 3");
  EXPECT_EQ(f.cdPanel.trackLengths, (std::vector<std::string>{"00:01:00", "00:01:00", "00:01:00"}));
  EXPECT_EQ(CdAudioSource(), second);

  // Its tray works as the first image's did.
  f.ejectButton->click();
  EXPECT_EQ(f.cdPanel.discReady, cd::CdPanel::kFalse);
  f.cdPanel.onCloseTray();
  EXPECT_EQ(f.cdPanel.trackCount, 3);
}

TEST_F(DiscInsertTest, WithNoDeviceOpenTheNextOpenTakesTheImage) {
  app::MainWindow& f = Start(dir_.path("not-yet.cue"));
  f.onRefreshTick();
  ASSERT_EQ(f.cdPanel.positionDisplay->text().toStdString(), "Cd in use");
  std::string refusal;
  ASSERT_TRUE(InsertCdAudioDisc(Sheet("late.cue", 3), refusal)) << refusal;
  EXPECT_TRUE(PassUntilTracks(f, 3));
}

TEST_F(DiscInsertTest, WhatIsNoDiscImageIsRefusedAndChangesNothing) {
  struct Case {
    std::string cdaudio;  // the drive the window runs on
    std::string text;     // what is put in
    std::string refusal;  // a part of why not
  };
  const Case cases[] = {
      {"sim:disc=04:13:22", Sheet("a.cue", 2), "takes no disc image"},
      {"sim:disc=04:13:22", dir_.write("song.mp3", ""), "not a disc image"},
      {"sim:disc=04:13:22", "/dev/sr0", "not a disc image"},
      {"sim:disc=04:13:22", "sim:disc=01:00:00", "not a disc image"},
      {"sim:disc=04:13:22", "https://example.org/a.cue", "https: URI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app::MainWindow& f = Start(c.cdaudio);
    f.onRefreshTick();
    std::string refusal;
    EXPECT_FALSE(InsertCdAudioDisc(c.text, refusal));
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(CdAudioSource(), std::nullopt);
    f.onRefreshTick();
    EXPECT_EQ(f.cdPanel.trackCount, 1);
    TearDown();
    SetUp();
  }
}

}  // namespace
