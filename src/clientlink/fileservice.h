#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

#include "clientlink/proclist.h"

class QTcpServer;
class QTcpSocket;

// The client file and command service: client agents download upgrade
// files, the advertisement package and plug-ins, report a finished upgrade,
// ask for the free PCs and ask to move their own session. Requests and
// replies are UTF-16LE lines (the server ends its lines with CR LF; a
// received line ends at LF); file contents follow their header line raw.
//
// Only files inside "updata" (GETFILE) and "Plugin" (GETPLUGINFILE) of the
// program folder are served: absolute names, ".." and links that lead out
// of the folder answer "NOFILE:" like a missing file.

// The file a client may have, or nullopt. `folder` is the folder served;
// `requested` the client's name relative to `base` (a folder at or above
// `folder`, e.g. the program folder for plug-ins named "Plugin\x.dll").
// Returns the canonical path of a regular file inside `folder`.
std::optional<QString> ResolveServedFile(const QString &base, const QString &folder, const QString &requested);

// What the service asks of the rest of the program.
struct FileServiceBackend {
    // A PC asks to move its session from `source` to `target`; `peer` is
    // the address the request came from. Returns the text to answer.
    std::function<QString(const QString &peer, const QString &source, const QString &target)> changeMachine;
    // The PCs that are not billing.
    std::function<QStringList()> idleMachines;
    // The agent of machine `mi` finished its upgrade: take it off the list.
    std::function<void(const QString &mi)> upgradeDone;
    // The advertisement package (empty: none).
    std::function<QByteArray()> advertisement;
    // Folders, absolute: the program folder, "updata", "Plugin".
    QString programFolder;
    QString upgradeFolder;
    QString pluginFolder;
};

// One connection's requests, without the socket: takes received bytes and
// queues what to send — text, or a file to stream from disk.
class FileServiceSession {
public:
    struct Chunk {
        QByteArray bytes;   // sent as they are
        QString file;       // when set: this many bytes of this file
        qint64 fileSize = 0;
    };
    // Requests waiting in the output beyond this drop the connection (a
    // client that asks without reading).
    static constexpr int kMaxQueued = 64;

    FileServiceSession(const FileServiceBackend &backend, QString peer);

    // False when the connection must be dropped (an over-long line, too
    // much queued); the output may still hold a goodbye to send first.
    bool feed(const char *data, qsizetype size);
    std::deque<Chunk> &output() { return m_out; }
    // After the output: hang up ("OKOK_QUIT").
    bool closing() const { return m_closing; }

    static QByteArray line(const QString &text);

private:
    void handle(const QString &line);
    void sendFile(const std::optional<QString> &path, bool withPath);

    const FileServiceBackend &m_backend;
    QString m_peer;
    ProcListLineReader m_reader;
    std::deque<Chunk> m_out;
    std::optional<QStringList> m_namesAfterNextLine;  // CLIENT_GETNOSU: sent after the client's next line
    bool m_closing = false;
};

// The client's side of the replies: UTF-16LE lines (LF ends them, a CR
// before it is dropped) mixed with raw file bytes whose count a line gave.
class FileServiceReader {
public:
    static constexpr int kMaxLineChars = 4096;
    void feed(const QByteArray &data) { m_buffer += data; }
    // nullopt until a whole line is in; sets failed() when a line grows too long.
    std::optional<QString> takeLine();
    // nullopt until `count` bytes are in.
    std::optional<QByteArray> takeBytes(qint64 count);
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    bool m_failed = false;
};

class FileService : public QObject {
    Q_OBJECT
public:
    explicit FileService(FileServiceBackend backend, QObject *parent = nullptr);
    ~FileService() override;

    bool listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    void stop();
    bool isListening() const;
    quint16 port() const;
    int openConnections() const { return m_open; }

    int maxConnections = 512;
    int idleTimeoutMs = 120000;  // no request, and nothing being sent

private:
    struct Connection;
    void onNewConnection();
    void pump(Connection *c);
    void end(Connection *c, bool graceful);

    FileServiceBackend m_backend;
    QTcpServer *m_server = nullptr;
    int m_open = 0;
};
