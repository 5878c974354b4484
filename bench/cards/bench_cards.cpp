// Prints the figures of the member windows and card printing:
//  - the member management window with 100,000 members: time to open and
//    show its first page (target under 200 ms);
//  - a search by card number (target under 5 ms), next to the same query
//    in the sqlite3 shell on the same file;
//  - preparing 1,000 sheets (24,000 cards) into the card file and the card
//    database (target under 5 s).
// Usage: bench_cards [members] (default 100000). Runs in a temporary
// program folder; nothing outside it is touched.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "cards/members.h"
#include "cards/printedcards.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "gui/memberwindows.h"
#include "operations/cashieroperations.h"
#include "storage/datamodules.h"

// Fills a new card database with generated members, then times one stage after another: the member
// queries alone, the management window, repeated card-number searches, and the planning, preparing
// and reading back of printable cards. The stages share one DataModules and one manual clock set
// to 10:00, and a single timer is restarted between them, so a printed figure covers the work
// since the last restart. The searches depend on the card numbers the fill loop generates. A
// missed time target is printed but does not fail the run; the exit code is 1 when the databases
// do not open or preparing the sheets fails.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value already set is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number; the lower bound of 1 keeps n usable as the
    // divisor in the search loop.
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    setAppClock(&clock);
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "cannot open the databases: %s\n", qPrintable(error));
        return 1;
    }
    {
        // One transaction around all the inserts; otherwise SQLite would commit every row by
        // itself and the fill would take far longer.
        DbTransaction tx(data.db());
        SqliteStatement st(data.db(), QStringLiteral(
            "insert into FEICA (CAHO,MIMA,catype,cName,yufei,yaofei,jinfen,ZHENHAO,ExitDenluTime,cfeiName) "
            "values (?1,?2,1,?3,?4,0,?5,?6,?7,'普通会员')"));
        for (int i = 0; i < n; ++i) {
            st.reset();
            // Card numbers run from 10000000 without gaps, so a later query can compute a number
            // that exists: with n = 100000 the last one is 10099999.
            st.bind(1, QString::number(10000000 + i));
            st.bind(2, Md5Hex16(QStringLiteral("pw")));
            st.bind(3, QStringLiteral("会员") + QString::number(i));
            st.bind(4, double(i % 500));
            st.bind(5, i % 1000);
            st.bind(6, QString::number(110101190000000000LL + i));
            // The times lie one second apart, so no two members tie when sorted by this column.
            st.bind(7, DateTimeText(clock.now().addSecs(-i)));
            st.run();
        }
        tx.commit();
    }
    std::printf("members: %d\n", n);

    BillingCache cache;
    // Runs after the fill is committed, and before the lifecycle that takes the cache is built.
    cache.reloadAll(data.db());
    MachineList list(clock);
    SessionLifecycle lifecycle(list, data, cache, clock);
    CashierOperations ops(lifecycle);
    MemberOperations members(ops.context());
    RecordingPrompter prompter;

    QElapsedTimer t;
    // What the window's opening asks the database for, alone.
    t.start();
    const int total = members.memberCount();
    const qint64 countMs = t.elapsed();
    t.restart();
    std::vector<Tfeica3> firstPage;
    members.memberPage(MemberListModel::kLastLoginColumn, true, 0, MemberListModel::kPage, &firstPage);
    std::printf("member count: %lld ms (%d); first page by last log-in: %lld ms (%zu rows)\n",
                static_cast<long long>(countMs), total, static_cast<long long>(t.elapsed()), firstPage.size());
    t.restart();
    {
        MemberManagementWindow w(members, prompter);
        w.resize(1000, 600);
        w.show();
        // show() leaves the painting to the event loop; without this call the first paint would be
        // missing from the time.
        app.processEvents();
        const qint64 open = t.elapsed();
        std::printf("management window open with first page: %lld ms (rows loaded %d; target < 200 ms)\n",
                    static_cast<long long>(open), w.model()->rowCount());
        t.restart();
        w.model()->sort(5, Qt::DescendingOrder);
        app.processEvents();
        std::printf("sort by money, first page: %lld ms\n", static_cast<long long>(t.elapsed()));
    }

    const int lookups = 1000;
    t.restart();
    int found = 0;
    // The stride spreads the searches over the table: i = 13 gives 102947 % 100000 = 2947, card
    // 10002947. The largest product, 999 * 7919, still fits an int.
    for (int i = 0; i < lookups; ++i)
        found += int(members.search(0, QString::number(10000000 + (i * 7919) % n)).size());
    const double perSearch = double(t.nsecsElapsed()) / lookups / 1e6;
    std::printf("search by card number: %.3f ms each over %d searches (%d found; target < 5 ms)\n", perSearch,
                lookups, found);
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        QProcess p;
        QElapsedTimer shellTimer;
        shellTimer.start();
        // Looks up the card in the middle of the range, 10050000 for the default n. The arguments
        // go to the program directly, so the quotes in the SQL need no escaping.
        p.start(shell, {DataModules::cardFileName(), QStringLiteral("-cmd"), QStringLiteral(".timer on"),
                        QStringLiteral("select * from feica where catype>0 and caho='%1';").arg(10000000 + n / 2)});
        p.waitForFinished(30000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        // The timer line follows the query's rows, so the last line of the output is the shell's
        // own timing.
        std::printf("sqlite3 shell, same query: %lld ms with the shell's own start; %s\n",
                    static_cast<long long>(shellTimer.elapsed()), qPrintable(out.section(QLatin1Char('\n'), -1)));
    } else {
        std::printf("sqlite3 shell: not installed\n");
    }

    PrintedCards printed(data, clock);
    std::vector<CardBatch> batches;
    t.restart();
    const QStringList faces = {QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("20")};
    // Four faces of 250 sheets make the 1,000 sheets. The batches planned so far are passed to the
    // next plan, and a plan that yields nothing is left out.
    for (int i = 0; i < 4; ++i) {
        std::optional<CardBatch> b = printed.planBatch(faces.at(i), QStringLiteral("250"), QStringLiteral("Admin"),
                                                       batches, prompter);
        if (b)
            batches.push_back(*b);
    }
    qint64 importMs = 0;
    const bool ok = printed.prepare(batches, true, prompter, {}, &importMs);
    // The timer has been running since before planBatch, so this total includes the planning.
    std::printf("prepare 1,000 sheets (24,000 cards): %lld ms, of which import %lld ms (%s; target < 5000 ms)\n",
                static_cast<long long>(t.elapsed()), static_cast<long long>(importMs), ok ? "ok" : "FAILED");
    std::vector<PrintableCard> cards;
    t.restart();
    PrintedCards::readPrintableCards(printed.cardFilePath(), 1000, &cards, &error);
    std::printf("read the card file for printing: %lld ms (%zu cards)\n", static_cast<long long>(t.elapsed()),
                cards.size());
    // The clock is a local of main, so the global pointer to it is cleared before it goes out of
    // scope.
    setAppClock(nullptr);
    return ok ? 0 : 1;
}
