/*
 * Answers UTF-16LE command lines over TCP with text or with files streamed from disk. Received
 * bytes go into a session that cuts them into lines and queues chunks; the server then moves
 * chunks to the socket and is called again as bytes are written, until the queue is empty. The
 * session never touches the socket, so its queue is what both halves share. Each connection object
 * belongs to its socket and goes with it. The reader for the opposite side splits a reply stream
 * into lines and counted raw bytes.
 */
#include "clientlink/fileservice.h"

#include "clientlink/lineserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;
// Tested before a write, not after, so while a file is sent the socket can hold just under 320
// KiB.
constexpr qint64 kWriteAhead = 256 * 1024;  // bytes handed to the socket before it drains


// Both paths must be canonical. The added "/" keeps "/srv/updata2/a" out of "/srv/updata". A
// folder that does not exist has an empty canonical path; without the first test its prefix would
// be "/" and match any absolute Unix path.
bool isInside(const QString &canonicalFolder, const QString &canonicalPath)
{
    return !canonicalFolder.isEmpty() && canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

// The text after `prefix` up to the first ";".
QString argumentOf(const QString &line, qsizetype prefixLength)
{
    return line.mid(prefixLength).section(QLatin1Char(';'), 0, 0).trimmed();
}

} // namespace

// Checks the name as text before the disk is touched, then checks where the file really lies. With
// base "/prog" and folder "/prog/Plugin", "Plugin\x.dll" becomes "/prog/Plugin/x.dll" and passes,
// while a file "/prog/Plugin.txt" is refused.
std::optional<QString> ResolveServedFile(const QString &base, const QString &folder, const QString &requested)
{
    QString name = requested.trimmed();
    // Must come before the tests below: where "\" is no separator, "..\x" would count as one
    // harmless-looking part.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(name)
        || (name.size() >= 2 && name[1] == QLatin1Char(':')) || name.contains(QChar(0)))
        return std::nullopt;
    // Whole parts are compared, so "v1..2/a.exe" passes, but "x/../a.exe" is refused even though
    // it would stay inside the folder.
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part == QLatin1String(".."))
            return std::nullopt;
    const QFileInfo fi(QDir(base).filePath(name));
    if (!fi.isFile())
        return std::nullopt;
    // Links are followed: what counts is where the file really is.
    const QString real = fi.canonicalFilePath();
    if (!isInside(QFileInfo(folder).canonicalFilePath(), real))
        return std::nullopt;
    return real;
}

// ----------------------------------------------------------- one connection

FileServiceSession::FileServiceSession(const FileServiceBackend &backend, QString peer)
    : m_backend(backend), m_peer(std::move(peer))
{
}

QByteArray FileServiceSession::line(const QString &text)
{
    return ProcListSession::encodeLine(text);
}

bool FileServiceSession::feed(const char *data, qsizetype size)
{
    // Reports success although the bytes are dropped: false would abort the socket and lose the
    // goodbye still queued.
    if (m_closing)
        return true;
    const bool ok = m_reader.feed(data, size);
    while (const std::optional<QString> l = m_reader.takeLine()) {
        handle(*l);
        if (m_closing)
            return true;
        // Counts chunks, not bytes. A non-empty file takes three (size line, content, end line),
        // so the 22nd file reply left waiting makes 66 and drops the connection.
        if (m_out.size() > size_t(kMaxQueued))
            return false;
    }
    return ok;
}

void FileServiceSession::sendFile(const std::optional<QString> &path, bool withPath)
{
    if (!path) {
        m_out.push_back({line(QStringLiteral("NOFILE:")), {}, 0});
        return;
    }
    // The size is read once and used for both the header line and the chunk, so pump() sends just
    // as many bytes as were announced.
    const qint64 size = QFileInfo(*path).size();
    const QString head = withPath ? QDir::toNativeSeparators(*path) + QLatin1Char(';') + QString::number(size)
                                  : QString::number(size);
    m_out.push_back({line(head), {}, 0});
    // An empty file gets no chunk, since pump() takes a read of zero bytes for a file that shrank
    // and aborts.
    if (size > 0)
        m_out.push_back({{}, *path, size});
    m_out.push_back({line(QStringLiteral("OKOK_okok")), {}, 0});
}

void FileServiceSession::handle(const QString &text)
{
    // Whatever this line says counts as the confirmation, even a command. The names were kept when
    // the count went out, so both agree even if a PC has become busy since.
    if (m_namesAfterNextLine) {
        // The client confirmed the count: now the names.
        QByteArray names;
        for (const QString &n : *m_namesAfterNextLine)
            names += line(n);
        m_namesAfterNextLine.reset();
        m_out.push_back({names, {}, 0});
        return;
    }
    static const QLatin1String getFile("GETFILE:"), upgraded("UPDATEFILEOK:"), change("CLIENT_FAIJI:"),
        idle("CLIENT_GETNOSU:"), advert("GETGUIGAOFILENEW:"), plugin("GETPLUGINFILE:");
    // Searched for anywhere in the line and ahead of the other commands; later lines of the same
    // batch are not handled.
    if (text.contains(QLatin1String("OKOK_QUIT"))) {
        m_out.push_back({line(QStringLiteral("OKOK_Goodbye!")), {}, 0});
        m_closing = true;
    } else if (text.startsWith(getFile)) {
        sendFile(ResolveServedFile(m_backend.upgradeFolder, m_backend.upgradeFolder, argumentOf(text, getFile.size())),
                 true);
    } else if (text.startsWith(upgraded)) {
        const QString mi = text.mid(upgraded.size()).trimmed();
        if (!mi.isEmpty() && m_backend.upgradeDone)
            m_backend.upgradeDone(mi);
        m_out.push_back({line(QStringLiteral("UPDATEFILEOK")), {}, 0});
    } else if (text.startsWith(change)) {
        const QString args = text.mid(change.size());
        const QString source = args.section(QLatin1Char(';'), 0, 0).trimmed();
        // Everything after the first ";" belongs to the target: "A;B;C" gives source "A" and
        // target "B;C". Without a ";" the target is empty.
        const QString target = args.section(QLatin1Char(';'), 1).trimmed();
        const QString reply = m_backend.changeMachine ? m_backend.changeMachine(m_peer, source, target) : QString();
        m_out.push_back({line(reply), {}, 0});
    } else if (text.startsWith(idle)) {
        const QStringList names = m_backend.idleMachines ? m_backend.idleMachines() : QStringList();
        if (names.isEmpty()) {
            m_out.push_back({line(QStringLiteral("NONONO:0")), {}, 0});
        } else {
            m_out.push_back({line(QStringLiteral("YESDATA:") + QString::number(names.size())), {}, 0});
            m_namesAfterNextLine = names;
        }
    } else if (text.startsWith(advert)) {
        const QByteArray bytes = m_backend.advertisement ? m_backend.advertisement() : QByteArray();
        if (bytes.isEmpty()) {
            m_out.push_back({line(QStringLiteral("NOFILE:")), {}, 0});
        } else {
            // Size line, content and end line form one chunk, held in memory and written in one
            // go, unlike files from disk.
            m_out.push_back({line(QString::number(bytes.size())) + bytes + line(QStringLiteral("OKOK_okok")), {}, 0});
        }
    } else if (text.startsWith(plugin)) {
        // Named from the program folder ("Plugin\x.dll") or from the plug-in folder.
        const QString name = argumentOf(text, plugin.size());
        const QString base = name.startsWith(QLatin1String("Plugin"), Qt::CaseInsensitive) ? m_backend.programFolder
                                                                                            : m_backend.pluginFolder;
        sendFile(ResolveServedFile(base, m_backend.pluginFolder, name), false);
    }
    // Anything else is not ours to answer.
}

// ------------------------------------------------------------ client side

std::optional<QString> FileServiceReader::takeLine()
{
    // Steps by whole characters: the bytes 41 0A 00 01 contain 0A 00, but across two characters,
    // so they end no line. The front of the buffer must be the start of a line; take announced
    // file bytes with takeBytes() first, or they are scanned as text.
    for (qsizetype i = 0; i + 1 < m_buffer.size(); i += 2) {
        if (m_buffer[i] != '\n' || m_buffer[i + 1] != '\0')
            continue;
        QString line = QString::fromUtf16(reinterpret_cast<const char16_t *>(m_buffer.constData()), i / 2);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        m_buffer.remove(0, i + 2);
        return line;
    }
    if (m_buffer.size() > 2 * (kMaxLineChars + 1))
        m_failed = true;
    return std::nullopt;
}

// All or nothing: until the count is reached the buffer stays untouched. A count of 0 yields an
// empty array, not nullopt, so test the optional and not its content.
std::optional<QByteArray> FileServiceReader::takeBytes(qint64 count)
{
    if (count < 0 || m_buffer.size() < count)
        return std::nullopt;
    QByteArray out = m_buffer.left(count);
    m_buffer.remove(0, count);
    return out;
}

// ------------------------------------------------------------------ server

struct FileService::Connection : QObject {
    // As a child of the socket it is deleted with it. The session keeps a reference to the
    // backend, which therefore has to outlive every connection.
    Connection(const FileServiceBackend &backend, QTcpSocket *s, const QString &peer)
        : QObject(s), socket(s), session(backend, peer)
    {
    }
    QTcpSocket *socket;
    FileServiceSession session;
    std::unique_ptr<QFile> file;  // being sent
    qint64 fileLeft = 0;
    QTimer *idle = nullptr;
    bool ended = false;
};

FileService::FileService(FileServiceBackend backend, QObject *parent) : QObject(parent), m_backend(std::move(backend))
{
}

// Runs while the members still exist, because the socket handlers use this object.
FileService::~FileService() { stop(); }

bool FileService::listen(quint16 port, const QHostAddress &address)
{
    stop();
    m_server = LineServer::listen(this, port, address, [this] { onNewConnection(); });
    return m_server != nullptr;
}

void FileService::stop()
{
    // Reset as a whole: the sockets' signals are cut before they are aborted, so their disconnects
    // no longer count off one by one.
    m_open = 0;
    LineServer::stop(m_server, this);
}

bool FileService::isListening() const { return m_server && m_server->isListening(); }

quint16 FileService::port() const { return m_server ? m_server->serverPort() : 0; }

void FileService::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // A refused socket is neither counted nor connected to any handler, so end() must not run
        // for it.
        if (m_open >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        auto *c = new Connection(m_backend, socket, LineServer::addressText(socket->peerAddress()));
        c->idle = new QTimer(c);
        c->idle->setSingleShot(true);
        connect(c->idle, &QTimer::timeout, c, [this, c] { end(c, false); });
        connect(socket, &QTcpSocket::disconnected, c, [this, c] { end(c, false); });
        connect(socket, &QTcpSocket::bytesWritten, c, [this, c] { pump(c); });
        connect(socket, &QTcpSocket::readyRead, c, [this, c] {
            // Read even after the end, so that bytes arriving during a graceful close are taken
            // off the socket and discarded.
            const QByteArray data = c->socket->readAll();
            if (c->ended)
                return;
            c->idle->start(idleTimeoutMs);
            const bool ok = c->session.feed(data.constData(), data.size());
            if (!ok) {
                end(c, false);
                return;
            }
            pump(c);
        });
        socket->setReadBufferSize(64 * 1024);
        c->idle->start(idleTimeoutMs);
    }
}

// Runs after each batch of requests and whenever the socket has written something. A file chunk
// stays at the front until its last byte is handed over; the open file and the bytes left carry
// the position from call to call.
void FileService::pump(Connection *c)
{
    if (c->ended)
        return;
    std::deque<FileServiceSession::Chunk> &out = c->session.output();
    while (!out.empty() && c->socket->bytesToWrite() < kWriteAhead) {
        FileServiceSession::Chunk &chunk = out.front();
        if (chunk.file.isEmpty()) {
            c->socket->write(chunk.bytes);
            out.pop_front();
            continue;
        }
        // Opened only when its chunk reaches the front, so a connection has at most one file open
        // however many are queued.
        if (!c->file) {
            c->file = std::make_unique<QFile>(chunk.file);
            c->fileLeft = chunk.fileSize;
            if (!c->file->open(QIODevice::ReadOnly)) {
                // The size went out already: the stream cannot be mended.
                end(c, false);
                return;
            }
        }
        // Never reads past the announced size: a file that has grown is cut there, and the end
        // line still arrives where the client expects it.
        const QByteArray part = c->file->read(std::min(kChunkBytes, c->fileLeft));
        if (part.isEmpty()) {
            end(c, false);  // the file shrank since its size was sent
            return;
        }
        c->socket->write(part);
        c->fileLeft -= part.size();
        if (c->fileLeft == 0) {
            c->file.reset();
            out.pop_front();
        }
    }
    if (!out.empty() || c->file)
        c->idle->start(idleTimeoutMs);  // still sending: not idle
    else if (c->session.closing())
        end(c, true);
}

void FileService::end(Connection *c, bool graceful)
{
    if (c->ended)
        return;
    // Set before anything is closed, because abort() emits disconnected, whose handler calls this
    // method again; otherwise the connection would be counted off twice.
    c->ended = true;
    --m_open;
    c->idle->stop();
    QTcpSocket *socket = c->socket;
    if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
        socket->disconnectFromHost();  // after what is queued
        // With nothing left to send the socket may already be unconnected here. Its disconnected
        // signal is then past, so deletion has to be requested below instead.
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A peer that stops reading cannot hold the socket longer than 5 seconds; abort() then
            // emits disconnected, which deletes it.
            QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
            return;
        }
    } else {
        socket->abort();
    }
    socket->deleteLater();
}
