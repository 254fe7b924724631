// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sample_files.h"

#include <sndfile.h>
#include <wavpack/wavpack.h>

#include <fstream>
#include <memory>

namespace testkit {

// Makes test data from plain samples or text: two functions return bytes, the other two write an
// encoded file through libsndfile or libwavpack. The writers take interleaved samples and divide
// their number by the channel count, so channels must not be 0 and an incomplete last frame is
// left out. Both report failure as false with the path at the front of the error.
std::string Pcm16Bytes(const std::vector<std::int16_t>& samples, bool bigEndian) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t v : samples) {
    // Unsigned, so the split works on plain bits: -2 becomes 0xFFFE, with lo 0xFE and hi 0xFF.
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
    // No handle exists after a failed open, so the reason comes from libsndfile's global error
    // state.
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

std::string Utf16WithBom(const std::string& utf8, bool bigEndian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length, and the mask below keeps its payload bits. E2 82 AC
    // has n = 3 and mask 0x0F, so cp goes from 0x2 to 0x82 to 0x20AC. The input must be valid
    // UTF-8; the bound in the inner loop only stops a cut-off sequence from reading past the end.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

bool WriteWavPackFile(const std::string& path, const std::vector<std::int16_t>& samples, int rate, int channels,
                      int bits, std::string& error) {
  // Declared before the context that keeps a pointer to it, so it is destroyed after the encoder
  // is closed.
  std::string bytes;
  const auto collect = [](void* id, void* data, std::int32_t count) {
    static_cast<std::string*>(id)->append(static_cast<const char*>(data), static_cast<std::size_t>(count));
    return 1;
  };
  const std::unique_ptr<WavpackContext, WavpackContext* (*)(WavpackContext*)> context(
      WavpackOpenFileOutput(collect, &bytes, nullptr), WavpackCloseFile);
  WavpackConfig config{};
  config.bits_per_sample = bits;
  config.bytes_per_sample = (bits + 7) / 8;
  config.num_channels = channels;
  config.channel_mask = channels == 2 ? 3 : 4;
  config.sample_rate = rate;
  const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / channels;
  if (!context || !WavpackSetConfiguration64(context.get(), &config, frames, nullptr) ||
      !WavpackPackInit(context.get())) {
    error = path + ": libwavpack would not set up the encoder";
    return false;
  }
  std::vector<std::int32_t> wide(samples.begin(), samples.end());
  // Scales to the stored width: at 24 bits the factor is 256 and 1000 becomes 256000. bits must be
  // at least 16, or the shift count would be negative.
  for (std::int32_t& v : wide) v *= 1 << (bits - 16);
  if (!WavpackPackSamples(context.get(), wide.data(), static_cast<std::uint32_t>(frames)) ||
      !WavpackFlushSamples(context.get())) {
    error = path + ": " + WavpackGetErrorMessage(context.get());
    return false;
  }
  // The file is opened only after encoding has succeeded, so an encoder error leaves an existing
  // file untouched.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Flushing brings out a write error that would otherwise show up only in the destructor, where
  // nobody could report it.
  if (!out.flush()) {
    error = path + ": not written";
    return false;
  }
  return true;
}

}  // namespace testkit
