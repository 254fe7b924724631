#pragma once
// The program's one window: the CD panel, the button row, the refresh timer
// and the mixer panel below them. Controls, CD state and handlers are public
// so that tests drive the window exactly as a user and the timer would.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mixer/mixer_panel.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace platform::ui {
class ButtonArray;
class Slider;
}  // namespace platform::ui

/// Outcome of the most recent command sent through MciSend.
struct MciResult {
  std::int32_t returnCode = 0;
};

class Form4 : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::int16_t kTrue = -1;
  static constexpr std::int16_t kFalse = 0;
  static constexpr int kStatusTextSize = 30;
  static constexpr int kPositionReplySize = 40;
  // Outer size held by the size lock, in twips.
  static constexpr float kOuterWidth = 10155.0f;
  static constexpr float kOuterHeight = 4395.0f;

  explicit Form4(QWidget* parent = nullptr);
  ~Form4() override;

  // --- lifecycle (src/app) ---
  /// Start-up; runs once, later calls do nothing.
  void Form_Load();
  /// Size lock: holds the outer size at 10155 by 4395 twips.
  void Form_Resize();
  void Command1_Click();  // EXIT
  /// Mixer start-up, the Click of the hidden Command2.
  void Command2_Click();
  /// True once the window has been closed (by EXIT, the close box or a failed send).
  bool ended() const { return ended_; }

  // --- CD player (src/cd) ---
  void Timer1_Timer();
  void play_Click();
  void pause_Click();
  void stopbtn_Click();
  void eject0_Click();
  void eject1_Click();
  void ftrack_Click();
  void btrack_Click();
  void Command3_Click(std::int16_t index);
  void ff_Click();
  void rew_Click();
  void Slider10_Scroll();

  /// Sends `command` with no reply. A refused send with `check` non-zero runs the
  /// failure path and does not return normally (it unwinds to the handler boundary).
  bool MciSend(const std::string& command, std::int16_t check);
  void RefreshCd();
  /// Milliseconds of the tracks before currentTrack, from trackLengths.
  std::int32_t TimeBeforeTrack() const;

  // --- controls ---
  QGroupBox* Frame17 = nullptr;
  QLabel* totalplay = nullptr;
  QLabel* trtime = nullptr;
  QGroupBox* Frame14 = nullptr;
  QLabel* lt = nullptr;
  platform::ui::Slider* Slider10 = nullptr;
  QGroupBox* Frame16 = nullptr;
  QLabel* tracktime = nullptr;
  QLineEdit* CD = nullptr;
  QGroupBox* Frame15 = nullptr;
  platform::ui::ButtonArray* Command3 = nullptr;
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

  std::unique_ptr<MixerPanel> mixer;

  // --- CD state ---
  std::int16_t isPlaying = kFalse;
  std::int16_t discReady = kFalse;
  std::int16_t trackCount = 0;
  /// Entry i (track i) is trackLengths[i - 1]; empty before the first set-up.
  std::vector<std::string> trackLengths;
  std::int16_t currentTrack = 0;
  std::int16_t currentMinute = 0;
  std::int16_t currentSecond = 0;
  std::string mciCommand;
  std::int32_t skipSeconds = 0;
  /// Reply buffer of the status queries; never cleared between them.
  char statusText[kStatusTextSize] = {};
  MciResult mciResult;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // Unload

 private:
  void BuildCdPanel();
  /// Runs one event handler; a failed checked send inside it ends it here.
  void Handler(const std::function<void()>& body);
  std::string StatusQuery(const std::string& command);
  /// False when the disc is "Not audio".
  bool DiscSetUp();
  void PassWithDisc();
  void DiscReset();
  void PlayOrSeek(const std::string& target);
  /// Steps shared by Forward, Rewind and the seek slider; `target` is worked out
  /// in the milliseconds format and has no value when there is nowhere to go.
  void MillisecondPositioning(const std::function<std::optional<std::int32_t>()>& target);
  std::optional<std::int32_t> SkipTarget(std::int32_t direction);
  void* WindowHandle();

  bool loaded_ = false;
  bool ended_ = false;
  bool shownOnce_ = false;
  bool inFailurePath_ = false;
};
