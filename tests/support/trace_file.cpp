// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/trace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace testkit {
namespace {

// Reads back a tab-separated trace file that ORVEX_TRACE names while a TraceFile lives. The
// queries reread the whole file through allLines(), drop as many lines as mark() counted, then
// filter by the first field; mciLines() also splits a line into command, code and reply. Outside
// the class, SetLine() builds an expected mixer line and Commands() reduces parsed calls to their
// commands.
bool IsMixerLine(const std::string& line) { return line.rfind("mixer.", 0) == 0; }

// Empty fields are kept: a line ending in a tab has an empty last field, and an empty line gives
// one empty field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

}  // namespace

// env_ is initialised from path_ and path_ from dir_, so the members must stay declared in that
// order: dir_, path_, env_.
TraceFile::TraceFile()
    : path_(dir_.filePath(QStringLiteral("trace.tsv")).toStdString()), env_("ORVEX_TRACE", path_) {
  EXPECT_TRUE(dir_.isValid());
}

std::vector<std::string> TraceFile::allLines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void TraceFile::mark() { marked_ = allLines().size(); }

std::vector<std::string> TraceFile::lines() const {
  std::vector<std::string> all = allLines();
  // A trace shorter than the mark yields no lines; without the min the erase would run past the
  // end.
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(marked_, all.size())));
  return all;
}

// The tab after the kind makes the match exact, so "mixer" does not pick up "mixer.set".
std::vector<std::string> TraceFile::linesOf(const std::string& kind) const {
  std::vector<std::string> lines;
  for (const std::string& line : this->lines())
    if (line.rfind(kind + "\t", 0) == 0) lines.push_back(line);
  return lines;
}

std::vector<std::string> TraceFile::mixerLines() const {
  std::vector<std::string> lines;
  for (const std::string& line : this->lines())
    if (IsMixerLine(line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> TraceFile::nonMixerLines() const {
  std::vector<std::string> lines;
  for (const std::string& line : this->lines())
    if (!IsMixerLine(line)) lines.push_back(line);
  return lines;
}

std::vector<MciLine> TraceFile::mciLines() const {
  std::vector<MciLine> lines;
  for (const std::string& raw : this->lines()) {
    const std::vector<std::string> fields = Fields(raw);
    // Command and code are required; a missing reply just stays empty.
    if (fields.size() < 3 || fields[0] != "mci") continue;
    MciLine line;
    line.command = fields[1];
    line.code = std::strtol(fields[2].c_str(), nullptr, 10);
    if (fields.size() > 3) line.reply = fields[3];
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> TraceFile::mciCommands() const { return Commands(mciLines()); }

std::string SetLine(std::uint32_t controlId, const std::string& values, int channels) {
  return "mixer.set\t" + std::to_string(controlId) + "\t" + std::to_string(channels) + "\t0\t" + values;
}

std::vector<std::string> Commands(const std::vector<MciLine>& lines) {
  std::vector<std::string> commands;
  for (const MciLine& line : lines) commands.push_back(line.command);
  return commands;
}

}  // namespace testkit
