// SPDX-License-Identifier: GPL-3.0-or-later
// The window as an MPRIS player on a private session bus: each method against
// the click it stands for, the properties and their change signals.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "app/mpris.h"
#include "platform/mci/cd_audio_source.h"
#include "platform/ui/control_array.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"
#include "support/cd_window.h"
#include "support/session_bus.h"

namespace {

using testkit::CdWindowTest;

// Drives the real window through a private D-Bus session and checks what a media-player client
// sees and causes. The fixture holds two connections to that bus, one carrying the MPRIS service
// and one acting as the client, both served by the test's own thread, so waits have to keep the
// event loop running. Reach brings a window to a known state and then registers the service, Call
// and Get talk to it, and Drain must run before signals or late clicks are checked. Commands sent
// to the simulated drive and mixer are compared through the trace, and signals through the change
// log.
constexpr int kWaitMs = 10000;
constexpr qlonglong kSecond = 1000000;  // microseconds
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.orvex_cd_mixer");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");

// Three tracks: 04:13:22, 03:20:45, 05:01:00.
const std::string kDisc = "sim:disc=04:13:22,03:20:45,05:01:00";

// The states Reach can bring a window to. NoDisc starts the drive with no disc at all, so the
// track and seconds passed to Reach are ignored.
enum class Play { Playing, Paused, Stopped, NoDisc };

/// Keeps the Player's PropertiesChanged signals that reach the client.
class ChangeLog : public QObject {
  Q_OBJECT
 public:
  // One map per signal, in order of arrival. Its size therefore tells how many signals came, which
  // is how the tests catch a change announced twice or not at all.
  std::vector<QVariantMap> changes;
  // One entry per Seeked signal. Both lists grow until a test or Reach clears them.
  std::vector<qlonglong> seeked;  // microseconds

 public slots:
  void seekedTo(qlonglong position) { seeked.push_back(position); }
  // The signal carries the interface name, then the map of changed values. The root interface
  // lives on the same object path and would announce its changes through the same signal, so the
  // name is compared before the map is kept.
  void propertiesChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args.at(0).toString() != kPlayer) return;
    // A map nested in a message arrives still marshalled, as a QDBusArgument, and has to be
    // unpacked with qdbus_cast before its keys can be read.
    changes.push_back(qdbus_cast<QVariantMap>(args.at(1).value<QDBusArgument>()));
  }
};

class MprisTest : public CdWindowTest {
 protected:
  // Subscribes before a service exists on the bus. QtDBus follows the owner of the service name,
  // so the same two subscriptions serve the windows that Reach registers one after another.
  void SetUp() override {
    CdWindowTest::SetUp();
    ASSERT_TRUE(bus_.ok()) << bus_.error();
    // Service and client get separate named connections, so calls and signals really travel over
    // the bus between two peers instead of staying within one connection.
    service_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("orvex-service")));
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("orvex-client")));
    ASSERT_TRUE(service_->isConnected() && client_->isConnected());
    ASSERT_TRUE(client_->connect(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), &log_,
                                 SLOT(propertiesChanged(QDBusMessage))));
    ASSERT_TRUE(
        client_->connect(kService, kPath, kPlayer, QStringLiteral("Seeked"), &log_, SLOT(seekedTo(qlonglong))));
  }
  // The order matters: the MPRIS object is built on both the window and the service connection, so
  // it goes first, then the window, then the connections.
  void TearDown() override {
    mpris_.reset();
    CdWindowTest::TearDown();
    client_.reset();
    service_.reset();
    // Qt keeps named connections in a registry of its own, and connectToBus hands back an existing
    // one for a known name. Without these two calls the next test would get a connection to this
    // test's bus instead of its own.
    QDBusConnection::disconnectFromBus(QStringLiteral("orvex-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("orvex-client"));
  }

  /// A fresh window on the bus, at `track` and `seconds` in the state given, read by one refresh.
  app::MainWindow& Reach(Play state, int track = 2, int seconds = 30) {
    // Reach may run several times in one test, so the old service has to let go of its window and
    // of the bus name before the window is closed and a new pair is made.
    mpris_.reset();
    if (form && !form->ended()) form->close();
    form.reset();
    app::MainWindow& f = Start(state == Play::NoDisc ? "sim:" : kDisc);
    f.onRefreshTick();
    if (state != Play::NoDisc) {
      // These commands go straight to the drive, past the window, which learns of them at the
      // refresh further down.
      EXPECT_EQ(Mci("seek cd to " + std::to_string(track)), 0u);
      EXPECT_EQ(Mci("play cd"), 0u);
      // Advance takes milliseconds, so the default 30 seconds is 30000. Tests count on the
      // position being exactly 30 seconds into the track afterwards.
      Advance(seconds * 1000);
      if (state == Play::Stopped) {
        // Stopping through the drive keeps the position at 30 seconds. The window's own Stop
        // button would go back to the start of the track, and the Stopped cases that expect 30 or
        // 40 seconds would fail.
        EXPECT_EQ(Mci("stop cd wait"), 0u);
      }
      f.onRefreshTick();
      // The pause is a click, made after the refresh, so that the window already knows the drive
      // is playing when the button is pressed.
      if (state == Play::Paused) QTest::mouseClick(f.pauseButton, Qt::LeftButton);
    }
    // Registered only now, with the window already in its state, so the steps that led there are
    // not something the service has to report.
    mpris_ = std::make_unique<app::Mpris>(f, *service_);
    EXPECT_TRUE(mpris_->registered());
    // Signals and trace lines from the preparation are dropped here. What a test finds later comes
    // from its own actions.
    log_.changes.clear();
    log_.seeked.clear();
    trace.mark();
    return f;
  }

  /// Calls `method` on the bus and lets the window answer it.
  QDBusMessage Call(const QString& interface, const QString& method, const QVariantList& args = {}) {
    // The call is sent without blocking because the window that must answer lives on this same
    // thread. A blocking call would stop the event loop and run into its timeout.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(args);
    QDBusPendingCallWatcher watcher(client_->asyncCall(call, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs)) << method.toStdString();
    const QDBusMessage reply = watcher.reply();
    // An error reply fails the test here, so a test that expects an error has to send its message
    // itself, as the OpenUri test does.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply;
  }
  // Reads from the Player interface; root properties need a Call of their own. The value comes
  // wrapped in a D-Bus variant, which is taken off here. An empty reply gives an invalid QVariant,
  // so a failed read shows up as a wrong value and not as a crash.
  QVariant Get(const QString& name) {
    const QDBusMessage reply =
        Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {kPlayer, name});
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().at(0).value<QDBusVariant>().variant();
  }
  // Metadata is a map inside a variant, and it may come still marshalled or already as a plain
  // map. Both forms are accepted.
  static QVariantMap Map(const QVariant& v) {
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
  }
  /// Lets what the window does after answering a call run (a method that
  /// clicks runs once answered) and the signals it sent arrive: a call the
  /// window answers itself is answered after both (a Ping is answered by the
  /// bus library at once), and the signals that came before that answer
  /// wait only for this thread to take them.
  void Drain() {
    Get(QStringLiteral("CanControl"));
    QCoreApplication::sendPostedEvents();
  }
  /// Every value `name` took in the PropertiesChanged signals so far.
  std::vector<QVariant> Changes(const QString& name) const {
    // Signals that do not mention the property are skipped, so the size of the result is the
    // number of times it was announced, even if the same value was sent twice.
    std::vector<QVariant> values;
    for (const QVariantMap& change : log_.changes)
      if (change.contains(name)) values.push_back(change.value(name));
    return values;
  }

  // Members are destroyed in reverse order, so the bus, declared first, outlives the connections
  // and the service even when a test ends early.
  testkit::SessionBus bus_;
  std::unique_ptr<QDBusConnection> service_;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<app::Mpris> mpris_;
  ChangeLog log_;
};

// One row of the method table: the bus call and the user action that must leave the same trace,
// both starting from the same state.
struct MethodCase {
  const char* name;
  Play state;
  QString interface;
  QString method;
  QVariantList args;
  /// What the user does for the same effect.
  std::function<void(app::MainWindow&)> user;
  // States outright whether a trace is expected. Without it, a click that stopped sending anything
  // would match a method that does nothing, and the row would still pass.
  bool sends = true;  // false: neither sends anything
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

void Press(QWidget* w, Qt::Key key) { QTest::keyClick(w, key); }
/// Puts `slider` at `start` as the program would, then presses `key` on it as the user.
void PressFrom(platform::ui::Slider* slider, int start, Qt::Key key) {
  // The start lies one step from the wanted value, so a single key press lands on it. The fader
  // runs upside down, with 0 at the top, so the level is 65535 minus its value. For a volume of
  // 0.25, 0.25 * 65535 = 16383.75 rounds to 16384; starting at level 16383, Up gives exactly that.
  slider->setValue(start);
  QTest::keyClick(slider, key);
}

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The id of the track Reach goes to by default. SetPosition names the track it means, so the rows
// using this id address the current track, and the row ending in 3 does not.
const QDBusObjectPath kTrack2(QStringLiteral("/io/github/orvex/cd_mixer/track/2"));

// Runs the comparison below once per row of the table, with the row's name as the test name.
class MprisMethods : public MprisTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MprisMethods, SendTheCommandsOfTheMatchingClick) {
  const MethodCase& c = GetParam();
  // The reference run: the user's action on one window. The window is replaced by the second
  // Reach, so this reference must not be used after that.
  app::MainWindow& byUser = Reach(c.state);
  c.user(byUser);
  // Copied, because the second Reach marks the trace afresh and the lines are needed for the
  // comparison at the end.
  const std::vector<std::string> clicked = trace.lines();
  EXPECT_EQ(clicked.empty(), !c.sends);

  Reach(c.state);
  Call(c.interface, c.method, c.args);
  // A method that clicks does so after its answer has gone out, so the trace is complete only
  // after this.
  Drain();
  EXPECT_EQ(trace.lines(), clicked);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EachMethod, MprisMethods,
    ::testing::Values(
        MethodCase{"PlayWhenStopped", Play::Stopped, kPlayer, QStringLiteral("Play"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.playButton, Qt::LeftButton); }},
        MethodCase{"PauseWhenPlaying", Play::Playing, kPlayer, QStringLiteral("Pause"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.pauseButton, Qt::LeftButton); }},
        MethodCase{"PlayPauseWhenPlaying", Play::Playing, kPlayer, QStringLiteral("PlayPause"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.pauseButton, Qt::LeftButton); }},
        MethodCase{"PlayPauseWhenPaused", Play::Paused, kPlayer, QStringLiteral("PlayPause"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.playButton, Qt::LeftButton); }},
        MethodCase{"Stop", Play::Playing, kPlayer, QStringLiteral("Stop"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.stopButton, Qt::LeftButton); }},
        MethodCase{"Next", Play::Playing, kPlayer, QStringLiteral("Next"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.nextButton, Qt::LeftButton); }},
        MethodCase{"Previous", Play::Stopped, kPlayer, QStringLiteral("Previous"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.previousButton, Qt::LeftButton); }},
        // The seek slider moves ten seconds for an arrow key, sixty for a page.
        MethodCase{"SeekForward", Play::Playing, kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(10 * kSecond)},
                   [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_Right); }},
        MethodCase{"SeekBack", Play::Paused, kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(-10 * kSecond)},
                   [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_Left); }},
        MethodCase{"SeekBeforeTheStart", Play::Playing, kPlayer, QStringLiteral("Seek"),
                   {QVariant::fromValue(-600 * kSecond)}, [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_Home); }},
        MethodCase{"SeekPastTheEndIsNext", Play::Playing, kPlayer, QStringLiteral("Seek"),
                   {QVariant::fromValue(600 * kSecond)},
                   [](app::MainWindow& f) { QTest::mouseClick(f.nextButton, Qt::LeftButton); }},
        // The largest offsets a client can send saturate instead of wrapping.
        MethodCase{"SeekByTheMostIsNext", Play::Playing, kPlayer, QStringLiteral("Seek"),
                   {QVariant::fromValue(std::numeric_limits<qlonglong>::max())},
                   [](app::MainWindow& f) { QTest::mouseClick(f.nextButton, Qt::LeftButton); }},
        MethodCase{"SeekByTheLeastIsTheStart", Play::Playing, kPlayer, QStringLiteral("Seek"),
                   {QVariant::fromValue(std::numeric_limits<qlonglong>::min())},
                   [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_Home); }},
        MethodCase{"SetPositionAtTheMostDoesNothing", Play::Playing, kPlayer, QStringLiteral("SetPosition"),
                   {QVariant::fromValue(kTrack2), QVariant::fromValue(std::numeric_limits<qlonglong>::max())},
                   [](app::MainWindow&) {}, false},
        MethodCase{"SetPositionAtTheLeastDoesNothing", Play::Playing, kPlayer, QStringLiteral("SetPosition"),
                   {QVariant::fromValue(kTrack2), QVariant::fromValue(std::numeric_limits<qlonglong>::min())},
                   [](app::MainWindow&) {}, false},
        MethodCase{"SetPositionInTheTrack", Play::Playing, kPlayer, QStringLiteral("SetPosition"),
                   {QVariant::fromValue(kTrack2), QVariant::fromValue(90 * kSecond)},
                   [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_PageUp); }},
        MethodCase{"SetPositionOfAnotherTrackDoesNothing", Play::Playing, kPlayer, QStringLiteral("SetPosition"),
                   {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/io/github/orvex/cd_mixer/track/3"))),
                    QVariant::fromValue(90 * kSecond)},
                   [](app::MainWindow&) {}, false},
        MethodCase{"PlayWithoutADiscDoesNothing", Play::NoDisc, kPlayer, QStringLiteral("Play"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.playButton, Qt::LeftButton); }, false},
        MethodCase{"NextWithoutADiscDoesNothing", Play::NoDisc, kPlayer, QStringLiteral("Next"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.nextButton, Qt::LeftButton); }, false},
        MethodCase{"SeekWithoutADiscDoesNothing", Play::NoDisc, kPlayer, QStringLiteral("Seek"),
                   {QVariant::fromValue(10 * kSecond)}, [](app::MainWindow&) {}, false},
        MethodCase{"QuitIsExit", Play::Playing, kRoot, QStringLiteral("Quit"), {},
                   [](app::MainWindow& f) { QTest::mouseClick(f.exitButton, Qt::LeftButton); }},
        // A quarter is level 16384: the Cd vol strip's fader one step up from 65535 - 16383.
        MethodCase{"VolumeMovesTheCdStrip", Play::Playing, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(0.25))},
                   [](app::MainWindow& f) { PressFrom(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, 65535 - 16383, Qt::Key_Up); }},
        MethodCase{"VolumeAboveOneIsTheTop", Play::Stopped, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(1.7))},
                   [](app::MainWindow& f) { Press(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, Qt::Key_Home); }},
        MethodCase{"VolumeBelowZeroIsTheBottom", Play::NoDisc, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(-0.5))},
                   [](app::MainWindow& f) { Press(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader, Qt::Key_End); }},
        MethodCase{"RateOtherThanOneIsIgnored", Play::Playing, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Rate"), QVariant::fromValue(QDBusVariant(2.0))},
                   [](app::MainWindow&) {}, false},
        MethodCase{"RateOneChangesNothing", Play::Playing, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Rate"), QVariant::fromValue(QDBusVariant(1.0))},
                   [](app::MainWindow&) {}, false},
        MethodCase{"VolumeNotANumberIsIgnored", Play::Playing, kProperties, QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Volume"),
                    QVariant::fromValue(QDBusVariant(std::numeric_limits<double>::quiet_NaN()))},
                   [](app::MainWindow&) {}, false}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(MprisTest, PropertiesFollowThePanelAndSignalTheirChanges) {
  // Track 2, 30 seconds in, stopped: the position, track id and length checked below follow from
  // these values.
  Reach(Play::Stopped, 2, 30);
  EXPECT_EQ(Get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
  EXPECT_EQ(Get(QStringLiteral("Position")).toLongLong(), 30 * kSecond);
  QVariantMap metadata = Map(Get(QStringLiteral("Metadata")));
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), kTrack2);
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:trackNumber")).toInt(), 2);
  // 03:20:45 is 200 seconds and 45 of 75 frames.
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 200 * kSecond + 600000);
  for (const char* can : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek", "CanControl"})
    EXPECT_TRUE(Get(QString::fromLatin1(can)).toBool()) << can;

  Call(kPlayer, QStringLiteral("Play"));
  Drain();
  // Exactly one: a second signal for the same change would fail here just as a missing one would.
  ASSERT_EQ(Changes(QStringLiteral("PlaybackStatus")).size(), 1u);
  EXPECT_EQ(Changes(QStringLiteral("PlaybackStatus"))[0].toString(), QStringLiteral("Playing"));
  EXPECT_EQ(Get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));

  // A refresh pass that changes nothing the bus sees sends nothing.
  log_.changes.clear();
  // The position moves on by a second here, yet it must not cause a signal. MPRIS clients work out
  // the running position themselves and are told only of jumps, through Seeked.
  Advance(1000);
  form->onRefreshTick();
  Drain();
  EXPECT_TRUE(log_.changes.empty());

  // No clearing is needed first, as the log was just found empty.
  Call(kPlayer, QStringLiteral("Pause"));
  Drain();
  ASSERT_EQ(Changes(QStringLiteral("PlaybackStatus")).size(), 1u);
  EXPECT_EQ(Changes(QStringLiteral("PlaybackStatus"))[0].toString(), QStringLiteral("Paused"));

  log_.changes.clear();
  // Goes from track 2 to track 3, the last on the disc.
  Call(kPlayer, QStringLiteral("Next"));
  Drain();
  ASSERT_EQ(Changes(QStringLiteral("Metadata")).size(), 1u);
  metadata = Map(Changes(QStringLiteral("Metadata"))[0]);
  EXPECT_EQ(metadata.value(QStringLiteral("xesam:trackNumber")).toInt(), 3);
  // 05:01:00 is 5 * 60 + 1 = 301 seconds with no frames left over.
  EXPECT_EQ(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 301 * kSecond);

  // Eject, from the window: no disc, nothing to play.
  log_.changes.clear();
  QTest::mouseClick(form->ejectButton, Qt::LeftButton);
  Drain();
  ASSERT_EQ(Changes(QStringLiteral("CanPlay")).size(), 1u);
  EXPECT_FALSE(Changes(QStringLiteral("CanPlay"))[0].toBool());
  ASSERT_EQ(Changes(QStringLiteral("Metadata")).size(), 1u);
  // The path MPRIS reserves for having no current track. Clients compare the id with it, so an
  // empty or made-up path would not do.
  EXPECT_EQ(
      Map(Changes(QStringLiteral("Metadata"))[0]).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(),
      QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
  EXPECT_EQ(Get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
  // CanControl is not in this list, so nothing is demanded of it for a window without a disc.
  for (const char* can : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"})
    EXPECT_FALSE(Get(QString::fromLatin1(can)).toBool()) << can;
}

TEST_F(MprisTest, ACallWhoseCommandIsRefusedIsAnsweredBeforeTheBoxWhichLeavesNothingToDo) {
  // Playing, on a drive that refuses the pause.
  app::MainWindow& f = Start(kDisc + ";refuse=pause cd");
  f.onRefreshTick();
  ASSERT_EQ(Mci("play cd"), 0u);
  f.onRefreshTick();
  mpris_ = std::make_unique<app::Mpris>(f, *service_);
  ASSERT_TRUE(mpris_->registered());
  ASSERT_EQ(Get(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
  log_.changes.clear();

  // Set on the caller's thread and read on the window's, hence atomic.
  std::atomic<bool> answered = false;
  // Has three outcomes: empty while no box has come up, true when the caller had its answer while
  // the box was up, false when five seconds passed without one.
  std::optional<bool> answeredFirst;
  QVariantMap whileUp;
  // Runs on the window's thread, in the middle of the failed command. The wait inside keeps that
  // thread's events going, so the answer can leave and further calls can be served while the box
  // is up.
  platform::ui::SetMessageBoxHandler([&](QWidget*, const QString&, const QString&) {
    // A real box runs its own event loop until the user closes it; so does this one.
    answeredFirst = QTest::qWaitFor([&] { return answered.load(); }, 5000);
    // Asked from inside the box, to see what a client reads at that moment: the window still
    // answers, but offers nothing to do.
    const QDBusMessage all =
        Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kPlayer});
    if (!all.arguments().isEmpty()) whileUp = Map(all.arguments().at(0));
  });
  // The caller waits for its answer on a thread of its own, as another program would.
  std::thread caller([&, address = QString::fromStdString(bus_.address())] {
    {
      // The inner scope ends the connection object before its name is removed from Qt's registry
      // below. Blocking is fine on this thread, since the window is served by the other one.
      QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("orvex-caller"));
      const QDBusMessage reply =
          bus.call(QDBusMessage::createMethodCall(kService, kPath, kPlayer, QStringLiteral("Pause")), QDBus::Block,
                   kWaitMs);
      // An error reply or a timeout leaves this false, so only a proper answer counts.
      answered = reply.type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("orvex-caller"));
  });
  // Twenty seconds leave room for the handler's own waits, five for the answer and up to ten for
  // GetAll.
  const bool shown = QTest::qWaitFor([&] { return answeredFirst.has_value(); }, 2 * kWaitMs);
  // Joined before the first assertion that can return from the test, because destroying a thread
  // that is still joinable ends the whole program. The call's own timeout bounds the wait.
  caller.join();
  ASSERT_TRUE(shown) << "no box";
  EXPECT_TRUE(*answeredFirst) << "the call was answered only once the box closed";
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(whileUp.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
  for (const char* can : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek", "CanControl"}) {
    // Checked first because a missing key reads as an invalid value, which converts to false and
    // would let the next line pass.
    ASSERT_TRUE(whileUp.contains(QString::fromLatin1(can))) << can;
    EXPECT_FALSE(whileUp.value(QString::fromLatin1(can)).toBool()) << can;
  }
  // And the bus was told when the box came up.
  Drain();
  const std::vector<QVariant> status = Changes(QStringLiteral("PlaybackStatus"));
  ASSERT_FALSE(status.empty());
  // The first status sent after the log was cleared must already be Stopped, with no passing
  // Paused for a command the drive refused.
  EXPECT_EQ(status.front().toString(), QStringLiteral("Stopped"));
}

TEST_F(MprisTest, OpensOnlyLocalDiscImagesAndSaysWhyNot) {
  Reach(Play::Stopped);
  mpris_->setDiscOpener(
      [](const std::string& uri, std::string& refusal) { return platform::mci::InsertCdAudioDisc(uri, refusal); });
  struct Case {
    QString uri;
    // The rows share one D-Bus error name, so this text is what tells one reason from another.
    std::string why;  // a part of the error's message
  };
  // The second row is a bare path without a scheme, the third names a host, and in the fifth %00
  // decodes to a zero byte, which would end a C string early.
  const Case cases[] = {
      {QStringLiteral("https://example.org/album.cue"), "only file: URIs"},
      {QStringLiteral("/home/me/album.cue"), "only file: URIs"},
      {QStringLiteral("file://elsewhere/album.cue"), "another host"},
      {QStringLiteral("file:///home/me/song.mp3"), "not a disc image"},
      {QStringLiteral("file:///home/me/a%00.cue"), "NUL"},
      // The simulated drive takes no image.
      {QStringLiteral("file:///home/me/album.cue"), "takes no disc image"},
  };
  for (const Case& c : cases) {
    // Sent by hand, since Call reports an error reply as a failure and here the error is the
    // expected result.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kPlayer, QStringLiteral("OpenUri"));
    call << c.uri;
    QDBusPendingCallWatcher watcher(client_->asyncCall(call, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, kWaitMs));
    const QDBusMessage reply = watcher.reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.uri.toStdString();
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_NE(reply.errorMessage().toStdString().find(c.why), std::string::npos)
        << reply.errorMessage().toStdString();
  }
  // Nothing was sent to the drive.
  EXPECT_EQ(trace.lines(), std::vector<std::string>{});
}

TEST_F(MprisTest, NamesTheFileSchemeAndTheImageTypesTheDesktopKnows) {
  Reach(Play::Stopped);
  // Get is tied to the Player interface, so root properties are read through this. An empty reply
  // becomes an empty list, which fails the comparisons below.
  const auto root = [&](const char* name) {
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {kRoot, QString::fromLatin1(name)});
    return reply.arguments().isEmpty() ? QStringList()
                                       : reply.arguments().at(0).value<QDBusVariant>().variant().toStringList();
  };
  EXPECT_EQ(root("SupportedUriSchemes"), QStringList{QStringLiteral("file")});
  const QStringList types = root("SupportedMimeTypes");
  const QMimeDatabase mime;
  for (const char* name : {"album.cue", "album.toc"}) {
    // Matching by extension looks at the name alone, so the files need not exist. The expected
    // type is taken from this machine's MIME database and not written down here, as names may
    // differ between systems.
    const QMimeType type = mime.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension);
    EXPECT_TRUE(types.contains(type.name())) << name << " is " << type.name().toStdString();
  }
  // The other direction: a type the service lists but the database does not know fails too.
  for (const QString& type : types) EXPECT_TRUE(mime.mimeTypeForName(type).isValid()) << type.toStdString();
}

TEST_F(MprisTest, VolumeIsTheCdStripAndSignalsItsMoves) {
  app::MainWindow& f = Reach(Play::Playing);
  // The simulated mixer starts at 32768.
  EXPECT_DOUBLE_EQ(Get(QStringLiteral("Volume")).toDouble(), 32768.0 / 65535);

  // 0.5 * 65535 = 32767.5 rounds up to the level the strip already had, so the volume read back
  // stays 32768 / 65535, slightly above 0.5.
  Call(kProperties, QStringLiteral("Set"),
       {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(0.5))});
  EXPECT_EQ(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), QStringLiteral("5"));
  EXPECT_DOUBLE_EQ(Get(QStringLiteral("Volume")).toDouble(), 32768.0 / 65535);  // 0.5 rounds to 32768

  log_.changes.clear();
  QTest::keyClick(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).fader,
                  Qt::Key_Home);  // the user, to the top
  QTest::keyClick(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT).fader,
                  Qt::Key_End);  // another strip: not the player's volume
  Drain();
  const std::vector<QVariant> volumes = Changes(QStringLiteral("Volume"));
  // Two faders moved but one signal is expected: the wave strip going to its bottom must not be
  // reported as the player's volume.
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_DOUBLE_EQ(volumes[0].toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(Get(QStringLiteral("Volume")).toDouble(), 1.0);
}

TEST_F(MprisTest, SeekedIsSentWheneverThePositionJumps) {
  struct Case {
    const char* what;
    Play state;
    std::function<void(app::MainWindow&)> user;
    // Positions within the track, in the order sent; an empty list means that no signal may come.
    std::vector<qlonglong> seeked;
  };
  // The rows start 30 seconds into track 2. Forward adds 5 seconds, giving 35, the slider's arrow
  // key adds 10, giving 40, and going to the start of a track gives 0. Pausing or resuming leaves
  // the position where it was, so nothing is sent.
  const Case cases[] = {
      {"Previous restarts the track",
       Play::Playing,
       [](app::MainWindow& f) { QTest::mouseClick(f.previousButton, Qt::LeftButton); },
       {0}},
      {"its own track button restarts it",
       Play::Paused,
       [](app::MainWindow& f) { QTest::mouseClick(f.cdPanel.trackButtons->element(2), Qt::LeftButton); },
       {0}},
      {"Next", Play::Playing, [](app::MainWindow& f) { QTest::mouseClick(f.nextButton, Qt::LeftButton); }, {0}},
      {"Stop goes back to the track's start",
       Play::Playing,
       [](app::MainWindow& f) { QTest::mouseClick(f.stopButton, Qt::LeftButton); },
       {0}},
      {"Forward",
       Play::Paused,
       [](app::MainWindow& f) { QTest::mouseClick(f.forwardButton, Qt::LeftButton); },
       {35 * kSecond}},
      {"the seek slider",
       Play::Stopped,
       [](app::MainWindow& f) { Press(f.cdPanel.seekSlider, Qt::Key_Right); },
       {40 * kSecond}},
      {"Pause is no jump",
       Play::Playing,
       [](app::MainWindow& f) { QTest::mouseClick(f.pauseButton, Qt::LeftButton); },
       {}},
      {"Play is no jump",
       Play::Stopped,
       [](app::MainWindow& f) { QTest::mouseClick(f.playButton, Qt::LeftButton); },
       {}},
  };
  for (const Case& c : cases) {
    // A fresh window per row with cleared logs, so a jump in one row cannot show up in the next.
    app::MainWindow& f = Reach(c.state, 2, 30);
    c.user(f);
    Drain();
    EXPECT_EQ(log_.seeked, c.seeked) << c.what;
  }
}

/// Runs a bus client to its end while the window answers it; its standard output.
std::optional<QString> RunClient(const QString& program, const QStringList& args) {
  // The result is empty when the program cannot be started, does not end in time, crashes or
  // returns a non-zero code. A successful run that prints nothing still gives a value, an empty
  // string.
  QProcess client;
  client.start(program, args);
  if (!client.waitForStarted(kWaitMs)) return std::nullopt;
  // Waits with the event loop running, because the client in turn waits for the window on this
  // thread. QProcess's own blocking wait would leave both stuck until the timeout.
  const bool ended = QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, kWaitMs);
  if (!ended) {
    client.kill();
    // The killed process is waited for so that it has ended before the QProcess object is
    // destroyed.
    client.waitForFinished(kWaitMs);
    return std::nullopt;
  }
  if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) return std::nullopt;
  return QString::fromLocal8Bit(client.readAllStandardOutput()).trimmed();
}

TEST_F(MprisTest, PlayerctlVolumeMovesTheCdStripAndWritesIt) {
  app::MainWindow& f = Reach(Play::Playing);
  // The mixer starts at level 32768, which is also what 0.5 rounds to. Moving the strip to the
  // top, level 65535, makes the client's request a real change.
  f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC)
      .fader->setValue(0);  // the program's own move: the strip at the top
  trace.mark();
  const QStringList player = {QStringLiteral("--player=orvex_cd_mixer")};
  // Tests only that the client ran successfully, not what it printed.
  ASSERT_TRUE(RunClient(QStringLiteral("playerctl"),
                        player + QStringList{QStringLiteral("volume"), QStringLiteral("0.5")}));
  // Exactly one write to the mixer, on the Cd strip's own control, with 0.5 turned into 32768.
  EXPECT_EQ(trace.linesOf("mixer.set"),
            std::vector<std::string>{testkit::SetLine(
                f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).record.rec.dwControlID, "32768")});
  EXPECT_EQ(f.mixerPanel->strip(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC).readout->text(), QStringLiteral("5"));
  const std::optional<QString> read =
      RunClient(QStringLiteral("playerctl"), player + QStringList{QStringLiteral("volume")});
  ASSERT_TRUE(read.has_value());
  // The level reads back as 32768 / 65535, about 0.500008, and passes through the client's text
  // output, so a small tolerance is needed. Text that is no number converts to 0 and fails.
  EXPECT_NEAR(read->toDouble(), 0.5, 0.001) << read->toStdString();
}

}  // namespace

#include "mpris_test.moc"
