/*
 * Carries out the cashier's commands to customer PCs: a machine name is looked up in the list, the
 * matching record goes out through the messenger, and the caller gets back which machines it
 * reached. Wake-up and the forced-restart signal bypass that link and use the network directly.
 * Two modes live in the object between calls, unlock-all and the pending upgrade;
 * writeUpgradeList() must have put at least one file on offer before offerUpgrade() sends
 * anything. The command-line functions at the end only parse text and call the same methods.
 */
#include "operations/machinecontrol.h"

#include "billing/billingsettings.h"
#include "billing/machineload.h"
#include "billing/machinelist.h"
#include "clientlink/linklimits.h"
#include "clientlink/upgradelist.h"
#include "clientlink/wirerecords.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "operations/wakeonlan.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"
#include "storage/maindata.h"

#include <QFileInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QString kCaption = QStringLiteral("提示：");
// The display flag of a message the PC shows at once.
constexpr qint32 kShowAtOnce = 255;
// Bit 1 of the option bits, counted from the top as the agent does.
constexpr int kUnlockBitNumber = 1;

// Pads to three digits: 7 gives "A-007", 120 gives "A-120". The limit of 999 placeholders keeps
// the names at equal length.
QString placeholderName(int i) { return QStringLiteral("A-%1").arg(i, 3, 10, QLatin1Char('0')); }

} // namespace

ControlChannels ControlChannels::load()
{
    // The connect timeout is not read here, so it keeps its default of 1000 ms unless
    // setChannels() supplies another.
    const Settings s;
    ControlChannels c;
    c.forcedRestartPort = s.port("forcedrestart");
    c.restartMarker = s.restartMarker();
    return c;
}

MachineControl::MachineControl(MachineList &list, MainData &store, ControlMessenger &messenger, QObject *parent)
    : QObject(parent), m_list(list), m_store(store), m_messenger(messenger)
{
}

MachineControl::~MachineControl() = default;

// Until setChannels() is called, the settings are loaded again for each signal; after that the
// given values stay in force.
ControlChannels MachineControl::channels() const { return m_channelsSet ? m_channels : ControlChannels::load(); }

// ------------------------------------------------------------------ messages

QStringList MachineControl::sendMessage(const QStringList &machines, const QString &text, Prompter &prompter)
{
    QStringList sent;
    if (text.isEmpty())
        return sent;
    for (const QString &mi : machines) {
        // Tested inside the loop so that the refusal appears once per machine. The size counts
        // UTF-16 units: 199 pass, 200 are refused.
        if (text.size() > kMaxTextChars) {
            prompter.showMessage(tooLongText(), kCaption);
            continue;
        }
        // The record is addressed with the list's own spelling of the name, while the result keeps
        // the caller's. Names without a row are skipped silently.
        const QString name = listName(mi);
        if (!name.isEmpty() && m_messenger.sendText(name, ServerCode::Message, text, kShowAtOnce))
            sent << mi;
    }
    return sent;
}

// ----------------------------------------------------- restart and shut down

QString MachineControl::listName(const QString &mi) const
{
    const TLlves *s = m_list.find(mi);
    return s ? s->mi : QString();
}

bool MachineControl::restart(const QString &mi) { return !sendToEach({mi}, ServerCode::Restart).isEmpty(); }

bool MachineControl::shutdown(const QString &mi) { return !sendToEach({mi}, ServerCode::Shutdown).isEmpty(); }

// A PC that is unknown or not connected is left out of the result and does not stop the others.
// Order and spelling of the result are those of `machines`.
QStringList MachineControl::sendToEach(const QStringList &machines, quint16 code)
{
    QStringList sent;
    for (const QString &mi : machines) {
        const QString name = listName(mi);
        if (!name.isEmpty() && m_messenger.sendCommand(name, code))
            sent << mi;
    }
    return sent;
}

QStringList MachineControl::shutdownSelected(const QStringList &selected)
{
    // Walking the list instead of the selection gives list order, drops names that have no row and
    // sends once per PC even if a name was selected twice. With rows A-01 and A-02, a selection of
    // "a-02", "A-01", "a-02" yields A-01, A-02.
    QStringList targets;
    for (int row = 0; row < m_list.count(); ++row) {
        const QString mi = m_list.session(row)->mi;
        if (selected.contains(mi, Qt::CaseInsensitive))
            targets << mi;
    }
    return sendToEach(targets, ServerCode::Shutdown);
}

QStringList MachineControl::shutdownSelectedIdle(const QStringList &selected)
{
    QStringList targets;
    for (int row = 0; row < m_list.count(); ++row) {
        const TLlves *s = m_list.session(row);
        // Billing is tested now, not when the cashier made the selection, so a PC that began
        // billing in between is spared.
        if (!s->isBilling() && selected.contains(s->mi, Qt::CaseInsensitive))
            targets << s->mi;
    }
    return sendToEach(targets, ServerCode::Shutdown);
}

QStringList MachineControl::shutdownAll() { return sendToEach(machineNames(), ServerCode::Shutdown); }

// ------------------------------------------------------------ forced restart

bool MachineControl::forcedRestart(const QString &mi)
{
    const TLlves *s = m_list.find(mi);
    // An unknown PC also returns true, so callers that must tell the difference ask hasMachine()
    // as well.
    if (!s)
        return true;
    // The result is ignored on purpose: the signal below goes to the PC's address over its own
    // connection, so it is tried even when the link has none.
    m_messenger.sendCommand(s->mi, ServerCode::ForcedRestart);
    sendRestartSignal(s->mi, s->address());
    return true;
}

// Returns at once; the attempt ends in one signalFinished(), whether through a bad address, a
// timeout, a socket error or a completed write. `host` must be a numeric address, because
// QHostAddress does not resolve host names.
void MachineControl::sendRestartSignal(const QString &mi, const QString &host)
{
    const ControlChannels ch = channels();
    const QHostAddress address(host.trimmed());
    if (address.isNull()) {
        // Reported from the event loop like every other outcome.
        QTimer::singleShot(0, this, [this, mi] { Q_EMIT signalFinished(mi, false); });
        return;
    }
    // Works on a copy, since the zero byte belongs to the transmission and not to the setting. A
    // 12-byte marker makes 13 bytes on the wire.
    QByteArray marker = ch.restartMarker;
    marker.append('\0');

    // The timer is a child of the socket and the socket a child of this object, so deleting either
    // parent also ends what hangs below it.
    auto *socket = new QTcpSocket(this);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    // `finish` is copied into three handlers, so the flag must be shared between the copies.
    // Without it a second event, such as the PC closing the connection after the write, would
    // report the same attempt twice.
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, socket, mi, finished](bool delivered) {
        if (*finished)
            return;
        *finished = true;
        Q_EMIT signalFinished(mi, delivered);
        // Deferred because this runs inside a signal of the socket or its timer; deleting the
        // socket directly would destroy the sender during its own call.
        socket->deleteLater();
    };
    connect(deadline, &QTimer::timeout, socket, [socket, finish] {
        socket->abort();
        finish(false);
    });
    connect(socket, &QTcpSocket::connected, socket, [socket, marker, deadline, finish] {
        // The deadline covers connecting only; from here the outcome is decided by the write.
        deadline->stop();
        // Thirteen bytes on a fresh connection go to the system at once.
        const bool written = socket->write(marker) == marker.size() && socket->flush() && socket->bytesToWrite() == 0;
        // The result was taken before this call, so closing cannot change it. True means the bytes
        // were handed to the system, not that the PC acted on them.
        socket->disconnectFromHost();
        finish(written);
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [finish](QAbstractSocket::SocketError) { finish(false); });
    // Timer and connection start only after the handlers are in place, so no outcome can be
    // missed.
    deadline->start(ch.connectTimeoutMs);
    socket->connectToHost(address, ch.forcedRestartPort);
}

// ------------------------------------------------------------------- wake-up

bool MachineControl::wake(const QString &mi, Prompter &prompter)
{
    const TLlves *s = m_list.find(mi);
    // Five characters or fewer count as no address and fail without a message; a longer text goes
    // to the sender, whose error is shown.
    if (!s || s->macAddress().size() <= 5)
        return false;
    const WakeOnLanSender sender = m_wakeTargetSet ? WakeOnLanSender(m_wakeAddress, m_wakePort) : WakeOnLanSender();
    QString error;
    if (!sender.wake(s->macAddress(), &error)) {
        prompter.showMessage(error, kCaption);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- unlock-all

bool MachineControl::toggleUnlockAll()
{
    const bool on = !m_unlockAll;
    m_unlockAll = on;
    // The link learns the mode before the records go out, so settings blocks built from now on
    // already carry it. The loop below then informs the PCs on the list.
    m_messenger.setUnlockAll(on);
    for (int row = 0; row < m_list.count(); ++row) {
        TLlves *s = m_list.session(row);
        // The bit is changed on every session, including those whose PC the next record cannot
        // reach. With the bit at 0x80, options 0x05 become 0x85 when switched on and 0x05 again
        // when switched off.
        s->setClientOptions(SetOptionBit(s->clientOptions(), kUnlockBitNumber, on ? 1 : 0));
        m_messenger.sendValue(s->mi, ServerCode::UnlockAll, on ? kUnlockOn : kUnlockOff);
    }
    Q_EMIT unlockAllChanged(on);
    return on;
}

// ---------------------------------------------------------- the machine list

bool MachineControl::deleteMachine(const QString &mi)
{
    const int row = m_list.findRow(mi);
    // The row test must come first: the icon may only be read for a row that exists.
    if (row < 0 || m_list.icon(row) != MachineList::IconOff)
        return false;
    const TLlves *s = m_list.session(row);
    // A session that still bills keeps its row whatever the icon says: its
    // money would go with it.
    if (s->isBilling())
        return false;
    // Copied because the session's own name must not be relied on once its row is removed.
    const QString name = s->mi;
    // The list row goes only after the store reports exactly one deletion. On any other result the
    // PC stays visible and can be deleted again.
    if (m_store.DelADOQueryTLlve(name) != 1)
        return false;
    m_list.removeRow(name);
    Q_EMIT machinesChanged();
    return true;
}

QStringList MachineControl::createPlaceholders(Prompter &prompter)
{
    QStringList created;
    const std::optional<QString> answer =
        prompter.askValue(QStringLiteral("请输入虚拟计算机台数："), QStringLiteral("输入："), QStringLiteral("10"));
    // A cancelled question ends quietly, unlike a bad number, which is reported.
    if (!answer)
        return created;
    bool ok = false;
    const int count = answer->trimmed().toInt(&ok);
    // Zero and negative numbers pass this test, but the loop below then never runs: nothing is
    // created and no message appears.
    if (!ok || count > kMaxPlaceholders) {
        prompter.showMessage(QStringLiteral("虚拟失败！"), kCaption);
        return created;
    }
    const BillingSettings settings = BillingSettings::load();
    // The list holds no more machines than it takes from the network.
    const int maxMachines = ClientLinkLimits::fromSettings().maxMachines;
    // The answer is the highest number tried, not the number of new PCs. If A-001 and A-002 exist,
    // an answer of 5 creates A-003 to A-005.
    for (int i = 1; i <= count; ++i) {
        const QString name = placeholderName(i);
        LlveData stored;
        // Both places are checked, as a name can have a stored row without being in the list.
        if (m_list.findRow(name) >= 0 || m_store.LoadTLlve(name, &stored))
            continue;
        // The limit is tested before registering, so a full list adds nothing to the store.
        // Machines created before the failure stay and are returned.
        if (m_list.count() >= maxMachines || AddMachineFromClient(m_list, m_store, name, settings) < 0) {
            prompter.showMessage(QStringLiteral("虚拟失败！"), kCaption);
            break;
        }
        created << name;
    }
    if (!created.isEmpty())
        Q_EMIT machinesChanged();
    return created;
}

// ------------------------------------------------------------ client upgrade

int MachineControl::upgradeClientFiles(const OperatorSession &op, Prompter &prompter)
{
    if (!op.CheckRight(Rights::UpgradeClient, prompter))
        return -2;
    return writeUpgradeList();
}

bool MachineControl::uninstallClient(const OperatorSession &op, Prompter &prompter)
{
    return op.CheckRight(Rights::UninstallClient, prompter);
}

int MachineControl::writeUpgradeList()
{
    const int files = UpgradeList::write(machineNames());
    if (files < 0)
        WriteErrorLog(QStringLiteral("mainForm.updatefile:") + UpgradeList::folder());
    // Zero files or a failure leaves an earlier pending flag untouched; offerUpgrade() clears it
    // once the list is missing, unreadable or empty.
    if (files > 0)
        m_upgradePending = true;
    // No file has size -1, so the next offer reads the list even if the rewritten file has the
    // same size and time as before.
    m_upgradeListSize = -1;  // read the new list at the next offer
    return files;
}

bool MachineControl::offerUpgrade(const QString &mi)
{
    // Keeps the sweep from touching the disk for each PC while no upgrade is on offer.
    if (!m_upgradePending)
        return false;
    const QFileInfo list(UpgradeList::listFile());
    if (!list.exists()) {
        m_upgradePending = false;
        return false;
    }
    // A change in either size or time triggers a new read; otherwise the names in memory serve all
    // further PCs.
    if (list.size() != m_upgradeListSize || list.lastModified() != m_upgradeListTime) {
        const std::optional<QStringList> names = UpgradeList::pendingMachines();
        if (!names) {
            m_upgradePending = false;
            return false;
        }
        m_upgradeNames = QSet<QString>(names->begin(), names->end());
        m_upgradeListSize = list.size();
        m_upgradeListTime = list.lastModified();
    }
    if (m_upgradeNames.isEmpty()) {
        m_upgradePending = false;
        return false;
    }
    // The match is exact apart from surrounding blanks, so upper and lower case must agree with
    // the list.
    if (!m_upgradeNames.contains(mi.trimmed()))
        return false;
    // A sent offer changes nothing here: the PC is offered the upgrade again on later calls for as
    // long as the list names it.
    return m_messenger.sendText(mi, ServerCode::Upgrade, QStringLiteral("-"), 0);
}

// -------------------------------------------- remote screen, process manager

bool MachineControl::screenService(const QString &mi, bool on)
{
    return m_messenger.sendText(mi, ServerCode::ScreenCapture, on ? QStringLiteral("1") : QStringLiteral("0"), 0);
}

QStringList MachineControl::machineNames() const
{
    QStringList names;
    for (int row = 0; row < m_list.count(); ++row)
        names << m_list.session(row)->mi;
    return names;
}

bool MachineControl::hasMachine(const QString &mi) const { return m_list.findRow(mi) >= 0; }

QString MachineControl::machineAddress(const QString &mi) const
{
    const TLlves *s = m_list.find(mi);
    return s ? s->address().trimmed() : QString();
}

bool MachineControl::requestProcessList(const QString &mi)
{
    return m_messenger.sendValue(mi, ServerCode::ResendProcessList, 0);
}

bool MachineControl::requestRunList(const QString &mi) { return m_messenger.sendValue(mi, ServerCode::SendRunList, 0); }

bool MachineControl::endProcess(const QString &mi, const QString &processId, Prompter &prompter)
{
    const QString id = processId.trimmed();
    if (id.isEmpty())
        return false;
    if (!prompter.askYesNo(QStringLiteral("杀客户端进程可能产生严重后果，要杀吗？"), kCaption))
        return false;
    const bool sent = m_messenger.sendText(mi, ServerCode::EndProcess, QStringLiteral("EXID=") + id, 0);
    // The process list is requested even if the record could not be sent; the return value speaks
    // only for the end-process record.
    requestProcessList(mi);
    return sent;
}

bool MachineControl::forbidProcess(const QString &mi, const QString &processId, const QString &path,
                                   Prompter &prompter)
{
    const QString id = processId.trimmed();
    if (id.isEmpty())
        return false;
    if (!prompter.askYesNo(QStringLiteral("杀客户端进程并禁止运行，那么杀掉后，将不能运行，而且其它客户端也不能运行这个程序，"
                                          "可能产生严重后果，还要操作吗？"),
                           kCaption))
        return false;
    // Compared in upper case and anywhere in the path, so neither the folder nor the spelling gets
    // the agent's program past this check. It comes before the send, so a refusal leaves the PC
    // untouched.
    if (path.toUpper().contains(agentProgram().toUpper())) {
        prompter.showMessage(QStringLiteral("杀客户端进程?想免费上机？"), kCaption);
        return false;
    }
    const bool sent = m_messenger.sendText(mi, ServerCode::ForbidProcess, QStringLiteral("EXID=") + id, 0);
    requestProcessList(mi);
    return sent;
}

// ---------------------------------------------------------- command lines

QStringList MachineCommandWords()
{
    // IsMachineCommand() and the error text draw on this list, but RunMachineCommand() compares
    // words itself. A new command therefore needs an entry here and a branch there.
    return {QStringLiteral("restart"),      QStringLiteral("shutdown"),      QStringLiteral("shutdown-all"),
            QStringLiteral("shutdown-idle"), QStringLiteral("forced-restart"), QStringLiteral("wake"),
            QStringLiteral("unlock-all"),    QStringLiteral("message"),       QStringLiteral("delete"),
            QStringLiteral("upgrade"),       QStringLiteral("status")};
}

bool IsMachineCommand(const QString &line)
{
    // Only the first word counts: "Restart A-01" is accepted, "restarts A-01" and a blank line are
    // not.
    const QString word = line.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
    return !word.isEmpty() && MachineCommandWords().contains(word);
}

QString RunMachineCommand(MachineControl &control, const QString &line, const OperatorSession &op,
                          Prompter &prompter)
{
    // "Restart A-01  A-02" splits into the word "restart" and the names A-01 and A-02; repeated
    // blanks are skipped. Only the command word is lowered, names and message text keep their
    // case.
    const QString text = line.trimmed();
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    const QString word = (space < 0 ? text : text.left(space)).toLower();
    const QString rest = space < 0 ? QString() : text.mid(space + 1).trimmed();
    const QStringList names = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "OK" means the command was understood, not that a PC was reached: with no machine done the
    // line reads "OK restart: -".
    auto ok = [](const QString &what, const QStringList &mis) {
        return QStringLiteral("OK %1: %2").arg(what, mis.isEmpty() ? QStringLiteral("-") : mis.join(QLatin1Char(' ')));
    };
    auto each = [&](const std::function<bool(const QString &)> &f) {
        QStringList done;
        for (const QString &mi : names)
            if (f(mi))
                done << mi;
        return done;
    };
    const bool needsNames = word == QLatin1String("restart") || word == QLatin1String("shutdown")
                            || word == QLatin1String("forced-restart") || word == QLatin1String("wake")
                            || word == QLatin1String("delete") || word == QLatin1String("message");
    // Checked before the branches because the message branch takes names.first(), which needs a
    // non-empty list.
    if (needsNames && names.isEmpty())
        return QStringLiteral("ERROR %1 needs machine names").arg(word);

    if (word == QLatin1String("restart"))
        return ok(word, each([&](const QString &mi) { return control.restart(mi); }));
    if (word == QLatin1String("shutdown"))
        return ok(word, each([&](const QString &mi) { return control.shutdown(mi); }));
    if (word == QLatin1String("shutdown-all"))
        return ok(word, control.shutdownAll());
    // The whole list is passed as the selection, which leaves billing as the only filter.
    if (word == QLatin1String("shutdown-idle"))
        return ok(word, control.shutdownSelectedIdle(control.machineNames()));
    // forcedRestart() is true for unknown names too; hasMachine() keeps those out of the reply.
    if (word == QLatin1String("forced-restart"))
        return ok(word, each([&](const QString &mi) { return control.forcedRestart(mi) && control.hasMachine(mi); }));
    if (word == QLatin1String("wake"))
        return ok(word, each([&](const QString &mi) { return control.wake(mi, prompter); }));
    if (word == QLatin1String("delete"))
        return ok(word, each([&](const QString &mi) { return control.deleteMachine(mi); }));
    if (word == QLatin1String("unlock-all"))
        return QStringLiteral("OK unlock-all: %1").arg(control.toggleUnlockAll() ? QStringLiteral("on") : QStringLiteral("off"));
    if (word == QLatin1String("message")) {
        // "message A-01 A-02 -- text" names several machines; without "--"
        // the first word is the machine and the rest the text.
        const qsizetype dashes = rest.indexOf(QStringLiteral(" -- "));
        // For "A-01 A-02 -- hello" the separator is at 9: the left 9 characters give both
        // machines, and the text starts at 9 + 4 = 13. Only the first " -- " separates, later ones
        // belong to the text.
        const QStringList machines = dashes < 0 ? QStringList{names.first()}
                                                : rest.left(dashes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString message = dashes < 0 ? rest.mid(names.first().size()).trimmed() : rest.mid(dashes + 4).trimmed();
        if (message.isEmpty())
            return QStringLiteral("ERROR message needs a text");
        return ok(word, control.sendMessage(machines, message, prompter));
    }
    if (word == QLatin1String("upgrade")) {
        const int files = control.upgradeClientFiles(op, prompter);
        // Must precede the general test for negative values, or a missing right would be reported
        // as a write failure. Zero files still counts as OK.
        if (files == -2)
            return QStringLiteral("ERROR upgrade: the operator lacks the right");
        return files < 0 ? QStringLiteral("ERROR upgrade: the list could not be written")
                         : QStringLiteral("OK upgrade: %1 files").arg(files);
    }
    if (word == QLatin1String("status"))
        return QStringLiteral("OK status: machines %1, unlock-all %2, upgrade %3")
            .arg(control.machineNames().size())
            .arg(control.unlockAllMode() ? QStringLiteral("on") : QStringLiteral("off"),
                 control.upgradePending() ? QStringLiteral("pending") : QStringLiteral("none"));
    return QStringLiteral("ERROR unknown command \"%1\" (%2)").arg(word, MachineCommandWords().join(QStringLiteral(", ")));
}
