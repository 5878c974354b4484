#include "service/dataservercommands.h"

#include "common/clock.h"
#include "storage/cardroute_pg.h"
#include "storage/dataserver.h"
#include "storage/datamodules.h"

#include <QTextStream>

int InitDataServerCommand(const QString &adminUser, FILE *in, FILE *out, FILE *err)
{
    QTextStream input(in);
    const QString password = input.readLine();
    const DataServerConfig desk = DataServerConfig::fromSettings();
    DataServerConfig admin = desk;
    admin.user = adminUser;
    admin.password = password;
    admin.desk.clear();
    PgCardRoute route(admin);
    if (!route.connect()) {
        std::fprintf(err, "ltservice: cannot connect to %s: %s\n", qPrintable(admin.describe()),
                     qPrintable(route.lastError()));
        return 1;
    }
    QStringList report;
    QString error;
    if (!DataServer::init(route, desk.user, desk.password, &report, &error)) {
        std::fprintf(err, "ltservice: the data server was not set up: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString &line : report)
        std::fprintf(out, "%s\n", qPrintable(line));
    return 0;
}

int MoveCardsToDataServerCommand(FILE *out, FILE *err)
{
    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(err, "ltservice: %s\n", qPrintable(error));
        return 1;
    }
    PgCardRoute route(DataServerConfig::fromSettings());
    const QString problem = route.testConnection();
    if (!problem.isEmpty()) {
        std::fprintf(err, "ltservice: %s\n", qPrintable(problem));
        return 1;
    }
    QStringList report;
    const bool moved = DataServer::moveCards(data.db(), route, &report, &error);
    data.close();
    if (!moved) {
        std::fprintf(err, "ltservice: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString &line : report)
        std::fprintf(out, "%s\n", qPrintable(line));
    return 0;
}
