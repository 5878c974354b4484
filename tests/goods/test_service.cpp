// The service loading the machine list: a billing session's goods surcharge
// is its order's total, even when its stored row says otherwise.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "billing/machinelist.h"
#include "common/clock.h"
#include "common/programfolder.h"
#include "service/service.h"
#include "storage/datamodules.h"

// Stores a billing session whose surcharge disagrees with its order's lines, starts the service
// over that database and checks that the loaded session takes the total of the lines. The program
// folder must be set before the data modules open, and the rows must be written before the service
// starts, because it reads the machine list then.
TEST(GoodsServiceTest, ReloadedSessionsTakeTheirSurchargeFromTheirOrder)
{
    static int argc = 1;
    static char name[] = "test_goods_service";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    qputenv("LT_VOICE_SINK", "null");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ProgramFolder::set(home.path());
    {
        // These objects live in an inner block, so this connection is closed before the service
        // starts.
        SystemClock clock;
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        // The row says fufei 1 while its order comes to 9.
        ASSERT_TRUE(data.db().execute("insert into TLlve (mi,fupro,CAHO,catype,jifeitype,yufei,Startyufei,fufei,"
                                      "DanHo,statime,qingyuName) values ('A-001',1,'A-001',0,2,50,50,1,"
                                      "'SA20261214001',?1,'默认区域')",
                                      {QDateTime::currentDateTime().addSecs(-600)}));
        // 2 x 3 + 1 x 3 = 9.
        for (int q : {2, 1})
            ASSERT_TRUE(data.db().execute("insert into ListSainbin (cName,danjian,cinputsu,DanHo) "
                                          "values ('可乐',3,?1,'SA20261214001')",
                                          {q}));
    }
    Service service;
    ASSERT_TRUE(service.start()) << service.errorText().toStdString();
    TLlves *s = service.machines().find("A-001");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->fupro);
    EXPECT_DOUBLE_EQ(s->fufei, 9);
    // Not an exact figure: the session began ten minutes ago by the real clock.
    EXPECT_GE(s->xifei, 9);
    // The service holds the goods the console sells through.
    EXPECT_DOUBLE_EQ(service.goodsSales().orderTotal("SA20261214001"), 9);
    service.stop();
}
