// SPDX-License-Identifier: GPL-3.0-or-later
// Play, Pause, Stop, Eject, Close, Next, Previous and the track buttons.
#include <QLineEdit>
#include <QPushButton>

#include "app/handler.h"
#include "cd/cd_panel.h"

namespace cd {

void CdPanel::PlayOrSeek(const std::string& target) {
  mciCommand = (isPlaying != kFalse ? "play cd from " : "seek cd to ") + target;
  MciSend(mciCommand, kTrue);
}

void CdPanel::onPlay() {
  app::Handler([this] {
    MciSend("play cd", kTrue);
    isPlaying = kTrue;
    statusBox->setText(QStringLiteral("Playing"));
    // The next tick catches the window up.
  });
}

void CdPanel::onPause() {
  app::Handler([this] {
    MciSend("pause cd", kTrue);
    isPlaying = kFalse;
    statusBox->setText(QStringLiteral("Cd Paused"));
    RefreshCd();
  });
}

void CdPanel::onStop() {
  app::Handler([this] {
    MciSend("stop cd wait", kTrue);
    // Back to the start of the track, so a later Play starts it from its beginning;
    // with no track read yet (0), to the first one, as track 0 does not exist.
    mciCommand = "seek cd to " + std::to_string(currentTrack >= 1 ? currentTrack : 1);
    MciSend(mciCommand, kTrue);
    isPlaying = kFalse;
    statusBox->setText(QStringLiteral("Stopped"));
    RefreshCd();
  });
}

void CdPanel::onEject() {
  app::Handler([this] {
    MciSend("set cd door open", kTrue);
    statusBox->setText(QStringLiteral("Insert CD"));
    eject1_->show();
    eject0_->hide();
    RefreshCd();
  });
}

void CdPanel::onCloseTray() {
  app::Handler([this] {
    statusBox->setText(QStringLiteral("Please wait"));
    MciSend("set cd door closed", kTrue);
    eject0_->show();
    eject1_->hide();
    RefreshCd();
  });
}

void CdPanel::onNext() {
  app::Handler([this] {
    if (currentTrack < trackCount) {
      PlayOrSeek(std::to_string(currentTrack + 1));
    } else {
      MciSend("seek cd to 1", kTrue);
    }
    RefreshCd();
  });
}

void CdPanel::onPrevious() {
  app::Handler([this] {
    int target = currentTrack;
    if (currentMinute == 0 && currentSecond == 0) target = currentTrack < 2 ? trackCount : currentTrack - 1;
    PlayOrSeek(std::to_string(target));
    RefreshCd();
  });
}

void CdPanel::onTrackButton(std::int16_t index) {
  app::Handler([this, index] {
    // Element 0 is the button of track 1; every other index is its track.
    PlayOrSeek(std::to_string(index == 0 ? 1 : index));
    RefreshCd();
  });
}

}  // namespace cd
