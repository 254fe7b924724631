// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

bool Enabled() {
  const char* setting = std::getenv("ORVEX_FIRST_PAINT");
  return setting != nullptr && *setting != '\0';
}

// One per window, for every report asked of it: the frame's event is
// handled once, and each report then checked.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget& window) : QObject(&window), window_(&window) {}

  static PaintWatch& Of(QWidget& window) {
    for (QObject* child : window.children())
      if (auto* watch = dynamic_cast<PaintWatch*>(child)) return *watch;
    auto* watch = new PaintWatch(window);
    // Application-wide: the window's QWindow may not exist yet.
    QCoreApplication::instance()->installEventFilter(watch);
    return *watch;
  }
  void add(std::string what, std::function<bool()> shown) {
    reports_.push_back({std::move(what), std::move(shown)});
  }

 protected:
  // A frame is painted and flushed inside the handling of the window's
  // exposure (sent to its QWindow) or of an update request (posted to the
  // widget), so the filter handles that event itself and takes the time
  // once it returns.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (window_ == nullptr || window_->windowHandle() == nullptr || !window_->windowHandle()->isExposed())
      return false;
    const bool frame = (event->type() == QEvent::Expose && watched == window_->windowHandle()) ||
                       (event->type() == QEvent::UpdateRequest && watched == window_);
    if (!frame) return false;
    watched->event(event);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::erase_if(reports_, [&](const Report& report) {
      if (!report.shown()) return false;
      std::fprintf(stderr, "orvex: %s %lld.%09ld\n", report.what.c_str(), static_cast<long long>(now.tv_sec),
                   now.tv_nsec);
      std::fflush(stderr);
      return true;
    });
    if (reports_.empty()) {
      QCoreApplication::instance()->removeEventFilter(this);
      deleteLater();
    }
    return true;
  }

 private:
  struct Report {
    std::string what;
    std::function<bool()> shown;
  };
  QPointer<QWidget> window_;
  std::vector<Report> reports_;
};

}  // namespace

void ReportFirstPaint(QWidget& window) {
  ReportPaintOnceShown(window, "first paint", [] { return true; });
}

void ReportPaintOnceShown(QWidget& window, const char* what, std::function<bool()> shown) {
  if (Enabled()) PaintWatch::Of(window).add(what, std::move(shown));
}

}  // namespace app
