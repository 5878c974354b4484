// Prepares the demo café's program folder: rate grids for two areas and
// three card classes (cheaper at night, cheaper for members) and a few
// member cards M1001.. with the password 123456. Running it again leaves
// existing cards alone and rewrites the grids.
//   ltdemo-seed HOME
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

// 168 hourly prices (Monday 00:00 first), then starting amount, charging
// unit and ignore time.
QString grid(double day, double night)
{
    QStringList lines;
    for (int slot = 0; slot < 168; ++slot) {
        const int hour = slot % 24;
        lines << MoneyText(hour >= 8 && hour < 23 ? day : night);
    }
    lines << QStringLiteral("1") << QStringLiteral("0.5") << QStringLiteral("0");
    return TextToHexZlib(lines.join(QStringLiteral("\r\n")));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOME\n", argv[0]);
        return 2;
    }
    ProgramFolder::set(QString::fromLocal8Bit(argv[1]));
    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "ltdemo-seed: %s\n", qPrintable(error));
        return 1;
    }
    DbTransaction tx(data.db());
    data.db().execute(QStringLiteral("delete from jifeitble"));
    struct Rate { const char *area; const char *cls; double day; double night; };
    const Rate rates[] = {
        {"默认区域", "临时卡", 3, 2},   {"默认区域", "普通会员", 2.5, 1.5}, {"默认区域", "高级会员", 2, 1},
        {"1号区", "临时卡", 4, 3},      {"1号区", "普通会员", 3.5, 2.5},    {"1号区", "高级会员", 3, 2},
    };
    for (const Rate &r : rates)
        data.db().execute(QStringLiteral("insert into jifeitble (qingyuName, cfeiName, feistr) values (?1, ?2, ?3)"),
                          {QString::fromUtf8(r.area), QString::fromUtf8(r.cls), grid(r.day, r.night)});
    const char *names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊", "赵敏", "黄勇"};
    int added = 0;
    for (int i = 0; i < 8; ++i) {
        Tfeica3 c;
        c.CAHO = QStringLiteral("M%1").arg(1001 + i);
        c.MIMA = QStringLiteral("123456");
        c.catype = 1;
        c.yufei = 20 + 15 * i;
        c.cName = QString::fromUtf8(names[i]);
        c.cfeiName = i < 6 ? QStringLiteral("普通会员") : QStringLiteral("高级会员");
        c.jingban = QStringLiteral("Admin");
        if (data.cards().AddADOchin(c))
            ++added;
    }
    if (!tx.commit()) {
        std::fprintf(stderr, "ltdemo-seed: %s\n", qPrintable(tx.error()));
        return 1;
    }
    std::printf("demo folder ready: %d rate grids, %d new member cards (M1001..M1008, password 123456)\n",
                int(std::size(rates)), added);
    return 0;
}
