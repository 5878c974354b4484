// Two desks sharing their cards on one PostgreSQL data server: two real
// `ltservice --headless` with their own program folders, PCs on loopback,
// and a private cluster this program starts and stops.
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "common/clock.h"
#include "storage/cardroute_pg.h"
#include "storage/datamodules.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "../support/loopback.h"
#include "../support/pgcluster.h"

namespace {

// QCoreApplication keeps a reference to the argument count and the pointer to the arguments, so
// these have to live as long as the application object and cannot be locals of some function.
int g_argc = 1;
char g_arg0[] = "test_e2e_dataserver";
char *g_argv[] = {g_arg0, nullptr};
// Made during static initialisation, before any test body runs, because the processes and sockets
// in the tests rely on an application object. It is not deleted here.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// Shared by both fixtures and raised before use, so no two tests of one run get the same database
// name: after shared3 the next fixture would go on with cli4. Rows left by one test can therefore
// not reach another.
int g_databases = 0;
// The pointer is there only to make the call run before main's RUN_ALL_TESTS. GoogleTest owns the
// environment from then on, so it must not be deleted here.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment);

// LT_BIN_DIR, when set and not empty, takes precedence over the directory fixed at build time.
QString binDir()
{
    const QByteArray env = qgetenv("LT_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(LT_BINARY_DIR "/bin") : QString::fromLocal8Bit(env);
}

// One desk: its own program folder, ports and ltservice process.
struct Desk {
    // Removed from disk when the Desk is destroyed. The destructor stops the service first, so the
    // process does not lose its folder while it runs.
    QTemporaryDir home;
    // Stays 0 until start() picks one, so pc() may be called only after start().
    quint16 port = 0;
    QProcess service;

    // `onServer` false: the desk keeps its cards local (the settings still
    // name the server, for a later move).
    bool start(const QString &name, const DataServerConfig &server, bool onServer = true)
    {
        // The program folder is one setting for the whole test process, and Settings is given no
        // path, so the folder must be set before Settings is made. After two desks have started it
        // points at the second one.
        ProgramFolder::set(home.path());
        port = freeTcpPort();
        Settings s;
        s.setString("tcpcom", "tcpcom", QString::number(port));
        s.setString("net", "beaconaddr", "127.0.0.1");
        s.setString("net", "wakeaddr", "127.0.0.1");
        // Each of these gets a free port of its own, because two services run on the same machine
        // and would otherwise meet on the same numbers.
        for (const char *p : {"companion", "files", "proclist", "screen", "forcedrestart", "beacon"})
            s.setInteger("ports", p, freeTcpPort());
        s.setBoolean("netse", "Autodenlu", true);
        // This switch decides where the desk works: with it off the desk uses its local card file,
        // even though the server's settings are saved just below.
        s.setBoolean("netse", "netprin", onServer);
        // A copy, since the tests pass one configuration to several desks and only the desk name
        // differs between them.
        DataServerConfig c = server;
        c.desk = name;
        c.save();
        // Written after c.save(), so these three values stand whatever save() stored under the
        // same keys.
        s.setString("SaJicajing", "netsrdesk", name);
        s.setInteger("SaJicajing", "netsrstmtms", 2000);
        s.setInteger("SaJicajing", "netsrconnsec", 2);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(binDir() + "/ltservice", {"--headless", "--home", home.path()});
        if (!service.waitForStarted(5000))
            return false;
        // A started process is not yet a listening one. Each try opens a fresh socket and waits up
        // to 200 ms, for 20 seconds in all; false means the port never answered.
        return waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        }, 20000);
    }
    // Asks politely first and kills only after 10 seconds. It does nothing when the process is not
    // running, so a test may call it and the destructor may call it again.
    void stop()
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            if (!service.waitForFinished(10000))
                service.kill();
        }
    }
    // Runs on an early return from a failed ASSERT too, so no service outlives its test.
    ~Desk() { stop(); }
    // Gives back a PC that has already said hello, with 300 ms for the desk to take it in, so the
    // caller can log in at once. The tests give every PC a loopback address of its own.
    std::unique_ptr<Agent> pc(const QString &name, const char *address)
    {
        auto a = std::make_unique<Agent>(name, port, AgentMarkers{}, QHostAddress(QString::fromLatin1(address)));
        a->hello(1);
        settle(300);
        return a;
    }
    // Local usage records of this desk.
    qint64 usageRecords()
    {
        SqliteDb db;
        QString error;
        // -1 means the file could not be read, which keeps it apart from 0 records: a check for
        // "nothing booked" cannot pass on a missing database.
        if (!db.open(home.filePath("feidat/feica.fdn"), &error, true))
            return -1;
        SqlResult rs;
        db.select(QStringLiteral("select count(*) from JILU"), {}, &rs);
        return rs.isEmpty() ? -1 : rs.rows[0].value(0).toLongLong();
    }
};

// Every test gets a new database with one operator and two cards, then two running desks that
// share it. The tests act through PCs at the desks and check the outcome through `route`, a
// connection of their own to the server, so they see what is stored there and not what a desk
// believes.
class TwoDesks : public ::testing::Test {
protected:
    void SetUp() override
    {
        LT_REQUIRE_PG_CLUSTER();
        const QString db = QStringLiteral("shared%1").arg(++g_databases);
        QString error;
        ASSERT_TRUE(PgClusterEnvironment::cluster()->createCardDatabase(db, QStringLiteral("desk"), QStringLiteral("deskpw"), &error))
            << error.toStdString();
        server = PgClusterEnvironment::cluster()->config(db, QStringLiteral("desk"), QStringLiteral("deskpw"));
        route = std::make_unique<PgCardRoute>(server);
        // The operator and the cards are in place before a desk starts, so neither desk ever meets
        // an empty server.
        ASSERT_TRUE(route->execute(QStringLiteral("insert into pass (name,mima,jiexian,cljiexian) values "
                                                  "('Admin','-',33554431,33554431)")));
        // The rows bypass the program's own card code, so the password is hashed here, while the
        // PCs' login() is given the plain "pw".
        for (const auto &[caho, money] : {std::pair{"2001", 50.0}, std::pair{"2002", 30.0}})
            ASSERT_TRUE(route->execute(QStringLiteral("insert into feica (caho,mima,yufei,catype,cfeiName) values "
                                                      "(?1,?2,?3,1,'普通会员')"),
                                       {QString::fromLatin1(caho), Md5Hex16(QStringLiteral("pw")), money}));
        ASSERT_TRUE(a.start(QStringLiteral("deskA"), server));
        ASSERT_TRUE(b.start(QStringLiteral("deskB"), server));
    }
    // Uses EXPECT because ASSERT works only in functions returning void. After a failed query the
    // test is marked failed but runs on with whatever the empty result yields.
    double balance(const QString &caho)
    {
        SqlResult rs;
        EXPECT_TRUE(route->query(QStringLiteral("select yufei from feica where caho=?1"), {caho}, &rs))
            << route->lastError().toStdString();
        return rs.number(0, QStringLiteral("yufei"));
    }
    // Reads the mark on the server: the tests expect 1 while a session holds the card and 0 once
    // it is released.
    qint64 loggedIn(const QString &caho)
    {
        SqlResult rs;
        EXPECT_TRUE(route->query(QStringLiteral("select YesDenLu from feica where caho=?1"), {caho}, &rs));
        return rs.integer(0, QStringLiteral("YesDenLu"));
    }

    DataServerConfig server;
    std::unique_ptr<PgCardRoute> route;
    // Declared last and so destroyed first: both services end before the fixture's own connection
    // goes.
    Desk a, b;
};

TEST_F(TwoDesks, ACardUsedAtOneDeskIsRefusedAtTheOtherAndItsBalanceFollows)
{
    auto pcA = a.pc("A-01", "127.0.0.2");
    auto pcB = b.pc("B-01", "127.0.0.3");
    pcA->login("2001", "pw");
    // Desk A must hold the card before B tries it; without this wait the two log-ins would race,
    // which is the next test's subject.
    ASSERT_NE(pcA->waitFor(ServerCode::SessionStart), nullptr);
    EXPECT_EQ(loggedIn("2001"), 1);
    pcB->login("2001", "pw");
    EXPECT_NE(pcB->waitFor(ServerCode::LoginRefused), nullptr) << "in use at desk A";
    EXPECT_EQ(pcB->find(ServerCode::SessionStart), nullptr);

    pcA->send(pcA->record(ClientCode::Checkout));
    // The checkout shows in two places, as a usage record in A's local database and as a cleared
    // mark on the server. The balance is read only after both, so it is the final one.
    ASSERT_TRUE(waitUntil([&] { return a.usageRecords() == 1; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return loggedIn("2001") == 0; }, 10000));
    const double after = balance("2001");
    // Only an upper bound, since the price of so short a session is not fixed here. The exact
    // figure read from the server is what B's answer is compared with below.
    EXPECT_LE(after, 50.0);
    // Remembers how much B has received so far, so the wait below looks only at answers to the
    // second log-in and not at the earlier refusal.
    const size_t from = pcB->received.size();
    pcB->login("2001", "pw");
    const ServerRecord *accepted = pcB->waitFor(ServerCode::LoginAccepted, from);
    ASSERT_NE(accepted, nullptr) << "released at A, so B may take it";
    EXPECT_TRUE(accepted->text.contains(DecimalText(after))) << accepted->text.toStdString();
}

TEST_F(TwoDesks, TheSameCardAtBothDesksAtOnceExactlyOneWins)
{
    auto pcA = a.pc("A-01", "127.0.0.2");
    auto pcB = b.pc("B-01", "127.0.0.3");
    pcA->login("2002", "pw");
    // Sent without waiting for A's answer, so the two desks compete for the card on the server.
    pcB->login("2002", "pw");
    // Counts PCs that have an answer, not messages: a PC with either a session start or a refusal
    // counts once, and both must have one before the result is judged.
    ASSERT_TRUE(waitUntil([&] {
        const int answered = (pcA->find(ServerCode::SessionStart) || pcA->find(ServerCode::LoginRefused) ? 1 : 0)
            + (pcB->find(ServerCode::SessionStart) || pcB->find(ServerCode::LoginRefused) ? 1 : 0);
        return answered == 2;
    }, 15000));
    // Leaves time for a late second session start, which would otherwise arrive after the count
    // and go unseen.
    settle(300);
    const int started = (pcA->find(ServerCode::SessionStart) ? 1 : 0) + (pcB->find(ServerCode::SessionStart) ? 1 : 0);
    // 0 would mean that both desks were refused, 2 that the card was in use twice.
    EXPECT_EQ(started, 1);
    EXPECT_EQ(loggedIn("2002"), 1);
}

TEST_F(TwoDesks, DataServerStoppedDuringACheckoutRefusesAndCompletesOnceItReturns)
{
    auto pcA = a.pc("A-01", "127.0.0.2");
    pcA->login("2001", "pw");
    ASSERT_NE(pcA->waitFor(ServerCode::SessionStart), nullptr);
    PgClusterEnvironment::cluster()->stop(true);
    pcA->send(pcA->record(ClientCode::Checkout));
    // A fixed wait, because the expected result is that nothing happens and there is no event to
    // poll for.
    settle(3000);
    EXPECT_EQ(a.usageRecords(), 0) << "refused: nothing booked locally";
    ASSERT_TRUE(PgClusterEnvironment::cluster()->startServer());
    // This connection belonged to the server that was stopped, so it is dropped before the next
    // query.
    route->disconnect();
    EXPECT_EQ(loggedIn("2001"), 1) << "the session still runs";
    pcA->send(pcA->record(ClientCode::Checkout));
    ASSERT_TRUE(waitUntil([&] { return a.usageRecords() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return loggedIn("2001") == 0; }, 10000));
    // A late completion of the first, refused checkout would add a second record; this second of
    // waiting gives it the chance to show up as 2.
    settle(1000);
    EXPECT_EQ(a.usageRecords(), 1) << "completed once";
    SqlResult ops;
    ASSERT_TRUE(route->query(QStringLiteral("select count(*) as n from ltcardops"), {}, &ops));
    EXPECT_GE(ops.integer(0, QStringLiteral("n")), 2);  // the log-in mark and the checkout
}

// ------------------------------------------------ the command-line options

// `ltservice --home H <args>` with `input` on standard input.
struct CommandRun {
    // Stays -1 if the program does not start, runs out of time or crashes, so a test that expects
    // exit code 1 is not satisfied by any of these.
    int exitCode = -1;
    QString out, err;
};
CommandRun runLtservice(const QString &home, QStringList args, const QByteArray &input = {})
{
    QProcess p;
    // Prepended in reverse: first the folder, then the option, which gives `--home H` ahead of the
    // caller's arguments.
    args.prepend(home);
    args.prepend(QStringLiteral("--home"));
    p.start(binDir() + "/ltservice", args);
    CommandRun r;
    if (!p.waitForStarted(5000))
        return r;
    p.write(input);
    // Signals end of input, so a command that reads standard input does not wait for more, even
    // when `input` is empty.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        // The second wait collects the killed process before QProcess is destroyed. Its output is
        // not read, so `out` and `err` stay empty.
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// For commands that run once and exit. The fixture provides just a program folder; each test makes
// its own database and starts a desk only if it needs one.
class DataServerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        LT_REQUIRE_PG_CLUSTER();
        ASSERT_TRUE(home.isValid());
        ProgramFolder::set(home.path());
    }
    // The desk's settings name `database` on the cluster, desk user and
    // password with quotes in them.
    DataServerConfig useDatabase(const QString &database)
    {
        // Both kinds of quote in the password make every step that stores it, connects with it or
        // puts it into SQL handle quoting correctly.
        DataServerConfig c =
            PgClusterEnvironment::cluster()->config(database, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"));
        // Set again because save() is given no path and another call may have moved the program
        // folder since SetUp.
        ProgramFolder::set(home.path());
        c.save();
        return c;
    }
    QTemporaryDir home;
};

// The set-up makes the tables, the desk role and user; a second run
// changes nothing; a wrong administrator password changes nothing either.
TEST_F(DataServerCommands, InitDataServerOnceAndAgainChangesNothing)
{
    PgCluster &cluster = *PgClusterEnvironment::cluster();
    const QString db = QStringLiteral("cli%1").arg(++g_databases);
    // Only an empty database, unlike createCardDatabase() in the other tests: making the tables
    // and the user is the command's job here.
    ASSERT_TRUE(cluster.createDatabase(db));
    const DataServerConfig desk = useDatabase(db);
    // The command takes the password from standard input, where the newline ends it.
    const QByteArray adminPassword = QByteArray(PgCluster::kAdminPassword) + '\n';

    PgCardRoute admin(cluster.adminConfig(db));
    // Packs two counts into one number: 12 relations and 20 roles give 12020. A change in either
    // shows as long as there are fewer than 1000 roles.
    const auto objects = [&] {
        SqlResult rs;
        EXPECT_TRUE(admin.query(QStringLiteral("select (select count(*) from pg_class where relnamespace="
                                               "'public'::regnamespace) * 1000 + (select count(*) from pg_roles) "
                                               "as n"),
                                {}, &rs))
            << admin.lastError().toStdString();
        return rs.integer(0, QStringLiteral("n"));
    };
    const qint64 before = objects();

    const CommandRun wrong = runLtservice(home.path(), {"--init-data-server", "--admin", PgCluster::kAdmin}, "nope\n");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_FALSE(wrong.err.isEmpty());
    EXPECT_EQ(objects(), before) << "nothing made with a refused password";
    // testConnection() returns an empty string on success and an error text otherwise, so "not
    // empty" means the desk user still cannot work.
    EXPECT_NE(PgCardRoute(desk).testConnection(), QString());

    const CommandRun first = runLtservice(home.path(), {"--init-data-server", "--admin", PgCluster::kAdmin}, adminPassword);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("card tables ready"))) << first.out.toStdString();
    // Roles belong to the whole cluster, so "created" relies on desk_cli not existing yet. The
    // tests that hand that name to createCardDatabase() stand after this one.
    EXPECT_TRUE(first.out.contains(QStringLiteral("desk user desk_cli created"))) << first.out.toStdString();
    // Looks for the first part of the password only, so a copy with its double quote escaped would
    // be found as well.
    EXPECT_FALSE(first.out.contains(QStringLiteral("p'w")) || first.err.contains(QStringLiteral("p'w")))
        << "the desk password is never printed";
    EXPECT_EQ(PgCardRoute(desk).testConnection(), QString()) << "the desk user reaches and may change the cards";
    const qint64 made = objects();
    EXPECT_GT(made, before);

    const CommandRun again = runLtservice(home.path(), {"--init-data-server", "--admin", PgCluster::kAdmin}, adminPassword);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("exists (password unchanged)"))) << again.out.toStdString();
    EXPECT_EQ(objects(), made);
    EXPECT_EQ(PgCardRoute(desk).testConnection(), QString());
}

// A café's local cards, operators and card batches go up in one move with
// their counts; a second move is refused and changes nothing; a desk then
// starts on the server and a PC logs in with a moved card.
TEST_F(DataServerCommands, MoveCardsToDataServerThenADeskUsesThem)
{
    PgCluster &cluster = *PgClusterEnvironment::cluster();
    const QString db = QStringLiteral("cli%1").arg(++g_databases);
    QString error;
    ASSERT_TRUE(cluster.createCardDatabase(db, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"), &error))
        << error.toStdString();
    // Not started until the cards have moved; until then only its folder is used.
    Desk desk;
    ProgramFolder::set(desk.home.path());
    {
        // Fills the desk's local files through the program's own storage code and closes them
        // before ltservice opens the same files.
        SystemClock clock;
        DataModules local(clock);
        ASSERT_TRUE(local.open(&error)) << error.toStdString();
        // The amounts add up to 40 + 12.5 + 1 = 53.5, the sum expected on the server. The third
        // card number has Chinese characters and a quote, to test encoding and quoting on the way.
        for (const auto &[caho, money] : {std::pair{"3001", 40.0}, std::pair{"3002", 12.5}, std::pair{"张'三", 1.0}}) {
            Tfeica3 c;
            c.CAHO = QString::fromUtf8(caho);
            c.MIMA = QStringLiteral("pw");
            c.yufei = money;
            c.catype = 1;
            c.cfeiName = QStringLiteral("普通会员");
            ASSERT_TRUE(local.cards().AddADOchin(c));
        }
        ASSERT_TRUE(local.cards().Savepass(QStringLiteral("夜班"), QStringLiteral("n1"), 0, QStringLiteral("-"), 5, 5));
        local.close();
    }
    const DataServerConfig server =
        PgClusterEnvironment::cluster()->config(db, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"));
    // The program folder is still the desk's, so this is where the move command finds the server's
    // settings.
    server.save();

    const CommandRun moved = runLtservice(desk.home.path(), {"--move-cards-to-data-server"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    EXPECT_TRUE(moved.out.contains(QStringLiteral("cards moved: 3"))) << moved.out.toStdString();
    EXPECT_TRUE(moved.out.contains(QStringLiteral("operators moved:"))) << moved.out.toStdString();
    PgCardRoute route(server);
    SqlResult rs;
    ASSERT_TRUE(route.query(QStringLiteral("select count(*) as n, sum(yufei) as s from feica"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 3);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("s")), 53.5);
    ASSERT_TRUE(route.query(QStringLiteral("select count(*) as n from pass where name=?1"), {QStringLiteral("夜班")}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 1);

    // The local card file holds no card any more: a desk without the
    // server has no balance to spend a second time.
    {
        SqliteDb local;
        ASSERT_TRUE(local.open(desk.home.filePath("feidat/feica.fei"), &error, true)) << error.toStdString();
        SqlResult left;
        ASSERT_TRUE(local.select(QStringLiteral("select count(*) as n from FEICA"), {}, &left));
        EXPECT_EQ(left.integer(0, QStringLiteral("n")), 0);
    }
    // The move leaves exactly one such file beside the emptied card file; the refused second run
    // below must come after this count.
    EXPECT_EQ(QDir(desk.home.filePath("feidat")).entryList({QStringLiteral("feica_moved_*.fei")}).size(), 1);

    const CommandRun twice = runLtservice(desk.home.path(), {"--move-cards-to-data-server"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("already"))) << twice.err.toStdString();
    // The sum is checked along with the count, since a second move could also change balances
    // without adding rows.
    ASSERT_TRUE(route.query(QStringLiteral("select count(*) as n, sum(yufei) as s from feica"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 3) << "refused: nothing added";
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("s")), 53.5);

    // The move may already have brought an Admin with it, so the insert turns into an update on a
    // name clash. Either way the row exists with '-' in mima.
    ASSERT_TRUE(route.execute(QStringLiteral("insert into pass (name,mima,jiexian,cljiexian) values "
                                             "('Admin','-',33554431,33554431) on conflict (name) do update set mima='-'")));
    ASSERT_TRUE(desk.start(QStringLiteral("deskM"), server));
    auto pc = desk.pc("M-01", "127.0.0.4");
    pc->login("3001", "pw");
    const ServerRecord *accepted = pc->waitFor(ServerCode::LoginAccepted);
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(accepted->text.contains(DecimalText(40.0))) << accepted->text.toStdString();
    ASSERT_TRUE(route.query(QStringLiteral("select yesdenlu from feica where caho='3001'"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("yesdenlu")), 1) << "marked on the server";
}

// `ltservice --check` of a desk on the data server reports the server's
// cards, not the local card file; --repair releases on the server only the
// orphaned marks this desk made.
TEST_F(DataServerCommands, CheckAndRepairOnTheDataServer)
{
    PgCluster &cluster = *PgClusterEnvironment::cluster();
    const QString db = QStringLiteral("cli%1").arg(++g_databases);
    QString error;
    ASSERT_TRUE(cluster.createCardDatabase(db, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"), &error))
        << error.toStdString();
    ProgramFolder::set(home.path());
    {
        // A stale local card marked logged in: what the local file would report.
        SystemClock clock;
        DataModules local(clock);
        ASSERT_TRUE(local.open(&error)) << error.toStdString();
        ASSERT_TRUE(local.db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,catype,YesDenLu) values "
                                                      "('L1','x',5,1,1)")));
        local.close();
    }
    DataServerConfig mine = useDatabase(db);
    mine.desk = QStringLiteral("deskC");
    Settings s;
    // The name was put into `mine` only after useDatabase() had saved, so it is written to the
    // settings separately.
    s.setString("SaJicajing", "netsrdesk", mine.desk);
    s.setBoolean("netse", "netprin", true);
    DataServerConfig theirs = mine;
    theirs.desk = QStringLiteral("deskD");
    // Both routes use the same database and user; only the desk name differs. The same update
    // through each of them therefore leaves a mark of deskC on P1 and one of deskD on P2, and no
    // service runs that could own either.
    PgCardRoute routeC(mine), routeD(theirs);
    for (const char *caho : {"P1", "P2"})
        ASSERT_TRUE(routeC.execute(QStringLiteral("insert into feica (caho,mima,yufei,catype) values (?1,'x',9,1)"),
                                   {QString::fromLatin1(caho)}));
    ASSERT_TRUE(routeC.execute(QStringLiteral("update feica set yesdenlu=1 where caho='P1'")));
    ASSERT_TRUE(routeD.execute(QStringLiteral("update feica set yesdenlu=1 where caho='P2'")));

    const CommandRun check = runLtservice(home.path(), {"--check"});
    EXPECT_EQ(check.exitCode, 1) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("会员卡数据在数据库服务器"))) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("卡号 P1 标记为已登录"))) << check.out.toStdString();
    EXPECT_FALSE(check.out.contains(QStringLiteral("P2 标记"))) << "another desk's mark";
    // Marks of other desks are only counted, not listed by card number, hence 1 for P2.
    EXPECT_TRUE(check.out.contains(QStringLiteral("另有 1 张卡由其他收银台标记为已登录"))) << check.out.toStdString();
    EXPECT_FALSE(check.out.contains(QStringLiteral("L1"))) << check.out.toStdString();

    const CommandRun repair = runLtservice(home.path(), {"--check", "--repair"});
    EXPECT_EQ(repair.exitCode, 0) << repair.out.toStdString() << repair.err.toStdString();
    EXPECT_TRUE(repair.out.contains(QStringLiteral("已释放 1 张卡的登录标记：P1"))) << repair.out.toStdString();
    SqlResult rs;
    // P1 is released and P2 still marked, so exactly one row is left.
    ASSERT_TRUE(routeC.query(QStringLiteral("select caho from feica where yesdenlu<>0 order by caho"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.text(0, QStringLiteral("caho")), QStringLiteral("P2"));
    SqliteDb local;
    ASSERT_TRUE(local.open(home.filePath("feidat/feica.fei"), &error, true)) << error.toStdString();
    ASSERT_TRUE(local.select(QStringLiteral("select YesDenLu from FEICA where CAHO='L1'"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("YesDenLu")), 1) << "the local file is not repaired in the server's place";

    // No server: the check says so and ends unfinished, never reading the local cards instead.
    s.setInteger("SaJicajing", "netsrport", freeTcpPort());
    s.setString("SaJicajing", "netsrIPadd", QStringLiteral("127.0.0.1"));
    const CommandRun gone = runLtservice(home.path(), {"--check"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_TRUE(gone.out.contains(QStringLiteral("连接数据库服务器失败！"))) << gone.out.toStdString();
    EXPECT_TRUE(gone.out.contains(QStringLiteral("数据检查未完成。"))) << gone.out.toStdString();
    EXPECT_FALSE(gone.out.contains(QStringLiteral("L1")));
}

// A desk running on the program folder could change a card after the move
// copied it: the move is refused, and nothing reaches the server, until
// that desk stops.
TEST_F(DataServerCommands, MoveRefusedWhileADeskRunsOnTheFolder)
{
    PgCluster &cluster = *PgClusterEnvironment::cluster();
    const QString db = QStringLiteral("cli%1").arg(++g_databases);
    QString error;
    ASSERT_TRUE(cluster.createCardDatabase(db, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"), &error))
        << error.toStdString();
    Desk desk;
    ProgramFolder::set(desk.home.path());
    {
        SystemClock clock;
        DataModules local(clock);
        ASSERT_TRUE(local.open(&error)) << error.toStdString();
        Tfeica3 c;
        c.CAHO = QStringLiteral("4001");
        c.MIMA = QStringLiteral("pw");
        c.yufei = 25;
        c.catype = 1;
        c.cfeiName = QStringLiteral("普通会员");
        ASSERT_TRUE(local.cards().AddADOchin(c));
        local.close();
    }
    const DataServerConfig server = cluster.config(db, QStringLiteral("desk_cli"), QStringLiteral("p'w\"x"));
    // Started with `onServer` false: the desk works on its local cards while its settings already
    // name the server the move would go to.
    ASSERT_TRUE(desk.start(QStringLiteral("deskL"), server, false));
    PgCardRoute route(server);
    // Adds cards and operators; counts cannot be negative, so 0 proves both tables empty.
    const auto onServer = [&] {
        SqlResult rs;
        EXPECT_TRUE(route.query(QStringLiteral("select (select count(*) from feica) + (select count(*) from pass) "
                                               "as n"),
                                {}, &rs))
            << route.lastError().toStdString();
        return rs.integer(0, QStringLiteral("n"));
    };

    const CommandRun refused = runLtservice(desk.home.path(), {"--move-cards-to-data-server"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("running on this program folder"))) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    EXPECT_EQ(onServer(), 0) << "nothing moved";
    EXPECT_EQ(desk.service.state(), QProcess::Running) << "the running desk is left alone";

    // Nothing else changes between the two runs, so the success that follows shows the running
    // desk was the reason for the refusal.
    desk.stop();
    const CommandRun moved = runLtservice(desk.home.path(), {"--move-cards-to-data-server"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    EXPECT_TRUE(moved.out.contains(QStringLiteral("cards moved: 1"))) << moved.out.toStdString();
    SqlResult rs;
    ASSERT_TRUE(route.query(QStringLiteral("select yufei from feica where caho='4001'"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yufei")), 25);
}

} // namespace
