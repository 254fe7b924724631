// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one window: the CD panel, the button row, the refresh timer
// and the mixer panel below them, and the window's lifecycle. Controls, state
// and handlers are public so that tests drive the window exactly as a user and
// the timer would.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cd/cd_panel.h"
#include "mixer/mixer_panel.h"

class QPushButton;
class QTimer;

class Form4 : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::int16_t kTrue = CdPanel::kTrue;
  static constexpr std::int16_t kFalse = CdPanel::kFalse;
  // Outer size held by the size lock, in twips.
  static constexpr float kOuterWidth = 10155.0f;
  static constexpr float kOuterHeight = 4395.0f;

  explicit Form4(QWidget* parent = nullptr);
  ~Form4() override;

  // --- lifecycle ---
  /// Start-up; runs once, later calls do nothing.
  void Form_Load();
  /// Size lock: holds the outer size at 10155 by 4395 twips.
  void Form_Resize();
  void Command1_Click();  // EXIT
  /// Mixer start-up, the Click of the hidden Command2.
  void Command2_Click();
  /// The refresh timer's tick.
  void Timer1_Timer();
  /// True once the window has been closed (by EXIT, the close box or a failed send).
  bool ended() const { return ended_; }
  /// The process's exit status once the window has ended: 1 after a refused
  /// checked send, 0 after EXIT or the close box.
  int exitStatus() const { return cd.commandRefused ? 1 : 0; }

  // --- the button row and the refresh timer ---
  QPushButton* Command1 = nullptr;
  QPushButton* play = nullptr;
  QPushButton* pause = nullptr;
  QPushButton* stopbtn = nullptr;
  QPushButton* rew = nullptr;
  QPushButton* ff = nullptr;
  QPushButton* btrack = nullptr;
  QPushButton* ftrack = nullptr;
  QPushButton* Command2 = nullptr;
  QPushButton* eject1 = nullptr;
  QPushButton* eject0 = nullptr;
  QTimer* Timer1 = nullptr;

  // --- the panels ---
  CdPanel cd{this};  // made first: its displays come before the row in the focus chain
  std::unique_ptr<MixerPanel> mixer;

  // --- the CD panel's displays, state and entry points, under the window's names ---
  QGroupBox*& Frame17 = cd.Frame17;
  QLabel*& totalplay = cd.totalplay;
  QLabel*& trtime = cd.trtime;
  QGroupBox*& Frame14 = cd.Frame14;
  QLabel*& lt = cd.lt;
  platform::ui::Slider*& Slider10 = cd.Slider10;
  QGroupBox*& Frame16 = cd.Frame16;
  QLabel*& tracktime = cd.tracktime;
  QLineEdit*& CD = cd.CD;
  QGroupBox*& Frame15 = cd.Frame15;
  platform::ui::ButtonArray*& Command3 = cd.Command3;
  std::int16_t& isPlaying = cd.isPlaying;
  std::int16_t& discReady = cd.discReady;
  std::int16_t& trackCount = cd.trackCount;
  std::vector<std::string>& trackLengths = cd.trackLengths;
  std::int16_t& currentTrack = cd.currentTrack;
  std::int16_t& currentMinute = cd.currentMinute;
  std::int16_t& currentSecond = cd.currentSecond;
  std::string& mciCommand = cd.mciCommand;
  std::int32_t& skipSeconds = cd.skipSeconds;
  char (&statusText)[CdPanel::kStatusTextSize] = cd.statusText;
  MciResult& mciResult = cd.mciResult;
  bool MciSend(const std::string& command, std::int16_t check) { return cd.MciSend(command, check); }
  void RefreshCd() { cd.RefreshCd(); }
  std::int32_t TimeBeforeTrack() const { return cd.TimeBeforeTrack(); }
  void eject1_Click() { cd.eject1_Click(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // Unload

 private:
  void BuildButtonRow();

  bool loaded_ = false;
  bool ended_ = false;
  bool shownOnce_ = false;
};
