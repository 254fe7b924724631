// SPDX-License-Identifier: GPL-3.0-or-later
// mciSendStringA on a simulated drive: each input line is one command string;
// the first byte of the input sizes the reply buffer, so short and empty
// buffers are tried as well. The drive's clock moves only with the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_session.h"

namespace {

std::shared_ptr<platform::mci::VirtualClock> driveClock;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ORVEX_CDAUDIO", "sim:disc=04:13:22,03:20:45,05:01:00,00:02:00", 1);
  unsetenv("ORVEX_TRACE");
  driveClock = std::make_shared<platform::mci::VirtualClock>();
  platform::mci::SetDeviceClock(driveClock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t capacity = data[0] % 160;  // 0: no buffer at all
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  platform::mci::ResetProcessMciSession();
  driveClock->set(std::chrono::milliseconds(0));
  std::vector<char> reply(capacity + 1, '\x7f');
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string command(text.substr(0, end));  // embedded NULs end the command early, as in C
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A leading '+' moves the clock by the number of seconds that follows.
    if (command.size() > 1 && command[0] == '+') {
      driveClock->advance(std::chrono::seconds(std::strtoul(command.c_str() + 1, nullptr, 10) % 100000));
      continue;
    }
    mciSendStringA(command.c_str(), capacity == 0 ? nullptr : reply.data(), capacity, nullptr);
    // Nothing may land past the capacity the call was given.
    if (reply[capacity] != '\x7f') std::abort();
  }
  mciSendStringA("close all", nullptr, 0, nullptr);
  return 0;
}
