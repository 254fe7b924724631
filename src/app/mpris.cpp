// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mpris.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "app/disc_titles.h"
#include "app/handler.h"
#include "app/main_window.h"
#include "cd/readings.h"
#include "platform/ui/control_array.h"
#include "platform/ui/raise_window.h"
#include "platform/ui/slider.h"

namespace app {
namespace {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr int kCallTimeoutMs = 2000;
constexpr qlonglong kMicroseconds = 1000000;

QDBusObjectPath TrackId(int track) {
  return QDBusObjectPath(QStringLiteral("/io/github/orvex/cd_mixer/track/%1").arg(track));
}

// A method that clicks runs once its call is answered: a refused command's
// message box then waits for the user with the caller already answered.
template <typename Method, typename... Args>
void Later(Mpris* mpris, Method method, Args... args) {
  QMetaObject::invokeMethod(
      mpris, [mpris, method, args...] { (mpris->*method)(args...); }, Qt::QueuedConnection);
}

/// org.mpris.MediaPlayer2: the application itself.
class RootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool Fullscreen READ Fullscreen)
  Q_PROPERTY(bool CanSetFullscreen READ CanSetFullscreen)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
 public:
  explicit RootAdaptor(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {}
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool Fullscreen() const { return false; }
  bool CanSetFullscreen() const { return false; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Orvex CD Player + Mixer"); }
  QString DesktopEntry() const { return QStringLiteral("orvex-cd-mixer"); }
  QStringList SupportedUriSchemes() const { return {QStringLiteral("file")}; }
  QStringList SupportedMimeTypes() const { return DiscImageMimeTypes(); }

 public slots:
  void Raise() { mpris_->Raise(); }
  void Quit() { Later(mpris_, &Mpris::Quit); }

 private:
  Mpris* mpris_;
};

/// org.mpris.MediaPlayer2.Player: the transport, as the button row has it.
class PlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)
 public:
  explicit PlayerAdaptor(Mpris* mpris) : QDBusAbstractAdaptor(mpris), mpris_(mpris) {
    connect(mpris, &Mpris::Seeked, this, &PlayerAdaptor::Seeked);
  }
  QString PlaybackStatus() const { return mpris_->PlaybackStatus(); }
  double Rate() const { return 1.0; }
  // A disc plays at its own speed only; 1.0 is where it is already.
  void SetRate(double) {}
  QVariantMap Metadata() const { return mpris_->Metadata(); }
  double Volume() const { return mpris_->Volume(); }
  void SetVolume(double volume) { mpris_->SetVolume(volume); }
  qlonglong Position() const { return mpris_->Position(); }
  bool CanGoNext() const { return mpris_->CanGoNext(); }
  bool CanGoPrevious() const { return mpris_->CanGoPrevious(); }
  bool CanPlay() const { return mpris_->CanPlay(); }
  bool CanPause() const { return mpris_->CanPause(); }
  bool CanSeek() const { return mpris_->CanSeek(); }
  bool CanControl() const { return mpris_->CanControl(); }

 public slots:
  void Next() { Later(mpris_, &Mpris::Next); }
  void Previous() { Later(mpris_, &Mpris::Previous); }
  void Pause() { Later(mpris_, &Mpris::Pause); }
  void PlayPause() { Later(mpris_, &Mpris::PlayPause); }
  void Stop() { Later(mpris_, &Mpris::Stop); }
  void Play() { Later(mpris_, &Mpris::Play); }
  void Seek(qlonglong offset) { Later(mpris_, &Mpris::Seek, offset); }
  void SetPosition(const QDBusObjectPath& track, qlonglong position) {
    Later(mpris_, &Mpris::SetPosition, track, position);
  }
  // A disc image, put in the drive; anything else is an error, not a silent no.
  void OpenUri(const QString& uri) { mpris_->OpenUriCalled(uri); }

 signals:
  void Seeked(qlonglong position);

 private:
  Mpris* mpris_;
};

QDBusConnection NoBus() { return QDBusConnection(QStringLiteral("orvex-no-bus")); }

}  // namespace

bool SessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // "disabled:" says there is none: libdbus knows no such transport, so it
  // neither connects nor starts a bus.
  if (address != nullptr && address[0] != '\0') return std::string_view(address) != "disabled:";
  // The per-user bus that libdbus finds by itself.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

Mpris::Mpris(MainWindow& form, std::optional<QDBusConnection> bus)
    : form_(form),
      bus_(bus                 ? *bus
           : SessionBusNamed() ? QDBusConnection::sessionBus()
                               : NoBus()) {
  // Connected after the window's own handlers, so these run once each handler is done.
  connect(form.refreshTimer, &QTimer::timeout, this, &Mpris::Follow);
  // The refusal's message box: nothing can be done until it closes.
  connect(&HandlerHold::Signals(), &HandlerHold::changed, this, &Mpris::Follow);
  // A jump that playing alone would not make; a track's start counts, the
  // current one's included.
  const auto jumped = [this] {
    Follow();
    emit Seeked(Position());
  };
  connect(form.cdPanel.trackButtons, &platform::ui::ButtonArray::Click, this, jumped);
  for (const MainWindow::RowButton& row : MainWindow::kRow) {
    if (row.role == MainWindow::Role::kTransportJump) {
      connect(form.*row.member, &QPushButton::clicked, this, jumped);
    } else if (row.role != MainWindow::Role::kNone) {
      connect(form.*row.member, &QPushButton::clicked, this, &Mpris::Follow);
    }
  }
  connect(form.cdPanel.seekSlider, &platform::ui::Slider::Scroll, this, jumped);
  // However the strip moves: the user, the group fader, another program.
  connect(form.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, &QAbstractSlider::valueChanged,
          this, &Mpris::Follow);

  seen_ = Snapshot();
  if (!bus_.isConnected()) return;
  new RootAdaptor(this);
  new PlayerAdaptor(this);
  if (!bus_.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors)) return;
  registered_ = bus_.registerService(QString::fromLatin1(kService));
  if (!registered_) bus_.unregisterObject(QString::fromLatin1(kPath));
}

Mpris::~Mpris() {
  if (registered_) {
    bus_.unregisterService(QString::fromLatin1(kService));
    bus_.unregisterObject(QString::fromLatin1(kPath));
  }
}

// While the refusal's box is up the devices are closed and every click is
// dropped: no disc, nothing to do.
bool Mpris::CanControl() const { return !HandlersAreHeld(); }

bool Mpris::HasDisc() const { return CanControl() && form_.cdPanel.discReady != cd::CdPanel::kFalse; }

QString Mpris::PlaybackStatus() const {
  if (!HasDisc()) return QStringLiteral("Stopped");
  if (form_.cdPanel.isPlaying != cd::CdPanel::kFalse) return QStringLiteral("Playing");
  return form_.cdPanel.statusBox->text() == QLatin1String("Cd Paused") ? QStringLiteral("Paused")
                                                                       : QStringLiteral("Stopped");
}

QVariantMap Mpris::Metadata() const {
  QVariantMap metadata;
  const int track = form_.cdPanel.currentTrack;
  if (!HasDisc() || track < 1 || static_cast<std::size_t>(track) > form_.cdPanel.trackLengths.size()) {
    metadata.insert(QStringLiteral("mpris:trackid"),
                    QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kNoTrack))));
    return metadata;
  }
  metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(TrackId(track)));
  const double frames = cd::Frames(form_.cdPanel.trackLengths[static_cast<std::size_t>(track - 1)]);
  metadata.insert(QStringLiteral("mpris:length"), static_cast<qlonglong>(frames * kMicroseconds / 75));
  metadata.insert(QStringLiteral("xesam:trackNumber"), track);
  if (DiscTitles* titles = form_.findChild<DiscTitles*>()) {
    const Titles own = titles->Of(track);
    const Titles disc = titles->Of(0);
    if (!own.title.isEmpty()) metadata.insert(QStringLiteral("xesam:title"), own.title);
    const QString artist = own.performer.isEmpty() ? disc.performer : own.performer;
    if (!artist.isEmpty()) metadata.insert(QStringLiteral("xesam:artist"), QStringList{artist});
    if (!disc.title.isEmpty()) metadata.insert(QStringLiteral("xesam:album"), disc.title);
    if (!disc.performer.isEmpty())
      metadata.insert(QStringLiteral("xesam:albumArtist"), QStringList{disc.performer});
  }
  return metadata;
}

qlonglong Mpris::Position() const {
  if (!HasDisc()) return 0;
  return (static_cast<qlonglong>(form_.cdPanel.currentMinute) * 60 + form_.cdPanel.currentSecond) * kMicroseconds;
}

bool Mpris::CanPlay() const { return CanControl() && form_.playButton->isEnabled(); }
bool Mpris::CanPause() const { return CanControl() && form_.pauseButton->isEnabled(); }
bool Mpris::CanGoNext() const { return CanControl() && form_.nextButton->isEnabled(); }
bool Mpris::CanGoPrevious() const { return CanControl() && form_.previousButton->isEnabled(); }
// Forward and Rewind are enabled with the disc, as is seeking anywhere in its track.
bool Mpris::CanSeek() const { return HasDisc() && form_.forwardButton->isEnabled(); }

// click() does nothing on a disabled button, as a user's click would not.
void Mpris::Play() { form_.playButton->click(); }
void Mpris::Pause() { form_.pauseButton->click(); }
void Mpris::PlayPause() {
  (form_.cdPanel.isPlaying != cd::CdPanel::kFalse ? form_.pauseButton : form_.playButton)->click();
}
void Mpris::Stop() { form_.stopButton->click(); }
void Mpris::Next() { form_.nextButton->click(); }
void Mpris::Previous() { form_.previousButton->click(); }

double Mpris::Volume() const {
  const platform::ui::Slider* fader = form_.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader;
  const int top = fader->maximum();
  return top == 0 ? 0.0 : static_cast<double>(top - fader->value()) / top;
}

void Mpris::SetVolume(double volume) {
  if (std::isnan(volume)) return;
  platform::ui::Slider* fader = form_.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader;
  const long level = std::lround(std::clamp(volume, 0.0, 1.0) * fader->maximum());
  // As the user's move of the strip: its Scroll writes the level and the read-out.
  fader->MoveByUser(fader->maximum() - static_cast<int>(level));
}

int Mpris::TrackSeconds() const { return form_.cdPanel.seekSlider->maximum(); }

void Mpris::SeekTo(int seconds) {
  form_.cdPanel.seekSlider->setValue(seconds);
  emit form_.cdPanel.seekSlider->Scroll();
}

void Mpris::Seek(qlonglong offset) {
  if (!CanSeek()) return;
  // Any client may send any offset: the sum saturates, so INT64_MAX is past
  // the end (the next track) and INT64_MIN before the start.
  qlonglong sum = 0;
  if (__builtin_add_overflow(Position(), offset, &sum))
    sum = offset > 0 ? std::numeric_limits<qlonglong>::max() : std::numeric_limits<qlonglong>::min();
  const qlonglong target = sum / kMicroseconds;
  // Past the end of the track is the next track.
  if (target > TrackSeconds()) {
    Next();
    return;
  }
  SeekTo(static_cast<int>(std::max<qlonglong>(target, 0)));
}

void Mpris::SetPosition(const QDBusObjectPath& track, qlonglong position) {
  if (!CanSeek() || track != TrackId(form_.cdPanel.currentTrack)) return;
  if (position < 0 || position / kMicroseconds > TrackSeconds()) return;
  SeekTo(static_cast<int>(position / kMicroseconds));
}

void Mpris::Raise() { platform::ui::RaiseWindow(&form_); }

void Mpris::Quit() { form_.exitButton->click(); }

bool Mpris::OpenUri(const QString& uri, QString& refusal) {
  // Shown in part only: the text comes from any client on the bus.
  const QString shown = uri.left(200);
  if (!uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    refusal = QStringLiteral("%1: only file: URIs of disc images are opened").arg(shown);
    return false;
  }
  std::string why = "this window opens no disc";
  if (!opener_ || !opener_(uri.toStdString(), why)) {
    refusal = QStringLiteral("%1: %2").arg(shown, QString::fromStdString(why));
    return false;
  }
  return true;
}

void Mpris::OpenUriCalled(const QString& uri) {
  QString refusal;
  // The bus's call context is the adaptor's parent's, this object's.
  if (!OpenUri(uri, refusal) && calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, refusal);
}

// CUE sheets and cdrdao tables of contents; shared-mime-info has no type
// for Nero images, which are still opened by their name.
QStringList DiscImageMimeTypes() {
  return {QStringLiteral("application/x-cue"), QStringLiteral("application/x-cdrdao-toc")};
}

QVariantMap Mpris::Snapshot() const {
  return {
      {QStringLiteral("PlaybackStatus"), PlaybackStatus()},
      {QStringLiteral("Metadata"), Metadata()},
      {QStringLiteral("CanPlay"), CanPlay()},
      {QStringLiteral("CanPause"), CanPause()},
      {QStringLiteral("CanGoNext"), CanGoNext()},
      {QStringLiteral("CanGoPrevious"), CanGoPrevious()},
      {QStringLiteral("CanSeek"), CanSeek()},
      {QStringLiteral("Volume"), Volume()},
  };
}

void Mpris::Follow() {
  const QVariantMap now = Snapshot();
  QVariantMap changed;
  for (auto it = now.begin(); it != now.end(); ++it) {
    if (seen_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  }
  seen_ = now;
  if (changed.isEmpty() || !registered_) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
  bus_.send(signal);
}

bool AskRunningCopyToRaise(const std::optional<std::string>& discUri, std::string& refusal) {
  refusal.clear();
  if (!SessionBusNamed()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const auto call = [&](const char* interface, const QString& method, const QVariantList& args) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(Mpris::kService), QString::fromLatin1(Mpris::kPath),
                                       QString::fromLatin1(interface), method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
  };
  if (discUri) {
    const QDBusMessage opened =
        call(kPlayerInterface, QStringLiteral("OpenUri"), {QString::fromStdString(*discUri)});
    // Any other error: no copy on the bus, and the socket may still reach one.
    if (opened.type() == QDBusMessage::ErrorMessage) {
      if (opened.errorName() != QDBusError::errorString(QDBusError::InvalidArgs)) return false;
      refusal = opened.errorMessage().toStdString();
    }
  }
  return call(kRootInterface, QStringLiteral("Raise"), {}).type() == QDBusMessage::ReplyMessage;
}

}  // namespace app

#include "mpris.moc"
