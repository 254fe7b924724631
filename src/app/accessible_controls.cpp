// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/accessible_controls.h"

#include <QAbstractButton>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/disc_titles.h"
#include "app/main_window.h"
#include "mixer/mixer_panel.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"

namespace app {
namespace {

using platform::ui::Slider;
using Panel = mixer::MixerPanel;

// On a fader: its read-out (a QObject*, null for the group fader).
constexpr char kLoudnessReadout[] = "orvexLoudnessReadout";

// The read-out's scale: level / 6553, so 10 at the top.
constexpr double kLoudest = 10.0;

MainWindow* WindowOf(const QWidget* widget) { return qobject_cast<MainWindow*>(widget->window()); }

/// A slider: its value and its steps are the user's own moves.
class SliderInterface : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderInterface(Slider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (Loudness() && (t == QAccessible::Description || t == QAccessible::Value)) return LoudnessText();
    if (t == QAccessible::Value) return QString::number(slider()->value());
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override {
    if (!Loudness()) return slider()->value();
    // Tenths of the read-out's scale, never above what the read-out shows.
    const int tenths = std::min(Level() * 10 / Panel::kReadoutStep, 100);
    return tenths / 10.0;
  }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    if (!ok || !std::isfinite(wanted)) return;
    slider()->MoveByUser(Loudness() ? FaderValueFor(wanted) : RawValueFor(wanted));
  }
  QVariant maximumValue() const override {
    return Loudness() ? QVariant(kLoudest) : QVariant(slider()->maximum());
  }
  QVariant minimumValue() const override { return Loudness() ? QVariant(0.0) : QVariant(slider()->minimum()); }
  QVariant minimumStepSize() const override {
    return Loudness() ? QVariant(0.1) : QVariant(slider()->singleStep());
  }

  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) names << increaseAction() << decreaseAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (!widget()->isEnabled() || (name != increaseAction() && name != decreaseAction())) {
      QAccessibleWidget::doAction(name);
      return;
    }
    const bool up = name == increaseAction();
    if (Loudness()) {
      // One step of the read-out, louder or quieter.
      slider()->MoveByUser(FaderValueFor(currentValue().toDouble() + (up ? 1 : -1)));
    } else {
      slider()->StepByUser(up ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
    }
  }

 private:
  Slider* slider() const { return static_cast<Slider*>(widget()); }
  bool Loudness() const { return slider()->property(kLoudnessReadout).isValid(); }
  std::int32_t Level() const { return slider()->maximum() - slider()->value(); }
  QString LoudnessText() const {
    auto* readout = qobject_cast<QLineEdit*>(slider()->property(kLoudnessReadout).value<QObject*>());
    return readout != nullptr ? readout->text() : Panel::ReadoutText(Level());
  }
  /// The fader value whose read-out shows `loudness`; 10 and above is the top.
  int FaderValueFor(double loudness) const {
    const double level = loudness >= kLoudest ? slider()->maximum() : std::ceil(loudness * Panel::kReadoutStep);
    return slider()->maximum() - static_cast<int>(std::clamp(level, 0.0, double(slider()->maximum())));
  }
  int RawValueFor(double value) const {
    return static_cast<int>(
        std::lround(std::clamp(value, double(slider()->minimum()), double(slider()->maximum()))));
  }
};

/// A button, a check box or an option button: Press and Toggle are its click.
class ButtonInterface : public QAccessibleWidget {
 public:
  explicit ButtonInterface(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  // Asked each time: a button may join its pair's group after its interface is made.
  QAccessible::Role role() const override { return RoleOf(button()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && button()->accessibleName().isEmpty())
      return QString(button()->text()).remove(QLatin1Char('&'));
    if (t == QAccessible::Description) {
      const int track = TrackOf();
      if (track > 0) {
        // Asked of the disc only now, when a tool reads it.
        if (DiscTitles* titles = WindowOf(widget())->findChild<DiscTitles*>()) return titles->ToolTip(track);
      }
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (button()->isCheckable()) {
      state.checkable = true;
      state.checked = button()->isChecked();
    }
    state.pressed = button()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) {
      names << pressAction();
      if (button()->isCheckable()) names << toggleAction();
    }
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name != pressAction() && name != toggleAction()) {
      QAccessibleWidget::doAction(name);
      return;
    }
    // After the tool's call has returned, as a mouse click comes from the
    // event loop: a handler may show a message box and wait for the user.
    QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
  }

 private:
  static QAccessible::Role RoleOf(const QAbstractButton* button) {
    if (qobject_cast<const QCheckBox*>(button) != nullptr) return QAccessible::CheckBox;
    // The two of a mute pair exclude each other.
    if (button->isCheckable() && button->group() != nullptr && button->group()->exclusive())
      return QAccessible::RadioButton;
    return QAccessible::Button;
  }
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
  /// The track the button plays, or 0 when it is none of the track buttons.
  int TrackOf() const {
    MainWindow* form = WindowOf(widget());
    if (form == nullptr) return 0;
    platform::ui::ButtonArray* tracks = form->cdPanel.trackButtons;
    for (std::int16_t index : tracks->indexes())
      if (tracks->element(index) == widget()) return index == 0 ? 1 : index;  // element 0 plays track 1
    return 0;
  }
};

}  // namespace

QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
  // Only the window's own controls; a message box's buttons keep Qt's.
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || WindowOf(widget) == nullptr) return nullptr;
  if (auto* slider = qobject_cast<Slider*>(widget)) return new SliderInterface(slider);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return new ButtonInterface(button);
  return nullptr;
}

void PresentAsLoudness(Slider* fader, QLineEdit* readout) {
  fader->setProperty(kLoudnessReadout, QVariant::fromValue(static_cast<QObject*>(readout)));
}

}  // namespace app
