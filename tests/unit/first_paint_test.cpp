// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' first-paint hook: one line, on the monotonic clock, taken
// after the frame was painted; nothing at all when the setting is off.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>
#include <ctime>
#include <optional>
#include <string>

#include "app/first_paint.h"
#include "support/scoped_env.h"

namespace {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A widget that notes when it painted, so the reported time can be checked
// to come after the paint, not before it.
class NotingWidget : public QWidget {
 public:
  double paintedAt = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (paintedAt == 0) paintedAt = MonotonicSeconds();
  }
};

struct Shown {
  std::string stderrText;
  double before = 0;
  double paintedAt = 0;
  double after = 0;
};

// Shows a window twice over (shown, hidden, shown again) with the hook set as given.
Shown ShowWithHook(std::optional<std::string> setting) {
  testkit::ScopedEnv env("ORVEX_FIRST_PAINT", setting);
  Shown shown;
  NotingWidget window;
  window.resize(120, 80);
  testing::internal::CaptureStderr();
  shown.before = MonotonicSeconds();
  app::ReportFirstPaint(window);
  window.show();
  const bool exposed = QTest::qWaitForWindowExposed(&window, 5000);
  QTest::qWait(50);
  window.hide();
  window.show();
  const bool exposedAgain = QTest::qWaitForWindowExposed(&window, 5000);
  QTest::qWait(50);
  shown.after = MonotonicSeconds();
  shown.stderrText = testing::internal::GetCapturedStderr();
  shown.paintedAt = window.paintedAt;
  EXPECT_TRUE(exposed && exposedAgain);
  return shown;
}

TEST(FirstPaint, OneLineAfterThePaintOnTheMonotonicClock) {
  const Shown shown = ShowWithHook("1");
  const std::string prefix = "orvex: first paint ";
  ASSERT_EQ(shown.stderrText.rfind(prefix, 0), 0u) << shown.stderrText;
  ASSERT_EQ(shown.stderrText.find('\n'), shown.stderrText.size() - 1)
      << "more than one line: " << shown.stderrText;
  const double reported = std::stod(shown.stderrText.substr(prefix.size()));
  ASSERT_GT(shown.paintedAt, 0) << "the window never painted";
  EXPECT_GE(reported, shown.paintedAt);
  EXPECT_LE(reported, shown.after);
  EXPECT_GE(reported, shown.before);
}

TEST(FirstPaint, SilentWhenUnsetOrEmpty) {
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(ShowWithHook(setting).stderrText, "") << (setting ? "empty" : "unset");
  }
}

// A label that notes when it first painted text.
class NotingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  double paintedTextAt = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (paintedTextAt == 0 && !text().isEmpty()) paintedTextAt = MonotonicSeconds();
  }
};

// The state shows a while after the first frame, as a disc does: its line
// comes once, after the frame that painted it, and the first frame's
// line stays as it was.
TEST(FirstPaint, OnceShownAfterTheFrameThatShowsIt) {
  testkit::ScopedEnv env("ORVEX_FIRST_PAINT", std::string("1"));
  QWidget window;
  window.resize(120, 80);
  auto* label = new NotingLabel(&window);
  label->resize(100, 30);
  testing::internal::CaptureStderr();
  app::ReportFirstPaint(window);
  app::ReportPaintOnceShown(window, "disc shown", [label] { return !label->text().isEmpty(); });
  window.show();
  const bool exposed = QTest::qWaitForWindowExposed(&window, 5000);
  QTest::qWait(50);
  const double changedAt = MonotonicSeconds();
  label->setText(QStringLiteral("Tracks: 3"));
  QTest::qWait(100);
  label->setText(QStringLiteral("Tracks: 4"));
  QTest::qWait(100);
  const std::string text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exposed);

  const std::string firstPrefix = "orvex: first paint ";
  const std::string shownPrefix = "\norvex: disc shown ";
  ASSERT_EQ(text.rfind(firstPrefix, 0), 0u) << text;
  const std::size_t shownAt = text.find(shownPrefix);
  ASSERT_NE(shownAt, std::string::npos) << text;
  EXPECT_EQ(text.find('\n', shownAt + 1), text.size() - 1) << "more than the two lines: " << text;
  const double first = std::stod(text.substr(firstPrefix.size()));
  const double shown = std::stod(text.substr(shownAt + shownPrefix.size()));
  ASSERT_GT(label->paintedTextAt, 0) << "the label never painted its text";
  EXPECT_LT(first, changedAt);
  EXPECT_GE(shown, label->paintedTextAt);
}

}  // namespace
