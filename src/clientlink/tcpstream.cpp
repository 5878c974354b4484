#include "clientlink/tcpstream.h"

#include <QHostInfo>
#include <QPointer>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

#ifdef Q_OS_LINUX
#include <QHash>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr qint64 kQtReadBuffer = 64 * 1024;

struct RoundEndHandlers {
    int lastId = 0;
    std::vector<std::pair<int, std::function<void()>>> list;
};
thread_local RoundEndHandlers t_roundEnd;

// Name or address text to an address; a name is looked up (blocking, only
// tools connect out).
QHostAddress resolve(const QString &host)
{
    QHostAddress address(host);
    if (!address.isNull())
        return address;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

// A PC that vanished (switched off, cable pulled) is noticed within about
// 40 s instead of the system's two hours: until then its connection counts
// as live, and a hello of the same PC from a new address is refused.
void keepAliveBriskly(qintptr fd)
{
#ifdef Q_OS_LINUX
    const int one = 1, idleSecs = 30, intervalSecs = 1, probes = 9;
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idleSecs, sizeof idleSecs);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSecs, sizeof intervalSecs);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#else
    Q_UNUSED(fd);
#endif
}

QHostAddress plainIPv4(QHostAddress a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

// ------------------------------------------------------------- Qt sockets

class QtStream : public TcpStream {
public:
    explicit QtStream(QObject *parent) : TcpStream(parent), m_socket(new QTcpSocket(this))
    {
        m_socket->setReadBufferSize(kQtReadBuffer);
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        QObject::connect(m_socket, &QTcpSocket::connected, this, [this] {
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Q_EMIT connected();
        });
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { reportClosed(); });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            // A failed connect never reaches "disconnected".
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                reportClosed();
        });
    }

    bool adopt(qintptr descriptor)
    {
        if (!m_socket->setSocketDescriptor(descriptor))
            return false;
        m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        keepAliveBriskly(descriptor);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    void start(const QString &host, quint16 port, const QHostAddress &local)
    {
        if (!local.isNull()) {
            // The failure is reported from the event loop, as for a connect,
            // so the caller has had the chance to listen for it.
            const QSignalBlocker quiet(m_socket);
            if (!m_socket->bind(local)) {
                QMetaObject::invokeMethod(this, [this] { reportClosed(); }, Qt::QueuedConnection);
                return;
            }
        }
        m_socket->connectToHost(host, port);
    }

    bool isConnected() const override { return m_socket->state() == QAbstractSocket::ConnectedState; }
    QHostAddress peerAddress() const override { return plainIPv4(m_socket->peerAddress()); }
    qsizetype queuedBytes() const override { return qsizetype(m_socket->bytesToWrite()); }

    bool write(const QByteArray &bytes) override
    {
        if (m_ended || !m_socket->isOpen())
            return false;
        if (m_socket->bytesToWrite() + bytes.size() > kMaxQueuedBytes) {
            endLater();
            return false;
        }
        return m_socket->write(bytes) == bytes.size();
    }

    void close() override
    {
        m_ended = true;
        m_socket->disconnect(this);
        m_socket->abort();
    }

private:
    void onReadyRead()
    {
        QPointer<QtStream> alive(this);
        while (alive && !m_ended && m_socket->bytesAvailable() > 0) {
            const QByteArray data = m_socket->read(kQtReadBuffer);
            if (data.isEmpty())
                break;
            deliver(data.constData(), data.size());
        }
        endRound();
    }

    void reportClosed()
    {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT closed();
    }

    // Closing inside write() would pull the stream from under its caller.
    void endLater()
    {
        if (m_ended)
            return;
        m_ended = true;
        QMetaObject::invokeMethod(this, [this] {
            m_socket->disconnect(this);
            m_socket->abort();
            Q_EMIT closed();
        }, Qt::QueuedConnection);
    }

    QTcpSocket *m_socket;
    bool m_ended = false;
};

#ifdef Q_OS_LINUX

class EpollStream;

// The epoll set of the thread: one notifier in the event loop for all the
// streams. It lives while streams use it.
class EpollSet {
public:
    static EpollSet *acquire()
    {
        if (!t_instance)
            t_instance = new EpollSet;
        ++t_instance->m_users;
        return t_instance;
    }

    void release()
    {
        if (--m_users == 0) {
            t_instance = nullptr;
            delete this;
        }
    }

    // While the set dispatches, a handler may delete the last stream; the
    // set stays until its dispatch is over.
    void retain() { ++m_users; }

    bool valid() const { return m_fd >= 0; }

    quint64 add(int fd, quint32 events, EpollStream *stream)
    {
        const quint64 id = ++m_lastId;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        if (epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
            return 0;
        m_streams.insert(id, stream);
        return id;
    }

    void modify(int fd, quint64 id, quint32 events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        epoll_ctl(m_fd, EPOLL_CTL_MOD, fd, &ev);
    }

    void remove(int fd, quint64 id)
    {
        epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr);
        m_streams.remove(id);
    }

private:
    EpollSet() : m_fd(epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { dispatch(); });
    }

    ~EpollSet()
    {
        if (m_notifier) {
            m_notifier->setEnabled(false);
            if (m_dispatchDepth > 0)
                m_notifier->deleteLater();  // it is emitting right now
            else
                delete m_notifier;
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void dispatch();
    void dispatchReady();

    static thread_local EpollSet *t_instance;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<quint64, EpollStream *> m_streams;
    quint64 m_lastId = 0;
    int m_users = 0;
    int m_dispatchDepth = 0;
};

thread_local EpollSet *EpollSet::t_instance = nullptr;

class EpollStream : public TcpStream {
public:
    explicit EpollStream(QObject *parent) : TcpStream(parent), m_set(EpollSet::acquire()) {}

    ~EpollStream() override
    {
        closeDescriptor();
        m_set->release();
    }

    bool adopt(int fd)
    {
        if (!m_set->valid())
            return false;
        prepare(fd);
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0)
            m_peer = plainIPv4(QHostAddress(reinterpret_cast<sockaddr *>(&peer)));
        keepAliveBriskly(fd);
        m_state = State::Connected;
        return attach(fd);
    }

    void start(const QString &host, quint16 port, const QHostAddress &local)
    {
        m_peer = resolve(host);
        sockaddr_storage target{};
        socklen_t len = 0;
        if (!m_set->valid() || !toSockaddr(m_peer, port, target, len)) {
            failLater();
            return;
        }
        const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failLater();
            return;
        }
        if (!local.isNull()) {
            sockaddr_storage from{};
            socklen_t fromLen = 0;
            if (!toSockaddr(local, 0, from, fromLen) || ::bind(fd, reinterpret_cast<sockaddr *>(&from), fromLen) != 0) {
                ::close(fd);
                failLater();
                return;
            }
        }
        prepare(fd);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&target), len) == 0) {
            m_state = State::Connected;
            if (attach(fd)) {
                QMetaObject::invokeMethod(this, [this] { Q_EMIT connected(); }, Qt::QueuedConnection);
            } else {
                ::close(fd);
                failLater();
            }
            return;
        }
        if (errno != EINPROGRESS) {
            ::close(fd);
            failLater();
            return;
        }
        m_state = State::Connecting;
        if (!attach(fd)) {
            ::close(fd);
            failLater();
        }
    }

    bool isConnected() const override { return m_state == State::Connected && !m_broken; }
    QHostAddress peerAddress() const override { return m_peer; }
    qsizetype queuedBytes() const override { return m_out.size() - m_outStart; }

    bool write(const QByteArray &bytes) override
    {
        if (m_fd < 0 || m_broken || (m_state != State::Connected && m_state != State::Connecting))
            return false;
        if (queuedBytes() + bytes.size() > kMaxQueuedBytes) {
            breakOff();
            return false;
        }
        m_out.append(bytes);
        if (m_state == State::Connected)
            flush();
        updateInterest();
        return !m_broken;
    }

    void close() override
    {
        closeDescriptor();
        m_state = State::Closed;
    }

    // Called by the set for this stream's readiness.
    void handle(quint32 events)
    {
        QPointer<EpollStream> alive(this);
        if (m_state == State::Connecting) {
            finishConnect();
            if (!alive || m_state != State::Connected)
                return;
        }
        if (events & EPOLLOUT) {
            flush();
            updateInterest();
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            readAvailable();
    }

private:
    enum class State { Idle, Connecting, Connected, Closed };

    static void prepare(int fd)
    {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    static bool toSockaddr(const QHostAddress &a, quint16 port, sockaddr_storage &out, socklen_t &len)
    {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            auto *in = reinterpret_cast<sockaddr_in *>(&out);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(a.toIPv4Address());
            len = sizeof *in;
            return true;
        }
        if (a.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR v6 = a.toIPv6Address();
            std::memcpy(&in6->sin6_addr, v6.c, sizeof v6.c);
            len = sizeof *in6;
            return true;
        }
        return false;
    }

    bool attach(int fd)
    {
        m_fd = fd;
        m_interest = wantedEvents();
        m_id = m_set->add(fd, m_interest, this);
        if (m_id == 0) {
            m_fd = -1;  // the caller still owns the descriptor and closes it
            return false;
        }
        return true;
    }

    quint32 wantedEvents() const
    {
        quint32 e = EPOLLIN | EPOLLRDHUP;
        if (m_state == State::Connecting || queuedBytes() > 0)
            e |= EPOLLOUT;
        return e;
    }

    void updateInterest()
    {
        if (m_fd < 0)
            return;
        const quint32 wanted = wantedEvents();
        if (wanted != m_interest) {
            m_interest = wanted;
            m_set->modify(m_fd, m_id, wanted);
        }
    }

    void finishConnect()
    {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error == EINPROGRESS || error == EALREADY)
            return;  // not decided yet
        if (error != 0) {
            endNow();
            return;
        }
        m_state = State::Connected;
        flush();
        updateInterest();
        Q_EMIT connected();
    }

    void flush()
    {
        while (m_fd >= 0 && queuedBytes() > 0) {
            const ssize_t n = ::send(m_fd, m_out.constData() + m_outStart, size_t(queuedBytes()), MSG_NOSIGNAL);
            if (n > 0) {
                m_outStart += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            breakOff();  // the peer is gone; its end is reported from the loop
            return;
        }
        // A stream with nothing left to send holds no buffer: most PCs are
        // idle between replies, and keeping each one's largest reply
        // allocated adds up over hundreds of them. The next write into the
        // empty queue takes the caller's bytes as they are (shared, not
        // copied).
        if (queuedBytes() == 0) {
            m_out.clear();
            m_outStart = 0;
        } else if (m_outStart > m_out.size() / 2) {
            m_out.remove(0, m_outStart);
            m_outStart = 0;
        }
    }

    void readAvailable()
    {
        // Reads a bounded amount per wake-up so one busy peer cannot starve
        // the others; the level-triggered set reports the rest next time.
        QPointer<EpollStream> alive(this);
        char buffer[16 * 1024];
        for (int round = 0; round < 4; ++round) {
            if (m_fd < 0)
                return;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                deliver(buffer, n);
                if (!alive)
                    return;
                if (size_t(n) < sizeof buffer)
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            endNow();  // end of stream or a socket error
            return;
        }
    }

    // Stops the stream so no more is sent or accepted; the set then reports
    // a hang-up, which ends it through the normal path.
    void breakOff()
    {
        m_broken = true;
        m_out.clear();
        m_outStart = 0;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

    void endNow()
    {
        closeDescriptor();
        m_state = State::Closed;
        Q_EMIT closed();
    }

    void failLater()
    {
        m_state = State::Closed;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT closed(); }, Qt::QueuedConnection);
    }

    void closeDescriptor()
    {
        if (m_fd < 0)
            return;
        m_set->remove(m_fd, m_id);
        ::close(m_fd);
        m_fd = -1;
        m_out.clear();
        m_outStart = 0;
    }

    EpollSet *m_set;
    int m_fd = -1;
    quint64 m_id = 0;
    quint32 m_interest = 0;
    State m_state = State::Idle;
    bool m_broken = false;
    QHostAddress m_peer;
    QByteArray m_out;
    qsizetype m_outStart = 0;
};

void EpollSet::dispatch()
{
    // A handler may open a dialog with its own event loop, so dispatches
    // can nest; the depth stays counted until the set may be deleted.
    retain();
    ++m_dispatchDepth;
    dispatchReady();
    TcpStream::endRound();
    if (m_users > 1)
        --m_dispatchDepth;
    release();
}

void EpollSet::dispatchReady()
{
    epoll_event events[256];
    // A few rounds at most; the level-triggered notifier fires again for
    // whatever is still ready, so other event sources get their turn.
    for (int round = 0; round < 4; ++round) {
        const int n = epoll_wait(m_fd, events, 256, 0);
        for (int i = 0; i < n; ++i) {
            // A handler may close or delete any stream, so each is looked up
            // again rather than kept from the previous event.
            if (EpollStream *s = m_streams.value(events[i].data.u64))
                s->handle(events[i].events);
        }
        if (n < 256)
            return;
    }
}

#endif // Q_OS_LINUX

} // namespace

int TcpStream::addRoundEndHandler(std::function<void()> handler)
{
    const int id = ++t_roundEnd.lastId;
    t_roundEnd.list.emplace_back(id, std::move(handler));
    return id;
}

void TcpStream::removeRoundEndHandler(int id)
{
    auto &list = t_roundEnd.list;
    list.erase(std::remove_if(list.begin(), list.end(), [id](const auto &h) { return h.first == id; }), list.end());
}

void TcpStream::endRound()
{
    // A handler may add or remove handlers: each is looked up again.
    std::vector<int> ids;
    for (const auto &h : t_roundEnd.list)
        ids.push_back(h.first);
    for (int id : ids) {
        const auto &list = t_roundEnd.list;
        const auto it = std::find_if(list.begin(), list.end(), [id](const auto &h) { return h.first == id; });
        if (it != list.end()) {
            const std::function<void()> handler = it->second;  // may remove itself
            handler();
        }
    }
}

bool TcpStream::usesEpoll()
{
#ifdef Q_OS_LINUX
    return qEnvironmentVariable("LT_TCP_STREAMS") != QLatin1String("qt");
#else
    return false;
#endif
}

TcpStream *TcpStream::adopt(qintptr descriptor, QObject *parent)
{
#ifdef Q_OS_LINUX
    if (usesEpoll()) {
        auto *s = new EpollStream(parent);
        if (s->adopt(int(descriptor)))
            return s;
        delete s;
        ::close(int(descriptor));
        return nullptr;
    }
#endif
    auto *s = new QtStream(parent);
    if (s->adopt(descriptor))
        return s;
    delete s;
#ifdef Q_OS_UNIX
    ::close(int(descriptor));
#endif
    return nullptr;
}

TcpStream *TcpStream::connectTo(const QString &host, quint16 port, QObject *parent, const QHostAddress &local)
{
#ifdef Q_OS_LINUX
    if (usesEpoll()) {
        auto *s = new EpollStream(parent);
        s->start(host, port, local);
        return s;
    }
#endif
    auto *s = new QtStream(parent);
    s->start(host, port, local);
    return s;
}

void TcpStreamListener::incomingConnection(qintptr descriptor)
{
    if (TcpStream *s = TcpStream::adopt(descriptor))
        Q_EMIT streamAccepted(s);
}
