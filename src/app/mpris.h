// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window on the session bus as an MPRIS 2 media player, so that media keys
// and the desktop's media controls reach it. Every method runs what the
// window's own button or seek slider runs, through the same handler; the
// properties are read from the panel, never from the drive, so the bus adds
// no MCI command of its own.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <string>

namespace app {

class MainWindow;

class Mpris : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.mpris.MediaPlayer2.orvex_cd_mixer";
  static constexpr const char* kPath = "/org/mpris/MediaPlayer2";

  /// Puts `form` on `bus` (the session bus when none is given, if the
  /// environment names one); without a bus the window runs as before.
  explicit Mpris(MainWindow& form, std::optional<QDBusConnection> bus = std::nullopt);
  ~Mpris() override;

  /// True once the service name is held.
  bool registered() const { return registered_; }

  /// Puts the disc image at a file: URI in the drive; false with `refusal`
  /// set when it is not taken.
  using DiscOpener = std::function<bool(const std::string& uri, std::string& refusal)>;
  /// What OpenUri hands a local image to; without one every URI is refused.
  void setDiscOpener(DiscOpener opener) { opener_ = std::move(opener); }

  // --- what the adaptors answer ---
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  qlonglong Position() const;  // microseconds into the current track
  bool CanPlay() const;
  bool CanPause() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  bool CanSeek() const;
  /// The "Cd vol" strip's level, 0 to 1.
  double Volume() const;
  /// Moves the "Cd vol" strip to `volume` (0 to 1; beyond is the nearest end) as the user's move would.
  void SetVolume(double volume);
  /// False while the window only tells the user why it closes.
  bool CanControl() const;

  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Next();
  void Previous();
  void Seek(qlonglong offset);
  void SetPosition(const QDBusObjectPath& track, qlonglong position);
  void Raise();
  void Quit();
  /// False with `refusal` set for anything but a file: URI the opener takes.
  bool OpenUri(const QString& uri, QString& refusal);
  /// OpenUri as the bus calls it: a refusal is its error reply.
  void OpenUriCalled(const QString& uri);

  /// Compares the properties with what the bus last saw and signals the changes;
  /// run after each handler and each refresh pass.
  void Follow();

 signals:
  void Seeked(qlonglong position);

 private:
  /// A disc is set up and the window answers.
  bool HasDisc() const;
  /// Seconds of the current track the seek slider can reach.
  int TrackSeconds() const;
  /// Moves the seek slider to `seconds` as a user's move would, then runs its Scroll.
  void SeekTo(int seconds);
  QVariantMap Snapshot() const;

  MainWindow& form_;
  QDBusConnection bus_;
  bool registered_ = false;
  QVariantMap seen_;
  DiscOpener opener_;
};

/// The MIME types of the disc images OpenUri takes, as shared-mime-info names them.
QStringList DiscImageMimeTypes();

/// Asks the copy that runs to show its window, through the session bus,
/// putting the disc at `discUri` in its drive first when one is given; false
/// when there is no bus or no copy answered in time. A refused disc is said
/// in `refusal`.
bool AskRunningCopyToRaise(const std::optional<std::string>& discUri, std::string& refusal);

/// True when the environment names a session bus ("disabled:" names none).
/// Without one nothing is started to provide it (no autolaunch).
bool SessionBusNamed();

}  // namespace app
