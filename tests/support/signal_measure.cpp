// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/signal_measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

namespace testkit {
namespace {

// Measures the level and pitch of interleaved stereo recordings. ChannelOf() reduces them to one
// value per frame, which Rms() uses for a single channel and DominantFrequency() windows, passes
// through Fft() and searches for the strongest bin. SteadyTone() first cuts the recording down
// with AudiblePart(). Empty or silent input is no error: it ends in 0 or an empty vector.
std::vector<double> ChannelOf(const std::vector<std::int16_t>& stereo, Channel channel) {
  std::vector<double> out;
  out.reserve(stereo.size() / 2);
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    switch (channel) {
      case Channel::Left: out.push_back(stereo[i]); break;
      case Channel::Right: out.push_back(stereo[i + 1]); break;
      case Channel::Both: out.push_back((stereo[i] + stereo[i + 1]) / 2.0); break;
    }
  }
  return out;
}

template <typename Sample>
double RootMeanSquare(const std::vector<Sample>& x) {
  if (x.empty()) return 0;
  double sum = 0;
  for (Sample s : x) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Transforms in place and without scaling. The size must be a power of two, which
// DominantFrequency() ensures.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the elements in bit-reversed order. j counts up with the carry running down from the top
  // bit: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. The test i < j swaps each pair once; a second
  // swap would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        auto u = a[i + k];
        auto v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

// With left at 100 and right at -100, Both gives 100, where the mean of each pair would give 0.
double Rms(const std::vector<std::int16_t>& stereo, Channel channel) {
  // Both: over every sample, not over the mean of each pair.
  return channel == Channel::Both ? RootMeanSquare(stereo) : RootMeanSquare(ChannelOf(stereo, channel));
}

int PeakOf(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

std::vector<std::int16_t> AudiblePart(const std::vector<std::int16_t>& stereo, int threshold) {
  const size_t frames = stereo.size() / 2;
  auto loud = [&](size_t f) {
    return std::abs(stereo[2 * f]) > threshold || std::abs(stereo[2 * f + 1]) > threshold;
  };
  size_t first = 0;
  while (first < frames && !loud(first)) ++first;
  if (first == frames) return {};
  size_t last = frames - 1;
  while (last > first && !loud(last)) --last;
  // With first = 100 and last = 899 the span is 800 frames, and frames 300 to 699 are kept. A span
  // of one frame gives an empty result.
  const size_t span = last - first + 1;
  const size_t begin = first + span / 4;
  const size_t end = begin + span / 2;
  return std::vector<std::int16_t>(stereo.begin() + static_cast<std::ptrdiff_t>(2 * begin),
                                   stereo.begin() + static_cast<std::ptrdiff_t>(2 * end));
}

double DominantFrequency(const std::vector<std::int16_t>& stereo, int sampleRate, Channel channel) {
  std::vector<double> x = ChannelOf(stereo, channel);
  // The largest power of two that fits, up to 65536; frames after the first n are not looked at.
  // 50000 frames give n = 32768.
  size_t n = 1;
  while (n * 2 <= x.size() && n < 65536) n *= 2;
  if (n < 64) return 0;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    // The Hann window fades both ends to zero, so a tone that does not fit a whole number of
    // cycles spreads less into other bins.
    const double hann =
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    a[i] = x[i] * hann;
  }
  Fft(a);
  // Bin 0 holds the constant offset and is no candidate. For real input the upper half mirrors the
  // lower, so the search ends at n / 2.
  size_t peak = 1;
  for (size_t k = 2; k < n / 2; ++k)
    if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
  // Parabolic interpolation between the neighbouring bins.
  double offset = 0;
  if (peak + 1 < n / 2) {
    // The offset leans to the louder neighbour: l = 6, c = 10, r = 8 gives denom = -6 and offset =
    // 1/6 of a bin. Three equal values give denom = 0 and no offset.
    const double l = std::abs(a[peak - 1]), c = std::abs(a[peak]), r = std::abs(a[peak + 1]);
    const double denom = l - 2 * c + r;
    if (denom != 0) offset = 0.5 * (l - r) / denom;
  }
  return (static_cast<double>(peak) + offset) * sampleRate / static_cast<double>(n);
}

double SteadyTone(const std::vector<std::int16_t>& stereo) {
  const std::vector<std::int16_t> steady = AudiblePart(stereo);
  // 4000 samples are 2000 frames, enough for a transform of 1024 points.
  return steady.size() < 4000 ? 0 : DominantFrequency(steady);
}

}  // namespace testkit
