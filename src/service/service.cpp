#include "service/service.h"

#include "billing/billingsettings.h"
#include "billing/machineload.h"
#include "billing/sessionlifecycle.h"
#include "clientlink/beacon.h"
#include "clientlink/clientserver.h"
#include "common/errorlog.h"
#include "common/errorlogecho.h"
#include "common/filelimit.h"
#include "common/installation.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "maintenance/backuprestore.h"
#include "maintenance/billingannouncer.h"
#include "maintenance/playmp3.h"
#include "maintenance/soundsink.h"
#include "maintenance/voiceannouncer.h"
#include "operations/announcervoice.h"
#include "operations/clientserverlink.h"
#include "operations/companion.h"
#include "service/dataserverlink.h"
#include "operations/machinecontrollink.h"
#include "service/instance.h"
#include "service/lineservices.h"
#include "shifts/login.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace {

// Where nobody sits at the desk every question is answered No (nobody is
// there to say Yes); what would be shown goes where showMessage() puts it.
class NobodyAnswersPrompter : public Prompter {
public:
    bool askYesNo(const QString &text, const QString &caption) override
    {
        showMessage(text, caption);
        return false;
    }
    std::optional<QString> askValue(const QString &prompt, const QString &caption, const QString &) override
    {
        showMessage(prompt, caption);
        return std::nullopt;
    }
};

// Without a window what the service tells the cashier goes to standard
// error and the error log.
class LoggingPrompter final : public NobodyAnswersPrompter {
public:
    void showMessage(const QString &text, const QString &) override
    {
        if (!ErrorLogEchoes())
            std::fprintf(stderr, "ltservice: %s\n", text.toUtf8().constData());
        WriteErrorLog(QStringLiteral("headless: ") + text);
    }
};

// Keeps what a command would show, for the reply to another program.
class CollectingPrompter final : public NobodyAnswersPrompter {
public:
    void showMessage(const QString &text, const QString &) override { lines << text.trimmed(); }
    QStringList lines;
};

} // namespace

Service::Service(const Clock *clock, QObject *parent) : QObject(parent)
{
    if (!clock) {
        m_ownClock = std::make_unique<SystemClock>();
        clock = m_ownClock.get();
    }
    m_clock = clock;
    m_logging = std::make_unique<LoggingPrompter>();
    m_forward = std::make_unique<ForwardingPrompter>([this]() -> Prompter & { return prompter(); });
}

Service::~Service() { stop(); }

Prompter &Service::prompter()
{
    return m_target ? *m_target : *m_logging;
}

// ------------------------------------------------------------ program folder

QString Service::alreadyRunningText()
{
    return QStringLiteral("已经运行了！不能重复运行。");
}

bool Service::claimProgramFolder()
{
    if (!m_instance)
        m_instance = std::make_unique<SingleInstance>();
    return m_instance->acquire();
}

bool Service::listenLocal()
{
    if (m_local)
        return true;
    m_local = std::make_unique<InstanceServer>();
    connect(m_local.get(), &InstanceServer::closeRequested, this, &Service::closeRequested);
    connect(m_local.get(), &InstanceServer::showRequested, this, &Service::showRequested);
    connect(m_local.get(), &InstanceServer::memberSwiped, this,
            [this](const QString &name, const QString &card) { memberSwipe(name, card, prompter()); });
    m_local->setCompanionHandler(
        [this](quint32 code, const QByteArray &record) { return companionRequest(code, record); });
    m_local->setCommandHandler([this](const QString &line) { return runMachineCommandRequest(line); });
    if (m_local->listen())
        return true;
    WriteErrorLog(QStringLiteral("mainForm.FormCreate:local message socket not available"));
    m_local.reset();
    return false;
}

// ------------------------------------------------------------ start, stop

void Service::useDataModules(DataModules &data)
{
    m_data = &data;
}

bool Service::start()
{
    // Every PC holds a connection open; the databases must still find
    // descriptors for their journals.
    RaiseOpenFileLimit();
    // The databases come first: a file that cannot be used stops the start
    // before anything bills on it.
    if (!m_data) {
        m_ownData = std::make_unique<DataModules>(*m_clock);
        QString dbError;
        if (!m_ownData->open(&dbError)) {
            m_error = dbError;
            m_ownData.reset();
            return false;
        }
        m_data = m_ownData.get();
    }
    startVoice();
    return buildCore();
}

// ------------------------------------------------------------ data server

bool Service::connectDataServer(QString *why)
{
    if (m_dataServer || !Settings().boolean(QStringLiteral("netse"), QStringLiteral("netprin")))
        return true;
    // The shared card data: without its server no card can be trusted, so
    // the desk never falls back to the local cards instead.
    auto link = std::make_unique<DataServerLink>(*m_data, DataServerConfig::fromSettings());
    if (!link->start(why))
        return false;
    m_dataServer = std::move(link);
    m_dataServer->setServerGoneHandler([this] { dataServerGone(); });
    CardData &cards = m_data->cards();
    // The server's operators keep the rules the local ones keep at every
    // start: the owner's account, and someone with every right.
    cards.SavepassIfMissing(QStringLiteral("老板账号"), QString(), 0, QStringLiteral("老板号"), CardData::kSeedRights,
                            CardData::kSeedRights);
    if (const QString notice = cards.EnsureFullRightsOperator(); !notice.isEmpty())
        prompter().showMessage(notice, QStringLiteral("提示："));
    releaseStaleCards();
    return true;
}

CheckReport Service::checkData()
{
    return CheckData(m_data->db(), m_dataServer ? &m_dataServer->route() : nullptr);
}

// A card statement failed because the server is gone: the operation shows
// its own refusal; this tells why, once, after the operation has ended
// (never while it holds a transaction open).
void Service::dataServerGone()
{
    if (m_serverGoneQueued)
        return;
    m_serverGoneQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_serverGoneQueued = false;
        prompter().showMessage(QStringLiteral("连接数据库服务器失败！"), QStringLiteral("提示："));
    });
}

void Service::releaseStaleCards()
{
    // A card this desk still bills stays logged in; the others a crashed
    // run left marked go back.
    if (!m_dataServer)
        return;
    QStringList held;
    for (int row = 0; row < m_machines->count(); ++row) {
        const TLlves *s = m_machines->session(row);
        if (s && s->fupro && s->catype != 0)
            held << s->CAHO;
    }
    m_dataServer->releaseCardsExcept(held);
}

bool Service::buildCore()
{
    m_shifts = std::make_unique<ShiftStore>(*m_data);
    m_cache = std::make_unique<BillingCache>();
    m_cache->reloadAll(m_data->db());
    m_machines = std::make_unique<MachineList>(*m_clock);
    const BillingSettings billingSettings = BillingSettings::load();
    // A session's goods surcharge is its order's total, whatever its row holds.
    const auto goodsTotal = [this](const QString &danHo) { return GetmaiSanbin(m_data->db(), danHo); };
    if (!LoadMachineList(*m_machines, *m_data, *m_cache, billingSettings, goodsTotal)) {
        m_error = QStringLiteral("the machine list cannot be loaded from the session rows");
        return false;
    }
    m_lifecycle = std::make_unique<SessionLifecycle>(*m_machines, *m_data, *m_cache, *m_clock);
    m_goodsCatalog = std::make_unique<GoodsCatalog>(m_data->db(), *m_clock);
    m_goodsSales = std::make_unique<GoodsSales>(*m_data, *m_clock);
    m_sweep = std::make_unique<BillingSweep>(*m_lifecycle);
    m_sweep->setSettings(billingSettings);
    // Until someone logs in, records carry the operator on duty.
    m_sweep->setOperatorName(m_data->main().GetOldUseName());
    BillingSweep *sweep = m_sweep.get();
    auto operatorName = [sweep] { return sweep->operatorName(); };

    m_clientServer = std::make_unique<ClientServer>(*m_machines, *m_data, *m_cache, *m_clock, *m_forward);
    m_clientServer->setBillingSweep(sweep);
    m_clientServer->setOperatorName(operatorName);
    m_sweep->setMessenger(m_clientServer.get());
    m_sweep->setAnnouncer(m_billingVoice.get());
    VoiceAnnouncer *voice = m_voice.get();
    connect(m_clientServer.get(), &ClientServer::callForStaff, this,
            [voice](const QString &machineNumber) { voice->staffCalledNumber(machineNumber); });

    // The cashier operations, with the PCs reached through the client
    // server and the announcements through the voice.
    m_operations = std::make_unique<CashierOperations>(*m_lifecycle);
    m_operations->setOperatorName(operatorName);
    m_link = std::make_unique<ClientServerLink>(*m_clientServer, *m_machines);
    ClientServer *server = m_clientServer.get();
    m_link->onMemberLogin = [server](const QString &mi, const QString &card, const QString &password) {
        return server->LoginFromConsole(mi, card, password);
    };
    m_operations->setLink(m_link.get());
    m_operations->setVoice(m_operationsVoice.get());
    m_operations->setMessageLog([this](const QString &title, const QString &detail, const QString &mi) {
        Q_EMIT operationLogged(title, detail, mi);
    });
    m_operations->setStatusLine([this](const QString &text) { Q_EMIT statusLine(text); });
    // Members share the operations' context: the same operator, PCs and
    // message page.
    m_members = std::make_unique<MemberOperations>(m_operations->context());
    m_printedCards = std::make_unique<PrintedCards>(*m_data, *m_clock);

    buildMachineControl();
    watchMachineStatus();
    return true;
}

// Machine control reads its channels (forced-restart port and marker,
// wake-up target and port) from the settings each time it runs, so a
// changed setting counts without a restart. The sweep's pass over an idle
// PC offers it a pending client upgrade.
void Service::buildMachineControl()
{
    m_controlLink = std::make_unique<ClientServerControl>(*m_clientServer, *m_machines);
    m_machineControl = std::make_unique<MachineControl>(*m_machines, m_data->main(), *m_controlLink);
    MachineControl *control = m_machineControl.get();
    m_sweep->setIdleMachineHook([control](const QString &mi) { control->offerUpgrade(mi); });
}

void Service::startBilling()
{
    if (m_sweep)
        m_sweep->start();
    startAutoBackup();
}

void Service::startAutoBackup()
{
    if (!m_data || m_autoBackup)
        return;
    m_autoBackup = std::make_unique<AutoBackup>(m_data->db(), *m_clock);
    // With a console each trouble is a message box (the timer waits for
    // it); without one the backup's own error-log line tells it once.
    connect(m_autoBackup.get(), &AutoBackup::problem, this, [this](const QString &text) {
        if (m_target)
            m_target->showMessage(text, QStringLiteral("提示："));
    });
    connect(m_autoBackup.get(), &AutoBackup::logLine, this, &Service::logLine);
    m_autoBackup->setCardDataServer([this] { return m_data ? cardDataServerOf(*m_data) : QString(); });
    m_autoBackup->start();
}

void Service::startNetwork()
{
    if (!m_clientServer || m_beacon)
        return;
    m_clientServer->StartListener();
    m_beacon = std::make_unique<UdpBeacon>();
    m_beacon->start();
    m_lineServices = std::make_unique<LineServices>(*this);
    m_lineServices->start();
}

void Service::stop()
{
    m_autoBackup.reset();  // a copy under way is dropped, never left half
    m_local.reset();
    m_lineServices.reset();
    if (m_machines)
        m_machines->disconnect(this);
    if (m_sweep)
        m_sweep->stop();
    m_goodsSales.reset();
    m_goodsCatalog.reset();
    if (m_sweep)
        m_sweep->setIdleMachineHook({});
    m_machineControl.reset();
    m_controlLink.reset();
    m_printedCards.reset();
    m_members.reset();
    m_operations.reset();
    m_link.reset();
    m_beacon.reset();
    m_clientServer.reset();
    m_sweep.reset();
    m_lifecycle.reset();
    m_machines.reset();
    m_cache.reset();
    m_shifts.reset();
    stopVoice();
    m_dataServer.reset();
    if (m_ownData)
        m_ownData->close();
    m_ownData.reset();
    m_data = nullptr;
}

// ------------------------------------------------------------ voice

void Service::startVoice()
{
    if (m_voice)
        return;
    m_soundSink = CreateSoundSink();
    // The café's own voice files win; an installed program without them
    // speaks with the ones it shipped.
    QString voiceBase = ProgramFolder::path();
    const QString shipped = ProgramFolder::sharedDataFolder();
    if (!QFileInfo(ProgramFolder::resolve(QStringLiteral("gf"))).isDir() && !shipped.isEmpty())
        voiceBase = shipped;
    m_player = std::make_unique<Tplaymp3>(m_soundSink, voiceBase);
    m_voice = std::make_unique<VoiceAnnouncer>(*m_player);
    m_billingVoice = std::make_unique<BillingVoiceAnnouncer>(*m_voice);
    m_operationsVoice = std::make_unique<AnnouncerVoice>(*m_voice);
}

void Service::stopVoice()
{
    m_operationsVoice.reset();
    m_billingVoice.reset();
    m_voice.reset();
    m_player.reset();  // joins the player's worker
    m_soundSink.reset();
}

Announcer *Service::billingAnnouncer()
{
    return m_billingVoice.get();
}

// ------------------------------------------------------------ operator

QString Service::loginWithStoredOperator()
{
    if (!m_shifts)
        return QStringLiteral("the databases are not open");
    const QString error = HeadlessLogin(*m_shifts, m_operator, *m_clock);
    if (error.isEmpty())
        operatorChanged();
    return error;
}

void Service::operatorChanged()
{
    if (m_sweep && !m_operator.name().isEmpty())
        m_sweep->setOperatorName(m_operator.name());
}

// ------------------------------------------------------------ requests

void Service::memberSwipe(const QString &name, const QString &cardNumber, Prompter &prompter)
{
    const QString card = cardNumber.section(QLatin1Char('\r'), 0, 0).trimmed();
    if (card.isEmpty() || !m_operations)
        return;
    Tfeica3 hh;
    hh.CAHO = card;
    m_data->cards().FindFeiCaho(hh, 2);
    if (hh.BenID == kCardFound) {
        m_operations->cards().toggleCardActivation(hh, false, prompter);
        return;
    }
    if (m_createMember) {
        m_createMember(name, card, prompter);
        return;
    }
    // Creating members from a reader needs the member dialog; until there
    // is one the swipe is only reported: an unknown number as such, a card
    // without money as the creation would end (the number is taken).
    WriteErrorLog(QStringLiteral("mainForm.WMCopyData:card not activated ") + card);
    prompter.showMessage(hh.BenID == kCardNoMoney ? QStringLiteral("加入失败！可能卡号已经有了！")
                                                  : QStringLiteral("没有这张卡号！"));
}

QByteArray Service::companionRequest(quint32 code, const QByteArray &record)
{
    if (!m_operations)
        return record;
    const QByteArray reply = handleCompanionRequest(*m_operations, int(code), record);
    return reply.isEmpty() ? record : reply;
}

QuickCommandResult Service::runQuickCommand(const QString &text, Prompter &prompter,
                                            const std::function<void(const QString &)> &select)
{
    if (!m_operations)
        return {};
    if (IsMachineCommand(text))
        return runQuickCommandLine(text, prompter);
    QuickCommand command(*m_operations);
    command.setMachineSelector(select);
    return command.run(text, prompter);
}

QuickCommandResult Service::runQuickCommandLine(const QString &text, Prompter &prompter)
{
    QuickCommandResult result;
    result.outcome = QuickCommandOutcome::MachineCommand;
    result.reply = runMachineCommand(text, prompter);
    // A command that went through leaves the box empty for the next one;
    // a refused one stays to be corrected.
    result.clearBox = result.reply.startsWith(QLatin1String("OK"));
    Q_EMIT statusLine(result.reply);
    return result;
}

QString Service::runMachineCommand(const QString &line, Prompter &prompter)
{
    if (!m_machineControl)
        return QStringLiteral("ERROR the service is not running");
    return RunMachineCommand(*m_machineControl, line, m_operator, prompter);
}

QString Service::runMachineCommandRequest(const QString &line)
{
    CollectingPrompter collect;
    QString reply = runMachineCommand(line, collect);
    for (const QString &message : std::as_const(collect.lines))
        reply += QLatin1Char('\n') + message;
    return reply;
}

// ------------------------------------------------------------ status mirror

// Test and demo aid: LT_STATUS_FILE names a file that mirrors the machine
// list (name, icon, card, billing) whenever a row changes.
void Service::watchMachineStatus()
{
    m_statusFile = qEnvironmentVariable("LT_STATUS_FILE");
    if (m_statusFile.isEmpty())
        return;
    auto schedule = [this] {
        if (m_statusPending)
            return;
        m_statusPending = true;
        QTimer::singleShot(50, this, [this] {
            m_statusPending = false;
            writeMachineStatus();
        });
    };
    connect(m_machines.get(), &MachineList::rowChanged, this, schedule);
    connect(m_machines.get(), &MachineList::rowAdded, this, schedule);
    connect(m_machines.get(), &MachineList::sessionUpdated, this, schedule);
    connect(m_machines.get(), &MachineList::billingChanged, this, schedule);
    writeMachineStatus();
}

void Service::writeMachineStatus()
{
    if (m_statusFile.isEmpty() || !m_machines)
        return;
    QSaveFile f(m_statusFile);
    if (!f.open(QIODevice::WriteOnly))
        return;
    QByteArray out;
    for (int row = 0; row < m_machines->count(); ++row) {
        const TLlves *s = m_machines->session(row);
        out += (s->mi + QLatin1Char('\t') + QString::number(m_machines->icon(row)) + QLatin1Char('\t') + s->CAHO
                + QLatin1Char('\t') + QString::number(s->fupro ? 1 : 0) + QLatin1Char('\n'))
                   .toUtf8();
    }
    f.write(out);
    f.commit();
}
