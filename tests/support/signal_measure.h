// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Measures of recorded sound: interleaved stereo s16 samples.
#include <cstdint>
#include <vector>

namespace testkit {

/// Channel selector for the measures.
enum class Channel { Left, Right, Both };

/// Root mean square of interleaved stereo samples, in sample units.
double Rms(const std::vector<std::int16_t>& stereo, Channel channel = Channel::Both);

/// The largest magnitude among the samples: a tone of the test discs stays
/// at half scale, a data track's bytes played as audio would not.
int PeakOf(const std::vector<std::int16_t>& samples);

/// The middle half of the stretch between the first and the last frame louder
/// than threshold: the steady part of a sound, without its start and end.
std::vector<std::int16_t> AudiblePart(const std::vector<std::int16_t>& stereo, int threshold = 64);

/// Frequency (Hz) of the strongest spectral peak of one channel (Both: the
/// mean of the two); 0 when there are too few samples.
double DominantFrequency(const std::vector<std::int16_t>& stereo, int sampleRate = 44100,
                         Channel channel = Channel::Left);

/// DominantFrequency of the AudiblePart of a recording; 0 when too little
/// of it is sound to tell.
double SteadyTone(const std::vector<std::int16_t>& stereo);

}  // namespace testkit
