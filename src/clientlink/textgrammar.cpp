/*
 * Cuts the ';'-separated texts of client records into fields and builds the texts sent back. The
 * hello text is split at each ';' and its last field keeps any further ones, while the login,
 * password-change and call texts go through SplitTerminatedFields, where a field counts only once
 * its ';' is there. Absent fields come back empty through value(), so short input is not an error.
 * The writers join values as given, without escaping.
 */
#include "clientlink/textgrammar.h"

#include <cmath>

namespace {

// Integer value of a field; nullopt when it is not an integer.
std::optional<int> toInt(const QString &field)
{
    bool ok = false;
    // Blank text and numbers beyond the int range also leave ok false; " 2 " gives 2.
    const int v = field.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<HelloText> ParseHelloText(const QString &text)
{
    HelloText h;
    const QStringList parts = text.split(QLatin1Char(';'));
    // Fields A..D are the first four; E is everything after the fourth ';'.
    h.a = parts.value(0);
    h.b = parts.value(1);
    h.version = parts.value(2);
    if (parts.size() > 3) {
        const QString d = parts.at(3);
        // A blank D keeps the default 0, whereas a D such as "x" rejects the whole text.
        if (!d.trimmed().isEmpty()) {
            const auto v = toInt(d);
            if (!v)
                return std::nullopt;
            h.selfTest = *v;
        }
    }
    // The split also cut inside E, so its pieces are joined again: "a;b;1;2;Win;x" gives system
    // "Win;x".
    if (parts.size() > 4)
        h.system = parts.mid(4).join(QLatin1Char(';'));
    return h;
}

QString SelfTestWord(int selfTest)
{
    switch (selfTest) {
    case 0: return QStringLiteral("不正常");
    case 1:
    case 2: return QStringLiteral("正常");
    case 3: return QStringLiteral("良好");
    default: return QString();
    }
}

QStringList SplitTerminatedFields(const QString &text, int maxFields)
{
    QStringList fields;
    qsizetype start = 0;
    // Steps from one ';' to the next: "7;;x" gives "7" and "", as adjacent separators enclose an
    // empty field and x has no terminator.
    while (fields.size() < maxFields) {
        const qsizetype end = text.indexOf(QLatin1Char(';'), start);
        if (end < 0)
            break;
        fields << text.mid(start, end - start);
        start = end + 1;
    }
    return fields;
}

LoginText ParseLoginText(const QString &text)
{
    const QStringList f = SplitTerminatedFields(text, 5);
    LoginText l;
    // Card and password lose surrounding blanks here, while ParsePasswordChangeText hands its
    // fields on untrimmed.
    l.card = f.value(0).trimmed();
    l.password = f.value(1).trimmed();
    l.ic = toInt(f.value(2)).value_or(0);
    return l;
}

PasswordChangeText ParsePasswordChangeText(const QString &text)
{
    const QStringList f = SplitTerminatedFields(text, 4);
    return {f.value(0), f.value(1), f.value(2), f.value(3)};
}

QString ParseCallMessage(const QString &text)
{
    return SplitTerminatedFields(text, 6).value(1);
}

QString LoginAckText(int n)
{
    return QString::number(n) + QStringLiteral(";DJSS_49");
}

QString LoginMiddleText(int n, const QString &message, int reason)
{
    return QString::number(n) + QLatin1Char(';') + message + QLatin1Char(';') + QString::number(reason)
        + QStringLiteral(";NODJSS_53");
}

QString LoginAcceptText(int n, const QString &card, const QString &middle, const QString &balance)
{
    // The balance fills two fields, so row 3 with 12.5 gives "3;card;middle;12.5;12.5;DJSS_51".
    return QString::number(n) + QLatin1Char(';') + card + QLatin1Char(';') + middle + QLatin1Char(';') + balance
        + QLatin1Char(';') + balance + QStringLiteral(";DJSS_51");
}

QString PasswordRefusedText(int n)
{
    return QString::number(n) + QStringLiteral(";DJSS_58");
}

QString DecimalText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Negative zero compares equal to 0 as well, so it is written without a sign.
    if (value == 0)
        return QStringLiteral("0");
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3".
    return QString::number(value, 'g', 15);
}

QString MakeHelloText(const HelloText &h)
{
    return QStringList{h.a, h.b, h.version, QString::number(h.selfTest), h.system}.join(QLatin1Char(';'));
}

QString MakeLoginText(const QString &card, const QString &password, int ic)
{
    // The last ';' is required: without it ParseLoginText would not see the ic field and would
    // report 0.
    return card + QLatin1Char(';') + password + QLatin1Char(';') + QString::number(ic) + QLatin1Char(';');
}
