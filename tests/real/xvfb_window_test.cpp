// The real program under a plain X server without a window manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/qt_printing.h"
#include "support/trace_file.h"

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

TEST(XvfbWindow, AppearsCentredAtItsSizeAndAnswersClicksAndKeys) {
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../orvex-cd-mixer");
  ASSERT_TRUE(QFile::exists(program)) << program;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  // Xvfb picks a free display itself and writes its number to standard output.
  QProcess xvfb;
  Reaper reapX{&xvfb};
  xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp")});
  ASSERT_TRUE(xvfb.waitForStarted(kWaitMs)) << "Xvfb did not start";
  QByteArray number;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        number += xvfb.readAllStandardOutput();
        return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
      },
      kWaitMs));
  ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

  const testkit::TraceFile trace;
  QProcess app;
  Reaper reapApp{&app};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  env.insert(QStringLiteral("ORVEX_TRACE"), QString::fromStdString(trace.path()));
  env.insert(QStringLiteral("ORVEX_CDAUDIO"), QStringLiteral("sim:disc=04:13:22,03:20:45,05:01:00"));
  env.insert(QStringLiteral("ORVEX_MIXER"), QStringLiteral("sim"));
  // No session bus here; libdbus leaks a buffer when it fails to reach one,
  // which LeakSanitizer would blame on the program.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
  app.setProcessEnvironment(env);
  app.start(program, {});
  ASSERT_TRUE(app.waitForStarted(kWaitMs));

  QString window;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto found = RunX(display, QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("^Orvex CD Player \\+ Mixer$")});
        if (found && !found->trimmed().isEmpty()) window = found->split('\n').first().trimmed();
        return !window.isEmpty() || app.state() == QProcess::NotRunning;
      },
      kWaitMs));
  ASSERT_FALSE(window.isEmpty()) << "no window appeared";

  // The first tick sets the disc up; the size lock has settled by then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "status cd mode"); },
                              kWaitMs));
  const auto info = RunX(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(Field(*info, "Width"), 677) << *info;
  EXPECT_EQ(Field(*info, "Height"), 293);
  EXPECT_EQ(Field(*info, "Absolute upper-left X"), (1280 - 677) / 2);
  EXPECT_EQ(Field(*info, "Absolute upper-left Y"), (1024 - 293) / 2);

  // A real key: the refresh gave the seek slider the focus, Right moves it 10 s.
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Right")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "set cd time format milliseconds"); }, kWaitMs))
      << Joined(trace.mciCommands());

  // A real click on Eject (9180, 1215 twips; 735 by 330): its middle in pixels.
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("636"),
                    QStringLiteral("92"), QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Sent(trace, "set cd door open"); },
                              kWaitMs));

  // EXIT (180, 1200 twips) ends the program with its three "close all".
  ASSERT_TRUE(RunX(display, QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("36"),
                    QStringLiteral("91"), QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(app.waitForFinished(kWaitMs)) << "the program did not end";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError();
  const std::vector<std::string> commands = trace.mciCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()), std::vector<std::string>(3, "close all"));
}

}  // namespace
