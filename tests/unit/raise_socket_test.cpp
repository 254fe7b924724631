// SPDX-License-Identifier: GPL-3.0-or-later
// The raise socket beside the single-instance lock, as anyone of this user
// may reach it: a request is one line, every connection is bounded in its
// line, its life and their number, and a failed accept never ends listening.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/raise_window.h"
#include "support/temp_dir.h"

namespace {

using platform::ui::RaiseListener;
using platform::ui::RaiseRequest;

TEST(RaiseRequest, IsRaiseOrOpenOfOneUri) {
  struct Case {
    std::string line;
    bool request;
    std::optional<std::string> uri;
  };
  const Case cases[] = {
      {"raise", true, std::nullopt},   {"open file:///a.cue", true, "file:///a.cue"},
      {"open ", false, std::nullopt},  {"open", false, std::nullopt},
      {"raise ", false, std::nullopt}, {"RAISE", false, std::nullopt},
      {"", false, std::nullopt},       {"raise\r", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<RaiseRequest> read = platform::ui::ReadRaiseRequest(c.line);
    EXPECT_EQ(read.has_value(), c.request) << c.line;
    if (read) {
      EXPECT_EQ(read->discUri, c.uri) << c.line;
    }
  }
}

/// A client's end of one connection, made without waiting.
class Client {
 public:
  explicit Client(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  /// True once the other end has hung up: a read finds the end of the stream.
  bool hungUp() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

class RaiseListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    listener_.emplace(lock_, [this](const RaiseRequest& request) {
      requests_.push_back(request);
      return request.discUri == "file:///refused.cue" ? std::string("not taken\nhere") : std::string();
    });
    ASSERT_TRUE(listener_->listening());
  }

  /// A later start's question, asked from a thread of its own while this
  /// one runs the listener; nullopt when it got no answer.
  std::optional<std::string> Ask(const std::optional<std::string>& uri) {
    auto asked = std::async(std::launch::async, [&] {
      std::string refusal;
      return platform::ui::AskToRaiseThroughSocket(lock_, uri, refusal) ? std::optional(refusal) : std::nullopt;
    });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return asked.get();
  }

  testkit::TempDir dir_{"orvex-raise"};
  const std::string lock_ = dir_.path("orvex.lock");
  const std::string socket_ = platform::ui::RaiseSocketPath(lock_);
  std::vector<RaiseRequest> requests_;
  std::optional<RaiseListener> listener_;
};

TEST_F(RaiseListenerTest, AnswersEachRequestOnItsOwnLine) {
  // "open ", the URI and the newline fill the longest line exactly.
  const std::string longest = "file:///" + std::string(RaiseListener::kMostLineBytes - 14, 'a');
  struct Case {
    std::optional<std::string> uri;
    std::optional<std::string> answer;  // the refusal; nullopt: no answer at all
    bool handled = true;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"file:///a.cue", ""},
      {"file:///refused.cue", "not taken here"},
      {longest, ""},
      {longest + "b", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = requests_.size();
    EXPECT_EQ(Ask(c.uri), c.answer) << c.uri.value_or("raise").size();
    ASSERT_EQ(requests_.size(), before + (c.handled ? 1 : 0));
    if (c.handled) {
      EXPECT_EQ(requests_.back().discUri, c.uri);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RaiseListenerTest, IdleCrowdsAndEndlessLinesAreCutOff) {
  // More idle clients than it keeps: never more than the bound are held.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3 * RaiseListener::kMostConnections; ++i) {
    idle.push_back(std::make_unique<Client>(socket_));
    QTest::qWait(5);
    EXPECT_LE(listener_->connections(), RaiseListener::kMostConnections);
  }
  // A line without its end: cut off at the bound, not buffered on.
  Client endless(socket_);
  ASSERT_TRUE(endless.connected());
  const std::string chunk(4096, 'a');
  std::size_t sent = 0;
  const bool cut = QTest::qWaitFor(
      [&] {
        const ssize_t n = ::send(endless.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      },
      10000);
  EXPECT_TRUE(cut) << sent << " bytes taken";
  EXPECT_LT(sent, 4u << 20);
  // Every idle one is closed once its life is over.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto& client : idle)
          if (client->connected() && !client->hungUp()) return false;
        return true;
      },
      3 * RaiseListener::kConnectionLife.count()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return listener_->connections() == 0; }, 1000));
  EXPECT_TRUE(requests_.empty());

  EXPECT_EQ(Ask(std::nullopt), "");
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(RaiseListenerTest, ListensOnWhenAcceptFindsNoFd) {
  Client waiting(socket_);
  ASSERT_TRUE(waiting.connected());
  ASSERT_EQ(::send(waiting.fd(), "raise\n", 6, MSG_NOSIGNAL), 6);
  // Every fd of the process taken, so the listener's accept fails.
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const int why = errno;
  QTest::qWait(300);
  const bool listeningWhileFull = listener_->listening();
  for (int fd : taken) ::close(fd);
  ASSERT_EQ(why, EMFILE);
  EXPECT_TRUE(listeningWhileFull);
  EXPECT_TRUE(QTest::qWaitFor([&] { return waiting.hungUp(); }, 3000));
  EXPECT_EQ(requests_.size(), 1u);
  struct stat st {};
  EXPECT_EQ(::stat(socket_.c_str(), &st), 0) << "the socket is gone";
  EXPECT_EQ(Ask(std::nullopt), "");
}

}  // namespace
