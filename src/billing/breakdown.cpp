/*
 * Turns the figures left by a session's last recomputation into display text, without computing
 * any charge itself.
 */
#include "billing/breakdown.h"

#include "billing/llves.h"

QStringList HourlyBreakdown(const TLlves &s)
{
    QStringList out;
    if (!s.fupro || s.jifeitype != 2)
        return out;
    out << QStringLiteral("经过时间计费表");
    const QStringList &lines = s.UsefeiList();
    const int n = s.gethour();
    const bool longerThanAWeek = s.Ustimes >= kMinutesPerWeek;
    int slot = s.Startjifeiw;
    // Walks n + 1 slots, both ends included: from slot 10 to 13 the first line shows mins, 11 and
    // 12 show 60 and the last shows exmins. Beyond a week slot numbers recur, so the last line is
    // then found by k.
    for (int k = 0; k <= n; ++k) {
        const QString head = QString::number(slot % 24) + QStringLiteral("点：") + lines.value(slot % kSlotsPerWeek)
                             + QStringLiteral("元/小时");
        if (k == 0)
            out << head + QStringLiteral("  用了") + QString::number(s.mins) + QStringLiteral("分钟");
        else if (longerThanAWeek ? k == n : slot == s.Exitjifeiw)
            out << head + QStringLiteral("  用了") + QString::number(s.exmins) + QStringLiteral("分钟");
        else
            out << head + QStringLiteral("  用了60分钟");
        if (++slot == kSlotsPerWeek)
            slot = 0;
    }
    return out;
}

QString HourlyBreakdownCaption(const TLlves &s)
{
    return GridNumberText(s.gamefei) + QStringLiteral("元/小时");
}
