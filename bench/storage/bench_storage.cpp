// Storage figures: the start-up open of both databases on a main database
// holding 1,000,000 usage and 1,000,000 payment records, and the issuing of
// 10,000 order numbers. Prints its figures; targets: open < 1 s,
// 10,000 order numbers < 1 s.
//
// Usage: bench_storage [rows]   (default 1000000; the data is generated
// once into a temporary folder and removed at the end)
#include "common/clock.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes one usage and one payment record per step, both with the same time, card, machine and
// order number. Two prepared statements are reused for all rows inside one transaction, which
// avoids a commit per row. False means that an insert or the commit failed.
bool fill(SqliteDb &db, int rows)
{
    db.exec(QStringLiteral("PRAGMA fdn.cache_size=-200000"));
    DbTransaction tx(db);
    SqliteStatement jilu(db, QStringLiteral(
        "INSERT INTO JILU (mi,caho,catype,jilutype,dates,timedu,rufei,fufei,xiji,sifei,yaofeis,yestongjied,yesExited,"
        "cName,zhentype,ZHENHAO,bazu,DanHo,NetMacAdr,wali) "
        "VALUES(?1,?2,1,2,?3,?4,20,0,?5,0,0,0,0,'-',0,'-','手动结账',?6,'-','aaaa')"));
    SqliteStatement pay(db, QStringLiteral(
        "INSERT INTO AddfeiJILU (dates,caho,catype,mi,xiji,yaofei,fufei,qingyuNameID,yestongjied,zibanwanli,jitype,"
        "DanHo,NetMacAdr,bazu) VALUES(?1,?2,0,?3,?4,0,0,1,0,'aaaa',0,?5,'-','自动下机')"));
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        // Steps of 37 s spread 1,000,000 rows over about 428 days, up to 2025-03-04. The product
        // is 64-bit because an int would overflow beyond some 58 million rows.
        const QDateTime at = start.addSecs(qint64(i) * 37);
        const QString mi = QStringLiteral("PC%1").arg(i % 120, 3, 10, QLatin1Char('0'));
        const QString card = QStringLiteral("C%1").arg(i % 50000);
        const QString when = at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // For i = 125 this gives SA20240101125, with machine PC005 and card C125. About 2,335 rows
        // fall on a full day, so the three-digit suffix repeats and order numbers are not unique
        // here.
        const QString order = QStringLiteral("SA%1%2").arg(at.toString(QStringLiteral("yyyyMMdd"))).arg(i % 1000, 3, 10, QLatin1Char('0'));
        // SQLite refuses new values on a statement that has run and was not reset. The values
        // follow ?1, ?2 and so on, and the two statements order them differently.
        jilu.reset();
        jilu.bindValues(mi, card, when, when, double(i % 97) / 4.0, order);
        pay.reset();
        pay.bindValues(when, card, mi, double(i % 89) / 4.0, order);
        if (!jilu.run() || !pay.run()) {
            std::fprintf(stderr, "insert failed: %s %s\n", qPrintable(jilu.error()), qPrintable(pay.error()));
            return false;
        }
    }
    return tx.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Must come before the databases are opened, so that they are created in the temporary folder.
    ProgramFolder::set(dir.path());
    ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59)));
    setAppClock(&clock);

    QElapsedTimer t;
    {
        // The inner block destroys this object before the timed opens below, so each of those
        // starts with a new one.
        DataModules data(clock);
        QString error;
        t.start();
        if (!data.open(&error)) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("create both files (new folder):          %8.1f ms\n", t.nsecsElapsed() / 1e6);
        t.start();
        if (!fill(data.db(), rows))
            return 1;
        std::printf("generate %d JILU + %d AddfeiJILU rows: %8.1f s\n", rows, rows, t.nsecsElapsed() / 1e9);
    }

    double worst = 0;
    for (int run = 1; run <= 3; ++run) {
        DataModules data(clock);
        QString error;
        t.start();
        const bool ok = data.open(&error);
        const double ms = t.nsecsElapsed() / 1e6;
        if (!ok) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
            return 1;
        }
        // The slowest of the three opens is held against the target, not the average.
        worst = qMax(worst, ms);
        std::printf("open + start-up checks, run %d:           %8.1f ms\n", run, ms);
    }
    std::printf("open + start-up checks, worst:           %8.1f ms  (target < 1000 ms) %s\n", worst,
                worst < 1000 ? "OK" : "MISSED");

    DataModules data(clock);
    QString error;
    if (!data.open(&error))
        return 1;
    // 10,000 order numbers issued in one transaction, crossing midnight.
    t.start();
    QString last;
    {
        DbTransaction tx(data.db());
        for (int i = 0; i < 10000; ++i) {
            // The clock starts at 23:59:59, so this moves it to 00:00:01 on 2026-12-15: 5,000
            // numbers are issued on each date, within the same transaction.
            if (i == 5000)
                clock.advanceSecs(2);  // the day changes half-way
            last = data.main().binzhenhao();
            if (last.isEmpty()) {
                std::fprintf(stderr, "order number failed\n");
                return 1;
            }
        }
        if (!tx.commit())
            return 1;
    }
    const double orderMs = t.nsecsElapsed() / 1e6;
    std::printf("10000 order numbers (one transaction):    %8.1f ms  (target < 1000 ms) %s; last %s\n", orderMs,
                orderMs < 1000 ? "OK" : "MISSED", qPrintable(last));
    // For comparison: each number committed on its own (synchronous disk write).
    t.start();
    for (int i = 0; i < 200; ++i)
        data.main().binzhenhao();
    std::printf("200 order numbers, each its own commit:   %8.1f ms\n", t.nsecsElapsed() / 1e6);
    // The clock is a local of main, so it is unregistered before it goes out of scope.
    setAppClock(nullptr);
    return 0;
}
