// crashcounter --home DIR: the goods counter of the crash test. While
// ltservice runs on the same program folder, it sells goods at the counter
// through the core sale operation, one sale per line of standard input
// ("sell <bar code> <quantity>"), and says on standard output what became
// of each, one line per sale:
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
#include <QStringList>

#include <cstdio>
#include <iostream>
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
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "crashcounter: %s\n", error.toUtf8().constData());
        return 2;
    }
    GoodsSales sales(data, clock);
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
        say(QStringLiteral("SOLD %1 %2 %3").arg(order->danHo).arg(request.quantity).arg(sales.orderTotal(order->danHo)));
    }
    data.close();
    return 0;
}
