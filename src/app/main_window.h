// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one window: the CD panel, the button row, the refresh timer
// and the mixer panel below them, and the window's lifecycle. Controls, state
// and handlers are public so that tests drive the window exactly as a user and
// the timer would.
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/accessibility.h"
#include "cd/cd_panel.h"
#include "mixer/mixer_panel.h"

class QColor;
class QPushButton;
class QTimer;

namespace app {

class MainWindow : public QWidget {
  Q_OBJECT
  // Made before the panels and the row, so every control has the program's interface.
  AccessibleInterfaces accessibleInterfaces_;
  // The window's font, set before the panels make their controls: one made
  // under Qt's default font lays its text out in that font first, loading it
  // for nothing on the way to the first frame, and again in this one. A line
  // edit lays its text out in the application's font even so, so that is the
  // window's too until the window is built; dialogs and tooltips keep the
  // desktop's.
  struct WindowFontFirst {
    explicit WindowFontFirst(QWidget& window);
    void RestoreApplicationFont() const;
    QFont applicationFont;
  } windowFont_{*this};

 public:
  // Outer size held by the size lock, in twips.
  static constexpr float kOuterWidth = 10155.0f;
  static constexpr float kOuterHeight = 4395.0f;

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // --- lifecycle ---
  /// Start-up; runs once, later calls do nothing.
  void onLoad();
  /// Size lock: holds the outer size at 10155 by 4395 twips.
  void onResize();
  void onExit();  // EXIT
  /// Mixer start-up, the Click of the hidden mixerStartupButton.
  void onMixerStartup();
  /// The refresh timer's tick.
  void onRefreshTick();
  /// True once the window has been closed (by EXIT, the close box or a failed send).
  bool ended() const { return ended_; }
  /// The process's exit status once the window has ended: 1 after a refused
  /// checked send, 0 after EXIT or the close box.
  int exitStatus() const { return cdPanel.commandRefused ? 1 : 0; }

  // --- the button row and the refresh timer ---
  QPushButton* exitButton = nullptr;
  QPushButton* playButton = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* rewindButton = nullptr;
  QPushButton* forwardButton = nullptr;
  QPushButton* previousButton = nullptr;
  QPushButton* nextButton = nullptr;
  QPushButton* mixerStartupButton = nullptr;
  QPushButton* closeTrayButton = nullptr;
  QPushButton* ejectButton = nullptr;
  QTimer* refreshTimer = nullptr;

  /// What a button of the row does to the disc, for those that follow it.
  enum class Role {
    kNone,
    kTransport,      // a CD command, enabled while a disc is ready
    kTransportJump,  // the same, and the position jumps (to a track's start, or by seconds)
    kDoor,           // Eject or Close
  };
  /// A button of the row, drawn in the graphical style with its own background colour.
  struct RowButton {
    const char* name = nullptr;  // its objectName
    const char* caption = nullptr;
    double left = 0, top = 1215, width = 0;  // twips; every button is 330 high
    bool enabled = false;
    bool visible = true;
    const QColor* colour = nullptr;
    bool bold = true;
    const char* accessibleName = nullptr;
    Role role = Role::kNone;
    QPushButton* MainWindow::*member = nullptr;
    void (*click)(MainWindow&) = nullptr;
  };
  /// The button row, each button once.
  static const RowButton kRow[11];

  // --- the panels ---
  cd::CdPanel cdPanel{this};  // made first: its displays come before the row in the focus chain
  std::unique_ptr<mixer::MixerPanel> mixerPanel;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // Unload
  /// Return and Enter click the focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildButtonRow();

  bool loaded_ = false;
  bool ended_ = false;
  bool shownOnce_ = false;
};

}  // namespace app
