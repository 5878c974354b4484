// Prepares a program folder for the client-link benchmark: member cards
// "<prefix><n>" with one password and a large balance, and the stored rows
// of the simulated PCs so the service lists them at start.
//   bench_clientlink_seed HOME CARDS PCS PC_PREFIX DIGITS
#include "common/clock.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOME CARDS PCS PC_PREFIX DIGITS\n", argv[0]);
        return 2;
    }
    ProgramFolder::set(QString::fromLocal8Bit(argv[1]));
    const int cards = atoi(argv[2]);
    const int pcs = atoi(argv[3]);
    const QString prefix = QString::fromLocal8Bit(argv[4]);
    const int digits = atoi(argv[5]);
    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(error));
        return 1;
    }
    data.db().exec(QStringLiteral("begin"));
    for (int i = 1; i <= cards; ++i) {
        Tfeica3 c;
        c.CAHO = QStringLiteral("B%1").arg(i);
        c.MIMA = QStringLiteral("pw");
        c.yufei = 1000;
        c.catype = 1;
        data.cards().AddADOchin(c);
    }
    for (int i = 1; i <= pcs; ++i)
        data.main().AddADOTILivecom(prefix + QStringLiteral("%1").arg(i, digits, 10, QLatin1Char('0')));
    data.db().exec(QStringLiteral("commit"));
    std::printf("seeded %d cards and %d PCs\n", cards, pcs);
    return 0;
}
