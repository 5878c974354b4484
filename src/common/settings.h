#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Bits of the voice options (section "netse", key "adioCheck"), with the
// captions of the settings dialog.
namespace VoiceOption {
constexpr int Opening = 1;          // "上机提醒": machine opened by the cashier
constexpr int Closing = 2;          // "下机提醒" (no announcement uses it)
constexpr int TopUp = 4;            // "充值提醒"
constexpr int Farewell = 8;         // "下机时说“谢谢光临”"; also card activation/disabling
constexpr int Welcome = 16;         // "上机时说“欢迎光临”": member log-in
constexpr int LowBalance = 32;      // "余额不足提醒"
constexpr int CheckoutAmount = 64;  // "下机结账时报金额"
} // namespace VoiceOption

// Typed access to the settings files "lterv.ini" and "ltcode.ini" in the
// program folder. Every write opens the file, changes it and closes it at
// once; reads come from the file's last version, read again whenever the
// file changed on disk (another program may write it at any time);
// a missing key (or a text that does not convert) yields the documented
// default, which lives in one table in settings.cpp so that every reader
// agrees. Nothing else in the program touches INI text.
//
// Usage: Settings s; int port = s.integer("tcpcom", "tcpcom");
//        s.setInteger("netbak", "tisitime", 8);
class Settings {
public:
    enum class File { Main, Code };  // "lterv.ini", "ltcode.ini"

    Settings() = default;

    // Generic reads with the table's default. An unknown key reads as the
    // empty string / 0 / false.
    QString string(const QString &section, const QString &key, File f = File::Main) const;
    int integer(const QString &section, const QString &key, File f = File::Main) const;
    bool boolean(const QString &section, const QString &key, File f = File::Main) const;
    double number(const QString &section, const QString &key, File f = File::Main) const;
    bool has(const QString &section, const QString &key, File f = File::Main) const;

    // Reads with an explicit default (keys whose default depends on the
    // caller, such as the designed column widths).
    QString string(const QString &section, const QString &key, const QString &def, File f = File::Main) const;
    int integer(const QString &section, const QString &key, int def, File f = File::Main) const;

    void setString(const QString &section, const QString &key, const QString &value, File f = File::Main);
    void setInteger(const QString &section, const QString &key, int value, File f = File::Main);
    void setBoolean(const QString &section, const QString &key, bool value, File f = File::Main);
    void setNumber(const QString &section, const QString &key, double value, File f = File::Main);

    // The default text of a key from the table ("" when the key is unknown).
    static QString defaultText(const QString &section, const QString &key, File f = File::Main);
    static QString fileName(File f);  // absolute path in the program folder
    // The main settings file as stored, without its [secrets] section: what
    // may be handed to another desk (the keys there unlock the PCs, the
    // databases and the companions' money messages).
    static QByteArray mainFileForPeers();

    // Every key of the table as "section/key", in table order; and its type
    // letter: 'S' string, 'I' integer, 'B' boolean, 'F' number ('\0' unknown).
    static QStringList knownKeys(File f = File::Main);
    static char keyType(const QString &section, const QString &key, File f = File::Main);

    // The four-digit password offered where a password setting is missing
    // (the client administrator password shown by the settings dialog, the
    // data-server password, and the plain form of the default `cipass`).
    static QString defaultPassword();

    // Frequently used values.
    quint16 tcpPort() const;            // tcpcom/tcpcom, 3377
    quint16 port(const char *name) const;  // ports/<name>: companion, files, proclist, beacon, screen, forcedrestart
    QString beaconAddress() const;      // net/beaconaddr
    QString wakeAddress() const;        // net/wakeaddr
    QByteArray markerA() const;         // agent/markerA, 4 ASCII bytes
    QByteArray markerB() const;         // agent/markerB, 4 ASCII bytes
    QByteArray restartMarker() const;   // agent/restartmarker, 12 ASCII bytes
    QString secret(const char *name) const;  // secrets/<name>: cipherkey, clientkey, dbpass, companioncheck
};
