#pragma once
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class MachineList;
class MainData;
class OperatorSession;
class Prompter;

// What machine control needs from the client link: records to one PC by
// machine name. Each returns false when the PC has no connection (nothing is
// sent then). The link implements it with its server records; tests record
// the calls.
class ControlMessenger {
public:
    virtual ~ControlMessenger() = default;
    // A command record: the code and the message colour.
    virtual bool sendCommand(const QString &mi, quint16 code) = 0;
    // A text record: the code, the colour, the display flag and the text.
    // The caller has checked the text's length.
    virtual bool sendText(const QString &mi, quint16 code, const QString &text, qint32 displayFlag) = 0;
    // A record that carries one number in the card-type field (code 147).
    virtual bool sendValue(const QString &mi, quint16 code, qint32 value) = 0;
    // The unlock-all mode that goes out in the client settings block.
    virtual void setUnlockAll(bool on) = 0;
};

// Where the forced-restart signal and the wake-up packet go, read from the
// settings when an operation runs.
struct ControlChannels {
    quint16 forcedRestartPort = 49188;    // ports/forcedrestart
    QByteArray restartMarker;             // agent/restartmarker (12 bytes)
    int connectTimeoutMs = 1000;          // the whole wait for the PC's signal port
    static ControlChannels load();
};

class MachineControl;

// A machine command given as one line of text by a program on the cashier's
// PC (the headless service has no menus): a command word and its machine
// names, e.g. "restart A-01 A-02", "forced-restart A-01", "unlock-all",
// "message A-01 请到前台", "wake A-01", "shutdown-idle", "delete A-01".
// Returns one line for the caller: "OK" and what was done, or "ERROR" and
// why. Questions are answered by `prompter` (a non-interactive one headless);
// "upgrade" needs the operator's right 8192 like the console's entry.
QString RunMachineCommand(MachineControl &control, const QString &line, const OperatorSession &op,
                          Prompter &prompter);
// The command words, for the usage text.
QStringList MachineCommandWords();
// Whether the first word of `line` is one of the command words (any case).
bool IsMachineCommand(const QString &line);

// The cashier's commands to the customer PCs: messages, restart and shut
// down (one, the selected, the idle or all PCs), the forced restart, wake-up,
// the unlock-all mode, deleting a PC, numbered placeholder PCs, the client
// upgrade list and the requests of the remote screen and process windows.
// Every command takes plain values and a Prompter, so the console, the
// companion service, the quick command line and the tests share them.
//
// Nothing here waits for a PC: records are queued on the PCs' connections
// and the forced-restart signal is sent from the event loop.
class MachineControl : public QObject {
    Q_OBJECT
public:
    MachineControl(MachineList &list, MainData &store, ControlMessenger &messenger, QObject *parent = nullptr);
    ~MachineControl() override;

    // The longest text a PC can show: longer ones are refused per PC.
    static constexpr int kMaxTextChars = 199;
    static QString tooLongText() { return QStringLiteral("最多只能发送90个汉字或190个字母！"); }
    // The unlock-all value of code 147.
    static constexpr qint32 kUnlockOn = 150;
    static constexpr qint32 kUnlockOff = 0;
    // Bit 1 (0x80) of a session's option bits.
    static constexpr quint8 kUnlockBit = 0x80;
    // The most placeholder PCs one request creates.
    static constexpr int kMaxPlaceholders = 999;

    // --- Messages ("发送消息") ---
    // Code 299 with display flag 255 to every machine of `machines`; a text
    // over 199 characters is refused once per machine with the message of
    // the client link. An empty text sends nothing. Returns the machines the
    // text went to.
    QStringList sendMessage(const QStringList &machines, const QString &text, Prompter &prompter);

    // --- Restart and shut down ---
    bool restart(const QString &mi);     // code 12 ("重启动", "重新启动")
    bool shutdown(const QString &mi);    // code 13 ("关机")
    // "关闭选择的客户机": the selected PCs; "关闭未计时的客户机": the selected
    // PCs that are not billing; "全部关闭客户机": every PC of the list. Each
    // returns the machines a record went to, in list order.
    QStringList shutdownSelected(const QStringList &selected);
    QStringList shutdownSelectedIdle(const QStringList &selected);
    QStringList shutdownAll();

    // --- Forced restart ("暴力重启") ---
    // Code 14, then the forced-restart signal to the PC's address. Always
    // true; a PC that does not answer within about a second is given up
    // silently. signalFinished() reports the end of the signal attempt.
    bool forcedRestart(const QString &mi);
    // Sends only the signal: the marker and one zero byte to host:port.
    void sendRestartSignal(const QString &mi, const QString &host);

    // --- Wake-up ("远程开机") ---
    // The wake-up packet for the PC's adapter address, when that text is
    // longer than five characters. A malformed address or a failing socket
    // is shown to the cashier. True when a packet went out.
    bool wake(const QString &mi, Prompter &prompter);
    void setWakeTarget(const QHostAddress &address, quint16 port)
    {
        m_wakeAddress = address;
        m_wakePort = port;
        m_wakeTargetSet = true;
    }

    // --- Unlock-all ("解锁所有电脑") ---
    bool unlockAllMode() const { return m_unlockAll; }
    // Switches the mode: the bit on every session, code 147 to every PC of
    // the list. Returns the new mode (the menu's check mark).
    bool toggleUnlockAll();

    // --- The machine list ---
    // "删除电脑": only a PC that is neither connected nor billing (row image
    // 0); its stored row goes first, then its list row. True when deleted.
    bool deleteMachine(const QString &mi);
    // "虚似计算机": asks for the number, then registers "A-001", "A-002" ...
    // like PCs seen for the first time, skipping names with a stored row.
    // Returns the names created; shows "虚拟失败！" when the answer is not a
    // number or a registration fails.
    QStringList createPlaceholders(Prompter &prompter);

    // --- Client upgrade ---
    // "升级客户端文件": right 8192, then writeUpgradeList(). -2 when the
    // operator lacks the right (the prompter was told).
    int upgradeClientFiles(const OperatorSession &op, Prompter &prompter);
    // The list of every machine and the files of "updata". Returns the
    // number of files on offer (-1 when the list could not be written).
    // Sets the pending flag when above 0.
    int writeUpgradeList();
    bool upgradePending() const { return m_upgradePending; }
    // The per-machine housekeeping of the billing sweep: code 500 with "-"
    // when an upgrade is pending and `mi` is still on the list. True when
    // the offer went out.
    bool offerUpgrade(const QString &mi);

    // --- Remote screen and process manager ---
    // Code 131: "1" starts the PC's screen service, "0" stops it.
    bool screenService(const QString &mi, bool on);
    // The PC's address for the screen connection ("" when unknown).
    QString machineAddress(const QString &mi) const;
    // Every machine of the list, in list order.
    QStringList machineNames() const;
    bool hasMachine(const QString &mi) const;
    // "刷新" (code 45) and "计时下运行的程序" (code 47).
    bool requestProcessList(const QString &mi);
    bool requestRunList(const QString &mi);
    // "结束进程": asks, then code 44 "EXID=" + id. True when sent.
    bool endProcess(const QString &mi, const QString &processId, Prompter &prompter);
    // "结束并禁止运行": asks; the client agent's own program is refused with
    // "杀客户端进程?想免费上机？"; otherwise code 46 "EXID=" + id.
    bool forbidProcess(const QString &mi, const QString &processId, const QString &path, Prompter &prompter);
    // "卸载客户端": the rights check (right 64) only; nothing goes to the PC.
    static bool uninstallClient(const OperatorSession &op, Prompter &prompter);

    // The file name of the client agent's program.
    static QString agentProgram() { return QStringLiteral("Dezuzivo.exe"); }

    // The channels in use (tests shorten the wait).
    void setChannels(const ControlChannels &channels)
    {
        m_channels = channels;
        m_channelsSet = true;
    }

Q_SIGNALS:
    // The forced-restart signal to `mi` ended: `delivered` when the marker
    // was written to a connected socket.
    void signalFinished(const QString &mi, bool delivered);
    void unlockAllChanged(bool on);
    // A machine row was added or deleted by these commands.
    void machinesChanged();

private:
    ControlChannels channels() const;
    // The machine's name as the list has it ("" when there is no such row).
    QString listName(const QString &mi) const;
    QStringList sendToEach(const QStringList &machines, quint16 code);

    MachineList &m_list;
    MainData &m_store;
    ControlMessenger &m_messenger;
    ControlChannels m_channels;
    bool m_channelsSet = false;
    QHostAddress m_wakeAddress;
    quint16 m_wakePort = 9;
    bool m_wakeTargetSet = false;
    bool m_unlockAll = false;
    bool m_upgradePending = false;
    // The upgrade list as last read, with the file's time and size, so the
    // housekeeping of hundreds of PCs reads the file once per change.
    QSet<QString> m_upgradeNames;
    QDateTime m_upgradeListTime;
    qint64 m_upgradeListSize = -1;
};
