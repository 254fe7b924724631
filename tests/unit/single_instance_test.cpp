// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <algorithm>
#include <functional>
#include <vector>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/single_instance.h"
#include "support/qt_printing.h"
#include "support/scoped_env.h"
#include "support/trace_file.h"

namespace {

using platform::ui::SingleInstanceLock;

using testkit::ScopedEnv;

// Both holders live in this one process, so the lock has to hold between two objects and not
// merely between two processes.
TEST(SingleInstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
  // Held by pointer so that it can be released in the middle of the test, before `third` is built.
  auto first = std::make_unique<SingleInstanceLock>("orvex-lock-test");
  EXPECT_EQ(first->state(), SingleInstanceLock::State::Acquired);
  EXPECT_EQ(first->path(), (runtime.path() + "/orvex-lock-test.lock").toStdString());
  {
    // The refused holder goes out of scope while `first` still has the lock, so what `third` gets
    // depends on `first` alone.
    SingleInstanceLock second("orvex-lock-test");
    EXPECT_EQ(second.state(), SingleInstanceLock::State::HeldElsewhere);
  }
  first.reset();
  SingleInstanceLock third("orvex-lock-test");
  EXPECT_EQ(third.state(), SingleInstanceLock::State::Acquired);
}

// The /tmp fallback: a private folder per user, made here when missing.
class TmpLockFolder : public ::testing::Test {
 protected:
  void TearDown() override { Remove(); }
  // Clears whichever thing stands at the folder's path: unlink takes a file or a link, rmdir a
  // real folder. The lock file goes first, because rmdir refuses a folder that is not empty.
  // Failures are ignored, since the path may hold nothing.
  void Remove() {
    ::unlink(lockPath.c_str());
    ::unlink(folder.c_str());
    ::rmdir(folder.c_str());
  }
  // A relative path is not valid for this variable, so the lock has to fall back to /tmp.
  ScopedEnv env{"XDG_RUNTIME_DIR", "relative/not/allowed"};
  // The process id keeps test runs side by side out of each other's folder. With process 4321 and
  // user 1000 the folder is /tmp/orvex-lock-test-4321-1000.
  const std::string name = "orvex-lock-test-" + std::to_string(getpid());
  const std::string folder = "/tmp/" + name + "-" + std::to_string(geteuid());
  const std::string lockPath = folder + "/" + name + ".lock";
};

TEST_F(TmpLockFolder, LockLivesInAPrivateFolderMadeFor0700) {
  // Under this mask a plain mkdir with 0700 gives 0600, and no file could then be opened inside
  // the folder by an ordinary user.
  const mode_t oldMask = ::umask(0177);  // a umask that would strip the folder's search bit
  {
    // Only the constructor runs under the strict mask. The mask belongs to the whole process, so
    // it is put back before the first ASSERT can leave the test.
    SingleInstanceLock lock(name);
    ::umask(oldMask);
    EXPECT_EQ(lock.path(), lockPath);
    EXPECT_EQ(lock.state(), SingleInstanceLock::State::Acquired);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a good folder would fail the check below.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Compared with the set-id and sticky bits included, so the folder must be 0700 and nothing
    // more.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SingleInstanceLock second(name);
    EXPECT_EQ(second.state(), SingleInstanceLock::State::HeldElsewhere);
  }
  // The folder left behind is used again.
  SingleInstanceLock again(name);
  // The first lock ended with its block. An existing folder of the right kind has to be accepted,
  // not taken for a planted one.
  EXPECT_EQ(again.state(), SingleInstanceLock::State::Acquired);
}

// A refusal here is `Unavailable`, which is neither `Acquired` nor `HeldElsewhere`: no other copy
// is running, the lock just cannot be had.
TEST_F(TmpLockFolder, AnythingPlantedInItsPlaceIsRefusedAndSaidOnStderr) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  // The link's target is itself a private folder of this user, so being a link is the only ground
  // left for refusing it.
  ASSERT_EQ(::chmod(elsewhere.path().toLocal8Bit().constData(), 0700), 0);
  struct Case {
    const char* what;
    std::function<bool()> plant;
    std::string said;
  };
  // The open folder needs its chmod because the umask trims mkdir's mode: 0777 under 022 gives
  // 0755. The lock file cases make a proper 0700 folder first, so that the check gets as far as
  // the file inside.
  std::vector<Case> cases = {
      {"a file", [&] { return ::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0600)) == 0; }, "not a folder"},
      {"an open folder", [&] { return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0; },
       "not mode 0700"},
      {"a link to a private folder",
       [&] { return ::symlink(elsewhere.path().toLocal8Bit().constData(), folder.c_str()) == 0; },
       "a symbolic link"},
      {"a link in place of the lock file",
       [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::symlink("/etc/passwd", lockPath.c_str()) == 0; },
       "a symbolic link"},
      {"a FIFO in place of the lock file",
       [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::mkfifo(lockPath.c_str(), 0600) == 0; },
       "not a regular file"},
  };
  // Only root can plant a folder of another user here.
  if (::geteuid() == 0) {
    cases.push_back(
        {"another user's folder",
         [&] { return ::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), 65534, 65534) == 0; },
         "owned by another user"});
  }
  for (const Case& c : cases) {
    // The plants use mkdir and symlink, which fail when the path is already taken, so the last
    // case's leftovers must go first.
    Remove();
    ASSERT_TRUE(c.plant()) << c.what;
    // The lock is built and destroyed inside the capture, so a message from either would count
    // towards the single line allowed.
    testing::internal::CaptureStderr();
    {
      SingleInstanceLock lock(name);
      EXPECT_EQ(lock.state(), SingleInstanceLock::State::Unavailable) << c.what;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(said.find("without the single-instance lock"), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << said;
  }
}

/// The built program, beside the test directory.
QString ProgramPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../orvex-cd-mixer"); }

/// How many commands the copies have sent so far that start with `prefix`.
int Count(const testkit::TraceFile& trace, const std::string& prefix) {
  // The trace is asked again on each call, which lets the wait loops below poll this function
  // while the copies run.
  const std::vector<std::string> commands = trace.mciCommands();
  return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

TEST(SingleInstanceProgram, SecondCopyEndsAtOnceAndACrashBlocksNothing) {
  ASSERT_TRUE(QFile::exists(ProgramPath())) << ProgramPath();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const testkit::TraceFile trace;
  // The three copies share this environment: the same runtime folder, so that they compete for one
  // lock, and the same trace file, so that their commands add up.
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
  // A started process need not have its lock yet. A command in the trace shows that it has got as
  // far as driving the CD.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(trace, "set cd time format tmsf wait") > 0; }, 20000));

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(ProgramPath(), {});
  ASSERT_TRUE(second.waitForFinished(20000));
  // Being the second copy is no error: it ends by itself with code 0 and prints nothing.
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(second.readAllStandardError().isEmpty());
  EXPECT_EQ(first.state(), QProcess::Running);
  // The second copy opened no device.
  EXPECT_EQ(Count(trace, "open cdaudio"), 1);

  // A copy that dies leaves no lock behind.
  first.kill();
  // On Unix kill sends SIGKILL, so the first copy runs no cleanup of its own. Waiting for its end
  // makes sure the system has dropped what it held before the third starts.
  ASSERT_TRUE(first.waitForFinished(10000));
  QProcess third;
  third.setProcessEnvironment(env);
  third.start(ProgramPath(), {});
  ASSERT_TRUE(third.waitForStarted(10000));
  // The first copy's open is still in the shared trace, so the third copy's open makes two.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Count(trace, "open cdaudio") == 2; }, 20000));
  EXPECT_EQ(third.state(), QProcess::Running);
  third.kill();
  EXPECT_TRUE(third.waitForFinished(10000));
}

}  // namespace
