// SPDX-License-Identifier: GPL-3.0-or-later
// The device libraries are opened when a device first needs them. One that
// cannot be loaded (here: an empty file of its name first on the library
// path) fails only the device paths that need it, as a missing device does,
// with the loader's reason in the message those paths give; a disc image
// needs none of them until it plays. Run in orvex-device-probe, which links
// the platform and no device library.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

enum class Disc { BinCue, Flac, WavPack, DriveNode };

struct Case {
  const char* what;
  std::vector<std::string> unloadable;  // SONAMEs that fail to load
  Disc disc;
  std::vector<std::string> steps;
  std::vector<std::string> outLines;  // each a line the probe prints
  std::vector<std::string> notInOut;  // texts the probe never prints
  std::vector<std::string> errTexts;  // in its stderr; "@" is the folder of the unloadable files
};

std::string Expand(const std::string& text, const std::string& dir) {
  std::string s = text;
  for (std::size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size()))
    s.replace(at, 1, dir);
  return s;
}

// One track of a second's silence in `file`, which the sheet names.
std::string WriteDecodedImage(const testkit::TempDir& dir, Disc disc, std::string& error) {
  const std::vector<std::int16_t> silence(44100 * 2, 0);
  const std::string file = disc == Disc::Flac ? "track.flac" : "track.wv";
  const bool written =
      disc == Disc::Flac
          ? testkit::WriteSoundFile(dir.path(file), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, silence, 44100, 2, error)
          : testkit::WriteWavPackFile(dir.path(file), silence, 44100, 2, 16, error);
  if (!written) return "";
  return dir.write("decoded.cue", "FILE \"" + file + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
}

TEST(MissingLibraries, OnlyThePathsThatNeedALibraryFailWithoutIt) {
  const char* const pulse = ORVEX_PULSE_SONAME;
  const char* const asound = ORVEX_ASOUND_SONAME;
  const char* const cdio = ORVEX_CDIO_SONAME;
  const char* const sndfile = ORVEX_SNDFILE_SONAME;
  const char* const wavpack = ORVEX_WAVPACK_SONAME;
  const Case cases[] = {
      {"a BIN/CUE image opens with no device library loaded",
       {},
       Disc::BinCue,
       {"open", "loaded"},
       {"open 0", "tracks 3"},
       {"loaded "},
       {}},
      {"a BIN/CUE image opens and plays without libcdio",
       {cdio},
       Disc::BinCue,
       {"open", "play", "loaded"},
       {"open 0", "tracks 3", "moved yes"},
       {"loaded libcdio"},
       {}},
      {"a drive is refused without libcdio",
       {cdio},
       Disc::DriveNode,
       {"open"},
       {},
       {"open 0"},
       {"/dev/null without libcdio (@/" + std::string(cdio) + ": file too short)"}},
      {"a FLAC file is refused without libsndfile",
       {sndfile},
       Disc::Flac,
       {"open"},
       {},
       {"tracks 1"},
       {"track.flac: cannot read this file without libsndfile (@/" + std::string(sndfile) + ": file too short)"}},
      {"a WavPack file is refused without libwavpack",
       {wavpack},
       Disc::WavPack,
       {"open"},
       {},
       {"tracks 1"},
       {"track.wv: cannot read WavPack files without libwavpack (@/" + std::string(wavpack) +
        ": file too short)"}},
      {"without libpulse the sound goes to ALSA",
       {pulse},
       Disc::BinCue,
       {"open", "play"},
       {"open 0", "moved yes"},
       {},
       {"orvex: no sound (sound server (default): @/" + std::string(pulse) +
        ": file too short; ALSA device default: "}},
      {"without libpulse and alsa-lib the disc plays on unheard",
       {pulse, asound},
       Disc::BinCue,
       {"open", "play"},
       {"open 0", "moved yes"},
       {},
       {"orvex: no sound (sound server (default): @/" + std::string(pulse) +
        ": file too short; ALSA device default: @/" + std::string(asound) + ": file too short)"}},
      {"without alsa-lib the ALSA mixer is refused",
       {asound},
       Disc::BinCue,
       {"mixer"},
       {},
       {"mixer 0"},
       {"cannot open the ALSA mixer \"default\" (@/" + std::string(asound) + ": file too short)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testkit::TempDir dir("orvex-missing-libraries");
    ASSERT_TRUE(dir.ok()) << dir.error();
    const std::string unloadable = dir.mkdir("unloadable");
    for (const std::string& soname : c.unloadable) dir.write("unloadable/" + soname, "");
    std::string cue;
    std::string error;
    switch (c.disc) {
      case Disc::BinCue: cue = testkit::WriteTitledImage(dir); break;
      case Disc::Flac:
      case Disc::WavPack: cue = WriteDecodedImage(dir, c.disc, error); break;
      case Disc::DriveNode: cue = "/dev/null"; break;
    }
    ASSERT_FALSE(cue.empty()) << error;
    // No server, no sound card: the ALSA configuration is an empty file of
    // the test's own, where "default" names nothing.
    std::vector<std::string> argv = {"env",
                                     "-u",
                                     "ORVEX_MIXER",
                                     "-u",
                                     "ORVEX_PCM",
                                     "LD_LIBRARY_PATH=" + unloadable,
                                     "ALSA_CONFIG_PATH=" + dir.write("alsa.conf", ""),
                                     "PULSE_SERVER=unix:" + dir.path("no-server"),
                                     "XDG_RUNTIME_DIR=" + dir.path(),
                                     "ORVEX_CDAUDIO=" + cue,
                                     ORVEX_DEVICE_PROBE};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    const testkit::ProcessResult run = testkit::RunProcess(argv, std::chrono::seconds(20));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const std::string& line : c.outLines)
      EXPECT_NE(("\n" + run.out).find("\n" + line + "\n"), std::string::npos) << line << " not in:\n" << run.out;
    for (const std::string& text : c.notInOut)
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
    for (const std::string& text : c.errTexts) {
      const std::string expanded = Expand(text, unloadable);
      EXPECT_NE(run.err.find(expanded), std::string::npos) << expanded << " not in:\n" << run.err;
    }
  }
}

}  // namespace
