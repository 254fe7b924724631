// SPDX-License-Identifier: GPL-3.0-or-later
// The real program under a plain X server, and under a real window manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "disc_image_writer.h"
#include "support/qt_printing.h"
#include "support/trace_file.h"
#include "support/x_session.h"

namespace {

constexpr int kWaitMs = 20000;

/// Runs a short X client to its end; its standard output, or nothing when it failed.
std::optional<QString> RunX(const QString& display, const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(kWaitMs)) {
    p.kill();
    p.waitForFinished(kWaitMs);
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

/// Ends a child process on every path out of the test.
struct Reaper {
  QProcess* process;
  ~Reaper() {
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(kWaitMs);
    }
  }
};

/// Whether the program has sent `command` so far.
bool Sent(const testkit::TraceFile& trace, const std::string& command) {
  const std::vector<std::string> commands = trace.mciCommands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

/// The commands sent so far, one a line.
std::string Joined(const std::vector<std::string>& commands) {
  std::string joined;
  for (const std::string& command : commands) joined += (joined.empty() ? "" : "\n") + command;
  return joined;
}

int Field(const QString& info, const char* label) {
  const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
  const auto match = re.match(info);
  return match.hasMatch() ? match.captured(1).toInt() : -100000;
}

/// An X server of its own, optionally with a window manager, and the program on it.
class XvfbWindow : public ::testing::Test {
 protected:
  /// Starts Xvfb; with `windowManager`, openbox on it too, settled before the program starts.
  void StartX(bool windowManager) {
    ASSERT_TRUE(dir.isValid());
    x.emplace(windowManager);
    ASSERT_TRUE(x->ok()) << x->error();
    display = QString::fromStdString(x->display());
  }

  /// Starts the program on `cdaudio` and waits for its window.
  void StartProgram(const QString& cdaudio) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../orvex-cd-mixer");
    ASSERT_TRUE(QFile::exists(program)) << program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("ORVEX_TRACE"), QString::fromStdString(trace.path()));
    env.insert(QStringLiteral("ORVEX_CDAUDIO"), cdaudio);
    env.insert(QStringLiteral("ORVEX_MIXER"), QStringLiteral("sim"));
    // No session bus here; libdbus leaks a buffer when it fails to reach one,
    // which LeakSanitizer would blame on the program.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    app.setProcessEnvironment(env);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const QStringList found = Windows(QStringLiteral("^Orvex CD Player \\+ Mixer$"));
          if (!found.isEmpty()) window = found.first();
          return !window.isEmpty() || app.state() == QProcess::NotRunning;
        },
        kWaitMs));
    const char* how = app.state() != QProcess::NotRunning       ? "runs"
                      : app.exitStatus() == QProcess::CrashExit ? "crashed"
                                                                : "ended";
    ASSERT_FALSE(window.isEmpty()) << "no window appeared; the program " << how << " (status " << app.exitCode()
                                   << "): " << app.readAllStandardError();
  }

  /// Visible windows whose name matches `pattern`.
  QStringList Windows(const QString& pattern) const {
    auto found =
        RunX(display, QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    if (!found) return {};
    return found->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QSize WindowSize() const {
    const auto info = RunX(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info) return {};
    return QSize(Field(*info, "Width"), Field(*info, "Height"));
  }

  QTemporaryDir dir;
  std::optional<testkit::XSession> x;
  QProcess app;
  // Ended before the X session it is a client of.
  Reaper reapApp{&app};
  QString display;
  QString window;
  testkit::TraceFile trace;
};

TEST_F(XvfbWindow, AppearsCentredAtItsSizeAndAnswersClicksAndKeys) {
  ASSERT_NO_FATAL_FAILURE(StartX(false));
  ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("sim:disc=04:13:22,03:20:45,05:01:00")));

  // The first tick sets the disc up; the size lock has settled by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "status cd mode"); }, kWaitMs));
  const auto info = RunX(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(Field(*info, "Width"), 677) << *info;
  EXPECT_EQ(Field(*info, "Height"), 293);
  EXPECT_EQ(Field(*info, "Absolute upper-left X"), (1280 - 677) / 2);
  EXPECT_EQ(Field(*info, "Absolute upper-left Y"), (1024 - 293) / 2);

  // A real key: the refresh gave the seek slider the focus, Right moves it 10 s.
  ASSERT_TRUE(
      RunX(display, QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Right")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "set cd time format milliseconds"); }, kWaitMs))
      << Joined(trace.mciCommands());

  // A real click on Eject (9180, 1215 twips; 735 by 330): its middle in pixels.
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("636"),
                    QStringLiteral("92"), QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "set cd door open"); }, kWaitMs));

  // EXIT (180, 1200 twips) ends the program with its three "close all".
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("36"),
                    QStringLiteral("91"), QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(app.waitForFinished(kWaitMs)) << "the program did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError();
  const std::vector<std::string> commands = trace.mciCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            std::vector<std::string>(3, "close all"));
}

TEST_F(XvfbWindow, WhilePlayingTheRefreshMovesTheSeekSliderAndSeeksNothing) {
  ASSERT_NO_FATAL_FAILURE(StartX(false));
  ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("sim:disc=04:13:22,03:20:45,05:01:00")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "status cd mode"); }, kWaitMs));
  // A real click on Play (1260, 1215 twips; 855 by 330): its middle in pixels.
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("112"),
                    QStringLiteral("92"), QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "play cd"); }, kWaitMs));
  trace.mark();
  // Three passes of the refresh, each putting the slider a second further on.
  const auto passes = [&] {
    const std::vector<std::string> commands = trace.mciCommands();
    return std::count(commands.begin(), commands.end(), std::string("status cd mode"));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return passes() >= 3; }, kWaitMs)) << Joined(trace.mciCommands());
  std::set<std::string> positions;
  for (const testkit::MciLine& line : trace.mciLines()) {
    EXPECT_TRUE(line.command.starts_with("status cd ")) << "the refresh sent " << line.command;
    if (line.command == "status cd position") positions.insert(line.reply);
  }
  EXPECT_GE(positions.size(), 2u) << "the disc did not move on";
}

/// The window's _NET_WM_ALLOWED_ACTIONS or _NET_WM_STATE, as xprop prints it.
QString Property(const QString& display, const QString& window, const char* name) {
  return RunX(display, QStringLiteral("xprop"), {QStringLiteral("-id"), window, QLatin1String(name)})
      .value_or(QString());
}

TEST_F(XvfbWindow, UnderAWindowManagerItCanBeNeitherMaximisedNorResized) {
  ASSERT_NO_FATAL_FAILURE(StartX(true));
  ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("sim:disc=04:13:22,03:20:45,05:01:00")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "status cd mode"); }, kWaitMs));

  // The manager lists what it offers once it manages the window.
  QString actions;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        actions = Property(display, window, "_NET_WM_ALLOWED_ACTIONS");
        return actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
      },
      kWaitMs))
      << actions;
  EXPECT_TRUE(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE"))) << actions;
  for (const char* offered :
       {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
    EXPECT_FALSE(actions.contains(QLatin1String(offered))) << offered << " in " << actions;
  EXPECT_EQ(WindowSize(), QSize(677, 293));

  // Asked to maximise, and asked for another size: the window keeps its own.
  ASSERT_TRUE(RunX(display, QStringLiteral("wmctrl"),
                   {QStringLiteral("-i"), QStringLiteral("-r"), window, QStringLiteral("-b"),
                    QStringLiteral("add,maximized_vert,maximized_horz")}));
  EXPECT_FALSE(QTest::qWaitFor([&] { return WindowSize() != QSize(677, 293); }, 1500)) << "maximised";
  EXPECT_EQ(WindowSize(), QSize(677, 293));
  EXPECT_FALSE(Property(display, window, "_NET_WM_STATE").contains(QStringLiteral("MAXIMIZED")));
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("windowsize"), window, QStringLiteral("900"), QStringLiteral("500")}));
  EXPECT_FALSE(QTest::qWaitFor([&] { return WindowSize() != QSize(677, 293); }, 1500)) << "resized";
  EXPECT_EQ(WindowSize(), QSize(677, 293));

  // The close box, through the manager: one "close all", status 0.
  trace.mark();
  ASSERT_TRUE(RunX(display, QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window}));
  ASSERT_TRUE(app.waitForFinished(kWaitMs)) << "the program did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError();
  // The once-a-second refresh may still ask its status questions before the
  // manager's close arrives; apart from them, the close box sends only this.
  const std::vector<std::string> commands = trace.mciCommands();
  std::vector<std::string> unasked;
  for (const std::string& command : commands)
    if (!command.starts_with("status cd ")) unasked.push_back(command);
  EXPECT_EQ(unasked, std::vector<std::string>{"close all"}) << Joined(commands);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "close all") << Joined(commands);
}

TEST_F(XvfbWindow, HostileNeroImagesAreToldOnStderrAndTheProgramStaysUp) {
  ASSERT_NO_FATAL_FAILURE(StartX(false));
  for (const orvex::disc::NamedImage& image : orvex::disc::HostileNeroImages()) {
    SCOPED_TRACE(image.name);
    const QString path = dir.filePath(QString::fromStdString(image.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image.bytes.data(), static_cast<qint64>(image.bytes.size()));
    file.close();
    window.clear();
    ASSERT_NO_FATAL_FAILURE(StartProgram(path));
    QString err;
    const QString told = QStringLiteral("orvex: CD audio device not opened: ORVEX_CDAUDIO=%1: offset ").arg(path);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          err += QString::fromLocal8Bit(app.readAllStandardError());
          return err.contains(told);
        },
        kWaitMs))
        << err;
    // Refresh passes go by with the image refused; the window is still there.
    EXPECT_FALSE(QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, 2500))
        << "ended with " << app.exitCode() << ": " << err << app.readAllStandardError();
    EXPECT_FALSE(Windows(QStringLiteral("^Orvex CD Player \\+ Mixer$")).isEmpty());
    app.kill();
    ASSERT_TRUE(app.waitForFinished(kWaitMs));
  }
}

TEST_F(XvfbWindow, ARefusedCommandIsToldInABoxThenTheProgramEndsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(StartX(false));
  ASSERT_NO_FATAL_FAILURE(StartProgram(QStringLiteral("sim:disc=04:13:22,03:20:45;refuse=play cd")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "status cd mode"); }, kWaitMs));

  // A real click on Play (1260, 1215 twips; 855 by 330): its middle in pixels.
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("112"),
                    QStringLiteral("92"), QStringLiteral("click"), QStringLiteral("1")}));
  // The box bears the window's title; it is the other window of that name.
  QString box;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QString& found : Windows(QStringLiteral("^Orvex CD Player \\+ Mixer$")))
          if (found != window) box = found;
        return !box.isEmpty() || app.state() == QProcess::NotRunning;
      },
      kWaitMs));
  ASSERT_FALSE(box.isEmpty()) << "no message box; stderr: " << app.readAllStandardError();
  // The devices are closed before the box waits; the window is not closed yet.
  EXPECT_EQ(app.state(), QProcess::Running);
  std::vector<std::string> commands = trace.mciCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
            (std::vector<std::string>{"play cd", "close all", "close all"}));

  // Clicks on the window while the box is up reach nothing.
  trace.mark();
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("636"),
                    QStringLiteral("92"), QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_FALSE(QTest::qWaitFor([&] { return !trace.mciCommands().empty(); }, 1500)) << Joined(trace.mciCommands());

  ASSERT_TRUE(
      RunX(display, QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box}));
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
  ASSERT_TRUE(app.waitForFinished(kWaitMs)) << "the program did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 1);
  const std::string err = app.readAllStandardError().toStdString();
  EXPECT_NE(err.find("The CD device refused \"play cd\""), std::string::npos) << err;
  EXPECT_EQ(trace.mciCommands(), std::vector<std::string>{"close all"}) << "the closing window's own";
}

}  // namespace
