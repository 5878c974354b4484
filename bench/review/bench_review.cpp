// Owner's review figures: the four reports for one month on a main database
// holding 10,000,000 payment records over two years, each next to the same
// statement run by the sqlite3 shell in the same run. Targets: each report
// within 1.2x the shell's time and under 300 ms.
//
// Usage: bench_review [--data DIR] [--rows N] [--runs N]
// The records are generated once into DIR (default: bench-data/review next
// to the build's bin folder) and reused by later runs.
#include "common/clock.h"
#include "common/programfolder.h"
#include "review/reviewreports.h"
#include "storage/datamodules.h"

#include "../benchdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Fills AddfeiJILU in three steps: drop its four indexes, insert the rows with one statement,
// build the indexes again. Every column is computed from the row number, so the same count gives
// the same table each time. The caller empties the table first, as nothing is deleted here.
bool generate(SqliteDb &db, qint64 rows)
{
    std::printf("generating %lld payment records over two years (once)...\n", static_cast<long long>(rows));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    // A negative cache_size counts KiB, so this allows about 400 MB of pages. With no journal and
    // no syncing, a crash can ruin the file; that is acceptable only because the contents can be
    // generated again.
    db.exec(QStringLiteral("PRAGMA fdn.cache_size=-400000"));
    db.exec(QStringLiteral("PRAGMA fdn.synchronous=OFF"));
    db.exec(QStringLiteral("PRAGMA fdn.journal_mode=OFF"));
    const QStringList indexes = {QStringLiteral("AddfeiJILU_IDX1"), QStringLiteral("AddfeiJILUmi_IDX1"),
                                 QStringLiteral("AddfeiJILUdates_IDX1"), QStringLiteral("AddfeiJILUNetMacAdr_IDX1")};
    for (const QString &i : indexes)
        db.exec(QStringLiteral("DROP INDEX IF EXISTS fdn.") + i);
    // Two years from 2025-01-01, evenly spread: about 13,700 records a day.
    const double step = 2.0 * 365 * 86400 / double(rows);
    QString error;
    // c yields 0 to rows-1. The row count must be bound as a number: SQLite sorts integers before
    // text, so a text bound would never end the recursion. Row 35, for example, gets card C35,
    // machine '-' (35%7=0), xiji 8.75, fufei 4.5 (35%5=0, 35%13=9) and jitype 5. With 10,000,000
    // rows the step is 6.3072 s, so row 1,000,000 falls on 2025-03-15.
    const bool ok = db.execute(QStringLiteral(
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM c WHERE i+1<?1) "
        "INSERT INTO fdn.AddfeiJILU (dates,catype,caho,mi,qingyuNameID,xiji,fufei,yaofei,zibanwanli,yestongjied,"
        "DanHo,NetMacAdr,jitype,bazu) "
        "SELECT datetime('2025-01-01 00:00:00', (CAST(i*?2 AS INTEGER))||' seconds'), (i%3>0), 'C'||(i%50000), "
        "CASE WHEN i%7=0 THEN '-' ELSE 'PC'||(i%120) END, i%6, (i%89)/4.0, CASE WHEN i%5=0 THEN (i%13)/2.0 ELSE 0 END, "
        "CASE WHEN i%11=0 THEN 1 ELSE 0 END, 'op'||(i%5), 0, '-', '-', "
        "CASE i%10 WHEN 1 THEN 1 WHEN 2 THEN 2 WHEN 3 THEN 2 WHEN 4 THEN 4 WHEN 5 THEN 5 ELSE 0 END, '-' FROM c"),
        {rows, step}, &error);
    if (!ok) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(error));
        return false;
    }
    // Building each index once over the full table is much cheaper than updating four of them for
    // each inserted row. The names must match the list dropped above.
    for (const QString &sql : {QStringLiteral("CREATE INDEX fdn.AddfeiJILU_IDX1 ON AddfeiJILU (caho)"),
                               QStringLiteral("CREATE INDEX fdn.AddfeiJILUmi_IDX1 ON AddfeiJILU (mi)"),
                               QStringLiteral("CREATE INDEX fdn.AddfeiJILUdates_IDX1 ON AddfeiJILU (dates)"),
                               QStringLiteral("CREATE INDEX fdn.AddfeiJILUNetMacAdr_IDX1 ON AddfeiJILU (NetMacAdr)")})
        db.exec(sql);
    db.exec(QStringLiteral("PRAGMA fdn.journal_mode=DELETE"));
    std::printf("generated in %.1f s\n", double(t.elapsed()) / 1000);
    return true;
}

// The statement a report runs, with its values written in (for the shell).
QString literalStatement(ReviewReportKind kind, const ReviewFilter &f)
{
    QVariantList params;
    QString sql = reviewReportStatement(kind, f, &params);
    // Goes from the highest number down, because "?1" is also the start of "?10": replacing ?1
    // first would leave a stray 0 behind its value. params[i - 1] belongs to ?i. Every value is
    // written as a quoted text literal, with inner quotes doubled as SQL requires.
    for (qsizetype i = params.size(); i >= 1; --i) {
        QString value = params[i - 1].toString();
        value.replace(QLatin1Char('\''), QStringLiteral("''"));
        sql.replace(QStringLiteral("?%1").arg(i), QLatin1Char('\'') + value + QLatin1Char('\''));
    }
    return sql;
}

// How the engine runs a report's statement on our connection, one line.
QString queryPlan(SqliteDb &db, ReviewReportKind kind, const ReviewFilter &f)
{
    QVariantList params;
    const QString sql = QStringLiteral("explain query plan ") + reviewReportStatement(kind, f, &params);
    SqlResult rs;
    // A plan that cannot be read shows as "?" and does not stop the measurement.
    if (!db.select(sql, params, &rs))
        return QStringLiteral("?");
    QStringList steps;
    for (int i = 0; i < rs.rowCount(); ++i)
        steps << rs.text(i, QStringLiteral("detail"));
    return steps.join(QStringLiteral("; "));
}

double loadAverage()
{
    // Only the first entry, the one-minute average, is used. The zeros remain if the system cannot
    // supply the figures.
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

double threadCpuMs()
{
    // Counts the calling thread only, so time spent waiting or in other threads is left out. The
    // value has meaning only as a difference between two calls.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
}

// The shell's own timing of `runs` runs of the statement: the fastest, in
// ms, and the least processor time (user + system) of a run.
double shellMs(const QString &file, const QString &statement, int runs, double *cpuMs)
{
    // Returns -1 if the shell cannot be started or prints no timing line. *cpuMs must be negative
    // on entry, as it is only ever lowered from the first sample on.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file});
    if (!p.waitForStarted())
        return -1;
    QString script = QStringLiteral(".timer on\n");
    for (int i = 0; i < runs; ++i)
        script += statement + QStringLiteral(";\n");
    p.write(script.toUtf8());
    // End of input is what makes the shell quit; without it the unlimited wait below would never
    // return.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The output also holds the report's own rows, so only the timer lines are picked out. They
    // are in seconds: "real 0.052 user 0.040 sys 0.008" becomes 52 ms elapsed and 48 ms of
    // processor time.
    static const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)"));
    double best = -1;
    auto it = re.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const double ms = m.captured(1).toDouble() * 1000;
        const double cpu = (m.captured(2).toDouble() + m.captured(3).toDouble()) * 1000;
        if (best < 0 || ms < best)
            best = ms;
        if (*cpuMs < 0 || cpu < *cpuMs)
            *cpuMs = cpu;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions("review", "rows", 10000000, 7);
    const qint64 rows = options.count;
    const int runs = options.runs;
    const QString dataDir = options.dataDir;
    // A fixed date keeps the chosen month inside the generated two years, which end on 2026-12-31,
    // whatever day the bench is run. At the default count, thirty days hold about 411,000 records.
    ManualClock clock(QDateTime(QDate(2026, 6, 30), QTime(23, 0)));
    setAppClock(&clock);
    DataModules data(clock);
    if (!openBenchData(data, dataDir))
        return 1;
    SqlResult rs;
    data.db().select(QStringLiteral("select count(*) from AddfeiJILU"), {}, &rs);
    // The row count is the only test for reusing the table. After a change to the patterns in
    // generate() the old data must be removed by hand, or it will be measured again.
    if (rs.rows[0][0].toLongLong() != rows) {
        data.db().exec(QStringLiteral("delete from AddfeiJILU"));
        if (!generate(data.db(), rows))
            return 1;
    }
    ReviewFilter filter;
    filter.range = reviewRange(ReviewPeriod::ThisMonth, clock.now());
    std::printf("%lld payment records; period %s .. %s (\"本月\" on 2026-06-30)\n", static_cast<long long>(rows),
                qPrintable(filter.range.from), qPrintable(filter.range.to));
    data.db().select(QStringLiteral("select count(*) from AddfeiJILU where dates>=?1 and dates<?2"),
                     {filter.range.from, filter.range.to}, &rs);
    std::printf("records in the month: %lld\n\n", rs.rows[0][0].toLongLong());
    const double loadBefore = loadAverage();
    std::printf("load average of the machine before: %.2f (times are wall-clock, the fastest of %d runs\n"
                "each; cpu = the least processor time of a run)\n\n",
                loadBefore, 2 * runs);
    for (ReviewReportKind kind : reviewReportKinds())
        std::printf("plan %s: %s\n", qPrintable(reviewReportName(kind)), qPrintable(queryPlan(data.db(), kind, filter)));
    std::printf("\n%10s %10s %10s %7s %10s %10s  %-8s %-8s %s\n", "ours(ms)", "median", "shell(ms)", "ratio",
                "ours cpu", "shell cpu", "<300ms", "<=1.2x", "report");
    bool allFast = true;
    bool allNear = true;
    for (ReviewReportKind kind : reviewReportKinds()) {
        // Ours and the shell's runs alternate, so that the load of the
        // machine weighs on both alike; the fastest run of each counts.
        runReviewReport(data.db(), kind, filter);
        // The untimed run just before this lets the first timed one find a warmed-up connection.
        // The statement text is built once, outside the timings.
        const QString statement = literalStatement(kind, filter);
        std::vector<double> times;
        // A negative value means no sample yet, here and for the two processor times.
        double shell = -1;
        double shellCpu = -1;
        double cpu = -1;
        for (int i = 0; i < runs; ++i) {
            // Two runs of ours, then two of the shell's: as many samples each.
            for (int twice = 0; twice < 2; ++twice) {
                QElapsedTimer t;
                // The processor clock is read outside the wall-clock interval, so reading it adds
                // nothing to the elapsed time.
                const double c0 = threadCpuMs();
                t.start();
                const ReviewReport r = runReviewReport(data.db(), kind, filter);
                times.push_back(double(t.nsecsElapsed()) / 1e6);
                const double c = threadCpuMs() - c0;
                if (cpu < 0 || c < cpu)
                    cpu = c;
                if (!r.ok) {
                    std::fprintf(stderr, "report failed: %s\n", qPrintable(r.error));
                    return 1;
                }
            }
            // Starts at -1 for every call, as shellMs requires. Each call is a new shell process
            // running the statement twice, so its second run can profit from pages the first one
            // read.
            double sc = -1;
            const double s = shellMs(DataModules::mainFileName(), statement, 2, &sc);
            if (s > 0 && (shell < 0 || s < shell))
                shell = s;
            if (sc >= 0 && (shellCpu < 0 || sc < shellCpu))
                shellCpu = sc;
        }
        // After sorting, the front is the fastest run and the middle entry the median. With 7
        // rounds there are 14 samples, and index 7 is the upper of the two middle ones.
        std::sort(times.begin(), times.end());
        const double ratio = shell > 0 ? times.front() / shell : 0;
        const bool fast = times.front() < 300;
        // Without a shell time the ratio is 0, which would pass the limit, so a valid shell time
        // is demanded as well. For example, 60 ms against 52 ms is 1.15 and passes; 65 ms is 1.25
        // and fails.
        const bool near = shell > 0 && ratio <= 1.2;
        allFast = allFast && fast;
        allNear = allNear && near;
        std::printf("%10.1f %10.1f %10.1f %7.2f %10.1f %10.1f  %-8s %-8s %s\n", times.front(), times[times.size() / 2],
                    shell, ratio, cpu, shellCpu, fast ? "pass" : "FAIL", near ? "pass" : "FAIL",
                    qPrintable(reviewReportName(kind)));
    }
    std::printf("\nload average of the machine after: %.2f\n", loadAverage());
    std::printf("target: each report under 300 ms: %s\n", allFast ? "pass" : "FAIL");
    std::printf("target: each report within 1.2x the sqlite3 shell running the same statement: %s\n",
                allNear ? "pass" : "FAIL");
    // Missed targets show only in the printed text; exit code 1 means that the bench could not
    // finish.
    return 0;
}
