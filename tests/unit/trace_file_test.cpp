// SPDX-License-Identifier: GPL-3.0-or-later
// ORVEX_TRACE may name a path another user can reach: the trace file is
// written only when it is this user's own regular file, and never waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/trace.h"
#include "support/scoped_env.h"

namespace {

using testkit::ScopedEnv;

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Traces on a thread of its own, so a trace that blocks fails the test instead
// of hanging it; a reader on the FIFO then lets the stuck writer go.
bool TraceEndsWithin(std::chrono::seconds limit, const std::string& fifoToRelease = {}) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread tracer([&done] {
    platform::Trace({"mci", "status cd mode", "0", "stopped"});
    done.set_value();
  });
  const bool inTime = finished.wait_for(limit) == std::future_status::ready;
  if (!inTime && !fifoToRelease.empty()) {
    const int reader = ::open(fifoToRelease.c_str(), O_RDONLY | O_NONBLOCK);
    finished.wait();
    if (reader >= 0) ::close(reader);
  }
  tracer.join();
  return inTime;
}

TEST(TraceFile, UnsafeTargetsAreSkippedWithOneLineAndTouchNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string base = dir.path().toStdString();
  const std::string victim = base + "/victim-bashrc";
  { std::ofstream(victim) << "export PATH\n"; }

  struct Case {
    const char* what;
    std::string path;
    std::string why;
  };
  const std::string link = base + "/link.trace";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  const std::string fifo = base + "/fifo.trace";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With a reader the open itself succeeds: the kind of file must still be checked.
  const std::string readFifo = base + "/read-fifo.trace";
  ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
  const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string folder = base + "/folder.trace";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::vector<Case> cases = {
      {"a planted symlink", link, "a symbolic link"},
      {"a FIFO", fifo, "not a regular file"},
      {"a FIFO with a reader", readFifo, "not a regular file"},
      {"a folder", folder, "Is a directory"},
  };
  // Only root can plant a file of another user here.
  const std::string foreign = base + "/foreign.trace";
  if (::geteuid() == 0) {
    { std::ofstream(foreign) << ""; }
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's file", foreign, "owned by another user"});
  }

  for (const Case& c : cases) {
    ScopedEnv trace("ORVEX_TRACE", c.path);
    testing::internal::CaptureStderr();
    if (!TraceEndsWithin(std::chrono::seconds(5), c.path == fifo ? fifo : "")) {
      testing::internal::GetCapturedStderr();
      ADD_FAILURE() << c.what << ": the trace blocked";
      continue;
    }
    EXPECT_TRUE(TraceEndsWithin(std::chrono::seconds(5))) << c.what;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(said, "\n"), 1) << c.what << ": " << said;
    EXPECT_NE(said.find("ORVEX_TRACE=" + c.path), std::string::npos) << c.what << ": " << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << c.what << ": " << said;
  }
  char unread = 0;
  EXPECT_LE(::read(reader, &unread, 1), 0) << "a line reached the FIFO";
  ::close(reader);
  EXPECT_EQ(Contents(victim), "export PATH\n");
  if (::geteuid() == 0) {
    EXPECT_EQ(Contents(foreign), "");
  }
}

TEST(TraceFile, OwnRegularFileIsCreatedPrivateAndAppended) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.path().toStdString() + "/own.trace";
  {
    ScopedEnv trace("ORVEX_TRACE", path);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(TraceEndsWithin(std::chrono::seconds(5)));
    platform::Trace({"mixer.open", "0", "0"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(Contents(path), "mci\tstatus cd mode\t0\tstopped\nmixer.open\t0\t0\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
