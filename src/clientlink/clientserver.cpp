#include "clientlink/clientserver.h"

#include "billing/billingsettings.h"
#include "billing/llves.h"
#include "billing/machineload.h"
#include "billing/machinelist.h"
#include "clientlink/textgrammar.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/datamodules.h"

#include <exception>
#include <utility>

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

} // namespace

// ---------------------------------------------------------------- TclentWSocket

TclentWSocket::TclentWSocket(quint32 id, TcpStream *stream, const AgentMarkers &markers, QObject *parent)
    : QObject(parent), reassembler(MakeClientRecordReassembler(markers)), m_id(id), m_stream(stream)
{
    stream->setParent(this);
}

QString TclentWSocket::peerAddress() const
{
    const QHostAddress a = m_stream->peerAddress();
    return a.isNull() ? QString() : a.toString();
}

// ----------------------------------------------------------------- ClientServer

ClientServer::ClientServer(MachineList &list, DataModules &data, const BillingCache &cache, const Clock &clock,
                           Prompter &prompter, QObject *parent)
    : QObject(parent), m_list(list), m_data(data), m_cache(cache), m_clock(clock), m_prompter(prompter),
      m_markers(AgentMarkers::fromSettings()), m_loginCommits(data.db())
{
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

void ClientServer::onStreamAccepted(TcpStream *stream)
{
    TclentWSocket *conn = nullptr;
    try {
        conn = new TclentWSocket(m_counter, stream, m_markers, this);
        m_registry.Insert(m_counter, conn);
        ++m_counter;
    } catch (const std::exception &) {
        delete conn;
        delete stream;
        return;
    }
    stream->setDataHandler([this, conn](const char *data, qsizetype size) { onReceived(conn, data, size); });
    connect(stream, &TcpStream::closed, this, [this, conn] { onDisconnected(conn); });
    Q_EMIT statusHint(QString());
}

void ClientServer::onReceived(TclentWSocket *conn, const char *data, qsizetype size)
{
    // A handler that asks the cashier something runs a nested event loop,
    // which may deliver more of this connection's bytes. They wait until
    // the record being handled is done, so no record is handled twice and
    // none is skipped.
    if (conn->feeding) {
        if (conn->backlog.size() + size <= kMaxBacklog)
            conn->backlog.append(data, size);  // beyond that, the stream resynchronises
        return;
    }
    conn->feeding = true;
    QPointer<TclentWSocket> alive(conn);
    feed(conn, data, size);
    while (alive && !conn->backlog.isEmpty()) {
        const QByteArray more = std::exchange(conn->backlog, QByteArray());
        feed(conn, more.constData(), more.size());
    }
    if (alive)
        conn->feeding = false;
}

void ClientServer::feed(TclentWSocket *conn, const char *data, qsizetype size)
{
    // Only records whose 611 bytes are all in are handled; the reassembler
    // keeps at most two records' worth of a connection's bytes.
    conn->reassembler.feed(data, size, [this, conn](const char *bytes) {
        try {
            const ClientRecord rec = ClientRecord::decode(bytes);
            if (IsAcceptedRecord(rec, m_markers))
                handleRecord(rec, conn);
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("mainForm.IPXData:") + QString::fromUtf8(e.what()));
        }
    });
}

void ClientServer::onDisconnected(TclentWSocket *conn)
{
    m_registry.Remove(conn->SocketID());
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
    conn->stream()->setDataHandler({});
    conn->deleteLater();
}

void ClientServer::handleRecord(const ClientRecord &rec, TclentWSocket *from)
{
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
        int row = m_list.findRow(mi);
        if (row < 0) {
            row = AddMachineFromClient(m_list, m_data.main(), mi, BillingSettings::load());
            if (row < 0)
                return;  // a stored row of that name exists without a list row
            Q_EMIT machineRegistered(mi);
        }
        TLlves *s = m_list.session(row);
        s->NeMaxAdd = rec.mac;
        s->ActiveTime = m_clock.now();
        if (from) {
            const QString peer = from->peerAddress();
            if (!peer.isEmpty())
                s->IPadd = peer;
            s->Socket = from;
            if (from->attachedMachines.size() < kMaxNamesPerConnection && !from->attachedMachines.contains(s->mi))
                from->attachedMachines << s->mi;
        }

        if (const auto h = ParseHelloText(rec.text)) {
            s->ctest = h->selfTest;
            s->clsysver = h->system;
            // Hellos repeat every few seconds with the same texts: only a
            // change is written, so the list view is not redrawn needlessly.
            auto setIfChanged = [&](int column, const QString &text) {
                if (m_list.text(row, column) != text)
                    m_list.setText(row, column, text);
            };
            setIfChanged(kColumnHelloA, h->a);
            setIfChanged(kColumnHelloB, h->b);
            setIfChanged(kColumnHelloStatus, SelfTestWord(h->selfTest) + QLatin1Char(':') + h->version);
            s->ClientVer = h->version;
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
