/*
 * Carries out the console check and the optional repair, with the exit status as result. The local
 * database must open first, then the data server must answer if the settings name one; either
 * failure ends the run with 1 before any rule is checked. The repair pass releases card marks only
 * and is followed by a second full check.
 */
#include "app/checkcommand.h"

#include "check/datacheck.h"
#include "common/settings.h"
#include "storage/cardroute_pg.h"
#include "storage/sqlitedb.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

void print(const QStringList &lines)
{
    for (const QString &line : lines)
        std::printf("%s\n", line.toUtf8().constData());
    // Flushed at each call, so the list of cards to be released is out before the release starts.
    std::fflush(stdout);
}

} // namespace

int RunCheckCommand(int argc, char **argv, bool repair)
{
    QCoreApplication app(argc, argv);
    SqliteDb db;
    QString error;
    if (!OpenForCheck(db, &error)) {
        print({error, QStringLiteral("数据检查未完成。")});
        return 1;
    }
    // A desk on a data server keeps its cards there: the local card file is
    // not what it uses, and is never checked or repaired in its place.
    std::unique_ptr<PgCardRoute> server;
    // The pointer stays null when the option is off, and that null is what the check and the
    // release receive.
    if (Settings().boolean(QStringLiteral("netse"), QStringLiteral("netprin"))) {
        server = std::make_unique<PgCardRoute>(DataServerConfig::fromSettings());
        const QString problem = server->testConnection();
        if (!problem.isEmpty()) {
            print({QStringLiteral("连接数据库服务器失败！%1（%2）").arg(problem, server->config().describe()),
                   QStringLiteral("数据检查未完成。")});
            return 1;
        }
    }
    CheckReport report = CheckData(db, server.get());
    print(report.lines());
    // A clean report ends here even with a repair asked for, so below this point at least one rule
    // is broken.
    if (!repair || report.ok())
        return report.ok() ? 0 : 1;

    const QStringList cards = report.orphanedCards();
    if (cards.isEmpty()) {
        print({QStringLiteral("没有可以修复的问题：--repair 只释放无人计费的会员卡登录标记。")});
        return 1;
    }
    print({QStringLiteral("将释放以下 %1 张卡的登录标记：%2").arg(cards.size()).arg(cards.join(QStringLiteral("、")))});
    const QStringList released = ReleaseOrphanedCardMarks(db, cards, &error, server.get());
    // An empty result counts as failure only together with an error text; with neither, the run
    // reports 0 cards and checks again.
    if (released.isEmpty() && !error.isEmpty()) {
        print({QStringLiteral("修复失败，什么也没有改：%1").arg(error)});
        return 1;
    }
    print({QStringLiteral("已释放 %1 张卡的登录标记：%2").arg(released.size()).arg(released.join(QStringLiteral("、"))),
           QStringLiteral("再次检查：")});
    // The second report alone decides the status: if the marks were released but another rule is
    // still broken, the result is 1.
    report = CheckData(db, server.get());
    print(report.lines());
    return report.ok() ? 0 : 1;
}
