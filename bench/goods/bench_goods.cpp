// Goods figures on a main database holding 10,000 stock rows and 1,000,000
// sale lines: the article picker's rows (target: opens in < 200 ms), a
// bar-code look-up (< 2 ms; the same query in the sqlite3 shell is timed in
// the same run for comparison), the report's first page with its footer
// (< 300 ms), the goods window's grid and a counter-sale pick.
//
// Usage: bench_goods [articles] [lines]   (defaults 10000 1000000; the data
// is generated into a temporary folder and removed at the end)
#include "common/clock.h"
#include "common/programfolder.h"
#include "goods/goodscatalog.h"
#include "goods/goodssales.h"
#include "storage/datamodules.h"
#include "common/prompter.h"

#include <QCoreApplication>
#ifdef LT_BENCH_GUI
#include <QApplication>
#include "gui/goodsgrid.h"
#include <QDialog>
#include "gui/saledialog.h"
#include "gui/salesreport.h"
#endif
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The digits are padded to 11 places behind "69", so each code is 13 characters: article 42 gives
// 6900000000042. The fill, the look-ups, the shell's script and the counter sale all build codes
// here, so a change to the format reaches them together.
QString barcodeOf(int article)
{
    return QStringLiteral("69%1").arg(article, 11, 10, QLatin1Char('0'));
}

// Stops at the first insert that fails. Otherwise the result is that of the single commit at the
// end, so true means that all rows are in the database.
bool fill(SqliteDb &db, int articles, int lines)
{
    // A negative cache_size counts KiB, so this is about 200 MB. The setting belongs to the
    // connection and is gone when the filling one closes.
    db.exec(QStringLiteral("PRAGMA fdn.cache_size=-200000"));
    // One transaction spans all the inserts. Without it SQLite would commit each of the million
    // rows by itself.
    DbTransaction tx(db);
    for (int c = 1; c <= 20; ++c)
        db.execute(QStringLiteral("insert into Saincatype(bianma,cName) values (?1,?2)"),
                   {QStringLiteral("FCS%1").arg(c, 3, 10, QLatin1Char('0')), QStringLiteral("分类%1").arg(c)});
    // ?5 is bound once and fills both cinhaojian and bifajian3.
    SqliteStatement stock(db, QStringLiteral(
        "insert into Sainbin (bianma,cName,barcode,danwei,cinputsu,cinhaojian,bifajian3,danjian,zibanwanli,cinputdate,bazu)"
        " values (?1,?2,?3,'瓶',?4,?5,?5,?6,'Admin','2026-01-02 09:00:00','-')"));
    for (int a = 0; a < articles; ++a) {
        // SQLite refuses new values on a statement that has run and was not reset, so the reset
        // comes before the binding.
        stock.reset();
        // Article 21, for example, gets category FCS002, stock 1021, cost value 1.0 and danjian
        // 5.5.
        stock.bindValues(QStringLiteral("FCS%1").arg(a % 20 + 1, 3, 10, QLatin1Char('0')),
                         QStringLiteral("商品%1").arg(a, 5, 10, QLatin1Char('0')), barcodeOf(a), 1000 + a % 50,
                         1.0 + a % 7, 2.5 + a % 9);
        if (!stock.run()) {
            std::fprintf(stderr, "stock insert failed: %s\n", qPrintable(stock.error()));
            return false;
        }
    }
    SqliteStatement line(db, QStringLiteral(
        "insert into ListSainbin (SainbinID,barcode,cName,danwei,bianma,danjian,cinhaojian,cinputsu,DanHo,cinputdate,"
        "zibanwanli) values (?1,?2,?3,'瓶','FCS001',?4,1,?5,?6,?7,'Admin')"));
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < lines; ++i) {
        const int a = int(QRandomGenerator::global()->bounded(articles));
        // One line every 50 s puts the millionth about 578 days after the start, in August 2025,
        // before the fixed clock's date in main. The cast keeps the product from overflowing an
        // int when many more lines are asked for.
        const QDateTime at = start.addSecs(qint64(i) * 50);
        line.reset();
        // a + 1 takes the stock rows to be numbered from 1 in insertion order. Name, bar code and
        // price follow the formulas of the stock loop. Three lines in a row share a DanHo; a day
        // holds 1,728 lines, hence 576 numbers, so i / 3 % 1000 does not repeat within a day.
        line.bindValues(qint64(a + 1), barcodeOf(a), QStringLiteral("商品%1").arg(a, 5, 10, QLatin1Char('0')),
                        2.5 + a % 9, 1 + i % 3,
                        QStringLiteral("SA%1%2").arg(at.toString(QStringLiteral("yyyyMMdd"))).arg(i / 3 % 1000, 3, 10, QLatin1Char('0')),
                        at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        if (!line.run()) {
            std::fprintf(stderr, "line insert failed: %s\n", qPrintable(line.error()));
            return false;
        }
    }
    return tx.commit();
}

// Milliseconds per run of `f`, best of `rounds` averages over `runs`.
template <typename F>
double timeMs(int runs, F f, int rounds = 3)
{
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < runs; ++i)
            f(i);
        // The lowest average is kept because other load on the machine can only lengthen a round.
        // 2000 runs in 50 ms count as 0.025 ms each.
        best = std::min(best, double(t.nsecsElapsed()) / 1e6 / runs);
    }
    return best;
}

// The same bar-code query run `runs` times by the sqlite3 shell on the file,
// minus the shell's own start-up: milliseconds per query, or -1 without a shell.
double shellLookupMs(const QString &file, int runs, int articles)
{
    // An empty path means that the shell was not found; main turns the -1 into a message instead
    // of a figure.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty())
        return -1;
    // Times one whole shell process, start-up included. The script is built before the timer
    // starts, so making its text does not count.
    auto runScript = [&](int queries) {
        QByteArray script;
        for (int i = 0; i < queries; ++i)
            script += QStringLiteral("select ID,bianma,cName,barcode,cinputsu,danwei,cinhaojian,danjian,bifajian3,"
                                     "bazu,cinputdate,zibanwanli from Sainbin where barcode='%1' order by ID;\n")
                          .arg(barcodeOf(int(QRandomGenerator::global()->bounded(articles))))
                          .toUtf8();
        QProcess p;
        // The rows are thrown away, so reading them back through a pipe does not add to the time.
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(shell, {file});
        p.waitForStarted();
        p.write(script);
        // The end of its input is what makes the shell exit. Without it the wait below, which has
        // no time limit, would not return.
        p.closeWriteChannel();
        p.waitForFinished(-1);
        return double(t.nsecsElapsed()) / 1e6;
    };
    double best = 1e18;
    // The run without queries measures start-up alone. If 2000 queries take 54 ms and none take 4
    // ms, one query counts as 0.025 ms.
    for (int r = 0; r < 3; ++r)
        best = std::min(best, (runScript(runs) - runScript(0)) / runs);
    return best;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef LT_BENCH_GUI
    // Qt reads the platform when the application object is built, so this must come first. A
    // platform already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int articles = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int lines = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;
    // Declared before the databases, so it is destroyed after them and the folder is removed once
    // they are closed.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The folder is process-wide and decides where the databases are opened, so it is set before
    // the first DataModules.
    ProgramFolder::set(dir.path());
    ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    setAppClock(&clock);
    {
        // Lives only for this block, so its enlarged cache is not there for the timed look-ups.
        // The system's own file cache may still hold the pages.
        DataModules data(clock);
        QString error;
        if (!data.open(&error)) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        if (!fill(data.db(), articles, lines))
            return 1;
        std::printf("generated %d stock rows and %d sale lines in %.1f s\n", articles, lines, t.elapsed() / 1000.0);
    }
    // A fresh start, as the cashier's program would have.
    DataModules data(clock);
    QString error;
    if (!data.open(&error))
        return 1;
    GoodsCatalog catalog(data.db(), clock);
    GoodsSales sales(data, clock);
    RecordingPrompter prompter;

    size_t pickerRows = 0;
    const double picker = timeMs(5, [&](int) { pickerRows = sales.pickerRows().size(); });
    std::printf("picker rows (%zu):                 %8.2f ms   target < 200 ms\n", pickerRows, picker);

    int found = 0;
    // Three rounds of 2000 look-ups add to found, so it prints 6000 when every one hits.
    const double lookup = timeMs(2000, [&](int) {
        found += sales.findArticle(barcodeOf(int(QRandomGenerator::global()->bounded(articles)))).has_value();
    });
    std::printf("bar-code look-up:                  %8.3f ms   target < 2 ms (%d found)\n", lookup, found);
    const double zero = timeMs(2000, [&](int) {
        // The generated codes start with 69, so the text with its extra zero equals none of them
        // as it stands.
        sales.findArticle(QStringLiteral("0") + barcodeOf(int(QRandomGenerator::global()->bounded(articles))));
    });
    std::printf("bar-code look-up, scanner's zero:  %8.3f ms\n", zero);
    const double byName = timeMs(2000, [&](int) {
        // The padding must match the names written by fill, or the look-up would time misses.
        sales.findArticle(QStringLiteral("商品%1").arg(int(QRandomGenerator::global()->bounded(articles)), 5, 10,
                                                     QLatin1Char('0')));
    });
    std::printf("name look-up (after the bar code): %8.3f ms\n", byName);
    const double shell = shellLookupMs(DataModules::mainFileName(), 2000, articles);
    if (shell < 0)
        std::printf("sqlite3 shell: not installed, no comparison\n");
    else
        std::printf("same query in the sqlite3 shell:   %8.3f ms\n", shell);

    // Cold: the first time the window opens after the program started. The
    // window shows its first page and the line count, then adds the footer
    // total up in slices between events.
    QElapsedTimer cold;
    cold.start();
    const auto firstPage = sales.reportPage(0, 200);
    const qint64 count = sales.reportCount();
    // Includes the line count as well as the first 200 rows, since the window shows both at once.
    const double pageMs = cold.nsecsElapsed() / 1e6;
    std::printf("report first page (%zu of %lld lines): %6.2f ms   target < 300 ms\n", firstPage.size(), count, pageMs);
    const qint64 last = sales.lastLineId();
    double total = 0;
    double slowestSlice = 0;
    cold.restart();
    // With a last ID of 1,000,000 this makes 20 slices, the last one starting at 950,000. An empty
    // table has no slice.
    for (qint64 from = 0; from < last; from += 50000) {
        QElapsedTimer slice;
        slice.start();
        total += sales.reportTotalBetween(from, from + 50000);
        // The slowest slice matters more than the sum: it is the longest the window would keep the
        // event loop from other events.
        slowestSlice = std::max(slowestSlice, slice.nsecsElapsed() / 1e6);
    }
    std::printf("report footer total %.2f: %.2f ms in slices of 50,000 lines, the slowest %.2f ms\n", total,
                cold.nsecsElapsed() / 1e6, slowestSlice);
    const double whole = timeMs(1, [&](int) { sales.reportTotal(); });
    std::printf("the same total in one statement:   %8.2f ms\n", whole);
    const double grid = timeMs(3, [&](int) { catalog.stockGrid(); });
    std::printf("goods window grid (all rows):      %8.2f ms\n", grid);

#ifdef LT_BENCH_GUI
    {
        // The windows as the cashier gets them: built, shown, painted.
        QElapsedTimer t;
        t.start();
        {
            // The console is up before a cashier opens a goods window: the
            // process's first window (fonts, style) is paid for here.
            QDialog first;
            auto *grid = new FooterGrid(new TextTableModel({QStringLiteral("商品名称")}, &first), &first);
            grid->resize(200, 100);
            first.show();
            // Grabbing renders the window at once, so painting is part of the time instead of
            // waiting for a later event.
            first.grab();
        }
        std::printf("first window of the process:       %8.2f ms   (the console's start-up)\n", t.nsecsElapsed() / 1e6);
        t.restart();
        ArticlePicker picker(sales);
        const double built = t.nsecsElapsed() / 1e6;
        picker.show();
        picker.grab();
        // The timer was not restarted after the build, so the first figure contains the one in
        // brackets.
        std::printf("picker window shown (%d rows):     %8.2f ms   target < 200 ms (built in %.2f ms)\n",
                    picker.grid()->model()->rowCount(), t.nsecsElapsed() / 1e6, built);
        t.restart();
        SalesReportWindow report(sales, prompter);
        report.show();
        report.grab();
        std::printf("report window, first page shown:   %8.2f ms   target < 300 ms\n", t.nsecsElapsed() / 1e6);
        t.restart();
        // The window adds up its total between events, so the loop must keep handling them until
        // the total is ready.
        while (!report.totalReady())
            QCoreApplication::processEvents();
        std::printf("report window, footer total ready: %8.2f ms later\n", t.nsecsElapsed() / 1e6);
    }
#else
    std::printf("(built without the console: the windows are not timed)\n");
#endif

    SaleOrder order = *sales.beginCounterSale(QStringLiteral("Admin"), prompter);
    // Runs a single round, unlike the readings above, because each pick changes the data. All 200
    // go into the same order, and the remainder wraps around when there are fewer articles. It
    // comes last so that no earlier figure sees its writes.
    const double pick = timeMs(200, [&](int i) { sales.pick(order, {barcodeOf(i % articles), 1, {}}, prompter); }, 1);
    std::printf("counter-sale pick (one transaction): %6.2f ms\n", pick);
    // A missed target shows only in the printed figures; the status is 1 only when the setup
    // fails.
    return 0;
}
