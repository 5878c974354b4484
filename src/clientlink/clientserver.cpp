#include "clientlink/clientserver.h"

#include "billing/billingsettings.h"
#include "billing/llves.h"
#include "billing/machineload.h"
#include "billing/machinelist.h"
#include "clientlink/textgrammar.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/filelimit.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/datamodules.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxMessageChars = 199;
constexpr qsizetype kMaxBacklog = 64 * 1024;

// Columns of the machine list written by the hello handler.
constexpr int kColumnStart = 1;      // "开始时间" (sub-item 0)
constexpr int kColumnHelloA = 15;    // client status texts
constexpr int kColumnHelloB = 16;
constexpr int kColumnHelloStatus = 17;

constexpr int kIconClientCode1000 = 13;
constexpr int kMaxNamesPerConnection = 64;

// Descriptors kept free for everything but the PCs' connections: database
// files and their journals, logs, the line services and their clients.
constexpr long kReservedDescriptors = 128;
constexpr int kSilenceCheckMs = 1000;
constexpr qint64 kNoticeIntervalMs = 60000;
constexpr int kMaxNoticeKeys = 1024;

// Tells the handlers below that a record from the network is being handled.
struct RecordScope {
    int &depth;
    explicit RecordScope(int &d) : depth(d) { ++depth; }
    ~RecordScope() { --depth; }
};

} // namespace

// ---------------------------------------------------------------- TclentWSocket

TclentWSocket::TclentWSocket(quint32 id, TcpStream *stream, const AgentMarkers &markers, qint64 acceptedAtMs,
                             QObject *parent)
    : QObject(parent), reassembler(MakeClientRecordReassembler(markers)), m_id(id), m_stream(stream),
      m_acceptedAt(acceptedAtMs)
{
    stream->setParent(this);
    const QHostAddress a = stream->peerAddress();
    m_peer = a.isNull() ? QString() : a.toString();
}

// ----------------------------------------------------------------- ClientServer

ClientServer::ClientServer(MachineList &list, DataModules &data, const BillingCache &cache, const Clock &clock,
                           Prompter &prompter, QObject *parent)
    : QObject(parent), m_list(list), m_data(data), m_cache(cache), m_clock(clock), m_prompter(prompter),
      m_markers(AgentMarkers::fromSettings()), m_loginCommits(data.db())
{
    setLimits(ClientLinkLimits::fromSettings());
    m_silenceTimer.setInterval(kSilenceCheckMs);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ClientServer::closeSilentConnections);
    m_roundEndHandler = TcpStream::addRoundEndHandler([this] { m_loginCommits.commitNow(); });
    // A café's PCs start together in the morning: room for their connects.
    m_listener.setMaxPendingConnections(1000);
    m_listener.setListenBacklogSize(1024);
    connect(&m_listener, &TcpStreamListener::streamAccepted, this, &ClientServer::onStreamAccepted);
}

ClientServer::~ClientServer()
{
    TcpStream::removeRoundEndHandler(m_roundEndHandler);
    m_loginCommits.commitNow();  // its reports use the whole server
    // Connections are children; stop them reporting into a half-destroyed server.
    for (int i = 0; i < m_registry.GetCount(); ++i)
        if (TclentWSocket *c = m_registry.GetValue(i)) {
            c->stream()->disconnect(this);
            c->stream()->setDataHandler({});
        }
    m_listener.close();
}

bool ClientServer::StartListener(int port)
{
    const quint16 p = port >= 0 ? quint16(port) : Settings().tcpPort();
    m_listener.close();
    if (m_listener.listen(QHostAddress::AnyIPv4, p))
        return true;
    m_prompter.showMessage(QString::number(p) + QStringLiteral("端口被占用，需要重启动系统！"),
                           QStringLiteral("提示："));
    return false;
}

void ClientServer::stopListener() { m_listener.close(); }

void ClientServer::setLimits(const ClientLinkLimits &limits)
{
    m_limits = limits;
    m_passwords.setLimits(limits.passwordTries, qint64(limits.passwordWindowMinutes) * 60000,
                          qint64(limits.passwordLockoutMinutes) * 60000);
}

int ClientServer::connectionCapacity() const
{
    long capacity = m_limits.maxConnections;
    const long files = OpenFileLimit();
    if (files > 0)
        capacity = std::min(capacity, std::max(1L, files - kReservedDescriptors));
    return int(capacity);
}

void ClientServer::notice(const QString &key, const QString &text, bool messagePage)
{
    const qint64 now = m_clock.tickMs();
    const auto last = m_lastNotice.constFind(key);
    if (last != m_lastNotice.cend() && now - *last < kNoticeIntervalMs)
        return;
    if (m_lastNotice.size() >= kMaxNoticeKeys) {
        for (auto it = m_lastNotice.begin(); it != m_lastNotice.end();)
            it = now - *it >= kNoticeIntervalMs ? m_lastNotice.erase(it) : std::next(it);
        if (m_lastNotice.size() >= kMaxNoticeKeys)
            return;  // a flood: what is logged already tells the story
    }
    m_lastNotice.insert(key, now);
    WriteErrorLog(QStringLiteral("ClientServer: ") + text);
    Q_EMIT logPageLine(text);
    if (messagePage) {
        Q_EMIT messagePageLine(QLatin1Char('[') + DateTimeText(m_clock.now()) + QLatin1Char(']'));
        Q_EMIT messagePageLine(text);
        Q_EMIT messagePageLine(QStringLiteral("--------------------"));
    }
}

void ClientServer::onStreamAccepted(TcpStream *stream)
{
    // A stranger on the network must not use up the descriptors the
    // databases need, nor crowd out the café's PCs.
    const QHostAddress peer = stream->peerAddress();
    const QString address = peer.isNull() ? QString() : peer.toString();
    const int capacity = connectionCapacity();
    if (m_registry.GetCount() >= capacity) {
        notice(QStringLiteral("accept"),
               QStringLiteral("客户端连接数已达上限（%1个），拒绝来自 %2 的连接").arg(capacity).arg(address));
        stream->close();
        delete stream;
        return;
    }
    if (m_perAddress.value(address) >= m_limits.maxPerAddress) {
        notice(QStringLiteral("accept:") + address,
               QStringLiteral("来自 %1 的连接已达上限（%2个），拒绝新的连接").arg(address).arg(m_limits.maxPerAddress));
        stream->close();
        delete stream;
        return;
    }
    TclentWSocket *conn = nullptr;
    try {
        conn = new TclentWSocket(m_counter, stream, m_markers, m_clock.tickMs(), this);
        m_registry.Insert(m_counter, conn);
        ++m_counter;
    } catch (const std::exception &) {
        delete conn;
        delete stream;
        return;
    }
    ++m_perAddress[conn->peerAddress()];
    stream->setDataHandler([this, conn](const char *data, qsizetype size) { onReceived(conn, data, size); });
    connect(stream, &TcpStream::closed, this, [this, conn] { dropConnection(conn, false); });
    if (!m_silenceTimer.isActive())
        m_silenceTimer.start();
    Q_EMIT statusHint(QString());
}

void ClientServer::onReceived(TclentWSocket *conn, const char *data, qsizetype size)
{
    if (conn->dropped)
        return;
    // A handler that asks the cashier something runs a nested event loop,
    // which may deliver more of this connection's bytes. They wait until
    // the record being handled is done, so no record is handled twice and
    // none is skipped.
    if (conn->feeding) {
        if (conn->backlog.size() + size <= kMaxBacklog)
            conn->backlog.append(data, size);  // beyond that, the stream resynchronises
        return;
    }
    // The connection may end during such a loop too; it stays in memory
    // until this call, which its reassembler's frames are part of, is over.
    conn->feeding = true;
    feed(conn, data, size);
    while (!conn->dropped && !conn->backlog.isEmpty()) {
        const QByteArray more = std::exchange(conn->backlog, QByteArray());
        feed(conn, more.constData(), more.size());
    }
    conn->feeding = false;
    if (conn->dropped)
        conn->deleteLater();
}

void ClientServer::feed(TclentWSocket *conn, const char *data, qsizetype size)
{
    // Only records whose 611 bytes are all in are handled; the reassembler
    // keeps at most two records' worth of a connection's bytes.
    conn->reassembler.feed(data, size, [this, conn](const char *bytes) {
        if (conn->dropped)
            return;  // ended while an earlier record of the same data was handled
        try {
            const ClientRecord rec = ClientRecord::decode(bytes);
            if (IsAcceptedRecord(rec, m_markers))
                handleRecord(rec, conn);
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("mainForm.IPXData:") + QString::fromUtf8(e.what()));
        }
    });
}

void ClientServer::dropConnection(TclentWSocket *conn, bool closeStream)
{
    if (conn->dropped)
        return;
    conn->dropped = true;
    m_registry.Remove(conn->SocketID());
    const auto perAddress = m_perAddress.find(conn->peerAddress());
    if (perAddress != m_perAddress.end() && --*perAddress <= 0)
        m_perAddress.erase(perAddress);
    Q_EMIT statusHint(QStringLiteral("连接数：") + QString::number(m_registry.GetCount()));
    for (const QString &mi : std::as_const(conn->attachedMachines)) {
        const int row = m_list.findRow(mi);
        TLlves *s = m_list.session(row);
        if (!s || s->Socket != conn)
            continue;  // a newer connection of that PC took over
        if (s->fupro)
            m_list.setIcon(row, MachineList::IconUnconfirmed);
        else if (m_list.icon(row) != MachineList::IconAdminOut)
            m_list.setIcon(row, MachineList::IconOff);
        s->Socket = nullptr;
    }
    conn->stream()->disconnect(this);
    if (closeStream)
        conn->stream()->close();
    // While one of its records is being handled (a nested event loop), the
    // connection's own frames are still running: onReceived deletes it
    // once they are done.
    if (!conn->feeding) {
        conn->stream()->setDataHandler({});
        conn->deleteLater();
    }
}

bool ClientServer::isLive(const TclentWSocket *conn) const
{
    return conn && !conn->dropped && m_registry.Find(conn->SocketID()) == conn && conn->stream()->isConnected();
}

void ClientServer::closeSilentConnections()
{
    const qint64 now = m_clock.tickMs();
    const qint64 allowed = qint64(m_limits.helloTimeoutSecs) * 1000;
    std::vector<TclentWSocket *> silent;
    bool waiting = false;
    for (int i = 0; i < m_registry.GetCount(); ++i) {
        TclentWSocket *c = m_registry.GetValue(i);
        if (!c || c->helloAccepted)
            continue;
        if (now - c->acceptedAtMs() >= allowed)
            silent.push_back(c);
        else
            waiting = true;
    }
    for (TclentWSocket *c : silent) {
        notice(QStringLiteral("silent:") + c->peerAddress(),
               QStringLiteral("来自 %1 的连接%2秒内没有登记，已断开").arg(c->peerAddress()).arg(m_limits.helloTimeoutSecs));
        dropConnection(c, true);
    }
    if (!waiting)
        m_silenceTimer.stop();
}

void ClientServer::handleRecord(const ClientRecord &rec, TclentWSocket *from)
{
    const RecordScope scope(m_recordDepth);
    ++m_recordsHandled;
    if (rec.code == ClientCode::Hello)
        hello(rec, from);
    else
        dispatch(rec, from);
}

bool ClientServer::senderOwnsSession(TLlves *session, TclentWSocket *from) const
{
    // One PC must not act for another: a request counts only on the
    // connection that the machine's own hello attached to its session.
    return session && from && session->Socket == from;
}

// ------------------------------------------------------------------- senders

bool ClientServer::SendToMachine(TLlves *session, ServerRecord rec)
{
    try {
        if (!session)
            return false;
        auto *conn = qobject_cast<TclentWSocket *>(session->Socket.data());
        if (!conn || m_registry.Find(conn->SocketID()) != conn)
            return false;
        if (!conn->stream()->isConnected())
            return false;
        rec.machineName = session->mi;
        rec.serverMarker = m_markers.serverMarker();
        rec.byte2 = 0;
        rec.byte3 = 1;
        return conn->stream()->write(rec.encode());
    } catch (const std::exception &) {
        return false;
    }
}

bool ClientServer::SendTextToMachine(TLlves *session, const QString &text, quint16 code, qint32 displayFlag,
                                     qint32 colour)
{
    if (text.size() > kMaxMessageChars) {
        if (m_recordDepth > 0) {
            // A PC's record never opens a dialog on the cashier's console.
            // The text is left out: a log-in reply carries the password.
            const QString line = QStringLiteral("最多只能发送90个汉字或190个字母！（%1 号机，代码 %2，%3 个字）")
                                     .arg(session ? session->mi : QString())
                                     .arg(code)
                                     .arg(text.size());
            WriteErrorLog(QStringLiteral("ClientServer.SendTextToMachine: ") + line);
            Q_EMIT logPageLine(line);
            return false;
        }
        m_prompter.showMessage(QStringLiteral("最多只能发送90个汉字或190个字母！"), QStringLiteral("提示："));
        return false;
    }
    ServerRecord rec;
    rec.code = code;
    rec.Ustimes = colour;
    rec.word276 = displayFlag;
    rec.text = text;
    return SendToMachine(session, rec);
}

bool ClientServer::SendCommandToMachine(TLlves *session, quint16 code)
{
    ServerRecord rec;
    rec.code = code;
    rec.Ustimes = kMessageColour;
    return SendToMachine(session, rec);
}

bool ClientServer::SendSessionToMachine(TLlves *session, quint16 code, bool sessionStart)
{
    if (!session)
        return false;
    ServerRecord rec;
    rec.code = code;
    rec.caho = session->CAHO;
    rec.useWajipass = session->useWajipass;
    rec.catype = session->catype;
    rec.jifeitype = session->jifeitype;
    rec.statime = ToDayCount(session->statime);
    rec.Ustimes = session->Ustimes;
    rec.xifei = sessionStart ? session->xifei : RoundCents(session->xifei);
    rec.gamefei = session->gamefei;
    rec.yufei = sessionStart ? 0 : session->yufei;
    rec.word276 = code == ServerCode::SessionData ? session->senrutime : 0;
    rec.text = MoneyText(session->xifei);
    return SendToMachine(session, rec);
}

void ClientServer::sendToMachine(const QString &mi, int code, const QString &text, quint32 color)
{
    TLlves *s = m_list.find(mi);
    if (!s)
        return;
    if (text.isEmpty() && (code == ServerCode::Restart || code == ServerCode::Shutdown || code == ServerCode::ForcedRestart)) {
        SendCommandToMachine(s, quint16(code));
        return;
    }
    SendTextToMachine(s, text, quint16(code), code == ServerCode::Message ? 255 : 0,
                      color ? qint32(color) : kMessageColour);
}

// ----------------------------------------------------------------- hello (16)

void ClientServer::hello(const ClientRecord &rec, TclentWSocket *from)
{
    try {
        const QString mi = rec.name.trimmed();
        if (mi.isEmpty())
            return;
        const QString peer = from ? from->peerAddress() : QString();
        // A refused hello leaves the connection to nobody: it is closed.
        const auto refuse = [&] {
            if (from && from->attachedMachines.isEmpty())
                dropConnection(from, true);
        };
        int row = m_list.findRow(mi);
        if (row < 0) {
            if (m_list.count() >= m_limits.maxMachines) {
                notice(QStringLiteral("machines"), QStringLiteral("机器数已达上限（%1台），拒绝新机器 %2 的登记（来自 %3）")
                                                        .arg(m_limits.maxMachines)
                                                        .arg(mi, peer));
                refuse();
                return;
            }
            row = AddMachineFromClient(m_list, m_data.main(), mi, BillingSettings::load());
            if (row < 0)
                return;  // a stored row of that name exists without a list row
            Q_EMIT machineRegistered(mi);
        }
        TLlves *s = m_list.session(row);

        // A PC is its name and the address it is connected from. While the
        // session is attached to a live connection, a hello from another
        // address would hand a stranger the PC's session (its card and
        // balance, checkout, the client administrator's password): refused.
        // From the same address it is the PC connecting again and takes over.
        TclentWSocket *replaced = nullptr;
        if (from) {
            auto *current = qobject_cast<TclentWSocket *>(s->Socket.data());
            if (current && current != from && isLive(current)) {
                if (current->peerAddress() != peer) {
                    notice(QStringLiteral("hello:") + s->mi + QLatin1Char('@') + peer,
                           QStringLiteral("警告：%1 号机已从 %2 连接，来自 %3 的同名登记被拒绝！")
                               .arg(s->mi, current->peerAddress(), peer),
                           true);
                    Q_EMIT helloRefused(s->mi, peer);
                    refuse();
                    return;
                }
                current->attachedMachines.removeAll(s->mi);
                replaced = current;
            }
        }

        s->noteHello(rec.mac, m_clock.now(), peer);
        if (from) {
            s->Socket = from;
            from->helloAccepted = true;
            if (from->attachedMachines.size() < kMaxNamesPerConnection && !from->attachedMachines.contains(s->mi))
                from->attachedMachines << s->mi;
        }
        // The old connection of a PC that connected again speaks for no
        // machine any more: closed, so stale ones do not pile up.
        if (replaced && replaced->attachedMachines.isEmpty())
            dropConnection(replaced, true);

        if (const auto h = ParseHelloText(rec.text)) {
            // Hellos repeat every few seconds with the same texts: only a
            // change is written, so the list view is not redrawn needlessly.
            auto setIfChanged = [&](int column, const QString &text) {
                if (m_list.text(row, column) != text)
                    m_list.setText(row, column, text);
            };
            setIfChanged(kColumnHelloA, h->a);
            setIfChanged(kColumnHelloB, h->b);
            setIfChanged(kColumnHelloStatus, SelfTestWord(h->selfTest) + QLatin1Char(':') + h->version);
            s->noteClientReport(h->selfTest, h->system, h->version);
        }

        const bool billing = s->fupro;
        auto fallback = [&] {
            if (!s->fupro)
                m_list.setIcon(row, MachineList::IconUnconfirmed);
        };
        switch (rec.param) {
        case 0:
            m_list.setIcon(row, billing ? MachineList::IconUnconfirmed : MachineList::IconReady);
            break;
        case 1:
            if (m_list.icon(row) == MachineList::IconAdminOut)
                m_list.setText(row, kColumnStart, QStringLiteral("-"));
            m_list.setIcon(row, billing ? MachineList::IconUnconfirmed : MachineList::IconReady);
            break;
        case 2:
            m_list.setIcon(row, s->usbaotimed ? MachineList::IconPackage : MachineList::IconHourly);
            fallback();
            if (s->useWajipass.size() > 2) {
                s->enterAwayState();
                SendSessionToMachine(s, ServerCode::SessionChanged);
            }
            break;
        case 3:
        case 5:
        case 7:
        case 8:
        case 20:
            m_list.setIcon(row, rec.param);
            fallback();
            break;
        case 4:
        case 6:
            m_list.setIcon(row, MachineList::IconPackage);
            fallback();
            break;
        case 1000:
            m_list.setIcon(row, kIconClientCode1000);
            return;
        default:
            break;
        }

        if (m_list.icon(row) == MachineList::IconUnconfirmed) {
            // A session the customer left owing stays locked at the PC.
            if (!s->fupro || s->isOwing()) {
                ServerRecord codeOnly;
                codeOnly.code = ServerCode::NoSession;
                SendToMachine(s, codeOnly);
            }
            else if (s->catype >= 0)
                SendSessionToMachine(s, ServerCode::SessionStart);
        }
    } catch (const std::exception &e) {
        WriteErrorLog(QStringLiteral("mainForm.fenmessage:") + QString::fromUtf8(e.what()));
    }
}
