#pragma once
// The core objects the service hands out; a front end reaches them through
// this header.
#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/machinelist.h"
#include "billing/messaging.h"
#include "billing/sessionlifecycle.h"
#include "cards/members.h"
#include "cards/printedcards.h"
#include "check/datacheck.h"
#include "clientlink/clientserver.h"
#include "common/clock.h"
#include "common/prompter.h"
#include "goods/goodscatalog.h"
#include "goods/goodssales.h"
#include "operations/cashieroperations.h"
#include "operations/machinecontrol.h"
#include "operations/quickcommand.h"
#include "maintenance/backupschedule.h"
#include "maintenance/voiceannouncer.h"
#include "shifts/operatorsession.h"
#include "shifts/shiftstore.h"
#include "storage/datamodules.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class AnnouncerVoice;
class BillingVoiceAnnouncer;
class ClientServerControl;
class ClientServerLink;
class DataServerLink;
class InstanceServer;
class LineServices;
class SingleInstance;
class SoundSink;
class Tplaymp3;
class UdpBeacon;

// Everything the program runs, with or without a window: the program
// folder's single-instance lock and local socket, both databases, the
// operator, the machine list, billing, the client listener and beacon, the
// cashier operations with their link to the PCs and their voice, and the
// companion requests. The console is a front end built over one of these;
// `ltservice --headless` runs it alone.
//
// Start-up order: claimProgramFolder(), start(), an operator log-in,
// startBilling(), startNetwork(), listenLocal(). The console starts billing
// at its first show and the network one second later.
class Service : public QObject {
    Q_OBJECT
public:
    // `clock` drives billing, records and operations; nullptr gives the
    // system clock. A clock passed in must outlive the service.
    explicit Service(const Clock *clock = nullptr, QObject *parent = nullptr);
    ~Service() override;

    // The text a second copy on the same program folder shows and prints.
    static QString alreadyRunningText();
    // Takes the single-instance lock of the program folder; false while
    // another copy (console or headless) runs on it.
    bool claimProgramFolder();

    // Runs on databases the caller opened and keeps open for the service's
    // life (tests, tools); call before start().
    void useDataModules(DataModules &data);
    // Opens (or creates, or upgrades) both databases, then builds every
    // object above them; no timer runs and no port opens yet. On failure
    // returns false and sets errorText().
    bool start();
    // The billing sweep's timers.
    void startBilling();
    // The UDP beacon and the client listener (a busy port is reported
    // through the prompter and the service runs on without a listener).
    void startNetwork();
    // The local socket of this program folder: close request (0x2600),
    // card swipe (350) and the companion requests 701/702 (answered 351).
    bool listenLocal();
    void stop();
    QString errorText() const { return m_error; }

    // Who answers what the service asks or tells on its own (a busy port,
    // a card swipe, a client's over-long text): the console's prompter, or
    // by default one that writes to stderr and the error log and answers
    // every question No. The prompter must outlive the service or be reset.
    void setPrompter(Prompter *prompter) { m_target = prompter; }
    Prompter &prompter();

    // --- the operator
    // The log-in without a window: the stored automatic log-in must match
    // an operator. Empty on success, else the reason.
    QString loginWithStoredOperator();
    // The operator of operatorSession() is now at the desk (after a log-in
    // or a hand-over): records and replies carry the new name.
    void operatorChanged();

    // --- requests that arrive without a window (also the console's)
    // A member card from a card reader: a known card with money toggles
    // between active and disabled (the only place that does); any other
    // goes to the member creator (the console's "加入会员:" dialog, which
    // takes it from members().readerMemberDialog), and is only reported
    // while there is none.
    void memberSwipe(const QString &name, const QString &cardNumber, Prompter &prompter);
    using MemberCreator = std::function<void(const QString &name, const QString &cardNumber, Prompter &)>;
    void setMemberCreator(MemberCreator create) { m_createMember = std::move(create); }
    // A companion request (701 or 702); returns the record to send back.
    QByteArray companionRequest(quint32 code, const QByteArray &record);
    // A line of the quick command box; `select` shows the machine a
    // checkout by card is about before it asks anything.
    QuickCommandResult runQuickCommand(const QString &text, Prompter &prompter,
                                       const std::function<void(const QString &)> &select = {});
    // "数据检查": the consistency check of both open databases (read only),
    // with the cards of the data server while the desk works on one.
    CheckReport checkData();

    // --- machine control
    // The commands to the customer PCs (the console's menus, the quick
    // command line and the local socket all go through it).
    MachineControl &machineControl() { return *m_machineControl; }
    // One machine command line ("restart A-01", see MachineCommandWords())
    // as the current operator; returns the reply line.
    QString runMachineCommand(const QString &line, Prompter &prompter);
    // A command line from another program on this PC (`ltservice
    // --control`): nobody answers questions, so what the command would show
    // follows the reply line, one message a line.
    QString runMachineCommandRequest(const QString &line);

    // --- the objects; valid after a successful start()
    const Clock &clock() const { return *m_clock; }
    DataModules &data() { return *m_data; }
    BillingCache &cache() { return *m_cache; }
    MachineList &machines() { return *m_machines; }
    SessionLifecycle &lifecycle() { return *m_lifecycle; }
    BillingSweep &sweep() { return *m_sweep; }
    CashierOperations &operations() { return *m_operations; }
    ShiftStore &shifts() { return *m_shifts; }
    // The goods catalog and sales (stock-in, counter and machine sales).
    GoodsCatalog &goodsCatalog() { return *m_goodsCatalog; }
    GoodsSales &goodsSales() { return *m_goodsSales; }
    OperatorSession &operatorSession() { return m_operator; }
    // Member accounts and the printed cards of the card print window.
    MemberOperations &members() { return *m_members; }
    PrintedCards &printedCards() { return *m_printedCards; }
    // Billing's announcements (package top-ups, low balance).
    Announcer *billingAnnouncer();
    ClientServer *clientServer() const { return m_clientServer.get(); }
    // The client file service and the companion console service (after startNetwork()).
    LineServices *lineServices() const { return m_lineServices.get(); }
    VoiceAnnouncer *voiceAnnouncer() const { return m_voice.get(); }
    // The hourly backup of both databases (its timer runs from
    // startBilling()); the console shows its log lines.
    AutoBackup *autoBackup() const { return m_autoBackup.get(); }

    // --- the shared card data on the data server
    // With netse/netprin on: connects to the data server of the settings and
    // routes the card data there (pending card operations settled, the
    // cards a crashed run of this desk left logged in released). Without:
    // the local cards. False with *why while the server cannot be used;
    // then nothing may read or change cards. Call after start(), before the
    // log-in; once connected, later calls change nothing.
    bool connectDataServer(QString *why);
    // The link when the card data is shared (else nullptr).
    DataServerLink *dataServerLink() const { return m_dataServer.get(); }

Q_SIGNALS:
    // Another program asked this copy to close (0x2600).
    void closeRequested();
    // A second copy was refused: the console comes to the front.
    void showRequested();
    // For the console's message page: an operation's entry (title, detail,
    // machine) and its status line.
    void operationLogged(const QString &title, const QString &detail, const QString &mi);
    void statusLine(const QString &text);
    // A line for the console's log page (the hourly backup's time taken).
    void logLine(const QString &text);

private:
    bool buildCore();
    void releaseStaleCards();
    void dataServerGone();
    void buildMachineControl();
    QuickCommandResult runQuickCommandLine(const QString &text, Prompter &prompter);
    void startAutoBackup();
    void startVoice();
    void stopVoice();
    void writeMachineStatus();
    void watchMachineStatus();

    QString m_error;
    std::unique_ptr<Clock> m_ownClock;
    const Clock *m_clock = nullptr;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<InstanceServer> m_local;
    std::unique_ptr<DataModules> m_ownData;
    DataModules *m_data = nullptr;
    // The shared card data on the data server; closed before the databases.
    std::unique_ptr<DataServerLink> m_dataServer;
    bool m_serverGoneQueued = false;
    // The prompter the service's objects hold: it forwards to m_target, or
    // to the logging one while there is none.
    std::unique_ptr<Prompter> m_forward;
    std::unique_ptr<Prompter> m_logging;
    Prompter *m_target = nullptr;
    // Voice: outlives everything that announces through it.
    std::shared_ptr<SoundSink> m_soundSink;
    std::unique_ptr<Tplaymp3> m_player;
    std::unique_ptr<VoiceAnnouncer> m_voice;
    std::unique_ptr<BillingVoiceAnnouncer> m_billingVoice;
    std::unique_ptr<AnnouncerVoice> m_operationsVoice;
    // In creation order (destroyed in reverse).
    std::unique_ptr<ShiftStore> m_shifts;
    OperatorSession m_operator;
    std::unique_ptr<BillingCache> m_cache;
    std::unique_ptr<MachineList> m_machines;
    std::unique_ptr<SessionLifecycle> m_lifecycle;
    std::unique_ptr<BillingSweep> m_sweep;
    std::unique_ptr<ClientServer> m_clientServer;
    std::unique_ptr<UdpBeacon> m_beacon;
    std::unique_ptr<ClientServerLink> m_link;
    std::unique_ptr<CashierOperations> m_operations;
    std::unique_ptr<GoodsCatalog> m_goodsCatalog;
    std::unique_ptr<GoodsSales> m_goodsSales;
    // Machine control: its records go through the client server.
    std::unique_ptr<ClientServerControl> m_controlLink;
    std::unique_ptr<MachineControl> m_machineControl;
    std::unique_ptr<MemberOperations> m_members;
    std::unique_ptr<PrintedCards> m_printedCards;
    // Copies the databases every hour; destroyed before they close.
    std::unique_ptr<AutoBackup> m_autoBackup;
    // The line services: they use the operations and go before them.
    std::unique_ptr<LineServices> m_lineServices;
    MemberCreator m_createMember;
    QString m_statusFile;
    bool m_statusPending = false;
};
