#pragma once
#include <QObject>
#include <QString>
#include <memory>

class BillingCache;
class BillingSweep;
class SessionLifecycle;
class BillingVoiceAnnouncer;
class ClientServer;
class Clock;
class DataModules;
class DataServerLink;
class MachineList;
class Prompter;
class SoundSink;
class Tplaymp3;
class UdpBeacon;
class VoiceAnnouncer;

// Everything the program runs without a window: databases, settings, the
// client listener, the billing sweep and the line services. The console
// wraps the same object.
class HeadlessService : public QObject {
    Q_OBJECT
public:
    explicit HeadlessService(QObject *parent = nullptr);
    ~HeadlessService() override;

    // Opens (or creates, or upgrades) both databases and loads the settings.
    // On failure returns false and sets errorText().
    bool start();
    void stop();
    // The console opens the network side (UDP beacon, client listener) one
    // second after its window is first shown; it asks for that before start()
    // and then calls startNetwork() itself. The headless program starts it at
    // once.
    // The console's prompter for what the client link tells the cashier
    // (the port-busy message, the refusal of an over-long text); without
    // one, those go to stderr and the error log. Set before start(); it
    // must outlive the service.
    void setPrompter(Prompter *prompter) { m_consolePrompter = prompter; }
    void setDeferNetwork(bool defer) { m_deferNetwork = defer; }
    void startNetwork();
    QString errorText() const { return m_error; }
    // Both databases; valid after a successful start().
    DataModules *dataModules() const { return m_data.get(); }
    // The data-server link when the card data is shared (else nullptr).
    DataServerLink *dataServerLink() const { return m_dataServer.get(); }

    // The client link and billing; valid after a successful start().
    MachineList *machineList() const { return m_machines.get(); }
    BillingSweep *billingSweep() const { return m_sweep.get(); }
    SessionLifecycle *sessionLifecycle() const { return m_lifecycle.get(); }
    ClientServer *clientServer() const { return m_clientServer.get(); }
    // The look-up caches of rates, areas, classes, packages and bonuses.
    BillingCache *billingCache() const { return m_cache.get(); }
    // The voice announcements (silent when LT_VOICE_SINK=null or no audio
    // device opens); valid after a successful start().
    VoiceAnnouncer *voiceAnnouncer() const { return m_voice.get(); }

private:
    // Machine list, billing sweep, client listener and beacon (after the
    // databases are open).
    bool startClientLink();
    void stopClientLink();
    void startVoice();
    void stopVoice();
    void writeMachineStatus();

    QString m_error;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<DataModules> m_data;
    // The shared card data on the data server (netse/netprin on).
    std::unique_ptr<DataServerLink> m_dataServer;
    // Voice: outlives everything that announces through it.
    std::shared_ptr<SoundSink> m_soundSink;
    std::unique_ptr<Tplaymp3> m_player;
    std::unique_ptr<VoiceAnnouncer> m_voice;
    std::unique_ptr<BillingVoiceAnnouncer> m_billingVoice;
    // Client link and billing, in creation order (destroyed in reverse).
    std::unique_ptr<Prompter> m_prompter;
    Prompter *m_consolePrompter = nullptr;
    std::unique_ptr<BillingCache> m_cache;
    std::unique_ptr<MachineList> m_machines;
    std::unique_ptr<SessionLifecycle> m_lifecycle;
    std::unique_ptr<BillingSweep> m_sweep;
    std::unique_ptr<ClientServer> m_clientServer;
    std::unique_ptr<UdpBeacon> m_beacon;
    QString m_statusFile;
    bool m_statusPending = false;
    bool m_deferNetwork = false;
};
