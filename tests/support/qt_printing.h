// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt strings in assertions: GoogleTest prints a QString (and the elements of
// a QStringList) as its text, and a failure message takes one after <<, so
// tests need no toStdString(). Include it where a test asserts on Qt text.
#include <QByteArray>
#include <QString>
#include <iosfwd>

QT_BEGIN_NAMESPACE
// Beside the Qt types, where GoogleTest's argument-dependent lookup finds them.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QByteArray& bytes, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const QString& text);
std::ostream& operator<<(std::ostream& out, const QByteArray& bytes);
QT_END_NAMESPACE
