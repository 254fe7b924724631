// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Audio files for the disc image tests: raw 16-bit samples either way round,
// files written by libsndfile and WavPack files by libwavpack, as a ripper
// writes them.
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

/// Interleaved 16-bit samples as the bytes of a raw audio file.
std::string Pcm16Bytes(const std::vector<std::int16_t>& samples, bool bigEndian);

/// Writes interleaved samples to `path` in libsndfile's `format`
/// (SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ...); false with `error` set.
bool WriteSoundFile(const std::string& path, int format, const std::vector<std::int16_t>& samples, int rate,
                    int channels, std::string& error);

/// A UTF-8 text as UTF-16 after its byte-order mark, as some tools re-encode
/// CUE sheets.
std::string Utf16WithBom(const std::string& utf8, bool bigEndian);

/// Writes interleaved 16-bit samples as a lossless WavPack file, stored as
/// `bits`-bit samples at `rate` Hz (the samples shifted up to fill them);
/// false with `error` set.
bool WriteWavPackFile(const std::string& path, const std::vector<std::int16_t>& samples, int rate, int channels,
                      int bits, std::string& error);

}  // namespace testkit
