// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/accessible_controls.h"
#include "app/main_window.h"
#include "platform/ui/control_array.h"
#include "platform/ui/slider.h"

namespace app {
namespace {

// Marks a display label whose description is its text at the moment it is asked.
constexpr char kDescribedByText[] = "orvexDescribedByText";

/// A display label for assistive technology: its name, and its text as the description.
class DisplayLabel : public QAccessibleWidget {
 public:
  explicit DisplayLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* DisplayLabels(const QString&, QObject* object) {
  auto* label = qobject_cast<QLabel*>(object);
  if (label == nullptr || !label->property(kDescribedByText).toBool()) return nullptr;
  return new DisplayLabel(label);
}

void Display(QLabel* label, const QString& name) {
  // Marked first: naming it may already make (and keep) its interface.
  label->setProperty(kDescribedByText, true);
  label->setAccessibleName(name);
}

/// A read-out or status box: its description follows its text.
void ValueBox(QLineEdit* box, const QString& name) {
  box->setAccessibleName(name);
  box->setAccessibleDescription(box->text());
  QObject::connect(box, &QLineEdit::textChanged, box,
                   [box](const QString& text) { box->setAccessibleDescription(text); });
}

void NameTrackButtons(platform::ui::ButtonArray* array) {
  for (std::int16_t index : array->indexes()) {
    QPushButton* button = array->element(index);
    button->setAccessibleName(QStringLiteral("Track ") + button->text());
  }
}

void NameStrip(MainWindow& form, QGroupBox* frame) {
  const QString caption = frame->title().trimmed();
  mixer::MixerPanel& mixer = *form.mixerPanel;
  for (QLineEdit* readout : frame->findChildren<QLineEdit*>())
    ValueBox(readout, caption + QStringLiteral(" level"));
  for (platform::ui::Slider* fader : frame->findChildren<platform::ui::Slider*>()) {
    if (fader == mixer.balanceSlider) {
      fader->setAccessibleName(caption + QStringLiteral(" balance"));
    } else if (frame == mixer.bass().frame || frame == mixer.treble().frame) {
      fader->setAccessibleName(caption);  // "Bass", "Treble"
    } else if (fader == mixer.group().fader) {
      fader->setAccessibleName(QStringLiteral("Group volume"));
    } else {
      fader->setAccessibleName(caption + QStringLiteral(" volume"));
    }
    if (fader != mixer.balanceSlider) PresentAsLoudness(fader, frame->findChild<QLineEdit*>());
  }
  for (QPushButton* option : frame->findChildren<QPushButton*>()) {
    // The pair's buttons carry "Mute" and "Unmute" as their tool tips.
    option->setAccessibleName(caption + QLatin1Char(' ') + option->toolTip().toLower());
  }
  for (QCheckBox* link : frame->findChildren<QCheckBox*>()) {
    link->setAccessibleName(link == mixer.group().link
                                ? QStringLiteral("Link every strip to the group")
                                : QStringLiteral("Link ") + caption + QStringLiteral(" to the group"));
  }
}

}  // namespace

AccessibleInterfaces::AccessibleInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(DisplayLabels);
    QAccessible::installFactory(AccessibleControl);
    return true;
  }();
  (void)installed;
}

void NameForAssistiveTechnology(MainWindow& form) {
  Display(form.cdPanel.trackCountLabel, QStringLiteral("Tracks"));
  Display(form.cdPanel.totalTimeLabel, QStringLiteral("Total time"));
  Display(form.cdPanel.positionDisplay, QStringLiteral("Track and position"));
  Display(form.cdPanel.trackLengthLabel, QStringLiteral("Track length"));
  ValueBox(form.cdPanel.statusBox, QStringLiteral("Status"));
  form.cdPanel.seekSlider->setAccessibleName(QStringLiteral("Seek"));

  for (const MainWindow::RowButton& row : MainWindow::kRow)
    (form.*row.member)->setAccessibleName(QString::fromLatin1(row.accessibleName));
  for (const mixer::MixerPanel::StripRow& strip : mixer::MixerPanel::kStrips)
    NameStrip(form, form.mixerPanel->StripOf(strip).frame);

  // Track buttons come and go with the disc, in the refresh pass that any
  // handler or the timer runs; each is named once that is done.
  platform::ui::ButtonArray* tracks = form.cdPanel.trackButtons;
  NameTrackButtons(tracks);
  const auto rename = [tracks] { NameTrackButtons(tracks); };
  for (const MainWindow::RowButton& row : MainWindow::kRow)
    if (row.role != MainWindow::Role::kNone)
      QObject::connect(form.*row.member, &QPushButton::clicked, tracks, rename);
  QObject::connect(tracks, &platform::ui::ButtonArray::Click, tracks, rename);
  QObject::connect(form.refreshTimer, &QTimer::timeout, tracks, rename);
  QObject::connect(form.cdPanel.seekSlider, &platform::ui::Slider::Scroll, tracks, rename);
}

}  // namespace app
