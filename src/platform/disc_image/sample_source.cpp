// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disc_image/sample_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/disc_image/regular_file.h"
#include "platform/libraries/sndfile.h"
#include "platform/libraries/wavpack.h"

namespace platform::disc_image {

using libraries::Sndfile;
using libraries::Wavpack;

namespace {

// Serves 16-bit stereo frames from three kinds of file through the same read call: raw sectors,
// files libsndfile decodes, and WavPack files. The open functions do the refusing: they check the
// file, its format and its length, so a source starts with an open handle and a fixed frame count.
// OpenDecodedSource picks the decoder by the first bytes of the file. A read is cut to the frame
// count, and a failure shows only as fewer frames than asked. The two decoding sources remember
// where their decoder stands, so reads in sequence need no seek; the raw source works out a file
// offset every time.
constexpr std::int64_t kBytesPerFrame = mci::kBytesPerSector / mci::kPcmFramesPerSector;

// Raw samples in sectors of `blockBytes`, each the 2352 bytes of a sector's
// audio and then, when longer, sub-channel data that is skipped.
class RawSource final : public SampleSource {
 public:
  RawSource(disc::UniqueFd fd, std::int64_t byteOffset, std::int64_t frames, ByteOrder order, int blockBytes)
      : fd_(std::move(fd)),
        byteOffset_(byteOffset),
        frames_(frames),
        swap_((order == ByteOrder::Big) != (std::endian::native == std::endian::big)),
        blockBytes_(blockBytes) {}

  std::int64_t frames() const override { return frames_; }

  // Maps each frame to its sector and its place within it. With 2448-byte blocks, frame 600 is
  // frame 12 of sector 1, so it lies 2448 + 12 * 4 = 2496 bytes past byteOffset_, and the first
  // run is at most 588 - 12 = 576 frames.
  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (frame < 0 || count <= 0 || frame >= frames_) return 0;
    if (count > frames_ - frame) count = frames_ - frame;
    // Without sub-channel data the sectors lie end to end, so the whole request is one run instead
    // of one per sector.
    const bool contiguous = blockBytes_ == mci::kBytesPerSector;
    std::int64_t done = 0;
    while (done < count) {
      const std::int64_t at = frame + done;
      const std::int64_t within = at % kPcmFramesPerSector;
      const std::int64_t run = contiguous ? count - done : std::min(count - done, kPcmFramesPerSector - within);
      const std::int64_t offset = byteOffset_ + (at / kPcmFramesPerSector) * blockBytes_ + within * kBytesPerFrame;
      const std::int64_t got = readBytes(reinterpret_cast<char*>(out + done * 2), run * kBytesPerFrame, offset);
      // The division drops a frame that was cut off in the middle; a short run means end of file
      // or an error, so the loop stops there.
      done += got / kBytesPerFrame;
      if (got < run * kBytesPerFrame) break;
    }
    if (swap_) {
      // In runs of a fixed length, which the compiler makes vector code of.
      auto* samples = reinterpret_cast<std::uint16_t*>(out);
      // Only the frames that were read are swapped, two samples to a frame; the rest of `out`
      // stays as the caller left it.
      const std::size_t n = static_cast<std::size_t>(done) * 2;
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        for (std::size_t k = i; k < i + 16; ++k) samples[k] = __builtin_bswap16(samples[k]);
      }
      // The samples left over when their number is no multiple of 16.
      for (; i < n; ++i) samples[i] = __builtin_bswap16(samples[i]);
    }
    return done;
  }

 private:
  // Repeats pread until `want` bytes are in, since one call may return fewer or be interrupted by
  // a signal. Returns what it got before the end of the file or an error, and leaves the
  // descriptor's own position unmoved.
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

  disc::UniqueFd fd_;
  const std::int64_t byteOffset_;
  const std::int64_t frames_;
  // True when the file's byte order is not the machine's; every sample read is then swapped in
  // place.
  const bool swap_;
  const int blockBytes_;
};

struct SndfileCloser {
  void operator()(SNDFILE* f) const { Sndfile().sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

// Decodes through libsndfile, which has a single position: next_ follows it, so that only a read
// that starts elsewhere seeks.
class DecodedSource final : public SampleSource {
 public:
  DecodedSource(disc::UniqueFd fd, SndfilePtr file, std::int64_t frames)
      : fd_(std::move(fd)), file_(std::move(file)), frames_(frames) {}

  std::int64_t frames() const override { return frames_; }

  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (frame < 0 || count <= 0 || frame >= frames_) return 0;
    if (count > frames_ - frame) count = frames_ - frame;
    // Seeking a FLAC stream costs a search: only when the reads jump.
    if (frame != next_) {
      if (Sndfile().sf_seek(file_.get(), frame, SEEK_SET) != frame) {
        // No valid frame equals -1, so the next read has to seek before it decodes anything.
        next_ = -1;
        return 0;
      }
      next_ = frame;
    }
    const sf_count_t got = Sndfile().sf_readf_short(file_.get(), out, count);
    if (got < 0) {
      next_ = -1;
      return 0;
    }
    // Advances by what was delivered, not by what was asked, so a short read leaves next_ where
    // the decoder really stands.
    next_ += got;
    return got;
  }

 private:
  disc::UniqueFd fd_;  // outlives file_, which reads through it
  // Members are destroyed in reverse order, so this is closed while fd_ is still open.
  SndfilePtr file_;
  const std::int64_t frames_;
  // The frame the decoder would deliver next, or -1 when a failure has left that unknown.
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

// Words the refusal in OpenDecodedSource, which asks only for subtypes that SixteenBitOrLossy
// turned down.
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

// A file libwavpack reads through the fd it was opened as, so it reads
// nothing but the regular file that was checked.
class WavPackFile {
 public:
  explicit WavPackFile(disc::UniqueFd fd) : fd_(std::move(fd)) {}

  // One table of callbacks serves every file: the callbacks capture nothing and find their
  // WavPackFile through `id`. The close callback does nothing, because the descriptor belongs to
  // the object and is closed with it.
  static WavpackStreamReader64* Reader() {
    static WavpackStreamReader64 reader{
        [](void* id, void* data, std::int32_t count) { return Self(id)->readBytes(data, count); },
        [](void*, void*, std::int32_t) -> std::int32_t { return 0; },  // never written
        [](void* id) -> std::int64_t { return Self(id)->pos_; },
        [](void* id, std::int64_t pos) { return Self(id)->seek(pos); },
        [](void* id, std::int64_t delta, int whence) {
          WavPackFile* f = Self(id);
          // Turns the three kinds of relative seek into an absolute position, so that seek() is
          // the one place that checks it.
          return f->seek(delta + (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos_ : f->length()));
        },
        [](void* id, int c) {
          WavPackFile* f = Self(id);
          if (f->pos_ == 0) return EOF;
          // Keeps the byte and steps back, so the position reads as if the byte had not been
          // taken. After a push-back at position 10, pos_ is 9; a read of 4 then takes the kept
          // byte and 3 more from offset 10.
          f->pushedBack_ = c;
          --f->pos_;
          return c;
        },
        [](void* id) { return Self(id)->length(); },
        [](void*) { return 1; },
        [](void*) { return -1; },
        [](void*) { return 0; },
    };
    return &reader;
  }

 private:
  static WavPackFile* Self(void* id) { return static_cast<WavPackFile*>(id); }

  std::int32_t readBytes(void* data, std::int32_t count) {
    auto* bytes = static_cast<unsigned char*>(data);
    std::int32_t got = 0;
    // The kept byte comes first and counts as one byte of progress; pread goes on from the
    // position after it.
    if (count > 0 && pushedBack_ >= 0) {
      bytes[got++] = static_cast<unsigned char>(pushedBack_);
      pushedBack_ = -1;
      ++pos_;
    }
    while (got < count) {
      const ssize_t n = ::pread(fd_.get(), bytes + got, static_cast<std::size_t>(count - got), pos_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::int32_t>(n);
      pos_ += n;
    }
    return got;
  }

  // Refuses a negative position but not one past the end, where reads simply return 0 bytes. A
  // pushed-back byte belongs to the old position and is dropped.
  int seek(std::int64_t pos) {
    if (pos < 0) return -1;
    pos_ = pos;
    pushedBack_ = -1;
    return 0;
  }

  std::int64_t length() const {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? st.st_size : -1;
  }

  disc::UniqueFd fd_;
  std::int64_t pos_ = 0;
  // The byte given back by the decoder, 0 to 255, or -1 when there is none.
  int pushedBack_ = -1;
};

struct WavPackCloser {
  void operator()(WavpackContext* c) const { Wavpack().WavpackCloseFile(c); }
};
using WavPackPtr = std::unique_ptr<WavpackContext, WavPackCloser>;

// Like DecodedSource it seeks only when a read jumps, but a failed seek ends it for good: broken_
// is never cleared and every later read returns 0.
class WavPackSource final : public SampleSource {
 public:
  WavPackSource(std::unique_ptr<WavPackFile> file, std::unique_ptr<WavPackFile> correction, WavPackPtr context,
                std::int64_t frames)
      : file_(std::move(file)),
        correction_(std::move(correction)),
        context_(std::move(context)),
        frames_(frames) {}

  std::int64_t frames() const override { return frames_; }

  std::int64_t read(std::int64_t frame, std::int64_t count, std::int16_t* out) override {
    if (broken_ || frame < 0 || count <= 0 || frame >= frames_) return 0;
    if (count > frames_ - frame) count = frames_ - frame;
    if (frame != next_) {
      // A failed seek leaves the decoder in no state to go on.
      if (!Wavpack().WavpackSeekSample64(context_.get(), frame)) {
        broken_ = true;
        return 0;
      }
      next_ = frame;
    }
    // libwavpack unpacks each sample into 32 bits, so the frames pass through this buffer, two
    // values to a frame, which is kept between calls to save allocations.
    buffer_.resize(static_cast<std::size_t>(count) * 2);
    const std::uint32_t got =
        Wavpack().WavpackUnpackSamples(context_.get(), buffer_.data(), static_cast<std::uint32_t>(count));
    // OpenWavPack admits only 16-bit integer audio, which is why narrowing to 16 bits is enough
    // and no scaling is done.
    for (std::size_t i = 0; i < std::size_t{got} * 2; ++i) out[i] = static_cast<std::int16_t>(buffer_[i]);
    next_ += got;
    return got;
  }

 private:
  // The files outlive the decoder, which reads through them.
  std::unique_ptr<WavPackFile> file_;
  std::unique_ptr<WavPackFile> correction_;
  WavPackPtr context_;
  const std::int64_t frames_;
  std::int64_t next_ = 0;
  bool broken_ = false;
  std::vector<std::int32_t> buffer_;
};

// Takes over `fd` and refuses whatever is not 44100 Hz 16-bit stereo of known length. The context
// is declared after the two files, so on an early return it is closed before they go.
std::unique_ptr<SampleSource> OpenWavPack(const std::string& path, disc::UniqueFd fd, std::string& error) {
  if (!libraries::WavpackLibrary()) {
    error = path + ": cannot read WavPack files without libwavpack (" + libraries::WavpackLibrary().error() + ")";
    return nullptr;
  }
  auto file = std::make_unique<WavPackFile>(std::move(fd));
  // A hybrid file's correction beside it makes it lossless again.
  std::string ignored;
  // Appending "c" turns "x.wv" into "x.wvc". The correction is optional, so a failed open is no
  // refusal and its text is dropped.
  disc::UniqueFd correctionFd = OpenRegularFile(path + "c", ignored);
  auto correction = correctionFd ? std::make_unique<WavPackFile>(std::move(correctionFd)) : nullptr;
  char message[80] = {};
  // The decoder gets plain pointers to the files; ownership stays here until WavPackSource takes
  // it. OPEN_WVC is passed only when there is a correction file to read.
  WavPackPtr context(Wavpack().WavpackOpenFileInputEx64(WavPackFile::Reader(), file.get(), correction.get(),
                                                        message, correction ? OPEN_WVC : 0, 0));
  if (!context) {
    error = path + ": not a WavPack file libwavpack reads (" + message + ")";
    return nullptr;
  }
  const int mode = Wavpack().WavpackGetMode(context.get());
  const bool dsd = (Wavpack().WavpackGetQualifyMode(context.get()) & QMODE_DSD_AUDIO) != 0;
  const int bits = Wavpack().WavpackGetBitsPerSample(context.get());
  const auto rate = static_cast<int>(Wavpack().WavpackGetSampleRate(context.get()));
  const int channels = Wavpack().WavpackGetNumChannels(context.get());
  // The bit count alone does not decide: float and DSD audio are turned down whatever it says.
  const bool sixteen = bits == 16 && (mode & MODE_FLOAT) == 0 && !dsd;
  if (rate != mci::kSampleRate || channels != 2 || !sixteen) {
    // The size is named only when it is at fault: a 96000 Hz 24-bit stereo file gives "96000 Hz, 2
    // channels, 24-bit", a 48000 Hz 16-bit one just "48000 Hz, 2 channels".
    const std::string size = dsd ? "DSD" : mode & MODE_FLOAT ? "32-bit float" : std::to_string(bits) + "-bit";
    error = path + ": " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
            (channels == 1 ? " channel" : " channels") + (sixteen ? "" : ", " + size) +
            "; only 44100 Hz 16-bit stereo plays";
    return nullptr;
  }
  const std::int64_t frames = Wavpack().WavpackGetNumSamples64(context.get());
  // libwavpack returns -1 for a length it does not know, which is refused here along with an empty
  // file.
  if (frames <= 0) {
    error = path + ": holds no audio that can be read from any point";
    return nullptr;
  }
  return std::make_unique<WavPackSource>(std::move(file), std::move(correction), std::move(context), frames);
}

// Formats rips come in that neither library here decodes, by their first bytes.
const char* UndecodableFormat(const std::array<char, 8>& head) {
  struct Magic {
    std::size_t at;
    const char* bytes;
    const char* name;
  };
  // Four bytes are compared at `at`, so an entry must satisfy at + 4 <= 8 to stay inside `head`.
  // The names are worded to fit the middle of OpenDecodedSource's refusal.
  static constexpr std::array<Magic, 7> kMagics{{
      {0, "MAC ", "a Monkey's Audio (APE) file"},
      {0, "TTA1", "a True Audio (TTA) file"},
      {0, "ajkg", "a Shorten (SHN) file"},
      {0, "tBaK", "a TAK file"},
      {0, "OFR ", "an OptimFROG file"},
      {4, "ftyp", "an MPEG-4 file (ALAC or AAC)"},
      {0, "\x30\x26\xB2\x75", "a Windows Media (WMA) file"},
  }};
  for (const Magic& m : kMagics) {
    if (std::memcmp(head.data() + m.at, m.bytes, 4) == 0) return m.name;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<SampleSource> OpenRawSource(const std::string& path, std::int64_t byteOffset, std::int64_t frames,
                                            ByteOrder order, std::string& error) {
  return OpenRawSectorSource(path, byteOffset, mci::kBytesPerSector, frames, order, error);
}

std::unique_ptr<SampleSource> OpenRawSectorSource(const std::string& path, std::int64_t byteOffset, int blockBytes,
                                                  std::int64_t frames, ByteOrder order, std::string& error) {
  // A block must hold at least a sector's audio; otherwise the frames of one sector would run into
  // the next block.
  if (blockBytes < mci::kBytesPerSector) {
    error = path + ": a sector of " + std::to_string(blockBytes) + " bytes holds no audio sector";
    return nullptr;
  }
  disc::UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::int64_t size = st.st_size;
  // An offset equal to the size passes and leaves a region of no frames.
  if (byteOffset < 0 || byteOffset > size) {
    error = path + ": shorter than the image says (" + std::to_string(size) + " bytes)";
    return nullptr;
  }
  const std::int64_t bytes = size - byteOffset;
  // Counts whole blocks, then the audio in a partial last one, capped at a sector so that
  // sub-channel bytes never count as frames. With 2448-byte blocks, 5000 bytes give 2 * 588 frames
  // and 104 / 4 = 26 more, 1202 in all.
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
  disc::UniqueFd fd = OpenRegularFile(path, error);
  if (!fd) return nullptr;
  // By what the file holds, whatever its name or the sheet's type word say.
  std::array<char, 8> head{};
  // pread does not move the descriptor's position, so libsndfile still starts at the first byte. A
  // shorter file leaves zeros in `head`.
  if (::pread(fd.get(), head.data(), head.size(), 0) >= 4 && std::memcmp(head.data(), "wvpk", 4) == 0) {
    return OpenWavPack(path, std::move(fd), error);
  }
  if (!libraries::SndfileLibrary()) {
    error = path + ": cannot read this file without libsndfile (" + libraries::SndfileLibrary().error() + ")";
    return nullptr;
  }
  SF_INFO info{};
  // SF_FALSE keeps libsndfile from closing the descriptor, which `fd` and later DecodedSource own.
  SndfilePtr file(Sndfile().sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
  if (!file) {
    // Asked only after libsndfile has refused the file, so this list never turns away something
    // that would have opened.
    if (const char* format = UndecodableFormat(head)) {
      error = path + ": " + format + ", which this player cannot decode";
    } else {
      error = path + ": not an audio file libsndfile reads (" + Sndfile().sf_strerror(nullptr) + ")";
    }
    return nullptr;
  }
  // Leaves only the sample coding, without the container and byte-order bits.
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (info.samplerate != mci::kSampleRate || info.channels != 2 || !SixteenBitOrLossy(subtype)) {
    error = path + ": " + std::to_string(info.samplerate) + " Hz, " + std::to_string(info.channels) +
            (info.channels == 1 ? " channel" : " channels") +
            (SixteenBitOrLossy(subtype) ? "" : std::string(", ") + SampleSizeName(subtype)) +
            "; only 44100 Hz 16-bit stereo plays";
    return nullptr;
  }
  // DecodedSource seeks whenever reads jump, so a stream that cannot seek is refused here.
  if (info.frames <= 0 || info.seekable == 0) {
    error = path + ": holds no audio that can be read from any point";
    return nullptr;
  }
  return std::make_unique<DecodedSource>(std::move(fd), std::move(file), info.frames);
}

}  // namespace platform::disc_image
