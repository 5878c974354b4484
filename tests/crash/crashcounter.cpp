// crashcounter --home DIR: the goods counter of the crash test. While
// ltservice runs on the same program folder, it sells goods at the counter
// through the core sale operation, one sale per line of standard input
// ("sell <bar code> <quantity>"), and says on standard output what became
// of each, one line per sale:
//   CLOCK <yyyy-MM-dd hh:mm:ss.zzz>                first, what its clock shows
//   SOLD <order number> <quantity> <order total>   once the sale is written
//   REFUSED <outcome>                              when nothing was written
// The runner kills it together with ltservice, so a sale may be cut short
// at any instant; what a sale writes (its lines, the stock they take and
// the order's money record) must then be there wholly or not at all.
//
// Order numbers of sales are issued only here: the headless service sells
// nothing itself, so the two processes never draw from the serial together.
#include "common/clock.h"
#include "common/programfolder.h"
#include "goods/goodssales.h"
#include "operations/operationsports.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--home"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: crashcounter --home DIR\n");
        return 2;
    }
    ProgramFolder::set(args.at(at + 1));
    SystemClock clock;
    // What its clock shows as it starts: the runner learns from it how far
    // this clock runs behind the program's.
    say(QStringLiteral("CLOCK %1").arg(clock.now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))));
    // ltservice may hold the database while it starts. Under an accelerated
    // clock (libfaketime) every sleep, SQLite's waits for a lock among them,
    // is shortened by the same factor, so a lock held for a moment turns
    // the opening down: it is tried again for some real seconds.
    std::unique_ptr<DataModules> data;
    QString error;
    QElapsedTimer trying;
    trying.start();
    do {
        data = std::make_unique<DataModules>(clock);
        if (data->open(&error))
            break;
        data.reset();
        QThread::msleep(50);
    } while (trying.elapsed() < 10000);
    if (!data) {
        std::fprintf(stderr, "crashcounter: %s\n", error.toUtf8().constData());
        return 2;
    }
    GoodsSales sales(*data, clock);
    std::string in;
    while (std::getline(std::cin, in)) {
        const QStringList w = QString::fromStdString(in).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.value(0) == QLatin1String("quit"))
            break;
        if (w.size() != 3 || w.at(0) != QLatin1String("sell")) {
            say(QStringLiteral("REFUSED usage"));
            continue;
        }
        SilentPrompter prompter;
        std::optional<SaleOrder> order = sales.beginCounterSale(QStringLiteral("Admin"), prompter);
        if (!order) {
            say(QStringLiteral("REFUSED no-order-number"));
            continue;
        }
        PickRequest request;
        request.text = w.at(1);
        request.quantity = w.at(2).toInt();
        const PickResult r = sales.pick(*order, request, prompter);
        if (r.outcome != PickOutcome::Added) {
            say(QStringLiteral("REFUSED %1").arg(int(r.outcome)));
            continue;
        }
        // A sale of goods with a price never totals 0: a 0 is a read the
        // program's lock turned down (and logged), so it is read again.
        double total = sales.orderTotal(order->danHo);
        QElapsedTimer reading;
        reading.start();
        while (total <= 0 && reading.elapsed() < 5000)
            total = sales.orderTotal(order->danHo);
        say(QStringLiteral("SOLD %1 %2 %3").arg(order->danHo).arg(request.quantity).arg(total));
    }
    data->close();
    return 0;
}
