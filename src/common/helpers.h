#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Small shared routines: formatting, ciphers for stored passwords, the card
// password digest and the compressed-hex decoder.

// Program-wide text forms of dates and times.
inline constexpr const char *kDateFormat = "yyyy-MM-dd";
inline constexpr const char *kTimeFormat = "hh:mm:ss";
inline constexpr const char *kDateTimeFormat = "yyyy-MM-dd hh:mm:ss";
QString DateText(const QDate &d);
QString TimeText(const QTime &t);
QString DateTimeText(const QDateTime &dt);
// Parses "yyyy-mm-dd hh:mm:ss" (also "yyyy-mm-dd" alone); invalid on error.
QDateTime ParseDateTimeText(const QString &text);

QString PadForDisplay(const QString &text, int width);
QString RecordTypeName(int type);
QString DurationHourMin(qint64 seconds);
QString DurationClock(qint64 seconds);
double RoundCents(double money);
QString MoneyText(double money);       // shortest decimal text of RoundCents, "0" on error
QString MoneyText2(double money);      // always two decimals: "12.50"
QString IntText(qint64 value);
QString DashIfEmpty(const QString &text);
int PosFrom(int start, const QString &text, const QString &pattern);
quint8 SetOptionBit(quint8 byte, int bitNumber, int flag);
QString TempFolder();                  // with trailing "/"
QString NameToBarcodeDigits(const QString &text);
int RandomBelow(int range);
QString HexEncipher(const QString &text, const QString &key);
QString HexDecipher(const QString &hex, const QString &key);
QString KeyedTextCipher(const QString &text, const QString &key, int mode);
QString Md5Hex16(const QString &text);
QString HexZlibToText(const QString &hex);
// The inverse of HexZlibToText: UTF-16LE text, zlib-compressed, upper-case hex.
QString TextToHexZlib(const QString &text);
