// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/disc_titles.h"

#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>

#include "app/main_window.h"
#include "cd/readings.h"
#include "platform/mci/mci.h"
#include "platform/ui/control_array.h"

namespace app {
namespace {

// Fetches title and performer texts through MCI and shows them as tool tips. An event filter on
// the track button strip and the position display catches tool tip events, works out which track
// is meant and gets the text from ToolTip, which reads through the cache in Of.
constexpr int kReplySize = 256;

// A failed command gives an empty string, just as an empty reply does, so callers need no error
// path.
QString Ask(const std::string& command) {
  char reply[kReplySize] = {};
  if (mciSendStringA(command.c_str(), reply, kReplySize, nullptr) != 0) return {};
  return QString::fromStdString(std::string(cd::ReplyText(reply, kReplySize)));
}

/// "Title — Performer", or whichever of the two there is.
QString Line(const Titles& t) {
  if (t.title.isEmpty()) return t.performer;
  if (t.performer.isEmpty()) return t.title;
  return t.title + QStringLiteral(" \u2014 ") + t.performer;
}

}  // namespace

DiscTitles::DiscTitles(MainWindow& form) : QObject(&form), form_(form) {
  // Tool tip events a track button leaves unanswered go on to its strip.
  form.cdPanel.trackButtonFrame->installEventFilter(this);
  form.cdPanel.positionDisplay->installEventFilter(this);
}

Titles DiscTitles::Of(int track) {
  if (form_.cdPanel.discReady == cd::CdPanel::kFalse) return {};
  // The track lengths serve as the disc's identity: when they differ, the cache is emptied before
  // the lookup below.
  if (form_.cdPanel.trackLengths != disc_) {
    disc_ = form_.cdPanel.trackLengths;
    known_.clear();
  }
  if (track < 0 || track > form_.cdPanel.trackCount) return {};
  if (auto it = known_.find(track); it != known_.end()) return it->second;
  const std::string which = track == 0 ? std::string() : " track " + std::to_string(track);
  Titles t{Ask("info cd title" + which), Ask("info cd performer" + which)};
  // Empty answers are stored too, so a track without titles is not asked about again.
  known_.emplace(track, t);
  return t;
}

QString DiscTitles::ToolTip(int track) {
  if (track != 0) return Line(Of(track));
  const QString current = Line(Of(form_.cdPanel.currentTrack));
  const QString disc = Line(Of(0));
  // At least one is empty here, so joining them yields the other without a stray newline.
  if (current.isEmpty() || disc.isEmpty()) return current + disc;
  return current + QLatin1Char('\n') + disc;
}

bool DiscTitles::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip) return false;
  auto* help = static_cast<QHelpEvent*>(event);
  QWidget* shownOn = nullptr;
  QString text;
  if (watched == form_.cdPanel.positionDisplay) {
    shownOn = form_.cdPanel.positionDisplay;
    text = ToolTip(0);
  } else if (watched == form_.cdPanel.trackButtonFrame) {
    // The position is in the strip's own coordinates; over a gap childAt gives null and no button
    // matches.
    QWidget* under = form_.cdPanel.trackButtonFrame->childAt(help->pos());
    for (std::int16_t index : form_.cdPanel.trackButtons->indexes()) {
      if (form_.cdPanel.trackButtons->element(index) == under) {
        shownOn = under;
        text = ToolTip(index == 0 ? 1 : index);  // element 0 is the button of track 1
      }
    }
  }
  if (shownOn == nullptr || text.isEmpty()) return false;
  QToolTip::showText(help->globalPos(), text, shownOn);
  return true;
}

}  // namespace app
