// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The CD panel of MainWindow: its displays, the CD state, the command channel to the
// drive with its failure path, the once-a-second refresh, transport and seeking.
// Controls and state are public so that tests drive the panel as a user and the
// timer would.
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace platform::ui {
class ButtonArray;
class Slider;
}  // namespace platform::ui

namespace cd {

/// Outcome of the most recent command sent through MciSend.
struct MciResult {
  std::int32_t returnCode = 0;
};

class CdPanel : public QObject {
 public:
  static constexpr std::int16_t kTrue = -1;
  static constexpr std::int16_t kFalse = 0;
  static constexpr int kStatusTextSize = 30;
  static constexpr int kPositionReplySize = 40;

  /// Makes the displays in `form`, which a failed checked send closes.
  explicit CdPanel(QWidget* form);
  /// The buttons of the window's row that the panel drives, made after the displays:
  /// the transport buttons, enabled while a disc is ready, and the two door buttons.
  void UseButtons(std::vector<QPushButton*> transport, QPushButton* ejectButton, QPushButton* closeTrayButton);
  /// The window's refresh timer, which the failure path stops before it tells the user.
  void UseRefreshTimer(QTimer* timer) { refreshTimer_ = timer; }
  /// Records whether start-up's open was accepted. Until an open is, the door
  /// buttons and the seek slider are disabled and each refresh only tries the open again.
  void DeviceOpened(bool opened);

  // --- handlers ---
  void onPlay();
  void onPause();
  void onStop();
  void onEject();
  void onCloseTray();
  void onNext();
  void onPrevious();
  void onTrackButton(std::int16_t index);
  void onForward();
  void onRewind();
  void onSeekScroll();

  /// Sends `command` with no reply. A refused send with `check` non-zero runs the
  /// failure path and does not return normally (it unwinds to the handler boundary).
  bool MciSend(const std::string& command, std::int16_t check);
  void RefreshCd();
  /// Milliseconds of the tracks before currentTrack, from trackLengths.
  std::int32_t TimeBeforeTrack() const;

  // --- displays ---
  QGroupBox* discFrame = nullptr;
  QLabel* trackCountLabel = nullptr;
  QLabel* totalTimeLabel = nullptr;
  QGroupBox* positionFrame = nullptr;
  QLabel* positionDisplay = nullptr;
  platform::ui::Slider* seekSlider = nullptr;
  QGroupBox* trackFrame = nullptr;
  QLabel* trackLengthLabel = nullptr;
  QLineEdit* statusBox = nullptr;
  QGroupBox* trackButtonFrame = nullptr;
  platform::ui::ButtonArray* trackButtons = nullptr;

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
  /// The device has accepted an open.
  bool cdOpen = false;
  /// A refused checked send has closed the window; the process ends with a failure status.
  bool commandRefused = false;

 private:
  void BuildDisplays();
  std::string StatusQuery(const std::string& command);
  /// False when the disc is "Not audio".
  bool DiscSetUp();
  void PassWithDisc();
  void DiscReset();
  /// Enables or disables the transport buttons together.
  void EnableTransport(bool enabled);
  /// The open sent again by a refresh while none has been accepted; true once one is.
  bool RetryOpen();
  /// Tells the user, once, which command the device refused and why.
  void TellRefusal(const std::string& command, std::int32_t returnCode);
  void PlayOrSeek(const std::string& target);
  /// Steps shared by Forward, Rewind and the seek slider; `target` is worked out
  /// in the milliseconds format and has no value when there is nowhere to go.
  void MillisecondPositioning(const std::function<std::optional<std::int32_t>()>& target);
  std::optional<std::int32_t> SkipTarget(std::int32_t direction);
  void* WindowHandle();

  QWidget* form_ = nullptr;
  std::vector<QPushButton*> transport_;
  QPushButton* eject0_ = nullptr;
  QPushButton* eject1_ = nullptr;
  QTimer* refreshTimer_ = nullptr;
  bool inFailurePath_ = false;
};

}  // namespace cd
