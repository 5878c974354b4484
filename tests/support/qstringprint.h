#pragma once
// Readable failure messages: GoogleTest prints QString (and lists of them)
// as text instead of raw UTF-16 code units.
#include <QString>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
