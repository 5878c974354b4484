/*
 * Carries one simulated PC's requests to the file service over a single TCP socket. A public call
 * goes through begin(), which resets the reply state, notes what kind of reply is due and sends
 * the line, at once or when the connection is up. onData() reads the reply by that kind and
 * returns whenever a piece is still incomplete, to resume with the next bytes. During an upgrade
 * fileDone() and begin() alternate until the list of files is used up. Answers, errors and the
 * timeout all end in finish().
 */
#include "simfiles.h"

#include "common/ansi.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

// Only sets up the socket, the timer and their handlers; connecting waits for the first begin().
SimFileClient::SimFileClient(QString machine, Options options, QObject *parent)
    : QObject(parent), m_mi(std::move(machine)), m_opt(std::move(options))
{
    m_socket = new QTcpSocket(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { finish(QStringLiteral("no answer")); });
    connect(m_socket, &QTcpSocket::connected, this, [this] { send(m_first); });
    connect(m_socket, &QTcpSocket::readyRead, this, &SimFileClient::onData);
    // Qt also signals an error when the peer closes the connection, so a server that hangs up in
    // the middle of a reply ends the conversation at once, not at the timeout.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        finish(QStringLiteral("connection failed: ") + m_socket->errorString());
    });
}

void SimFileClient::send(const QString &line)
{
    m_socket->write(FileServiceSession::line(line));
}

// Clears only what belongs to a single reply. The file list and counters of an upgrade last across
// its many requests.
void SimFileClient::begin(const QString &request, Expect expect)
{
    m_expect = expect;
    m_size = -1;
    m_bytesIn = false;
    m_body.clear();
    m_names = -1;
    m_nameList.clear();
    // Restarted for each request, so the limit covers one reply and not a whole upgrade. Arriving
    // data does not extend it.
    m_timer->start(m_opt.timeoutMs);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        send(request);
        return;
    }
    m_first = request;
    // The local address has to be chosen before connecting; a null one leaves the choice to the
    // system.
    if (!m_opt.bind.isNull())
        m_socket->bind(m_opt.bind);
    m_socket->connectToHost(m_opt.serverHost, m_opt.port);
}

// The first file fetched is the list itself; fileDone() tells it from the others by m_gotList.
void SimFileClient::upgrade()
{
    m_upgrading = true;
    begin(QStringLiteral("GETFILE:udatanew.ini;"), Expect::File);
}

void SimFileClient::changeMachine(const QString &target)
{
    begin(QStringLiteral("CLIENT_FAIJI:%1;%2").arg(m_mi, target), Expect::Line);
}

void SimFileClient::freeMachines()
{
    begin(QStringLiteral("CLIENT_GETNOSU:"), Expect::Names);
}

void SimFileClient::onData()
{
    m_reader.feed(m_socket->readAll());
    // One read may hold part of a reply or more than one step of it, so the loop goes on until the
    // reader runs short or finish() has set m_done.
    while (!m_done) {
        if (m_reader.failed())
            return finish(QStringLiteral("line too long"));
        if (m_expect == Expect::Line) {
            const std::optional<QString> l = m_reader.takeLine();
            if (!l)
                return;
            if (m_reporting)
                return finish(*l == QLatin1String("UPDATEFILEOK") ? QStringLiteral("upgrade done (%1 files)").arg(m_fetched)
                                                                   : QStringLiteral("upgrade report unanswered"));
            return finish(QStringLiteral("reply \"%1\"").arg(*l));
        }
        if (m_expect == Expect::Names) {
            const std::optional<QString> l = m_reader.takeLine();
            if (!l)
                return;
            // A negative count means the head line is still due. YESDATA:3 leaves 3 after its
            // eight leading characters, and each name then lowers it until 0 ends the reply.
            if (m_names < 0) {
                if (l->startsWith(QLatin1String("NONONO:")))
                    return finish(QStringLiteral("free none"));
                if (!l->startsWith(QLatin1String("YESDATA:")))
                    return finish(QStringLiteral("unexpected \"%1\"").arg(*l));
                m_names = l->mid(8).toInt();
                send(QStringLiteral("OK"));  // the server waits for one line before the names
            } else {
                m_nameList << *l;
                --m_names;
            }
            if (m_names == 0)
                return finish(QStringLiteral("free %1").arg(m_nameList.join(QLatin1Char(' '))));
            continue;
        }
        // A file: head line "path;size" (or "NOFILE:"), the bytes, "OKOK_okok".
        if (m_size < 0) {
            const std::optional<QString> l = m_reader.takeLine();
            if (!l)
                return;
            if (*l == QLatin1String("NOFILE:"))
                return finish(QStringLiteral("missing file %1").arg(m_current.isEmpty() ? QStringLiteral("udatanew.ini") : m_current));
            bool ok = false;
            // Takes the last field, so a semicolon inside the path does no harm: a;b.exe;1200
            // gives 1200.
            m_size = l->section(QLatin1Char(';'), -1).toLongLong(&ok);
            if (!ok || m_size < 0)
                return finish(QStringLiteral("bad file head \"%1\"").arg(*l));
        }
        // The flag keeps the body from being taken twice when the closing line arrives later than
        // the bytes.
        if (!m_bytesIn) {
            const std::optional<QByteArray> b = m_reader.takeBytes(m_size);
            if (!b)
                return;
            m_body = *b;
            m_bytesIn = true;
        }
        const std::optional<QString> end = m_reader.takeLine();
        if (!end)
            return;
        if (*end != QLatin1String("OKOK_okok"))
            return finish(QStringLiteral("file not closed by OKOK_okok"));
        fileDone(m_body);
    }
}

void SimFileClient::fileDone(const QByteArray &bytes)
{
    if (!m_gotList) {
        // The ini of the files on offer: one key per file in [UpdaeFile].
        m_gotList = true;
        bool inSection = false;
        for (const QString &raw : TextFile::splitLines(TextFile::decode(bytes))) {
            const QString l = raw.trimmed();
            if (l.startsWith(QLatin1Char('[')))
                inSection = l.compare(QLatin1String("[UpdaeFile]"), Qt::CaseInsensitive) == 0;
            else if (inSection && l.contains(QLatin1Char('=')))
                m_files << l.section(QLatin1Char('='), 0, 0).trimmed();
        }
    } else {
        ++m_fetched;
    }
    // Files are requested one at a time, each after the previous one was closed. An empty list
    // goes straight to the report with 0 files.
    if (!m_files.isEmpty()) {
        m_current = m_files.takeFirst();
        begin(QStringLiteral("GETFILE:%1;").arg(m_current), Expect::File);
        return;
    }
    // Every file in, each with the size its head announced: report done.
    m_upgrading = false;
    m_reporting = true;
    begin(QStringLiteral("UPDATEFILEOK:") + m_mi, Expect::Line);
}

void SimFileClient::finish(const QString &result)
{
    if (m_done)
        return;
    // Set first, so that a second call returns at the top and just one result is reported.
    m_done = true;
    m_timer->stop();
    if (report)
        report(QStringLiteral("files ") + result);
    // Cuts the handlers before the goodbye, so closing the socket cannot lead back into onData()
    // or finish().
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        send(QStringLiteral("OKOK_QUIT"));
        m_socket->flush();
    }
    m_socket->disconnectFromHost();
    // finish() runs inside signals of the socket and timer, which are children of this object, so
    // deletion must wait for the event loop.
    deleteLater();
}
