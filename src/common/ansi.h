#pragma once
#include <QByteArray>
#include <QString>

// The "system ANSI code page" of the installations this program talks to is
// GBK (code page 936). Card passwords, stored ciphers and display padding
// depend on its byte lengths.
namespace Ansi {
QByteArray fromUnicode(const QString &text);
QString toUnicode(const QByteArray &bytes);
} // namespace Ansi
