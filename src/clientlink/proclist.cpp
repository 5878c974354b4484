/*
 * Receives process lists over TCP: a client announces a line count, is told to go on, sends the
 * lines and gets a closing answer. The line reader turns bytes into text lines, the session runs
 * this exchange and returns the bytes to reply, and the server owns the sockets, writes the
 * replies and closes each connection after one list. Results and refusals leave as signals.
 * Parsing and sorting of entries stand apart and need no network.
 */
#include "clientlink/proclist.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// "127.0.0.2" also for an IPv4 peer of a dual-stack socket.
QString addressText(const QHostAddress &a)
{
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : a.toString();
}

} // namespace

// ------------------------------------------------------------------ lines

bool ProcListLineReader::feed(const char *data, qsizetype size)
{
    // A failure is final: later bytes are not even stored.
    if (m_failed)
        return false;
    m_pending.append(data, size);
    // The buffer begins at a line start, but the search resumes where the last call stopped, so a
    // line arriving in small pieces is not scanned again and again.
    qsizetype start = 0;
    // Units start at even offsets; a LF is the unit 0x000A.
    for (qsizetype i = m_scanned; i + 1 < m_pending.size(); i += 2) {
        if (m_pending[i] != '\n' || m_pending[i + 1] != '\0')
            continue;
        // For "a" CR LF the LF is found at byte 4, which gives two characters; the CR is then
        // dropped and the next line starts at byte 6.
        QString line = QString::fromUtf16(reinterpret_cast<const char16_t *>(m_pending.constData() + start),
                                          (i - start) / 2);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        m_lines.push_back(line);
        start = i + 2;
    }
    m_pending.remove(0, start);
    // Rounded down to a whole character: of 5 bytes left, 4 count as scanned, and the odd one is
    // looked at again once its other half is in.
    m_scanned = m_pending.size() & ~qsizetype(1);
    // Measures only the unfinished rest. Lines completed in this call are already queued and can
    // still be taken after a failure.
    if (m_pending.size() > 2 * (kMaxLineChars + 1)) {
        m_failed = true;
        m_pending.clear();
        return false;
    }
    return true;
}

std::optional<QString> ProcListLineReader::takeLine()
{
    if (m_lines.empty())
        return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

// ---------------------------------------------------------------- session

QByteArray ProcListSession::encodeLine(const QString &text)
{
    const QString line = text + QStringLiteral("\r\n");
    QByteArray out;
    out.reserve(line.size() * 2);
    // The low byte goes first whatever the byte order of the machine: "O" becomes 4F 00.
    for (QChar c : line) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

QByteArray ProcListSession::feed(const char *data, qsizetype size)
{
    QByteArray reply;
    if (m_state == State::Done || m_state == State::Failed)
        return reply;
    // Adds up over the whole conversation, so many short lines are bounded as well as one long
    // one.
    m_bytes += size;
    if (m_bytes > kMaxBytes) {
        m_state = State::Failed;
        m_error = QStringLiteral("list too long");
        return reply;
    }
    if (!m_reader.feed(data, size)) {
        m_state = State::Failed;
        m_error = QStringLiteral("line too long");
        return reply;
    }
    // Goes on as long as whole lines are there. A client that sends count and list in one go gets
    // both answers in one reply; lines beyond the count are never taken.
    while (m_state == State::WaitCount || m_state == State::Lines) {
        const std::optional<QString> line = m_reader.takeLine();
        if (!line)
            break;
        if (m_state == State::WaitCount) {
            const QString marker = QStringLiteral("SENDNOPRESS:");
            // The marker may stand anywhere in the line, but all that follows it must be the
            // number: "xSENDNOPRESS: 12" gives 12, "SENDNOPRESS:12a" fails.
            const qsizetype at = line->indexOf(marker);
            bool ok = false;
            const int n = at < 0 ? -1 : line->mid(at + marker.size()).trimmed().toInt(&ok);
            if (at < 0 || !ok || n < 0 || n > kMaxLines) {
                m_state = State::Failed;
                m_error = at < 0 ? QStringLiteral("no line count") : QStringLiteral("bad line count");
                return QByteArray();
            }
            m_expected = n;
            reply += encodeLine(QStringLiteral("OK"));
            m_state = State::Lines;
        } else {
            m_lines << *line;
        }
        // Tested after the count line too, so a count of 0 completes at once instead of waiting
        // for a line that never comes.
        if (m_state == State::Lines && m_lines.size() >= m_expected) {
            reply += encodeLine(QStringLiteral("OKOK_okok"));
            m_state = State::Done;
        }
    }
    return reply;
}

// ---------------------------------------------------------------- entries

ProcessEntry ParseProcessLine(const QString &line)
{
    const QString t = line.trimmed();
    // Only the first comma separates, as a path may contain more: "412,C:\a,b.exe" gives id "412"
    // and path "C:\a,b.exe". Without a comma the whole text is the id.
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {t, QString(), QString()};
    return {t.left(comma), t.mid(comma + 1), QString()};
}

std::optional<ForwardedProcessLine> ParseForwardedProcessLine(const QString &line)
{
    const qsizetype semi = line.indexOf(QLatin1Char(';'));
    if (semi < 0)
        return std::nullopt;
    return ForwardedProcessLine{line.left(semi), ParseProcessLine(line.mid(semi + 1))};
}

bool ProcessSortState::click(int column)
{
    // Compares with the previous column, so it has to run before m_column is replaced. A second
    // click on a column turns the order round; another column starts ascending.
    m_ascending = column == m_column ? !m_ascending : true;
    m_column = column;
    return m_ascending;
}

// Equal rows keep their order in both directions, because descending swaps the operands instead of
// reversing the result. Values that ascending puts last, such as empty ones, therefore come first
// in descending order.
void SortProcesses(std::vector<ProcessEntry> &rows, int column, bool ascending)
{
    auto field = [column](const ProcessEntry &e) -> const QString & {
        return column == 0 ? e.id : column == 1 ? e.path : e.remark;
    };
    // Ascending order; an empty (or, for ids, non-numeric) value after all others.
    auto less = [&](const ProcessEntry &a, const ProcessEntry &b) {
        const QString &x = field(a), &y = field(b);
        if (column == 0) {
            bool okX = false, okY = false;
            const qlonglong ix = x.trimmed().toLongLong(&okX), iy = y.trimmed().toLongLong(&okY);
            // Numbers go before anything else, and two non-numeric ids count as equal: "x", "10",
            // "9" sorts to "9", "10", "x", where a text comparison would put "10" before "9".
            if (okX != okY)
                return okX;
            return okX && ix < iy;
        }
        if (x.isEmpty() != y.isEmpty())
            return y.isEmpty();
        return x.compare(y, Qt::CaseInsensitive) < 0;
    };
    if (ascending)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(), [&](const ProcessEntry &a, const ProcessEntry &b) { return less(b, a); });
}

// ----------------------------------------------------------------- server

ProcListServer::ProcListServer(QObject *parent) : QObject(parent) {}

ProcListServer::~ProcListServer() { stop(); }

bool ProcListServer::listen(quint16 port, const QHostAddress &address)
{
    // The old server goes first, so a failed call leaves nothing listening.
    stop();
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ProcListServer::onNewConnection);
    if (m_server->listen(address, port))
        return true;
    delete m_server;
    m_server = nullptr;
    return false;
}

void ProcListServer::stop()
{
    if (!m_server)
        return;
    QTcpServer *server = m_server;
    // Cleared first, which also ends the accept loop when a receiver of connectionRefused stops
    // the server from within it.
    m_server = nullptr;
    m_open = 0;
    // The port is free at once; the objects go from the event loop, since a
    // receiver of this server's signals may be what stops it.
    server->close();
    server->disconnect(this);
    // The sockets live on until the event loop deletes them; a deadline firing before that would
    // count off a connection from the total already reset.
    for (QTimer *timer : server->findChildren<QTimer *>())
        timer->stop();
    for (QTcpSocket *socket : server->findChildren<QTcpSocket *>()) {
        // Must precede abort(), whose disconnected signal would otherwise run the end handler.
        socket->disconnect();
        socket->abort();
    }
    server->deleteLater();
}

bool ProcListServer::isListening() const { return m_server && m_server->isListening(); }

quint16 ProcListServer::port() const { return m_server ? m_server->serverPort() : 0; }

void ProcListServer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const QHostAddress peer = socket->peerAddress();
        const QString peerText = addressText(peer);
        QString why;
        if (!m_expected.isEmpty() && !peer.isEqual(QHostAddress(m_expected), QHostAddress::ConvertV4MappedToIPv4))
            why = QStringLiteral("not the PC asked");
        else if (m_open >= maxConnections)
            why = QStringLiteral("too many connections");
        if (!why.isEmpty()) {
            socket->abort();
            socket->deleteLater();
            Q_EMIT connectionRefused(peerText, why);
            continue;
        }
        serve(socket);
    }
}

// Session and ended flag are shared by the handlers below and live as long as these do. The
// deadline covers the whole exchange and is not restarted by incoming data, so a slow trickle of
// bytes cannot hold a connection open.
void ProcListServer::serve(QTcpSocket *socket)
{
    ++m_open;
    auto session = std::make_shared<ProcListSession>();
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    const QString peer = addressText(socket->peerAddress());
    auto ended = std::make_shared<bool>(false);
    // Ends the connection once: counted off, closed after the queued reply.
    auto end = [this, socket, ended](bool graceful) {
        if (*ended)
            return;
        *ended = true;
        --m_open;
        if (graceful) {
            // The last answer goes out before the socket does.
            socket->flush();
            socket->disconnectFromHost();
            // Already unconnected means the disconnected signal has passed, so the socket is
            // deleted directly below.
            if (socket->state() != QAbstractSocket::UnconnectedState) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QTimer::singleShot(5000, socket, [socket] {
                    socket->abort();
                    socket->deleteLater();
                });
                return;
            }
        } else {
            socket->abort();
        }
        socket->deleteLater();
    };
    connect(deadline, &QTimer::timeout, socket, [this, peer, end] {
        const QString from = peer;
        end(false);
        Q_EMIT connectionRefused(from, QStringLiteral("no complete list in time"));
    });
    // A peer that hangs up early is counted off without any signal to the outside.
    connect(socket, &QTcpSocket::disconnected, socket, [end] { end(false); });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, session, peer, end, ended] {
        const QByteArray data = socket->readAll();
        if (*ended)
            return;
        const QByteArray reply = session->feed(data.constData(), data.size());
        if (!reply.isEmpty())
            socket->write(reply);
        // Copies: a receiver may stop the server, and this handler with it.
        const QString from = peer;
        if (session->state() == ProcListSession::State::Failed) {
            const QString why = session->error();
            end(false);
            Q_EMIT connectionRefused(from, why);
        } else if (session->state() == ProcListSession::State::Done) {
            const QStringList lines = session->lines();
            // Ends before the signal, so a receiver finds the connection already counted off.
            end(true);
            Q_EMIT listReceived(from, lines);
        }
    });
    socket->setReadBufferSize(64 * 1024);
    deadline->start(connectionTimeoutMs);
}
