#pragma once
// A private PulseAudio server with one null sink, for tests that need a real
// sound server. It lives in its own temporary runtime directory and HOME, and
// while it runs PULSE_SERVER in this process points at it, so libpulse
// clients (ALSA device "pulse", pactl, parec) reach only this server and
// never the user's own.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// Result of a child process run with a deadline.
struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  bool timedOut = false;
  std::string out;
  std::string err;
};

/// Runs argv[0] (looked up on PATH) with a deadline; the child is killed
/// (with its process group) when the deadline passes.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Raw PulseAudio volumes: 65536 is 100 %.
struct SinkVolume {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};

class PulseServer {
 public:
  static constexpr int kSampleRate = 44100;  // Hz, s16le stereo

  /// Starts the server and waits (bounded) until pactl answers.
  /// On failure ok() is false and error() says why. The server also ends when
  /// the thread that made this object ends, so make it on one that outlives it.
  explicit PulseServer(std::string sinkName = "orvex_test");
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& sinkName() const { return sinkName_; }
  /// "unix:/path/to/socket", the value PULSE_SERVER holds while this runs.
  const std::string& address() const { return address_; }
  /// The server process, for freezing it (SIGSTOP) in a test.
  pid_t serverPid() const { return pid_; }

  /// pactl against this server; the result carries stdout, stderr, exit code.
  ProcessResult pactl(const std::vector<std::string>& args) const;

  std::optional<SinkVolume> sinkVolume() const;
  std::optional<bool> sinkMuted() const;
  bool setSinkVolume(std::uint32_t left, std::uint32_t right) const;
  bool setSinkMuted(bool muted) const;

  /// Records the null sink's monitor for the given time: interleaved stereo
  /// s16 samples at kSampleRate. Fewer samples when parec fails or stalls.
  std::vector<std::int16_t> record(std::chrono::milliseconds duration) const;

  /// The server's own log (stderr), for failure messages.
  std::string log() const;

 private:
  void start();
  void stop();

  std::string sinkName_;
  std::string dir_;  // temporary root: runtime dir, HOME, socket, log
  std::string address_;
  std::string logPath_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string error_;
  std::optional<std::string> previousPulseServer_;
  bool pulseServerSet_ = false;
};

/// Records the sink's monitor from construction until destruction, so a test
/// can start it, make the program play, and then wait for the sound.
class Recording {
 public:
  /// Starts parec and waits (bounded) until the server lists its stream.
  explicit Recording(const PulseServer& server);
  /// The same on any server that speaks the PulseAudio protocol.
  Recording(const std::string& serverAddress, const std::string& sinkName);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  /// Waits until at least `frames` frames have arrived since start or the
  /// last clear(); false on timeout or when parec stopped.
  bool waitForFrames(std::size_t frames, std::chrono::milliseconds timeout);
  /// Interleaved stereo s16 samples recorded so far.
  std::vector<std::int16_t> samples() const;
  /// Drops what was recorded so far (for example before a level change).
  void clear();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
  std::string error_;
};

/// Channel selector for the signal helpers.
enum class Channel { Left, Right, Both };

/// Root mean square of interleaved stereo samples, in sample units.
double Rms(const std::vector<std::int16_t>& stereo, Channel channel = Channel::Both);

/// The middle half of the stretch between the first and the last frame louder
/// than threshold: the steady part of a sound, without its start and end.
std::vector<std::int16_t> AudiblePart(const std::vector<std::int16_t>& stereo, int threshold = 64);

/// Frequency (Hz) of the strongest spectral peak of one channel (Both: the
/// mean of the two); 0 when there are too few samples.
double DominantFrequency(const std::vector<std::int16_t>& stereo,
                         int sampleRate = PulseServer::kSampleRate,
                         Channel channel = Channel::Left);

}  // namespace testsupport
