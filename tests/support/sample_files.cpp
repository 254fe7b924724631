// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sample_files.h"

#include <sndfile.h>

#include <memory>

namespace testkit {

std::string Pcm16Bytes(const std::vector<std::int16_t>& samples, bool bigEndian) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t v : samples) {
    const auto u = static_cast<std::uint16_t>(v);
    const char lo = static_cast<char>(u & 0xff), hi = static_cast<char>(u >> 8);
    bytes += bigEndian ? hi : lo;
    bytes += bigEndian ? lo : hi;
  }
  return bytes;
}

bool WriteSoundFile(const std::string& path, int format, const std::vector<std::int16_t>& samples, int rate,
                    int channels, std::string& error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_WRITE, &info), sf_close);
  if (!file) {
    error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
  if (sf_writef_short(file.get(), samples.data(), frames) != frames) {
    error = path + ": " + sf_strerror(file.get());
    return false;
  }
  return true;
}

}  // namespace testkit
