#pragma once
// A server in the test process: real databases in a temporary program
// folder, the machine list, the billing sweep and the client server on a
// free loopback port, plus agents that speak the record protocol over real
// sockets.
#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "clientlink/clientserver.h"
#include "clientlink/recordreassembler.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"
#include "common/clock.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

// Runs the event loop until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets pending socket traffic be handled for a while (for "nothing happens" checks).
inline void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

class Agent {
public:
    Agent(const QString &name, quint16 port, AgentMarkers markers = {})
        : m_name(name), m_markers(markers), m_re(MakeServerRecordReassembler(markers))
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            const QByteArray d = m_socket.readAll();
            m_re.feed(d.constData(), d.size(), [this](const char *rec) { received.push_back(ServerRecord::decode(rec)); });
        });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(3000);
    }

    ClientRecord record(quint16 code, const QString &text = {}, qint32 param = 0, const QString &name = {}) const
    {
        ClientRecord r;
        r.name = name.isEmpty() ? m_name : name;
        r.code = code;
        r.param = param;
        r.text = text;
        r.mac = QStringLiteral("00-11-22-33-44-55");
        r.markerA = m_markers.a;
        r.markerB = m_markers.b;
        return r;
    }
    void send(const ClientRecord &r) { sendRaw(r.encode()); }
    void sendRaw(const QByteArray &b)
    {
        m_socket.write(b);
        m_socket.flush();
    }
    void hello(int state = 1, const QString &text = QStringLiteral("a;b;2.0;3;Linux"))
    {
        send(record(ClientCode::Hello, text, state));
    }
    void login(const QString &card, const QString &password) { send(record(ClientCode::Login, MakeLoginText(card, password))); }

    // The first record with `code` received after index `from`.
    const ServerRecord *find(quint16 code, size_t from = 0) const
    {
        for (size_t i = from; i < received.size(); ++i)
            if (received[i].code == code)
                return &received[i];
        return nullptr;
    }
    const ServerRecord *waitFor(quint16 code, size_t from = 0, int timeoutMs = 3000)
    {
        waitUntil([&] { return find(code, from) != nullptr; }, timeoutMs);
        return find(code, from);
    }
    QList<quint16> codes() const
    {
        QList<quint16> out;
        for (const auto &r : received)
            out << r.code;
        return out;
    }
    void close() { m_socket.disconnectFromHost(); }
    QTcpSocket &socket() { return m_socket; }

    std::vector<ServerRecord> received;

private:
    QString m_name;
    AgentMarkers m_markers;
    QTcpSocket m_socket;
    RecordReassembler m_re;
};

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ProgramFolder::set(home.path());
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
        cache.reloadAll(data->db());
        list = std::make_unique<MachineList>(clock);
        sweep = std::make_unique<BillingSweep>(*list, *data, clock);
        server = std::make_unique<ClientServer>(*list, *data, cache, clock, prompter);
        server->setBillingSweep(sweep.get());
        server->setOperatorName([] { return QStringLiteral("Admin"); });
        sweep->setMessenger(server.get());
        sweep->setOperatorName(QStringLiteral("Admin"));
        ASSERT_TRUE(server->StartListener(0));
        port = server->listeningPort();
    }

    void TearDown() override
    {
        server.reset();
        sweep.reset();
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
        waitUntil([&] { return list->findRow(name) >= 0 && list->find(name)->Socket; });
        return a;
    }
    int icon(const QString &mi) { return list->icon(list->findRow(mi)); }
    TLlves *session(const QString &mi) { return list->find(mi); }

    QTemporaryDir home;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 20))};
    std::unique_ptr<DataModules> data;
    BillingCache cache;
    std::unique_ptr<MachineList> list;
    std::unique_ptr<BillingSweep> sweep;
    RecordingPrompter prompter;
    std::unique_ptr<ClientServer> server;
    quint16 port = 0;
};
