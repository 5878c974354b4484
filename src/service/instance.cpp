/*
 * Keeps a program folder to one running copy and lets other processes talk to that copy. A lock
 * file decides who owns the folder; the owner listens on a local socket named from the folder, and
 * send() works out the same name, writes one frame and may wait for a reply. Each accepted
 * connection gathers bytes until whole frames can be cut off for handle(), which emits a signal or
 * calls a handler and answers. listen() deletes a socket left under the name, so acquire() must
 * have succeeded first. The rest serves program start: relaunching under the fixed name and
 * checking that the folder is usable.
 */
#include "service/instance.h"

#include "common/errorlog.h"
#include "common/installation.h"
#include "common/programfolder.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_UNIX
#include <pwd.h>
#endif

namespace {

QByteArray frame(quint32 code, const QByteArray &payload)
{
    // The header is 8 bytes, code then payload length, both little-endian: CloseInstance (0x2600)
    // without a payload is 00 26 00 00 00 00 00 00.
    QByteArray f(8, '\0');
    qToLittleEndian<quint32>(code, f.data());
    qToLittleEndian<quint32>(quint32(payload.size()), f.data() + 4);
    return f + payload;
}

// Reads one frame when complete; false while more bytes are needed.
bool takeFrame(QByteArray &buffer, quint32 *code, QByteArray *payload)
{
    if (buffer.size() < 8)
        return false;
    const quint32 len = qFromLittleEndian<quint32>(buffer.constData() + 4);
    // The sum is made in 64 bits; in 32 bits a length near the maximum would wrap round and make a
    // short buffer look complete.
    if (quint64(buffer.size()) < 8ull + len)
        return false;
    *code = qFromLittleEndian<quint32>(buffer.constData());
    *payload = buffer.mid(8, int(len));
    // Only this frame is cut off, so the start of the next one stays for the following call: 20
    // buffered bytes with a length of 4 leave 8.
    buffer.remove(0, int(8 + len));
    return true;
}

// Compared with the length a header announces, before the payload itself has arrived.
constexpr quint32 kMaxPayload = 64 * 1024;

} // namespace

void ParseMemberSwipe(const QByteArray &payload, QString *name, QString *cardNumber)
{
    // The division drops an odd last byte. A short payload is allowed: left() and mid() return
    // what there is, so 21 units or fewer give an empty card number.
    const int units = int(payload.size() / 2);
    QString all(units, QChar());
    for (int i = 0; i < units; ++i)
        all[i] = QChar(qFromLittleEndian<quint16>(payload.constData() + 2 * i));
    QString n = all.left(21);
    n = n.left(n.indexOf(QChar(0)) >= 0 ? n.indexOf(QChar(0)) : n.size());
    *name = n;
    QString c = all.mid(21, 31);
    // Cutting at each stop in turn leaves the text before whichever comes first: "123", carriage
    // return, "45", NUL gives "123".
    for (QChar stop : {QChar('\r'), QChar(0)}) {
        const int at = c.indexOf(stop);
        if (at >= 0)
            c.truncate(at);
    }
    *cardNumber = c.trimmed();
}

SingleInstance::SingleInstance() = default;

QString SingleInstance::lockFileName()
{
    return ProgramFolder::resolve(QStringLiteral("ltservice.lock"));
}

bool SingleInstance::acquire()
{
    QDir().mkpath(ProgramFolder::path());
    m_lock = std::make_unique<QLockFile>(lockFileName());
    m_lock->setStaleLockTime(0);  // a lock left by a crashed copy is stale when its process is gone
    // No waiting: a lock held by a living process gives false at once. The lock is released with
    // m_lock, so this object must live as long as the folder is in use.
    return m_lock->tryLock(0);
}

QString SingleInstance::serverName()
{
    // The canonical path resolves symbolic links, so two routes to one folder give one name. It is
    // empty while the folder does not exist; the plain path is hashed then.
    const QByteArray folder = QDir(ProgramFolder::path()).canonicalPath().toUtf8();
    const QByteArray h = QCryptographicHash::hash(folder.isEmpty() ? ProgramFolder::path().toUtf8() : folder,
                                                  QCryptographicHash::Sha1).toHex().left(16);
    return InstanceMessages::WindowClassName + QLatin1Char('-') + QString::fromLatin1(h);
}

// Blocks the caller. timeoutMs applies to each wait separately, so the whole call can take longer.
// Without a reply pointer, true means that the bytes were written, not that the message was acted
// on.
bool SingleInstance::send(quint32 code, const QByteArray &payload, QByteArray *reply, int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(serverName());
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(frame(code, payload));
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    if (!reply) {
        s.disconnectFromServer();
        return true;
    }
    QByteArray buf;
    quint32 rc = 0;
    QByteArray data;
    // The reply may come in pieces. Messages that handle() does not answer, such as a record of
    // the wrong size, end here with false after the timeout.
    while (!takeFrame(buf, &rc, &data)) {
        if (!s.waitForReadyRead(timeoutMs))
            return false;
        buf += s.readAll();
    }
    *reply = data;
    return rc == InstanceMessages::Reply;
}

InstanceServer::InstanceServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::onConnection);
}

bool InstanceServer::listen()
{
    const QString name = SingleInstance::serverName();
    // We own the lock file, so a socket left under this name is stale.
    QLocalServer::removeServer(name);
    // Must be set before listen(), which creates the socket with access for the current user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(name);
}

void InstanceServer::onConnection()
{
    while (QLocalSocket *s = m_server.nextPendingConnection()) {
        // Shared by both lambdas below, so the bytes gathered so far last as long as the socket's
        // connections do.
        auto buffer = std::make_shared<QByteArray>();
        auto drain = [this, s, buffer] {
            *buffer += s->readAll();
            if (buffer->size() >= 8 && qFromLittleEndian<quint32>(buffer->constData() + 4) > kMaxPayload) {
                s->abort();
                return;
            }
            quint32 code = 0;
            QByteArray payload;
            while (takeFrame(*buffer, &code, &payload))
                handle(s, code, payload);
        };
        connect(s, &QLocalSocket::readyRead, this, drain);
        // A sender that wrote and left at once: what arrived still counts.
        connect(s, &QLocalSocket::disconnected, this, [s, drain] {
            drain();
            // Deleted later because the socket is still emitting this signal.
            s->deleteLater();
        });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read here.
        if (s->bytesAvailable() > 0)
            drain();
    }
}

// The first three messages get no reply; a sender that asks for one waits out its timeout. The
// others answer on the same connection.
void InstanceServer::handle(QLocalSocket *socket, quint32 code, const QByteArray &payload)
{
    using namespace InstanceMessages;
    switch (code) {
    case CloseInstance:
        Q_EMIT closeRequested();
        break;
    case ShowConsole:
        Q_EMIT showRequested();
        break;
    case MemberSwipe: {
        QString name, card;
        ParseMemberSwipe(payload, &name, &card);
        Q_EMIT memberSwiped(name, card);
        break;
    }
    case AddMember:
    case ClearCard: {
        if (payload.size() != CompanionRecordSize)
            break;
        const QByteArray answer = m_companion ? m_companion(code, payload) : payload;
        // Cut or padded with zero bytes, so the sender gets a record of the fixed size whatever
        // the handler returned.
        socket->write(frame(Reply, answer.left(CompanionRecordSize).leftJustified(CompanionRecordSize, '\0')));
        break;
    }
    case MachineCommand: {
        // The handler may run the event loop (a PC's record, a timer), so
        // the connection can go meanwhile.
        const QPointer<QLocalSocket> guard(socket);
        const QString reply = m_command ? m_command(QString::fromUtf8(payload))
                                        : QStringLiteral("ERROR no machine commands here");
        if (guard)
            socket->write(frame(Reply, reply.toUtf8()));
        break;
    }
    default:
        break;  // other numbers are ignored
    }
}

qint64 FindProcessByExeName(const QString &name)
{
    const QString wanted = name.trimmed().toUpper();
    const qint64 self = qint64(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        // Entries that are not numbers, such as "sys", are not processes. The caller's own process
        // is skipped, so it never finds itself.
        if (!ok || pid == self)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // The link target is empty where it cannot be read, as for kernel threads. The test is for
        // a part of the name, so it still matches when the system adds " (deleted)" after the file
        // is removed.
        if (!exe.isEmpty() && QFileInfo(exe).fileName().trimmed().toUpper().contains(wanted))
            return pid;
    }
    return 0;
}

void KillProcess(qint64 pid)
{
    // Zero and negative numbers would address process groups, and 0 is what FindProcessByExeName()
    // returns for no match.
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

void WriteInstallPath()
{
    // An installed program is found by the package manager, not by this
    // value, and nothing is ever copied there.
    if (ProgramFolder::isInstalledLocation(ProgramFolder::executableFolder()))
        return;
    QSettings s(QStringLiteral("moqingNuw"), QStringLiteral("ltservice"));
    s.setValue(QStringLiteral("ltpath"), QCoreApplication::applicationFilePath());
}

QString RelaunchTarget(const QString &self, const QString &storedPath)
{
    const QFileInfo exe(self);
    // This also ends the chain: the copy started by RelaunchUnderFixedName() carries the fixed
    // name and stops here.
    if (exe.fileName().toLower().contains(QLatin1String("ltservice")))
        return QString();
    if (ProgramFolder::isInstalledLocation(exe.absolutePath()))
        return QString();
    // A stored /srv/cafe/old gives /srv/cafe/ltservice; with nothing stored, /home/desk/new gives
    // /home/desk/ltservice.
    const QString installDir = storedPath.isEmpty() ? exe.absolutePath() : QFileInfo(storedPath).absolutePath();
    if (ProgramFolder::isInstalledLocation(installDir))
        return QString();
    return installDir + QStringLiteral("/ltservice");
}

bool RelaunchUnderFixedName()
{
    const QString self = QCoreApplication::applicationFilePath();
    QSettings s(QStringLiteral("moqingNuw"), QStringLiteral("ltservice"));
    const QString target = RelaunchTarget(self, s.value(QStringLiteral("ltpath")).toString());
    if (target.isEmpty())
        return false;

    SingleInstance::send(InstanceMessages::CloseInstance, {});
    QThread::msleep(100);
    // At most 50 rounds of at least 100 ms. Each round takes the first match, so several copies
    // are ended one after another.
    for (int round = 0; round < 50; ++round) {
        const qint64 pid = FindProcessByExeName(QStringLiteral("ltservice"));
        if (pid == 0)
            break;
        SingleInstance::send(InstanceMessages::CloseInstance, {}, nullptr, 200);
        KillProcess(pid);
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    // QFile::copy() does not overwrite, so the old file has to go first.
    QFile::remove(target);
    if (!QFile::copy(self, target))
        return false;
    QFile::setPermissions(target, QFile::permissions(self));
    if (!QProcess::startDetached(target, {}))
        return false;
    // The running file may be removed at once on this system; the new copy
    // has its own file.
    QFile::remove(self);
    return true;
}

namespace {

QString userName()
{
#ifdef Q_OS_UNIX
    // The effective user is the one file access is checked against.
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
#endif
    return qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
}

} // namespace

QString ProgramFolderProblem()
{
    const QString folder = ProgramFolder::path();
    const QString user = userName();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("the program folder %1 cannot be created by user %2; create it for this user "
                              "or choose another one with --home").arg(folder, user);
    // Writing is what counts (a read-only mount, an ACL): try it.
    QTemporaryFile probe(folder + QStringLiteral("/.ltservice-probe-XXXXXX"));
    // The name gets a unique ending, and the file is removed when probe goes out of scope.
    if (!probe.open())
        return QStringLiteral("the program folder %1 is not writable for user %2 (owner %3); give it to this "
                              "user or choose another one with --home").arg(folder, user, QFileInfo(folder).owner());
    probe.close();
    for (const Settings::File f : {Settings::File::Main, Settings::File::Code}) {
        const QString name = Settings::fileName(f);
        QFileInfo info(name);
        // A settings file that does not exist yet is no obstacle.
        if (!info.exists())
            continue;
        // Opened for reading and writing without a byte changed: exactly
        // what every settings access needs later.
        QFile file(name);
        if (!info.isFile() || !file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return QStringLiteral("the settings file %1 cannot be read and written by user %2 (owner %3); "
                                  "fix its owner or permissions").arg(name, user, info.owner());
    }
    return QString();
}
