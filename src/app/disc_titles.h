// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The titles of the disc and its tracks, where the disc has them (CD-Text, or
// a CUE sheet's TITLE and PERFORMER): asked of the drive through MCI, once per
// disc and only when something shows them: the tool tips of the track
// buttons and of the position display, and the MPRIS metadata. Nothing is
// looked up elsewhere and nothing is stored.
#include <QObject>
#include <QString>
#include <map>
#include <string>
#include <vector>

namespace app {

class MainWindow;

struct Titles {
  QString title;
  QString performer;
};

class DiscTitles : public QObject {
  Q_OBJECT
 public:
  /// Made by the window, which owns it.
  explicit DiscTitles(MainWindow& form);

  /// The disc's titles for `track` 0, else that track's; empty without a disc.
  Titles Of(int track);
  /// The tool tip of track button `track`, or of the position display for 0.
  QString ToolTip(int track);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow& form_;
  std::vector<std::string> disc_;  // the track lengths of the disc the titles are of
  std::map<int, Titles> known_;
};

}  // namespace app
