#pragma once
#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "operations/companion.h"

// Messages between copies of the program and companion programs, carried
// over a local socket named from the window class name and the program
// folder. Frame: message number (uint32 LE), payload length (uint32 LE),
// payload. Replies use the same frame on the same connection.
namespace InstanceMessages {
inline constexpr quint32 CloseInstance = 0x2600; // close without asking
inline constexpr quint32 MemberSwipe = 350;      // 21 + 31 UTF-16 units
inline constexpr quint32 AddMember = CompanionRequest::kAddCode;    // a companion's request record
inline constexpr quint32 ClearCard = CompanionRequest::kClearCode;  // a companion's request record
inline constexpr quint32 Reply = 351;                               // the record sent back
// A machine command line (UTF-8) from `ltservice --control`; answered by
// Reply with the reply lines (UTF-8).
inline constexpr quint32 MachineCommand = 0x2610;
// From a copy refused by the single-instance rule, once its notice was
// answered: the running console comes to the front with the keyboard on its
// machine list (no payload).
inline constexpr quint32 ShowConsole = 0x2611;
inline constexpr int CompanionRecordSize = CompanionRequest::kSize;
inline const QString WindowClassName = QStringLiteral("MyLtuProgramnetmqg_RenZi_2011");
} // namespace InstanceMessages

// Splits a 350 payload into the name (up to the first NUL of the first 21
// units) and the card number (31 units from unit 21, cut at the first
// carriage return or NUL, trimmed).
void ParseMemberSwipe(const QByteArray &payload, QString *name, QString *cardNumber);

// The single-instance rule: a lock file in the program folder.
class SingleInstance {
public:
    SingleInstance();
    // True when this process now owns the program folder.
    bool acquire();
    static QString lockFileName();
    // Local socket name of the running console of this program folder.
    static QString serverName();
    // Sends a message to the running copy; waits for a reply when asked.
    static bool send(quint32 code, const QByteArray &payload, QByteArray *reply = nullptr, int timeoutMs = 3000);

private:
    std::unique_ptr<QLockFile> m_lock;
};

// The console's end of the local socket.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    // Answers a 701/702 record; the returned record is sent back as 351.
    using CompanionHandler = std::function<QByteArray(quint32 code, const QByteArray &record)>;

    explicit InstanceServer(QObject *parent = nullptr);
    bool listen();
    void setCompanionHandler(CompanionHandler h) { m_companion = std::move(h); }
    // Answers a machine command line.
    using CommandHandler = std::function<QString(const QString &line)>;
    void setCommandHandler(CommandHandler h) { m_command = std::move(h); }

Q_SIGNALS:
    void closeRequested();
    void showRequested();
    void memberSwiped(const QString &name, const QString &cardNumber);

private:
    void onConnection();
    void handle(class QLocalSocket *socket, quint32 code, const QByteArray &payload);

    QLocalServer m_server;
    CompanionHandler m_companion;
    CommandHandler m_command;
};

// Relaunch under the fixed name "ltservice": a copy started under another
// file name asks the running copy to close, ends it if it stays, copies
// itself over <install folder>/ltservice, starts that copy and returns true
// (this process must end). The install folder is the stored "ltpath" or
// the folder of this executable. Any failure returns false.
// An installed program (a package) never takes part: its files belong to the
// package manager, so a copy there never relaunches and no copy is ever
// written into an installation.
bool RelaunchUnderFixedName();
// The file a copy running as `self` would be copied to, given the stored
// install path `storedPath` ("" when none); "" when it must not relaunch
// (it is the fixed-name copy, or either side is an installation).
QString RelaunchTarget(const QString &self, const QString &storedPath);
// Why the program folder cannot be used by this user ("" when it can): it
// cannot be created or written, or a settings file in it cannot be read and
// written. Checked before the folder is claimed, so that nothing in it is
// touched and a refused start says what is wrong.
QString ProgramFolderProblem();
// The first process whose executable name contains `name` (upper-cased
// comparison), 0 when none (the /proc scan of this system).
qint64 FindProcessByExeName(const QString &name);
void KillProcess(qint64 pid);
// Stores the install path ("ltpath") of the running executable.
void WriteInstallPath();
