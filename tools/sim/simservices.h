#pragma once
#include "clientlink/proclist.h"
#include "clientlink/wirerecords.h"
#include "simscreen.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class SimPc;

// The PC side of the console's machine control for one simulated PC: what
// the agent does with restart, shut down, forced restart, unlock-all,
// messages (it reports them), upgrades (it fetches the files on offer from
// the client file service and reports the upgrade done), the forced-restart listener and
// the screen service on the PC's own address, and the process list it
// sends to the console's process-list port (codes 45/47; 44/46 end a
// process).
class SimPcServices : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress address = QHostAddress::LocalHost;  // the PC's own address
        QString serverHost = QStringLiteral("127.0.0.1");
        quint16 proclistPort = 9093;
        quint16 filesPort = 8993;
        quint16 screenPort = 9008;
        quint16 restartPort = 49188;
        QByteArray restartMarker = "LTRESTART001";
        SimScreenServer::Options screen;
    };

    SimPcServices(SimPc *pc, Options options, QObject *parent = nullptr);
    ~SimPcServices() override;

    // Opens the listeners; the text of what failed (a port in use) goes to
    // the report.
    void start();

    // The made-up processes of this PC.
    const std::vector<ProcessEntry> &processes() const { return m_processes; }
    bool unlockAll() const { return m_unlockAll; }

    // One line per thing the PC did ("ACT A-01 restart").
    std::function<void(const QString &line)> report;

private:
    void onRecord(const ServerRecord &rec);
    void sendProcessList(bool runList);
    void removeProcess(const QString &text, bool forbid);
    void say(const QString &what);

    QPointer<SimPc> m_pc;
    QString m_name;
    Options m_opt;
    QTcpServer *m_restartListener = nullptr;
    SimScreenServer *m_screen = nullptr;
    std::vector<ProcessEntry> m_processes;
    QStringList m_forbidden;
    bool m_unlockAll = false;
};
