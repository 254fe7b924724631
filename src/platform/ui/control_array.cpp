// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/control_array.h"

#include <QPushButton>

namespace platform::ui {

// Maps indexes to buttons and turns each button's click into one Click signal with its index.
// Element 0 comes from outside and is the model that create() copies, so it has to outlive the
// calls to create(); destroy() refuses to remove it.
ButtonArray::ButtonArray(QPushButton* element0, QObject* parent) : QObject(parent) {
  elements_[0] = element0;
  wire(element0, 0);
}

QPushButton* ButtonArray::element(std::int16_t index) const {
  auto it = elements_.find(index);
  return it == elements_.end() ? nullptr : it->second;
}

QPushButton* ButtonArray::create(std::int16_t index) {
  if (QPushButton* existing = element(index)) return existing;
  QPushButton* model = elements_.at(0);
  // Takes element 0's look as it is now; later changes to element 0 do not reach the copy.
  auto* button = new QPushButton(model->text(), model->parentWidget());  // owned by the parent
  button->setGeometry(model->geometry());
  button->setFont(model->font());
  button->setPalette(model->palette());
  button->setAutoFillBackground(model->autoFillBackground());
  button->setFlat(model->isFlat());
  button->setFocusPolicy(model->focusPolicy());
  button->setObjectName(model->objectName());
  button->setVisible(false);
  elements_[index] = button;
  wire(button, index);
  return button;
}

bool ButtonArray::destroy(std::int16_t index) {
  if (index == 0) return false;
  auto it = elements_.find(index);
  if (it == elements_.end()) return false;
  QPushButton* button = it->second;
  // Erased at once although the widget lives on until the event loop deletes it, so create() can
  // make a new button under the same index meanwhile.
  elements_.erase(it);
  button->disconnect(this);
  button->hide();
  // The button may be the one whose click is being handled right now.
  button->deleteLater();
  return true;
}

std::vector<std::int16_t> ButtonArray::indexes() const {
  std::vector<std::int16_t> result;
  for (const auto& [index, button] : elements_) result.push_back(index);
  return result;
}

void ButtonArray::wire(QPushButton* button, std::int16_t index) {
  // With `this` as context, destroy() can cut the connection by disconnect(this).
  connect(button, &QPushButton::clicked, this, [this, index] { emit Click(index); });
}

}  // namespace platform::ui
