#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/single_instance.h"
#include "support/scoped_env.h"
#include "support/trace_file.h"

namespace {

using platform::ui::SingleInstanceLock;

using testkit::ScopedEnv;

TEST(SingleInstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
  auto first = std::make_unique<SingleInstanceLock>("orvex-lock-test");
  EXPECT_EQ(first->state(), SingleInstanceLock::State::Acquired);
  EXPECT_EQ(first->path(), (runtime.path() + "/orvex-lock-test.lock").toStdString());
  {
    SingleInstanceLock second("orvex-lock-test");
    EXPECT_EQ(second.state(), SingleInstanceLock::State::HeldElsewhere);
  }
  first.reset();
  SingleInstanceLock third("orvex-lock-test");
  EXPECT_EQ(third.state(), SingleInstanceLock::State::Acquired);
}

TEST(SingleInstanceLock, FallsBackToAPrivateFileInTmpAndRefusesLinks) {
  ScopedEnv env("XDG_RUNTIME_DIR", "relative/not/allowed");
  const std::string name = "orvex-lock-test-" + std::to_string(getpid());
  const std::string expected = "/tmp/" + name + "-" + std::to_string(geteuid()) + ".lock";
  {
    SingleInstanceLock lock(name);
    EXPECT_EQ(lock.path(), expected);
    EXPECT_EQ(lock.state(), SingleInstanceLock::State::Acquired);
    struct stat st {};
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::unlink(expected.c_str());
  // A planted link must not be followed.
  ASSERT_EQ(::symlink("/etc/passwd", expected.c_str()), 0);
  {
    SingleInstanceLock lock(name);
    EXPECT_EQ(lock.state(), SingleInstanceLock::State::Unavailable);
  }
  ::unlink(expected.c_str());
}

/// The built program, beside the test directory.
QString ProgramPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../orvex-cd-mixer"); }

/// How many commands the copies have sent so far that start with `prefix`.
int Count(const testkit::TraceFile& trace, const std::string& prefix) {
  const std::vector<std::string> commands = trace.mciCommands();
  return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST(SingleInstanceProgram, SecondCopyEndsAtOnceAndACrashBlocksNothing) {
  ASSERT_TRUE(QFile::exists(ProgramPath())) << ProgramPath().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const testkit::TraceFile trace;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ORVEX_TRACE"), QString::fromStdString(trace.path()));
  env.insert(QStringLiteral("ORVEX_CDAUDIO"), QStringLiteral("sim:disc=04:13:22,03:20:45"));
  env.insert(QStringLiteral("ORVEX_MIXER"), QStringLiteral("sim"));

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(ProgramPath(), {});
  ASSERT_TRUE(first.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(trace, "set cd time format tmsf wait") > 0; }, 20000));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(ProgramPath(), {});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(second.readAllStandardError().isEmpty());
  EXPECT_EQ(first.state(), QProcess::Running);
  // The second copy opened no device.
  EXPECT_EQ(Count(trace, "open cdaudio"), 1);

  // A copy that dies leaves no lock behind.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(10000));
  QProcess third;
  third.setProcessEnvironment(env);
  third.start(ProgramPath(), {});
  ASSERT_TRUE(third.waitForStarted(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count(trace, "open cdaudio") == 2; }, 20000));
  EXPECT_EQ(third.state(), QProcess::Running);
  third.kill();
  EXPECT_TRUE(third.waitForFinished(10000));
}

}  // namespace
