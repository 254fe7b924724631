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

namespace app {
namespace {

class FirstPaintWatch : public QObject {
 public:
  explicit FirstPaintWatch(QWidget& window) : QObject(&window), window_(&window) {}

 protected:
  // The widget's whole frame is painted and flushed inside the handling of
  // its window's first exposure, so the filter handles that event itself and
  // takes the time once it returns.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Expose || window_ == nullptr || watched != window_->windowHandle() ||
        !window_->windowHandle()->isExposed())
      return false;
    QCoreApplication::instance()->removeEventFilter(this);
    const bool handled = watched->event(event);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "orvex: first paint %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fflush(stderr);
    deleteLater();
    return handled;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

void ReportFirstPaint(QWidget& window) {
  const char* setting = std::getenv("ORVEX_FIRST_PAINT");
  if (setting == nullptr || *setting == '\0') return;
  // Application-wide: the window's QWindow may not exist yet.
  QCoreApplication::instance()->installEventFilter(new FirstPaintWatch(window));
}

}  // namespace app
