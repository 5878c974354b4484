#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The "system ANSI code page" of the installations this program talks to is
// GBK (code page 936). Card passwords, stored ciphers and display padding
// depend on its byte lengths.
namespace Ansi {
QByteArray fromUnicode(const QString &text);
QString toUnicode(const QByteArray &bytes);
// The platform converter used when Qt has no GBK codec (no ICU): code page
// 936 on Windows, glibc iconv elsewhere. Exposed so tests can compare both.
QByteArray platformFromUnicode(const QString &text);
QString platformToUnicode(const QByteArray &bytes);
} // namespace Ansi

// Text files of the program ("errer.txt", INI files): written as UTF-16LE
// with a byte-order mark; read from UTF-16LE/BE (with BOM), UTF-8 (with or
// without BOM), BOM-less UTF-16LE, or, as a last resort, GBK bytes.
namespace TextFile {
QString decode(const QByteArray &bytes);
QByteArray encodeUtf16LeWithBom(const QString &text);
// Splits on LF, CRLF or CR (the last empty piece after a final line end is dropped).
QStringList splitLines(const QString &text);
} // namespace TextFile
