/*
 * Sets up the objects a client server needs, joined as in use: the sweep works through the
 * lifecycle, the server knows the sweep, and the sweep sends its messages through the server.
 * Tests act from outside through agents on real sockets and then look at the machine list and the
 * databases directly. Server and agents share one thread's event loop, so a test has to wait with
 * waitUntil or settle before it looks at a result.
 */
#pragma once
// A server in the test process: real databases in a temporary program
// folder, the machine list, the billing sweep and the client server on a
// free loopback port, plus agents that speak the record protocol over real
// sockets.
#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "clientlink/clientserver.h"
#include "clientlink/recordreassembler.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"
#include "common/clock.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "storage/datamodules.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program folder is set before the databases are opened, so that they are created in
        // the temporary folder.
        ASSERT_TRUE(home.isValid());
        ProgramFolder::set(home.path());
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
        cache.reloadAll(data->db());
        list = std::make_unique<MachineList>(clock);
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        sweep = std::make_unique<BillingSweep>(*lifecycle);
        server = std::make_unique<ClientServer>(*list, *data, cache, clock, prompter);
        server->setBillingSweep(sweep.get());
        server->setOperatorName([] { return QStringLiteral("Admin"); });
        sweep->setMessenger(server.get());
        sweep->setOperatorName(QStringLiteral("Admin"));
        // Port 0 lets the system choose a free port; it is read back below for the agents.
        ASSERT_TRUE(server->StartListener(0));
        port = server->listeningPort();
    }

    void TearDown() override
    {
        // Takes down users before what they use: the objects hold references and plain pointers to
        // those reset after them.
        server.reset();
        sweep.reset();
        lifecycle.reset();
        list.reset();
        data.reset();
    }

    // A member card with password `password` and balance `yufei`.
    void addCard(const QString &caho, const QString &password, double yufei, int catype = 1)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = password;
        c.yufei = yufei;
        c.catype = catype;
        ASSERT_TRUE(data->cards().AddADOchin(c));
    }
    Tfeica3 card(const QString &caho)
    {
        Tfeica3 c;
        c.CAHO = caho;
        data->cards().FindFeiCaho(c, 0);
        return c;
    }
    // Connects an agent and registers its PC with a first hello.
    std::unique_ptr<Agent> registered(const QString &name, int state = 1)
    {
        auto a = std::make_unique<Agent>(name, port);
        a->hello(state);
        // The row must exist before its socket can be asked for. The wait returns at once if the
        // PC already has a socket, so a reconnect needs a wait of its own.
        waitUntil([&] { return list->findRow(name) >= 0 && list->find(name)->Socket; });
        return a;
    }
    int icon(const QString &mi) { return list->icon(list->findRow(mi)); }
    // Gives the live session in the list, not a copy: what a test changes here is what the server
    // sees next.
    TLlves *session(const QString &mi) { return list->find(mi); }

    QTemporaryDir home;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 20))};
    std::unique_ptr<DataModules> data;
    BillingCache cache;
    std::unique_ptr<MachineList> list;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<BillingSweep> sweep;
    RecordingPrompter prompter;
    std::unique_ptr<ClientServer> server;
    quint16 port = 0;
};
