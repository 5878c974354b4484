/*
 * Plays the part of the agent on one simulated PC, turning server records into actions and
 * reporting them as text lines through say(). Records arrive by signal from the construction on,
 * while the restart listener and the screen service exist only after start(). The made-up process
 * list is the shared state: end and forbid records shrink it, and the list records send what is
 * left over a short-lived connection. Network exchanges run on signals and timers, so nothing here
 * blocks the other PCs.
 */
#include "simservices.h"

#include "simfiles.h"
#include "simpc.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int kSignalWaitMs = 2000;
// Covers the whole exchange, connecting included; progress doesn't restart it.
constexpr int kListTimeoutMs = 5000;

std::vector<ProcessEntry> madeUpProcesses(int seed)
{
    // Spreads the ids so that PCs tend to differ: seed 100 gives 1000 + 3 * 16 = 1048, so
    // explorer.exe gets 1052. The seed must not be negative; the constructor masks the hash to 16
    // bits.
    const int base = 1000 + (seed % 97) * 16;
    return {
        {QStringLiteral("4"), QStringLiteral("C:\\Windows\\System32\\smss.exe"), QString()},
        {QString::number(base + 4), QStringLiteral("C:\\Windows\\explorer.exe"), QString()},
        {QString::number(base + 8), QStringLiteral("C:\\Program Files\\ltclient\\Dezuzivo.exe"), QString()},
        {QString::number(base + 12), QStringLiteral("C:\\Program Files\\Tencent\\QQ\\Bin\\QQ.exe"), QString()},
        {QString::number(base + 16), QStringLiteral("D:\\网络游戏\\英雄联盟\\League of Legends.exe"), QString()},
        {QString::number(base + 20), QStringLiteral("C:\\Program Files\\Google\\Chrome\\chrome.exe"), QString()},
    };
}

} // namespace

SimPcServices::SimPcServices(SimPc *pc, Options options, QObject *parent)
    : QObject(parent), m_pc(pc), m_name(pc->name()), m_opt(std::move(options)),
      m_processes(madeUpProcesses(int(qHash(pc->name()) & 0xffff)))
{
    connect(pc, &SimPc::received, this, [this](SimPc *, const ServerRecord &rec) { onRecord(rec); });
}

SimPcServices::~SimPcServices() = default;

void SimPcServices::say(const QString &what)
{
    if (report)
        report(QStringLiteral("ACT %1 %2").arg(m_name, what));
}

void SimPcServices::start()
{
    m_restartListener = new QTcpServer(this);
    connect(m_restartListener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_restartListener->nextPendingConnection()) {
            auto *timer = new QTimer(s);
            timer->setSingleShot(true);
            // Shared by the lambdas below, since the signal may arrive in several pieces and must
            // outlive this loop pass.
            auto got = std::make_shared<QByteArray>();
            // Gives the verdict once per connection, on enough bytes, a timeout or a close. The
            // match is exact, so a short signal or trailing bytes make it bad. The signals are cut
            // before abort(), which could otherwise emit disconnected and judge again.
            auto judge = [this, s, got] {
                const QByteArray want = m_opt.restartMarker + QByteArray(1, '\0');
                say(*got == want ? QStringLiteral("forced-restart signal") : QStringLiteral("bad forced-restart signal"));
                s->disconnect(this);
                s->abort();
                s->deleteLater();
            };
            connect(timer, &QTimer::timeout, this, judge);
            connect(s, &QTcpSocket::readyRead, this, [s, got, judge, timer] {
                *got += s->read(64);
                // The default marker has 12 characters, and the closing zero byte makes 13.
                if (got->size() >= 13) {
                    timer->stop();
                    judge();
                }
            });
            connect(s, &QTcpSocket::disconnected, this, [timer, judge] {
                timer->stop();
                judge();
            });
            timer->start(kSignalWaitMs);
        }
    });
    if (!m_restartListener->listen(m_opt.address, m_opt.restartPort))
        say(QStringLiteral("no forced-restart listener on %1:%2 (%3)")
                .arg(m_opt.address.toString())
                .arg(m_opt.restartPort)
                .arg(m_restartListener->errorString()));

    // Set up even if the restart port was taken: a failed listener is reported and the rest of the
    // PC carries on.
    m_screen = new SimScreenServer(m_opt.screen, this);
    m_screen->onEvent = [this](const QString &e) { say(QStringLiteral("screen ") + e); };
    if (!m_screen->listen(m_opt.address, m_opt.screenPort))
        say(QStringLiteral("no screen service on %1:%2").arg(m_opt.address.toString()).arg(m_opt.screenPort));
}

void SimPcServices::onRecord(const ServerRecord &rec)
{
    switch (rec.code) {
    case ServerCode::Restart: say(QStringLiteral("restart")); break;
    case ServerCode::Shutdown: say(QStringLiteral("shutdown")); break;
    case ServerCode::ForcedRestart: say(QStringLiteral("forced-restart")); break;
    case ServerCode::UnlockAll:
        // Only catype 150 switches it on; any other value switches it off.
        m_unlockAll = rec.catype == 150;
        say(QStringLiteral("unlock-all %1").arg(m_unlockAll ? QStringLiteral("on") : QStringLiteral("off")));
        break;
    case ServerCode::Message: say(QStringLiteral("message \"%1\"").arg(rec.text)); break;
    case ServerCode::Upgrade: {
        say(QStringLiteral("upgrade offered"));
        SimFileClient::Options o;
        o.serverHost = m_opt.serverHost;
        o.port = m_opt.filesPort;
        o.bind = m_opt.address;
        auto *client = new SimFileClient(m_name, o, this);
        client->report = [this](const QString &line) { say(line); };
        client->upgrade();
        break;
    }
    case ServerCode::ScreenCapture:
        // The record may come before start() has created the screen service. Any text other than
        // "1" means off.
        if (m_screen)
            m_screen->setCapture(rec.text == QLatin1String("1"));
        say(QStringLiteral("screen %1").arg(rec.text == QLatin1String("1") ? QStringLiteral("on") : QStringLiteral("off")));
        break;
    case ServerCode::ResendProcessList: sendProcessList(false); break;
    case ServerCode::SendRunList: sendProcessList(true); break;
    case ServerCode::EndProcess: removeProcess(rec.text, false); break;
    case ServerCode::ForbidProcess: removeProcess(rec.text, true); break;
    default: break;
    }
}

void SimPcServices::removeProcess(const QString &text, bool forbid)
{
    // "EXID=1052" yields "1052". Text without the prefix yields an empty id, which matches no
    // process and is reported as unknown.
    const QString id = text.startsWith(QLatin1String("EXID=")) ? text.mid(5).trimmed() : QString();
    auto it = std::find_if(m_processes.begin(), m_processes.end(), [&id](const ProcessEntry &e) { return e.id == id; });
    if (it == m_processes.end()) {
        say(QStringLiteral("no process %1").arg(id));
        return;
    }
    if (forbid)
        m_forbidden << it->path;
    // The path is read through the iterator, so this has to come before the erase.
    say(QStringLiteral("%1 process %2 %3").arg(forbid ? QStringLiteral("forbid") : QStringLiteral("end"), id, it->path));
    m_processes.erase(it);
}

void SimPcServices::sendProcessList(bool runList)
{
    // Taken once and captured by value, so the announced count matches the lines sent even if a
    // process is ended meanwhile. The run list leaves out paths under C:\Windows, which makes 4 of
    // the initial 6.
    QStringList lines;
    for (const ProcessEntry &e : m_processes)
        if (!runList || !e.path.startsWith(QLatin1String("C:\\Windows")))
            lines << e.id + QLatin1Char(',') + e.path;
    auto *socket = new QTcpSocket(this);
    // Makes the connection come from the PC's own address; it must precede connectToHost().
    socket->bind(m_opt.address);
    auto reader = std::make_shared<ProcListLineReader>();
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // Ends the exchange with one report: cutting the signals first keeps abort() from triggering a
    // second.
    auto done = [this, socket, timer](const QString &how) {
        timer->stop();
        say(how);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    connect(timer, &QTimer::timeout, this, [done] { done(QStringLiteral("process list: no answer")); });
    connect(socket, &QTcpSocket::connected, this, [socket, lines] {
        socket->write(ProcListSession::encodeLine(QStringLiteral("SENDNOPRESS:%1").arg(lines.size())));
    });
    connect(socket, &QTcpSocket::readyRead, this, [socket, reader, lines, done] {
        const QByteArray data = socket->readAll();
        reader->feed(data.constData(), data.size());
        while (const std::optional<QString> l = reader->takeLine()) {
            // The peer's "OK" answers the count and releases the lines; the longer reply confirms
            // them and ends the exchange.
            if (*l == QLatin1String("OK")) {
                for (const QString &line : lines)
                    socket->write(ProcListSession::encodeLine(line));
            } else if (*l == QLatin1String("OKOK_okok")) {
                done(QStringLiteral("process list sent (%1)").arg(lines.size()));
                return;
            }
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [done](QAbstractSocket::SocketError) { done(QStringLiteral("process list: connection failed")); });
    timer->start(kListTimeoutMs);
    socket->connectToHost(m_opt.serverHost, m_opt.proclistPort);
}
