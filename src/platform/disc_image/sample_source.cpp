// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/sample_source.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/disc_image/regular_file.h"

namespace platform::cd_drive {
namespace {

constexpr std::int64_t kBytesPerFrame = mci::kBytesPerSector / mci::kPcmFramesPerSector;

// Raw samples in sectors of `blockBytes`, each the 2352 bytes of a sector's
// audio and then, when longer, sub-channel data that is skipped.
class RawSource final : public SampleSource {
 public:
  RawSource(UniqueFd fd, std::int64_t byteOffset, std::int64_t frames, ByteOrder order, int blockBytes)
      : fd_(std::move(fd)),
        byteOffset_(byteOffset),
        frames_(frames),
        swap_((order == ByteOrder::Big) != (std::endian::native == std::endian::big)),
        blockBytes_(blockBytes) {}

  std::int64_t frames() const override { return frames_; }

  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (frame < 0 || count <= 0 || frame >= frames_) return 0;
    if (count > frames_ - frame) count = frames_ - frame;
    const bool contiguous = blockBytes_ == mci::kBytesPerSector;
    std::int64_t done = 0;
    while (done < count) {
      const std::int64_t at = frame + done;
      const std::int64_t within = at % kPcmFramesPerSector;
      const std::int64_t run = contiguous ? count - done : std::min(count - done, kPcmFramesPerSector - within);
      const std::int64_t offset = byteOffset_ + (at / kPcmFramesPerSector) * blockBytes_ + within * kBytesPerFrame;
      const std::int64_t got = readBytes(reinterpret_cast<char*>(out + done * 2), run * kBytesPerFrame, offset);
      done += got / kBytesPerFrame;
      if (got < run * kBytesPerFrame) break;
    }
    if (swap_) {
      // In runs of a fixed length, which the compiler makes vector code of.
      auto* samples = reinterpret_cast<std::uint16_t*>(out);
      const std::size_t n = static_cast<std::size_t>(done) * 2;
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        for (std::size_t k = i; k < i + 16; ++k) samples[k] = __builtin_bswap16(samples[k]);
      }
      for (; i < n; ++i) samples[i] = __builtin_bswap16(samples[i]);
    }
    return done;
  }

 private:
  std::int64_t readBytes(char* bytes, std::int64_t want, std::int64_t offset) {
    std::int64_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd_.get(), bytes + got, static_cast<std::size_t>(want - got), static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    return got;
  }

  UniqueFd fd_;
  const std::int64_t byteOffset_;
  const std::int64_t frames_;
  const bool swap_;
  const int blockBytes_;
};

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

class DecodedSource final : public SampleSource {
 public:
  DecodedSource(UniqueFd fd, SndfilePtr file, std::int64_t frames)
      : fd_(std::move(fd)), file_(std::move(file)), frames_(frames) {}

  std::int64_t frames() const override { return frames_; }

  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (frame < 0 || count <= 0 || frame >= frames_) return 0;
    if (count > frames_ - frame) count = frames_ - frame;
    // Seeking a FLAC stream costs a search: only when the reads jump.
    if (frame != next_) {
      if (sf_seek(file_.get(), frame, SEEK_SET) != frame) {
        next_ = -1;
        return 0;
      }
      next_ = frame;
    }
    const sf_count_t got = sf_readf_short(file_.get(), out, count);
    if (got < 0) {
      next_ = -1;
      return 0;
    }
    next_ += got;
    return got;
  }

 private:
  UniqueFd fd_;  // outlives file_, which reads through it
  SndfilePtr file_;
  const std::int64_t frames_;
  std::int64_t next_ = 0;
};

// Sample sizes the CD's 16 bits hold without loss; lossy codecs have none.
bool SixteenBitOrLossy(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
  }
}

const char* SampleSizeName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    default: return "compressed";
  }
}

}  // namespace

std::unique_ptr<SampleSource> OpenRawSource(const std::string& path, std::int64_t byteOffset, std::int64_t frames,
                                            ByteOrder order, std::string& error) {
  return OpenRawSectorSource(path, byteOffset, mci::kBytesPerSector, frames, order, error);
}

std::unique_ptr<SampleSource> OpenRawSectorSource(const std::string& path, std::int64_t byteOffset, int blockBytes,
                                                  std::int64_t frames, ByteOrder order, std::string& error) {
  if (blockBytes < mci::kBytesPerSector) {
    error = path + ": a sector of " + std::to_string(blockBytes) + " bytes holds no audio sector";
    return nullptr;
  }
  UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::int64_t size = st.st_size;
  if (byteOffset < 0 || byteOffset > size) {
    error = path + ": shorter than the image says (" + std::to_string(size) + " bytes)";
    return nullptr;
  }
  const std::int64_t bytes = size - byteOffset;
  const std::int64_t whole = bytes / blockBytes * kPcmFramesPerSector +
                             std::min<std::int64_t>(bytes % blockBytes / kBytesPerFrame, kPcmFramesPerSector);
  if (frames < 0) frames = whole;
  if (frames > whole) {
    error = path + ": shorter than the image says (" + std::to_string(size) + " bytes, " +
            std::to_string(byteOffset + frames / kPcmFramesPerSector * blockBytes +
                           frames % kPcmFramesPerSector * kBytesPerFrame) +
            " needed)";
    return nullptr;
  }
  return std::make_unique<RawSource>(std::move(fd), byteOffset, frames, order, blockBytes);
}

std::unique_ptr<SampleSource> OpenDecodedSource(const std::string& path, std::string& error) {
  UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return nullptr;
  SF_INFO info{};
  SndfilePtr file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
  if (!file) {
    error = path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")";
    return nullptr;
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.samplerate != mci::kSampleRate || info.channels != 2 || !SixteenBitOrLossy(subtype)) {
    error = path + ": " + std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
            (info.channels == 1 ? " channel" : " channels") +
            (SixteenBitOrLossy(subtype) ? "" : std::string(", ") + SampleSizeName(subtype)) +
            "; only 44100 Hz 16-bit stereo plays";
    return nullptr;
  }
  if (info.frames <= 0 || info.seekable == 0) {
    error = path + ": holds no audio that can be read from any point";
    return nullptr;
  }
  return std::make_unique<DecodedSource>(std::move(fd), std::move(file), info.frames);
}

}  // namespace platform::cd_drive
