// A companion's card transfer (command 15) at a desk whose cards live on a
// PostgreSQL data server (a private cluster this program starts): the desk
// stops at each step of the card operation, starts again, and no yuan is
// lost or booked twice, whatever another desk did to the cards meanwhile.
#include "../support/companiondesk.h"
#include "../support/loopback.h"
#include "../support/pgcluster.h"
#include "../support/programfolderfixture.h"
#include "clientlink/companionwire.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"
#include "service/service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <optional>

namespace {

int g_argc = 1;
char g_arg0[] = "test_companion_dataserver";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment);
int g_databases = 0;

using companiontest::Desk;
using companiontest::Item;
using companiontest::kLink;
using companiontest::req;

const QString kDeskUser = QStringLiteral("desk");
const QString kDeskPassword = QStringLiteral("desk'pw");

class CompanionTransferOnDataServer : public ProgramFolderFixture {
protected:
    CompanionTransferOnDataServer() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        qputenv("LT_VOICE_SINK", "null");
        if (!PgClusterEnvironment::cluster())
            GTEST_SKIP() << PgClusterEnvironment::skipReason().toStdString();
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        const QString db = QStringLiteral("companion%1").arg(++g_databases);
        QString error;
        ASSERT_TRUE(PgClusterEnvironment::cluster()->createCardDatabase(db, kDeskUser, kDeskPassword, &error))
            << error.toStdString();
        server = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
        other = std::make_unique<PgCardRoute>(server);
        portsOnLoopback();
        Settings s;
        s.setString("netse", "cipass", KeyedTextCipher(kLink, s.secret("cipherkey"), 0));
        s.setBoolean("netse", "netprin", true);
        server.desk = QStringLiteral("deskA");
        server.save();
        s.setString("SaJicajing", "netsrdesk", server.desk);
        ASSERT_NO_FATAL_FAILURE(startDesk());
        ASSERT_TRUE(data->cards().Savepass("desk2", "pw-desk2", 0, "-", CardData::kSeedRights, CardData::kSeedRights));
        for (const char *caho : {"1001", "1004"}) {
            Tfeica3 c;
            c.CAHO = QString::fromLatin1(caho);
            c.MIMA = QStringLiteral("pw");
            c.catype = 1;
            ASSERT_TRUE(data->cards().AddADOchin(c));
        }
    }
    void TearDown() override
    {
        CardJournal::setStepHook(nullptr);
        companion.reset();
        service.reset();
        other.reset();
        ProgramFolderFixture::TearDown();
    }

    // The desk as the program starts it: databases, service, data server
    // (which settles what an earlier run left pending), a companion logged in.
    void startDesk()
    {
        if (!data) {
            data = std::make_unique<DataModules>(clock);
            QString error;
            ASSERT_TRUE(data->open(&error)) << error.toStdString();
        }
        service = std::make_unique<Service>(&clock);
        service->useDataModules(*data);
        ASSERT_TRUE(service->start()) << service->errorText().toStdString();
        QString why;
        ASSERT_TRUE(service->connectDataServer(&why)) << why.toStdString();
        ASSERT_TRUE(data->cards().route().isRemote());
        service->operatorSession().set("Admin", CardData::kFullRights);
        service->startNetwork();
    }
    void logInCompanion()
    {
        companion = std::make_unique<Desk>(Settings().port("companion"));
        const std::optional<Item> r =
            companion->ask(req(23, {{"UseName", "desk2"}, {"PassWord", "pw-desk2"}, {"NetMacAdr", "00-AA"}}), 8000);
        ASSERT_TRUE(r && r->message && r->message->header.value("yesdenlu") == "1");
    }
    // The process ends where it stands and the desk starts again.
    void restartDesk()
    {
        companion.reset();
        service.reset();
        data.reset();
        ASSERT_NO_FATAL_FAILURE(startDesk());
    }
    std::optional<Item> transfer()
    {
        return companion->ask(req(15, {{"caho", "1001"}, {"newcaho", "1004"}, {"mima", "pw"}}), 8000);
    }
    // What another desk does to a card on the server.
    void onServer(const QString &sql)
    {
        ASSERT_TRUE(other->execute(sql)) << other->lastError().toStdString();
    }
    double serverNumber(const QString &column, const QString &caho)
    {
        SqlResult rs;
        EXPECT_TRUE(other->query(QStringLiteral("select ") + column + QStringLiteral(" as v from feica where caho=?1"),
                                 {caho}, &rs))
            << other->lastError().toStdString();
        return rs.number(0, QStringLiteral("v"));
    }

    DataServerConfig server;
    std::unique_ptr<PgCardRoute> other;
    std::unique_ptr<Service> service;
    std::unique_ptr<Desk> companion;
};

} // namespace

// For each step the desk may stop at: 1001 holds 50 (8 of it bonus), 1004
// holds 5. While the desk is down another desk tops 1001 up by 10 and takes
// 1004 into use. After the restart the transfer has happened exactly once
// (or not at all, when the desk died before its local commit), with
// payment records to match, and what the other desk did is kept.
TEST_F(CompanionTransferOnDataServer, ADeskStoppingAtEachStepMovesTheMoneyOnce)
{
    using Step = CardJournal::Step;
    const struct {
        const char *name;
        std::optional<Step> stop;
        const char *reply;
        bool moved;
    } cases[] = {
        {"no stop", std::nullopt, "充值成功！", true},
        {"after the first change on the server", Step::ChangedOnServer, nullptr, false},
        {"after the local commit", Step::CommittedLocally, "充值成功！", true},
        {"after the server's commit", Step::CommittedOnServer, "充值成功！", true},
    };
    qint64 records = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        onServer(QStringLiteral("update feica set yufei=50,yaofei=8,yesdenlu=0 where caho='1001'"));
        onServer(QStringLiteral("update feica set yufei=5,yaofei=0,yesdenlu=0 where caho='1004'"));
        ASSERT_NO_FATAL_FAILURE(logInCompanion());
        bool stopped = false;
        CardJournal::setStepHook([&](Step s) { return stopped = c.stop && s == *c.stop; });
        const std::optional<Item> r = transfer();
        CardJournal::setStepHook(nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(stopped, c.stop.has_value());
        if (c.reply)
            EXPECT_EQ(r->line, QString::fromUtf8(c.reply));
        else
            EXPECT_EQ(r->line, CashierOperations::moneyFailureText()) << "the link broke inside the operation";

        // The other desk, while this one is down.
        onServer(QStringLiteral("update feica set yufei=yufei+10 where caho='1001'"));
        onServer(QStringLiteral("update feica set yesdenlu=1 where caho='1004'"));
        ASSERT_NO_FATAL_FAILURE(restartDesk());
        EXPECT_EQ(data->cards().pendingCardOperations(), 0);

        if (c.moved)
            records += 2;
        EXPECT_EQ(count("select count(*) from AddfeiJILU"), records);
        EXPECT_DOUBLE_EQ(serverNumber("yufei", "1001"), c.moved ? 10 : 60);
        EXPECT_DOUBLE_EQ(serverNumber("yaofei", "1001"), c.moved ? 0 : 8);
        EXPECT_DOUBLE_EQ(serverNumber("yufei", "1004"), c.moved ? 55 : 5);
        EXPECT_DOUBLE_EQ(serverNumber("yaofei", "1004"), c.moved ? 8 : 0);
        EXPECT_DOUBLE_EQ(serverNumber("yesdenlu", "1004"), 1) << "the other desk's log-in stays";
        // The two records of a transfer cancel out in the takings.
        EXPECT_DOUBLE_EQ(number("select coalesce(sum(xiji),0) from AddfeiJILU"), 0);
        if (c.moved) {
            EXPECT_EQ(text("select bazu from AddfeiJILU where caho='1004' order by rowid desc limit 1"),
                      QStringLiteral("从1001转入"));
        }
        // Starting once more settles nothing twice.
        ASSERT_NO_FATAL_FAILURE(restartDesk());
        EXPECT_DOUBLE_EQ(serverNumber("yufei", "1004"), c.moved ? 55 : 5);
    }
}
