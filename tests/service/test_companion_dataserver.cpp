// A companion at a desk whose cards live on a PostgreSQL data server (a
// private cluster this program starts): its card transfer (command 15)
// when the desk stops at each step of the card operation, starts again,
// and no yuan is lost or booked twice, whatever another desk did to the
// cards meanwhile; and its statements (commands 1, 22, 24), which read and
// change the server's cards, not the desk's local copy.
#include "../support/companiondesk.h"
#include "../support/loopback.h"
#include "../support/pgcluster.h"
#include "../support/programfolderfixture.h"
#include "clientlink/companionwire.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"
#include "service/dataserverlink.h"
#include "service/service.h"
#include "shifts/rights.h"
#include "storage/guardedsql.h"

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
        LT_REQUIRE_PG_CLUSTER();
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

// The card tables a companion's statements name are the server's, under the
// same guard as on a desk without a data server; statements on the desk's
// own tables stay local, and one that joins both is refused.
// What the server's dialect reads otherwise than the desk's check: escape
// and prefixed strings, dollar quotes, comments (the server's nest).
TEST(GuardedServerText, OnlyTextsBothDialectsReadAlikeGoToTheServer)
{
    const struct {
        const char *sql;
        bool same;
    } cases[] = {
        {"select yufei from FEICA where caho='1001'", true},
        {"update FEICA set NAME='it''s -- /* $1 */' where caho=\"1\"", true},
        {"select E'\\'', caho from FEICA", false},
        {"select 'a\\' from FEICA", false},
        {"select U&'x' from FEICA", false},
        {"select $$x$$ from FEICA", false},
        {"select 1 /* a /* b */ , caho */ from FEICA", false},
        {"select caho from FEICA -- where caho='1'", false},
        {"select 'unclosed from FEICA", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GuardedTextReadsTheSameOnTheServer(QString::fromUtf8(c.sql)), c.same) << c.sql;
}

TEST_F(CompanionTransferOnDataServer, StatementsWorkOnTheServersCards)
{
    onServer(QStringLiteral("update feica set yufei=77 where caho='1001'"));
    // A stale local copy of the card that nobody may read any more.
    ASSERT_TRUE(data->db().execute("insert into FEICA (CAHO, yufei, catype) values ('1001', 1, 1)"));
    ASSERT_TRUE(data->db().execute("insert into JILU (mi, caho, xiji) values ('A-01', '1001', 3)"));
    ASSERT_NO_FATAL_FAILURE(logInCompanion());
    auto table = [](const std::optional<Item> &r, int index = 0) {
        std::optional<CompanionWire::ResultTable> t;
        if (!r || !r->message)
            return t;
        qsizetype pos = 0;
        for (int i = 0; i <= index; ++i)
            t = CompanionWire::readResultSet(r->message->payload, pos);
        return t;
    };
    auto error = [](const std::optional<Item> &r) { return r && r->message ? r->message->header.value("error") : QString("<none>"); };

    // Reading: the server's balance, under the names the statement gave.
    std::optional<Item> r = companion->ask(req(22, {{"SQL", "select CAHO, yufei from FEICA where caho='1001'"}}), 8000);
    std::optional<CompanionWire::ResultTable> t = table(r);
    ASSERT_TRUE(t) << error(r).toStdString();
    EXPECT_EQ(t->columns, (QStringList{"CAHO", "yufei"}));
    EXPECT_EQ(t->rows, QList<QStringList>{(QStringList{"1001", "77"})});

    // Changing: the server's card changes, the local copy does not.
    r = companion->ask(req(24, {{"SQL", "update FEICA set yufei=yufei+5 where caho='1001'"}}), 8000);
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(error(r), QString());
    EXPECT_DOUBLE_EQ(serverNumber("yufei", "1001"), 82);
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 1);

    // Command 1 with several statements: operators and cards from the
    // server, the desk's own records from here.
    r = companion->ask(req(1, {{"SQL", "select NAME from PASS where NAME='desk2'&select yufei from FEICA where caho='1001'"
                                       "&select mi, xiji from JILU"},
                               {"remili", "7"}}),
                       8000);
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("mili"), "7");
    ASSERT_TRUE(table(r, 0));
    EXPECT_EQ(table(r, 0)->rows, QList<QStringList>{QStringList{"desk2"}});
    ASSERT_TRUE(table(r, 1));
    EXPECT_EQ(table(r, 1)->rows, QList<QStringList>{QStringList{"82"}});
    ASSERT_TRUE(table(r, 2));
    EXPECT_EQ(table(r, 2)->rows, QList<QStringList>{(QStringList{"A-01", "3"})});

    // One statement cannot join the server's cards with the desk's records.
    r = companion->ask(req(22, {{"SQL", "select f.yufei from FEICA f join JILU j on j.caho=f.CAHO"}}), 8000);
    EXPECT_EQ(error(r), GuardedMixedDatabasesText());

    // A text the check passes but the server would read otherwise (here a
    // dollar sign: a parameter to the desk, a quote to the server).
    r = companion->ask(req(22, {{"SQL", "select caho, $x from FEICA where caho='1001'"}}), 8000);
    EXPECT_EQ(error(r), GuardedServerTextRefusal());

    // The guard is the desk's: a right the operator lacks, a statement the
    // engine may not run.
    ASSERT_TRUE(other->execute(QStringLiteral("update pass set jiexian=?1 where name='desk2'"),
                               {CardData::kSeedRights & ~Rights::Members}));
    r = companion->ask(req(24, {{"SQL", "update FEICA set yufei=999 where caho='1001'"}}), 8000);
    EXPECT_EQ(error(r), Rights::refusalText());
    for (const char *sql : {"attach database 'x.db' as x", "update FEICA set yufei=0; delete from FEICA",
                            "select pg_sleep(0)", "begin"}) {
        r = companion->ask(req(22, {{"SQL", sql}}), 8000);
        EXPECT_NE(error(r), QString()) << sql;
    }
    EXPECT_DOUBLE_EQ(serverNumber("yufei", "1001"), 82);
}

// A transfer the desk recorded but whose commit the server never got (it
// stopped in between) is applied once the server is back, while the desk
// runs, not only at its next start: until then other desks would see the
// cards without it.
TEST_F(CompanionTransferOnDataServer, AnOperationLeftPendingIsSettledWhileTheDeskRuns)
{
    onServer(QStringLiteral("update feica set yufei=50,yaofei=0,yesdenlu=0 where caho='1001'"));
    onServer(QStringLiteral("update feica set yufei=5,yaofei=0,yesdenlu=0 where caho='1004'"));
    service->dataServerLink()->setSettleIntervalMs(100);
    ASSERT_NO_FATAL_FAILURE(logInCompanion());
    CardJournal::setStepHook([](CardJournal::Step s) {
        if (s == CardJournal::Step::CommittedLocally)
            PgClusterEnvironment::cluster()->stop(true);
        return false;
    });
    const std::optional<Item> r = transfer();
    CardJournal::setStepHook(nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, QStringLiteral("充值成功！")) << "the desk's records are kept";
    EXPECT_EQ(data->cards().pendingCardOperations(), 1);
    ASSERT_TRUE(PgClusterEnvironment::cluster()->startServer());
    EXPECT_TRUE(companiontest::waitUntil([&] { return data->cards().pendingCardOperations() == 0; }, 10000));
    EXPECT_DOUBLE_EQ(serverNumber("yufei", "1001"), 0);
    EXPECT_DOUBLE_EQ(serverNumber("yufei", "1004"), 55);
}
