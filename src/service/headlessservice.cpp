/*
 * Runs the billing desk without a window, building its parts in dependency order and taking them
 * down again. A start opens the databases, installs the shared card route if the settings ask for
 * it, then brings up the voice and the client link, where the machine list, billing sweep and
 * client server are wired to each other by bare pointers. Those pointers are why the order of
 * creation and teardown matters. After a failed start m_error holds the reason.
 */
#include "service/headlessservice.h"

#include "common/errorlog.h"
#include "common/clock.h"
#include "common/filelimit.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "service/dataserverlink.h"

#include "billing/billingcache.h"
#include "billing/billingsettings.h"
#include "billing/billingsweep.h"
#include "billing/sessionlifecycle.h"
#include "billing/machineload.h"
#include "billing/machinelist.h"
#include "clientlink/beacon.h"
#include "clientlink/clientserver.h"
#include "common/prompter.h"
#include "common/programfolder.h"
#include "maintenance/billingannouncer.h"
#include "maintenance/playmp3.h"
#include "maintenance/soundsink.h"
#include "maintenance/voiceannouncer.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

HeadlessService::HeadlessService(QObject *parent) : QObject(parent) {}

HeadlessService::~HeadlessService() { stop(); }

bool HeadlessService::start()
{
    // Every PC holds a connection open; the databases must still find
    // descriptors for their journals.
    RaiseOpenFileLimit();
    // The databases come first: a file that cannot be used stops the start
    // before anything bills on it.
    if (!m_clock)
        m_clock = std::make_unique<SystemClock>();
    m_data = std::make_unique<DataModules>(*m_clock);
    QString dbError;
    if (!m_data->open(&dbError)) {
        m_error = dbError;
        m_data.reset();
        return false;
    }
    Settings settings;
    Q_UNUSED(settings.tcpPort());
    if (settings.boolean(QStringLiteral("netse"), QStringLiteral("netprin"))) {
        // The shared card data: without its server no card can be trusted,
        // so the desk does not start on the local cards instead.
        m_dataServer = std::make_unique<DataServerLink>(*m_data, DataServerConfig::fromSettings());
        QString why;
        if (!m_dataServer->start(&why)) {
            // The cashier's text comes first and the technical reason follows it. The link goes
            // before the databases close, as in stop().
            m_error = DataServerLink::startFailureText() + QLatin1Char(' ') + why;
            m_dataServer.reset();
            m_data->close();
            m_data.reset();
            return false;
        }
    }
    // The voice must exist before the client link, which hands its pointers to the sweep and to
    // the staff call handler.
    startVoice();
    if (!startClientLink())
        return false;
    // Runs only after the machine list is loaded, because the list tells which cards are still in
    // use. A row counts when fupro is set and catype is not 0: of rows with (set, 2), (set, 0) and
    // (not set, 2), only the first one's CAHO is held and kept from release.
    if (m_dataServer) {
        QStringList held;
        for (int row = 0; row < m_machines->count(); ++row) {
            const TLlves *s = m_machines->session(row);
            if (s && s->fupro && s->catype != 0)
                held << s->CAHO;
        }
        m_dataServer->releaseCardsExcept(held);
    }
    return true;
}

void HeadlessService::stop()
{
    // The client link goes first because it uses the voice and the databases. The data server link
    // must go while the databases are still open, since its destructor takes the route out of the
    // card store only then.
    stopClientLink();
    stopVoice();
    m_dataServer.reset();
    if (m_data)
        m_data->close();
}

// ------------------------------------------------------------ voice

void HeadlessService::startVoice()
{
    if (m_voice)
        return;
    m_soundSink = CreateSoundSink();
    m_player = std::make_unique<Tplaymp3>(m_soundSink, ProgramFolder::path());
    m_voice = std::make_unique<VoiceAnnouncer>(*m_player);
    m_billingVoice = std::make_unique<BillingVoiceAnnouncer>(*m_voice);
}

void HeadlessService::stopVoice()
{
    // Reverse order of startVoice(), as each object was built on the one before it.
    m_billingVoice.reset();
    m_voice.reset();
    m_player.reset();  // joins the player's worker
    m_soundSink.reset();
}

// ------------------------------------------------------------ client link

namespace {

// Without a window the cashier's notices (such as a busy client port) go to
// standard error and the error log.
class HeadlessPrompter final : public Prompter {
public:
    void showMessage(const QString &text, const QString &) override
    {
        std::fprintf(stderr, "ltservice: %s\n", text.toUtf8().constData());
        WriteErrorLog(QStringLiteral("headless: ") + text);
    }
    bool askYesNo(const QString &text, const QString &caption) override
    {
        // Nobody can answer here, so the question is only reported and counts as a no.
        showMessage(text, caption);
        return false;
    }
    std::optional<QString> askValue(const QString &prompt, const QString &caption, const QString &) override
    {
        showMessage(prompt, caption);
        return std::nullopt;
    }
};

} // namespace

bool HeadlessService::startClientLink()
{
    // A prompter supplied from outside takes precedence; the headless one is made only without it.
    if (!m_consolePrompter)
        m_prompter = std::make_unique<HeadlessPrompter>();
    Prompter &prompter = m_consolePrompter ? *m_consolePrompter : *m_prompter;
    m_cache = std::make_unique<BillingCache>();
    // The cache is filled first because loading the machine list reads from it.
    m_cache->reloadAll(m_data->db());
    m_machines = std::make_unique<MachineList>(*m_clock);
    const BillingSettings billingSettings = BillingSettings::load();
    if (!LoadMachineList(*m_machines, *m_data, *m_cache, billingSettings)) {
        m_error = QStringLiteral("the machine list cannot be loaded from the session rows");
        return false;
    }
    m_lifecycle = std::make_unique<SessionLifecycle>(*m_machines, *m_data, *m_cache, *m_clock);
    m_sweep = std::make_unique<BillingSweep>(*m_lifecycle);
    m_sweep->setSettings(billingSettings);
    // The name stored in the main database is a fallback, used only while the sweep has none.
    if (m_sweep->operatorName().isEmpty())
        m_sweep->setOperatorName(m_data->main().GetOldUseName());
    m_clientServer = std::make_unique<ClientServer>(*m_machines, *m_data, *m_cache, *m_clock, prompter);
    m_clientServer->setBillingSweep(m_sweep.get());
    BillingSweep *sweep = m_sweep.get();
    // The server asks the sweep each time instead of keeping a copy, so a later change of operator
    // is seen. The captured pointer holds because stopClientLink() destroys the server before the
    // sweep.
    m_clientServer->setOperatorName([sweep] { return sweep->operatorName(); });
    m_sweep->setMessenger(m_clientServer.get());
    m_sweep->setAnnouncer(m_billingVoice.get());
    VoiceAnnouncer *voice = m_voice.get();
    connect(m_clientServer.get(), &ClientServer::callForStaff, this,
            [voice](const QString &machineNumber) { voice->staffCalledNumber(machineNumber); });
    // Started last, once its messenger and announcer are set.
    m_sweep->start();

    if (!m_deferNetwork)
        startNetwork();

    // Test and demo aid: LT_STATUS_FILE names a file that mirrors the
    // machine list (name, icon, card, billing) whenever a row changes.
    m_statusFile = qEnvironmentVariable("LT_STATUS_FILE");
    if (!m_statusFile.isEmpty()) {
        // Gathers a burst of changes into one write: the first starts a 50 ms timer and the others
        // are dropped while it is pending. Changes at 0, 20 and 40 ms give one write at about 50
        // ms that shows all three, because the rows are read when the timer fires.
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
        // Writes the file once now, so that it does not wait for a first change.
        writeMachineStatus();
    }
    return true;
}

// A busy port is reported and the service runs on without a listener.
void HeadlessService::startNetwork()
{
    // The beacon doubles as the mark that the network is up, so a second call does nothing, nor
    // does a call before the client server exists.
    if (!m_clientServer || m_beacon)
        return;
    m_clientServer->StartListener();
    m_beacon = std::make_unique<UdpBeacon>();
    m_beacon->start();
}

void HeadlessService::stopClientLink()
{
    // Row changes during the teardown must not schedule more status writes. A write already
    // scheduled can still fire later and then finds m_machines empty.
    if (m_machines)
        m_machines->disconnect(this);
    // The sweep stops before its messenger, the client server, is destroyed. The server in turn
    // goes before the sweep, machine list, cache and prompter it was given.
    if (m_sweep)
        m_sweep->stop();
    m_beacon.reset();
    m_clientServer.reset();
    m_sweep.reset();
    m_machines.reset();
    m_cache.reset();
    m_prompter.reset();
}

void HeadlessService::writeMachineStatus()
{
    if (m_statusFile.isEmpty() || !m_machines)
        return;
    // QSaveFile replaces the target only on commit, so a reader sees the old list or the new one,
    // not a half-written file.
    QSaveFile f(m_statusFile);
    if (!f.open(QIODevice::WriteOnly))
        return;
    QByteArray out;
    for (int row = 0; row < m_machines->count(); ++row) {
        const TLlves *s = m_machines->session(row);
        // One line per machine with tab-separated fields: mi "07", icon 3, CAHO "K15" and fupro
        // set give 07, 3, K15 and 1.
        out += (s->mi + QLatin1Char('\t') + QString::number(m_machines->icon(row)) + QLatin1Char('\t') + s->CAHO
                + QLatin1Char('\t') + QString::number(s->fupro ? 1 : 0) + QLatin1Char('\n'))
                   .toUtf8();
    }
    f.write(out);
    f.commit();
}
