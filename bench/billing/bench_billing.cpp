// Recomputes 5,000 billing sessions (hourly sessions of 1 minute to 7 days
// and package sessions) and prints the CPU time per session of each kind.
// Target: under 25 ms of CPU in total, under 5 us per session.
#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "billing/llves.h"
#include "billing/machinelist.h"
#include "billing/rategrid.h"
#include "common/clock.h"

namespace {

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QStringList varyingGrid()
{
    QStringList l;
    for (int i = 0; i < kSlotsPerWeek; ++i)
        l << GridNumberText(2 + (i % 24) * 0.25);
    l << "1" << "0.5" << "0";
    return l;
}

enum Kind { ShortHourly, LongHourly, Package, KindCount };
const char *kKindNames[] = {"hourly, 1 min to 1 day", "hourly, 1 to 7 days", "package"};

struct Sample {
    TLlves *session;
    Kind kind;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kSessions = 5000;
    constexpr int kRounds = 20;
    const QDateTime now(QDate(2026, 12, 20), QTime(21, 37, 12));  // a Sunday evening
    ManualClock clock(now);
    const QStringList lines = varyingGrid();
    const RateGrid parsed = RateGrid::parse(lines);

    MachineList list(clock);
    std::vector<Sample> samples;
    QRandomGenerator rng(42);
    for (int i = 0; i < kSessions; ++i) {
        const int row = list.addRow(QStringLiteral("PC%1").arg(i, 4, 10, QLatin1Char('0')));
        TLlves *s = list.session(row);
        Kind kind = Kind(i % KindCount);
        int minutes = 0;
        if (kind == ShortHourly)
            minutes = 1 + int(rng.bounded(24 * 60));
        else if (kind == LongHourly)
            minutes = 24 * 60 + int(rng.bounded(6 * 24 * 60));
        else
            minutes = 1 + int(rng.bounded(600));
        SessionStart in;
        in.card = QStringLiteral("T%1").arg(i);
        in.cardClass = QStringLiteral("临时卡");
        in.money = 100000;  // nobody runs out during the benchmark
        in.package = kind == Package;
        in.packageMinutes = 100000;
        s->begin(in, now.addSecs(-qint64(minutes) * 60 - int(rng.bounded(60))), lines, parsed,
                 Tdinfeibaotime::none());
        s->Setfupro(true);
        samples.push_back({s, kind});
    }

    // 1. The computation alone, as the sweep calls it (clock read included),
    //    timed per kind over whole loops so the timer's own cost does not count.
    double kindSeconds[KindCount] = {};
    int kindCount[KindCount] = {};
    for (int k = 0; k < KindCount; ++k) {
        std::vector<TLlves *> ofKind;
        for (const Sample &smp : samples)
            if (smp.kind == k)
                ofKind.push_back(smp.session);
        const double t0 = cpuSeconds();
        for (int round = 0; round < kRounds; ++round)
            for (TLlves *s : ofKind)
                s->startjifei();
        kindSeconds[k] = cpuSeconds() - t0;
        kindCount[k] = int(ofKind.size()) * kRounds;
    }
    double total = 0;
    {
        const double t0 = cpuSeconds();
        for (int round = 0; round < kRounds; ++round)
            for (const Sample &smp : samples)
                smp.session->startjifei();
        total = (cpuSeconds() - t0) / kRounds;
    }
    std::printf("billing recompute, %d sessions (average of %d sweeps)\n", kSessions, kRounds);
    for (int k = 0; k < KindCount; ++k)
        std::printf("  %-26s %7.3f us/session (%d sessions)\n", kKindNames[k],
                    kindSeconds[k] / kindCount[k] * 1e6, kindCount[k] / kRounds);
    std::printf("  all sessions: %.3f ms CPU per sweep, %.3f us/session (target: < 25 ms, < 5 us)\n", total * 1e3,
                total / kSessions * 1e6);

    // 2. Formatting the column texts of every row (a view that shows all
    //    rows after a sweep; a real view formats only the visible ones).
    {
        const double t0 = cpuSeconds();
        for (int round = 0; round < kRounds; ++round)
            for (int row = 0; row < list.count(); ++row) {
                list.refreshRow(list.session(row));
                (void)list.text(row, 7);
            }
        const double refresh = (cpuSeconds() - t0) / kRounds;
        std::printf("  formatting every row's texts (display, not part of the recompute): %.3f ms, %.3f us/row\n",
                    refresh * 1e3, refresh / kSessions * 1e6);
    }
    const bool ok = total < 0.025 && total / kSessions < 5e-6;
    std::printf("%s\n", ok ? "OK" : "TOO SLOW");
    return 0;
}
