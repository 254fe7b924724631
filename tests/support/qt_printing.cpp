// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/qt_printing.h"

#include <gtest/gtest.h>

#include <ostream>

// Converts Qt text to std::string; PrintTo then leaves it to GoogleTest's string printer, which
// adds quotes, while operator<< writes it bare.
QT_BEGIN_NAMESPACE

void PrintTo(const QString& text, std::ostream* out) { ::testing::internal::PrintTo(text.toStdString(), out); }

void PrintTo(const QByteArray& bytes, std::ostream* out) {
  ::testing::internal::PrintTo(bytes.toStdString(), out);
}

std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toStdString(); }

std::ostream& operator<<(std::ostream& out, const QByteArray& bytes) { return out << bytes.toStdString(); }

QT_END_NAMESPACE
