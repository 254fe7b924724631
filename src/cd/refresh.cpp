// SPDX-License-Identifier: GPL-3.0-or-later
// The disc status refresh, run once a second and after each command, and its track buttons.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <limits>

#include "cd/cd_panel.h"
#include "cd/readings.h"
#include "platform/mci/mci.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"
#include "platform/ui/twips.h"

namespace cd {

namespace {
constexpr double kTrackButtonPitch = 330;  // twips
constexpr std::int16_t kMostTrackButtons = 100;
}  // namespace

std::string CdPanel::StatusQuery(const std::string& command) {
  // statusText is left as it is: an unanswered query reads the previous reply.
  mciSendStringA(command.c_str(), statusText, kStatusTextSize, nullptr);
  return std::string(cd::ReplyText(statusText, kStatusTextSize));
}

void CdPanel::DeviceOpened(bool opened) {
  cdOpen = opened;
  // With no device open every door command or seek would be refused, and a
  // refused checked send ends the program.
  eject0_->setEnabled(opened);
  eject1_->setEnabled(opened);
  seekSlider->setEnabled(opened);
}

bool CdPanel::RetryOpen() {
  if (!MciSend("open cdaudio alias cd wait shareable", kFalse)) return false;
  MciSend("set cd time format tmsf wait", kFalse);
  positionDisplay->setText(QString());  // no longer "Cd in use"
  DeviceOpened(true);
  return true;
}

void CdPanel::RefreshCd() {
  // A drive another program held, plugged in late, or an image written late is
  // picked up by the next pass; until then a pass sends nothing else.
  if (!cdOpen && !RetryOpen()) return;
  const std::optional<bool> present = cd::TruthReading(StatusQuery("status cd media present"));
  // Only a plain "false" means an empty drive; an unreadable reply counts as a disc.
  if (present.value_or(true)) {
    // "Not audio" ends the pass at once, without moving the focus.
    if (discReady == kFalse && !DiscSetUp()) return;
    PassWithDisc();
  } else if (discReady == kTrue) {
    DiscReset();
  }
  seekSlider->setFocus();
}

bool CdPanel::DiscSetUp() {
  if (auto count = cd::WholeNumber(StatusQuery("status cd number of tracks wait"), 1, 2)) trackCount = *count;
  eject0_->show();
  eject1_->hide();
  statusBox->setText(QStringLiteral("Cd Ready"));
  // A lone track may be the data track of a CD-ROM; a one-track audio disc plays.
  if (trackCount == 1 && StatusQuery("status cd type track 1") != "audio") {
    statusBox->setText(QStringLiteral("Not audio"));
    return false;
  }
  const std::string total = StatusQuery("status cd length wait");
  trackCountLabel->setText(QStringLiteral("Tracks: ") + QString::number(trackCount));
  totalTimeLabel->setText(QStringLiteral("Total time: ") + QString::fromStdString(total));

  QPushButton* element0 = trackButtons->element(0);
  const double frameWidth = platform::ui::PixelsToTwips(trackButtonFrame->width());
  const double left0 = (frameWidth - trackCount * kTrackButtonPitch) / 2;
  const double top0 = platform::ui::PixelsToTwips(element0->y());
  const double width0 = platform::ui::PixelsToTwips(element0->width());
  const double height0 = platform::ui::PixelsToTwips(element0->height());
  platform::ui::SetTwipsGeometry(element0, left0, top0, width0, height0);
  element0->show();

  // With no tracks the table cannot be made, and the previous one stays.
  if (trackCount >= 1) trackLengths.assign(static_cast<std::size_t>(trackCount), std::string());
  for (std::int16_t i = 1; i <= trackCount; ++i) {
    mciCommand = "status cd length track " + std::to_string(i);
    trackLengths[static_cast<std::size_t>(i - 1)] = StatusQuery(mciCommand);
    if (i > 1) {
      QPushButton* button = trackButtons->create(i);
      button->setText(QString::number(i));
      button->show();
      platform::ui::SetTwipsGeometry(button, left0 + (i - 1) * kTrackButtonPitch, top0, width0, height0);
      // Tab goes through the tracks in order before the button row, not after the mixer.
      QWidget::setTabOrder(trackButtons->element(i == 2 ? 0 : static_cast<std::int16_t>(i - 1)), button);
    }
  }

  QFont font = positionDisplay->font();
  font.setPointSizeF(16);
  positionDisplay->setFont(font);
  EnableTransport(true);
  discReady = kTrue;
  return true;
}

void CdPanel::PassWithDisc() {
  const std::string position = StatusQuery("status cd position");
  if (auto track = cd::WholeNumber(position, 1, 2)) currentTrack = *track;
  if (auto minute = cd::WholeNumber(position, 4, 5)) currentMinute = *minute;
  if (auto second = cd::WholeNumber(position, 7, 8)) currentSecond = *second;
  const int seconds = currentMinute * 60 + currentSecond;

  std::string shown = "[";
  shown += cd::TwoDigit(currentTrack) + "] " + cd::TwoDigit(currentMinute) + ":" + cd::TwoDigit(currentSecond);
  positionDisplay->setText(QString::fromStdString(shown));

  std::string length;
  if (currentTrack >= 1 && static_cast<std::size_t>(currentTrack) <= trackLengths.size())
    length = trackLengths[static_cast<std::size_t>(currentTrack - 1)];
  trackLengthLabel->setText(QStringLiteral("Track length: ") + QString::fromStdString(length));

  // Whole seconds, frames dropped; a value the slider cannot hold leaves it as it is.
  const std::int64_t maximum =
      cd::RoundHalfEven(cd::NumericValue(length, 1, 2) * 60 + cd::NumericValue(length, 4, 5));
  if (maximum >= seekSlider->minimum() && maximum <= std::numeric_limits<int>::max())
    seekSlider->setMaximum(static_cast<int>(maximum));
  if (seconds >= seekSlider->minimum() && seconds <= seekSlider->maximum()) seekSlider->setValue(seconds);

  const std::string mode = StatusQuery("status cd mode");
  isPlaying = mode.compare(0, 7, "playing") == 0 ? kTrue : kFalse;
}

void CdPanel::EnableTransport(bool enabled) {
  for (QPushButton* button : transport_) button->setEnabled(enabled);
}

void CdPanel::DiscReset() {
  EnableTransport(false);
  discReady = kFalse;
  isPlaying = kFalse;
  trackCountLabel->setText(QString());
  trackLengthLabel->setText(QString());
  statusBox->setText(QStringLiteral("No CD"));
  for (std::int16_t i = 1; i <= kMostTrackButtons; ++i) trackButtons->destroy(i);
  trackButtons->element(0)->hide();
}

}  // namespace cd
