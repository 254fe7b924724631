#pragma once
// A real Form4 on the simulated mixer and an empty simulated drive, with a
// trace file and the message box replaced, for the mixer panel's tests.
#include <gtest/gtest.h>

#include <QString>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form4.h"
#include "mixer/mixer_panel.h"
#include "platform/mixer/mixer_device_factory.h"
#include "platform/mixer_devices/simulated_mixer.h"
#include "platform/ui/message_box.h"
#include "platform/ui/slider.h"

namespace mixer_test {

/// One traced message box.
struct Message {
  QString title;
  QString text;
};

/// Points ORVEX_TRACE at a fresh file for as long as it lives.
class TraceFile {
 public:
  TraceFile() {
    EXPECT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("trace.txt")).toStdString();
    setenv("ORVEX_TRACE", path_.c_str(), 1);
  }
  ~TraceFile() { unsetenv("ORVEX_TRACE"); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  /// Forgets what has been traced so far.
  void Mark() { marked_ = AllLines().size(); }

  /// Mixer lines traced since the last Mark() whose first field is `kind` (every mixer line when empty).
  std::vector<std::string> Lines(const std::string& kind = "") const {
    std::vector<std::string> lines;
    const std::vector<std::string> all = AllLines();
    for (std::size_t i = marked_; i < all.size(); ++i) {
      const std::string& line = all[i];
      const bool wanted = kind.empty() ? line.rfind("mixer.", 0) == 0 : line.rfind(kind + "\t", 0) == 0;
      if (wanted) lines.push_back(line);
    }
    return lines;
  }

  /// Lines traced since the last Mark() that are not mixer calls.
  std::vector<std::string> OtherLines() const {
    std::vector<std::string> lines;
    const std::vector<std::string> all = AllLines();
    for (std::size_t i = marked_; i < all.size(); ++i)
      if (all[i].rfind("mixer.", 0) != 0) lines.push_back(all[i]);
    return lines;
  }

 private:
  std::vector<std::string> AllLines() const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  QTemporaryDir dir_;
  std::string path_;
  std::size_t marked_ = 0;
};

/// The trace line of one accepted write.
inline std::string SetLine(std::uint32_t controlId, const std::string& values, int channels = 1) {
  return "mixer.set\t" + std::to_string(controlId) + "\t" + std::to_string(channels) + "\t0\t" + values;
}

class MixerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORVEX_CDAUDIO", "sim:", 1);
    previousHandler_ = platform::ui::SetMessageBoxHandler(
        [this](QWidget*, const QString& title, const QString& text) { messages.push_back({title, text}); });
  }

  void TearDown() override {
    form.reset();
    platform::ui::SetMessageBoxHandler(previousHandler_);
    unsetenv("ORVEX_MIXER");
    unsetenv("ORVEX_CDAUDIO");
  }

  /// Opens the window as the program does (Load runs the mixer start-up last) on `mixerSetting`.
  MixerPanel& Start(const char* mixerSetting) {
    setenv("ORVEX_MIXER", mixerSetting, 1);
    form = std::make_unique<Form4>();
    form->Form_Load();
    form->Timer1->stop();  // the refresh runs only when a test calls it
    form->show();
    return *form->mixer;
  }

  MixerPanel& panel() { return *form->mixer; }

  platform::mixer_devices::SimulatedMixer& Mixer() {
    auto* mixer = dynamic_cast<platform::mixer_devices::SimulatedMixer*>(platform::mixer::DeviceForHandle(panel().hMixer));
    EXPECT_NE(mixer, nullptr) << "no simulated mixer behind the panel's handle";
    if (mixer == nullptr) throw std::runtime_error("no simulated mixer");
    return *mixer;
  }

  std::uint32_t ControlId(std::uint32_t componentType, std::uint32_t controlType) {
    return Mixer().controlIdOf(componentType, controlType);
  }

  /// What the simulated control holds now, left and right.
  platform::mixer_devices::SimulatedMixer::Values ValuesOf(std::uint32_t componentType, std::uint32_t controlType) {
    const auto values = Mixer().valuesOf(ControlId(componentType, controlType));
    EXPECT_TRUE(values.has_value());
    return values.value_or(platform::mixer_devices::SimulatedMixer::Values{0xDEAD, 0xDEAD});
  }

  /// Puts `slider` at `start` as the program would, then presses `key` on it as the user.
  static void PressFrom(platform::ui::Slider* slider, int start, Qt::Key key) {
    slider->setValue(start);
    slider->setFocus();
    QTest::keyClick(slider, key);
  }

  TraceFile trace;
  std::unique_ptr<Form4> form;
  std::vector<Message> messages;

 private:
  platform::ui::MessageBoxHandler previousHandler_;
};

}  // namespace mixer_test
