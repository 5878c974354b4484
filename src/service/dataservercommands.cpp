/*
 * Runs two one-shot jobs on the shared card data, setting the server up and moving the local cards
 * there, and turns the outcome into an exit code. Both take the connection from the desk's
 * settings, print their report to out only after success, and otherwise put an error line on err
 * and return 1. The setup opens no local database, while the move needs the folder lock, the open
 * databases and a working server, in that order.
 */
#include "service/dataservercommands.h"

#include "common/clock.h"
#include "maintenance/cardmove.h"
#include "service/instance.h"
#include "storage/cardroute_pg.h"
#include "storage/dataserver.h"
#include "storage/datamodules.h"

#include <QTextStream>

int InitDataServerCommand(const QString &adminUser, FILE *in, FILE *out, FILE *err)
{
    QTextStream input(in);
    const QString password = input.readLine();
    const DataServerConfig desk = DataServerConfig::fromSettings();
    // The copy keeps the rest of the settings but logs in as the administrator; desk keeps its own
    // user and password, which init receives below.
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
    // A desk running on this folder could change a card after it was
    // copied, and that change would stay behind in the local file. The
    // folder's lock keeps every copy of ltservice out until the move ends.
    SingleInstance folder;
    if (!folder.acquire()) {
        std::fprintf(err,
                     "ltservice: a copy of ltservice is running on this program folder; stop it before moving "
                     "the cards (nothing was moved)\n");
        return 1;
    }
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
    const bool moved = MoveCardsToDataServer(data, route, clock, &report, &error);
    // Closed before the result is looked at, so both outcomes leave the databases closed while the
    // folder lock is still held.
    data.close();
    if (!moved) {
        std::fprintf(err, "ltservice: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString &line : report)
        std::fprintf(out, "%s\n", qPrintable(line));
    return 0;
}
