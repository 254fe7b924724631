// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A control array of buttons: element 0 from the window's design, further
// elements made at run time as copies of it, one Click for all with the index.
#include <QObject>
#include <cstdint>
#include <map>
#include <vector>

class QPushButton;

namespace platform::ui {

class ButtonArray : public QObject {
  Q_OBJECT
 public:
  /// `element0` stays owned by its parent widget, as do the elements made later.
  explicit ButtonArray(QPushButton* element0, QObject* parent = nullptr);

  /// The element with this index, or nullptr when it does not exist.
  QPushButton* element(std::int16_t index) const;
  /// Makes element `index` (hidden, alike to element 0); returns the existing one if there is one.
  QPushButton* create(std::int16_t index);
  /// Removes element `index`; false when it does not exist. Element 0 cannot be removed.
  bool destroy(std::int16_t index);
  /// Indexes of the elements that exist, in ascending order.
  std::vector<std::int16_t> indexes() const;

 signals:
  void Click(std::int16_t index);

 private:
  void wire(QPushButton* button, std::int16_t index);
  std::map<std::int16_t, QPushButton*> elements_;
};

}  // namespace platform::ui
