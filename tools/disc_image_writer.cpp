// SPDX-License-Identifier: GPL-3.0-or-later
#include "disc_image_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

namespace orvex::disc {
namespace {

using platform::mci::kBytesPerSector;
using platform::mci::kFramesPerSecond;  // sectors a second
using platform::mci::kPcmFramesPerSector;

std::string Msf(std::int64_t sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(sectors / (kFramesPerSecond * 60)),
                static_cast<int>(sectors / kFramesPerSecond % 60), static_cast<int>(sectors % kFramesPerSecond));
  return text;
}

std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

void WriteDataSector(std::ofstream& out, std::int64_t lba, std::uint32_t& seed) {
  std::uint8_t sector[kBytesPerSector] = {};
  sector[0] = 0x00;
  std::fill(sector + 1, sector + 11, std::uint8_t{0xff});
  const std::int64_t address = lba + 150;
  sector[12] = Bcd(static_cast<int>(address / (kFramesPerSecond * 60)));
  sector[13] = Bcd(static_cast<int>(address / kFramesPerSecond % 60));
  sector[14] = Bcd(static_cast<int>(address % kFramesPerSecond));
  sector[15] = 1;  // mode 1
  for (int i = 16; i < 16 + 2048; ++i) {
    seed = seed * 1664525U + 1013904223U;
    sector[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  out.write(reinterpret_cast<const char*>(sector), kBytesPerSector);
}

}  // namespace

bool WriteBinCue(const std::filesystem::path& cuePath, const std::vector<ImageTrack>& tracks, std::string& error) {
  std::filesystem::path binPath = cuePath;
  binPath.replace_extension(".bin");
  std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
  std::ofstream cue(cuePath, std::ios::trunc);
  if (!bin || !cue) {
    error = "cannot write " + cuePath.string();
    return false;
  }
  cue << "FILE \"" << binPath.filename().string() << "\" BINARY\n";
  std::int64_t sector = 0;
  std::uint32_t seed = 12345;
  int number = 1;
  for (const ImageTrack& track : tracks) {
    char header[64];
    std::snprintf(header, sizeof header, "  TRACK %02d %s\n", number++, track.audio ? "AUDIO" : "MODE1/2352");
    cue << header << "    INDEX 01 " << Msf(sector) << "\n";
    if (track.audio) {
      const std::size_t frames = track.samples.size() / 2;
      const std::size_t sectors = (frames + kPcmFramesPerSector - 1) / kPcmFramesPerSector;
      std::vector<std::int16_t> padded(track.samples);
      padded.resize(sectors * kPcmFramesPerSector * 2, 0);
      for (std::int16_t s : padded) {
        const char bytes[2] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
        bin.write(bytes, 2);  // little-endian whatever the host
      }
      sector += static_cast<std::int64_t>(sectors);
    } else {
      for (std::int32_t i = 0; i < track.dataSectors; ++i) WriteDataSector(bin, sector + i, seed);
      sector += track.dataSectors;
    }
  }
  bin.flush();
  cue.flush();
  if (!bin || !cue) {
    error = "cannot write " + cuePath.string();
    return false;
  }
  return true;
}

std::vector<std::int16_t> SineTone(double hz, double seconds, double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * kSampleRate);
  const double fade = 0.005 * kSampleRate;
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double edge = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(frames - 1 - i) / fade});
    const double v = amplitude * edge * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate);
    out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(std::lround(v * 32767));
  }
  return out;
}

void AddBellNote(std::vector<std::int16_t>& stereo, double hz, double startSeconds, double seconds,
                 double amplitude, double pan) {
  const auto first = static_cast<std::size_t>(startSeconds * kSampleRate);
  const auto frames = static_cast<std::size_t>(seconds * kSampleRate);
  const double gains[2] = {amplitude * std::sqrt((1 - pan) / 2), amplitude * std::sqrt((1 + pan) / 2)};
  for (std::size_t i = 0; i < frames && first + i < stereo.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.01);
    const double release = std::min(1.0, (seconds - t) / 0.05);
    const double envelope = attack * std::max(0.0, release) * std::exp(-3.0 * t);
    const double w = 2 * std::numbers::pi * hz * t;
    const double v = envelope * (std::sin(w) + 0.25 * std::sin(2 * w));
    for (int c = 0; c < 2; ++c) {
      const std::size_t k = 2 * (first + i) + static_cast<std::size_t>(c);
      const long mixed = stereo[k] + std::lround(v * gains[c] * 32767 / 1.25);
      stereo[k] = static_cast<std::int16_t>(std::clamp<long>(mixed, -32768, 32767));
    }
  }
}

}  // namespace orvex::disc
