#include "support/cd_window.h"

#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "platform/mci/clock.h"
#include "platform/mci/mci.h"
#include "platform/mci/mci_session.h"
#include "platform/ui/message_box.h"

namespace test_support {

TraceFile::TraceFile() : path_(dir_.filePath(QStringLiteral("trace.tsv")).toStdString()) {
  setenv("ORVEX_TRACE", path_.c_str(), 1);
}

TraceFile::~TraceFile() { unsetenv("ORVEX_TRACE"); }

std::vector<MciLine> TraceFile::allMciLines() const {
  std::vector<MciLine> lines;
  QFile file(QString::fromStdString(path_));
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QList<QByteArray> fields = raw.split('\t');
    if (fields.size() < 3 || fields[0] != "mci") continue;
    MciLine line;
    line.command = fields[1].toStdString();
    line.code = fields[2].toLong();
    if (fields.size() > 3) line.reply = fields[3].toStdString();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<MciLine> TraceFile::mciLines() const {
  std::vector<MciLine> lines = allMciLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(marked_, lines.size())));
  return lines;
}

std::vector<std::string> TraceFile::mciCommands() const { return Commands(mciLines()); }

void TraceFile::mark() { marked_ = allMciLines().size(); }

std::vector<std::string> Commands(const std::vector<MciLine>& lines) {
  std::vector<std::string> commands;
  for (const MciLine& line : lines) commands.push_back(line.command);
  return commands;
}

const std::vector<std::string> kRefreshPass = {"status cd media present", "status cd position", "status cd mode"};

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

void CdWindowTest::SetUp() {
  platform::mci::ResetProcessMciSession();
  setenv("ORVEX_MIXER", "sim", 1);
  clock = std::make_shared<platform::mci::VirtualClock>();
  platform::mci::SetDeviceClock(clock);
  platform::ui::SetMessageBoxHandler(
      [this](QWidget*, const QString& title, const QString& text) { messages.push_back(title + ": " + text); });
}

void CdWindowTest::TearDown() {
  // Closing sends "close all", so the next test opens a fresh drive.
  if (form && !form->ended()) form->close();
  form.reset();
  // A drive that refused "close all" is still open; the next test needs it gone.
  platform::mci::ResetProcessMciSession();
  platform::ui::SetMessageBoxHandler({});
  platform::mci::SetDeviceClock(nullptr);
  unsetenv("ORVEX_CDAUDIO");
  unsetenv("ORVEX_MIXER");
}

Form4& CdWindowTest::Start(const std::string& cdaudio) {
  setenv("ORVEX_CDAUDIO", cdaudio.c_str(), 1);
  form = std::make_unique<Form4>();
  form->Form_Load();
  timerActiveAfterLoad = form->Timer1->isActive();
  form->Timer1->stop();
  if (!form->ended()) form->show();
  return *form;
}

void CdWindowTest::Advance(int milliseconds) { clock->advance(std::chrono::milliseconds(milliseconds)); }

std::uint32_t CdWindowTest::Mci(const std::string& command) {
  return mciSendStringA(command.c_str(), nullptr, 0, nullptr);
}

}  // namespace test_support
