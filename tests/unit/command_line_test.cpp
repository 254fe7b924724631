// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: how argv is read, and the real executable's answers to
// --help, --version and what it does not take, with no window and no device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/mci/cd_audio_source.h"
#include "support/child_process.h"
#include "support/disc_image.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

using app::CommandLine;
using Action = CommandLine::Action;

// Stands in for the argv that main() gets: the program name goes in at index 0, so the arguments
// under test begin at index 1. The list is taken by value, so the insert leaves the caller's row
// as it was. No null pointer follows the last entry, which makes the count the sole bound the
// reader has.
CommandLine Read(std::vector<const char*> args) {
  args.insert(args.begin(), "orvex-cd-mixer");
  return app::ReadCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, ReadsOptionsAndOneName) {
  // Each row's device is compared whatever the action is. So a refused "a.cue b.cue" must leave no
  // device behind, although its first name was good, and "album.cue --version" must drop the name
  // as well.
  struct Case {
    std::vector<const char*> args;
    Action action;
    std::optional<std::string> device;
    // The quote marks are part of the text looked for, so a refusal of '-h' could not pass for one
    // of '-hv'. Rows with another action leave this empty, and it is not looked at there.
    const char* refusalNames = "";  // a text the refusal quotes
  };
  const Case cases[] = {
      {{}, Action::Run, std::nullopt},
      {{"album.cue"}, Action::Run, "album.cue"},
      {{"/dev/sr0"}, Action::Run, "/dev/sr0"},
      {{"-"}, Action::Run, "-"},
      {{"--", "--help"}, Action::Run, "--help"},
      {{"-h"}, Action::Help, std::nullopt},
      {{"--help"}, Action::Help, std::nullopt},
      {{"-v"}, Action::Version, std::nullopt},
      {{"--version"}, Action::Version, std::nullopt},
      // An option after the name counts too, and the first option decides.
      {{"album.cue", "--version"}, Action::Version, std::nullopt},
      {{"--help", "--bogus"}, Action::Help, std::nullopt},
      {{"--bogus", "--help"}, Action::Refused, std::nullopt, "'--bogus'"},
      {{"-x"}, Action::Refused, std::nullopt, "'-x'"},
      {{"-hv"}, Action::Refused, std::nullopt, "'-hv'"},
      {{"--help=all"}, Action::Refused, std::nullopt, "'--help=all'"},
      // Qt's own options are not taken either.
      {{"-platform", "offscreen"}, Action::Refused, std::nullopt, "'-platform'"},
      {{"a.cue", "b.cue"}, Action::Refused, std::nullopt, "'b.cue'"},
      {{"a.cue", "b.cue", "-h"}, Action::Help, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const char* arg : c.args) text += std::string(arg) + " ";
    const CommandLine line = Read(c.args);
    EXPECT_EQ(line.action, c.action) << text;
    EXPECT_EQ(line.device, c.device) << text;
    // Here the refusal need only contain the argument and the hint. Its exact wording is held by
    // the test of the built program below.
    if (c.action == Action::Refused) {
      EXPECT_NE(line.refusal.find(c.refusalNames), std::string::npos) << text << line.refusal;
      EXPECT_NE(line.refusal.find("Try 'orvex-cd-mixer --help'"), std::string::npos) << line.refusal;
    }
  }
}

// The built program, beside the test directory.
std::string Program() { return QCoreApplication::applicationDirPath().toStdString() + "/../orvex-cd-mixer"; }

TEST(CommandLineProgram, AnswersWithoutAWindowOrADevice) {
  // Checked first, so that a program that was not built is told apart from one that answers
  // wrongly.
  ASSERT_TRUE(QFile::exists(QString::fromStdString(Program())));
  testkit::TempDir runtime("orvex-cli");
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  // Made before the first child starts and read after the last has ended, so it covers every run
  // in the table.
  const testkit::TraceFile trace;
  testkit::EnvStack env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  env.set("ORVEX_CDAUDIO", "sim:disc=demo");
  env.set("ORVEX_MIXER", "sim");
  // A window would need this display and fail at once without it.
  env.set("QT_QPA_PLATFORM", "xcb");
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);

  // `whole` loosens the check of `out` alone; `err` is compared in full for both kinds of row. The
  // help rows therefore also prove that nothing goes to stderr.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // its start; the whole of it when `whole`
    std::string err;
    bool whole = false;
  };
  const std::string tryHelp = "Try 'orvex-cd-mixer --help' for more information.\n";
  // ORVEX_VERSION has to be a string literal macro, since it is joined to its neighbours by the
  // preprocessor's literal concatenation. Answers exit with 0 and go to stdout; refusals exit with
  // 2 and go to stderr, with stdout empty.
  const Case cases[] = {
      {{"--version"}, 0, "orvex-cd-mixer " ORVEX_VERSION "\n", "", true},
      {{"-v"}, 0, "orvex-cd-mixer " ORVEX_VERSION "\n", "", true},
      {{"--help"}, 0, "Usage: orvex-cd-mixer [OPTION]... [IMAGE|DEVICE]\n", ""},
      {{"-h", "album.cue"}, 0, "Usage: orvex-cd-mixer [OPTION]... [IMAGE|DEVICE]\n", ""},
      {{"--bogus"}, 2, "", "orvex-cd-mixer: unknown option '--bogus'\n" + tryHelp, true},
      {{"a.cue", "b.cue"},
       2,
       "",
       "orvex-cd-mixer: one IMAGE or DEVICE at most, not also 'b.cue'\n" + tryHelp,
       true},
      {{"https://example.org/a.cue"},
       2,
       "",
       "orvex-cd-mixer: 'https://example.org/a.cue': a https: URI; only local files and drives are opened\n" +
           tryHelp,
       true},
      {{"file://elsewhere/a.cue"},
       2,
       "",
       "orvex-cd-mixer: 'file://elsewhere/a.cue': a file on another host\n" + tryHelp,
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testkit::ProcessResult r = testkit::RunProcess(argv);
    const std::string what = c.args.front();
    // A program that went on into its event loop would not exit by itself, so a timeout is
    // reported apart from a wrong exit status.
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_EQ(r.exitCode, c.status) << what << ": " << r.err;
    if (c.whole) {
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    } else {
      // rfind with position 0 can match at the very start and nowhere else, which makes this a
      // "starts with" test.
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << what << ": " << r.out;
      EXPECT_EQ(r.err, c.err) << what;
    }
  }
  // Nothing was asked of the CD device or the mixer.
  EXPECT_EQ(trace.lines(), std::vector<std::string>{});
}

// The environment names a disc of twelve tracks and the argument a sheet of three, so the track
// count shows which of the two was opened.
TEST(CommandLineProgram, OpensTheImageItIsGivenInPlaceOfTheEnvironments) {
  testkit::DiscImages images;
  ASSERT_TRUE(images.ok()) << images.error();
  testkit::TempDir runtime("orvex-cli");
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  const testkit::TraceFile trace;
  testkit::EnvStack env;
  env.set("XDG_RUNTIME_DIR", runtime.path());
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.set("ORVEX_CDAUDIO", "sim:disc=demo");  // twelve tracks
  env.set("ORVEX_MIXER", "sim");
  // As a file manager passes it.
  const std::string uri = platform::mci::FileUri(images.tones().cue);
  // Declared after the images, the directory and the environment, so it is destroyed before them,
  // also when an ASSERT leaves the test early.
  testkit::ChildProcess program;
  std::string error;
  ASSERT_TRUE(
      program.startEndingWithThisThread({Program(), uri}, {.env = {}, .logPath = runtime.path("log")}, error))
      << error;
  // Gives the reply to the first track count query in the trace, or an empty string while there is
  // none. The trace is read afresh at each call, so this can be polled.
  const auto tracks = [&]() -> std::string {
    for (const testkit::MciLine& l : trace.mciLines())
      if (l.command == "status cd number of tracks wait") return l.reply;
    return {};
  };
  // The second condition gives up the wait once the program has exited, so a crash at start does
  // not cost the full 20 seconds.
  EXPECT_TRUE(testkit::WaitUntil(
      std::chrono::seconds(20), [&] { return !tracks().empty(); }, [&] { return program.exited().has_value(); }))
      << program.log();
  EXPECT_EQ(tracks(), "3");
  program.stop();
}

}  // namespace
