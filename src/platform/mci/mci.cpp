// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/mci.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/mci/cd_audio_source.h"
#include "platform/mci/mci_session.h"
#include "platform/trace.h"

namespace {

// Runs MCI command strings against one process-wide session and copies the answer into the
// caller's buffer. This mutex guards that session: sending a command, inserting a disc and
// resetting take it, so each runs whole before the next begins. Tracing happens after the lock is
// released, on an outcome the call already owns.
std::mutex sessionMutex;

// Keeps a trace line one line with tab-separated fields, whatever the caller sent.
std::string TraceField(std::string_view text) {
  std::string field(text);
  std::replace_if(
      field.begin(), field.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return field;
}

}  // namespace

void platform::mci::ResetProcessMciSession() {
  std::lock_guard lock(sessionMutex);
  ProcessMciSession() = MciSession();
}

bool platform::mci::InsertCdAudioDisc(const std::string& text, std::string& error) {
  std::string source;
  if (!ReadCdAudioSource(text, source, error)) return false;
  if (!NamesDiscImage(source)) {
    error = "not a disc image (.cue, .toc or .nrg)";
    return false;
  }
  // The lock is held until the source is stored, so no open command can slip in between the two
  // steps. A drive that refuses the image leaves the stored source as it was.
  std::lock_guard lock(sessionMutex);
  if (!ProcessMciSession().insertDisc(source, error)) return false;
  SetCdAudioSource(source);
  return true;
}

MCIERROR mciSendStringA(const char* command, char* returnString, std::uint32_t returnLength, HWND /*callback*/) {
  // No command carries "notify", so the callback window is never told anything.
  const std::string_view text = command != nullptr ? std::string_view(command) : std::string_view();
  platform::mci::MciOutcome outcome;
  if (command == nullptr) {
    outcome.code = platform::mci::kMciErrUnrecognizedCommand;
  } else {
    std::lock_guard lock(sessionMutex);
    outcome = platform::mci::ProcessMciSession().execute(text);
  }

  std::string_view written;
  // A length of 0 must be ruled out first, since returnLength - 1 is unsigned and would wrap. With
  // length 4 the reply "stopped" arrives as "sto" plus the NUL.
  if (outcome.reply && returnString != nullptr && returnLength > 0) {
    const std::size_t count = std::min<std::size_t>(outcome.reply->size(), returnLength - 1);
    std::memcpy(returnString, outcome.reply->data(), count);
    returnString[count] = '\0';
    written = std::string_view(returnString, std::strlen(returnString));
  }
  if (platform::TraceEnabled()) {
    platform::Trace({"mci", TraceField(text), platform::TraceNumber(outcome.code), TraceField(written)});
  }
  return outcome.code;
}
