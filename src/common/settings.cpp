#include "common/settings.h"

#include "common/helpers.h"
#include "common/inifile.h"
#include "common/programfolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using File = Settings::File;

// Defaults that are not fixed texts.
enum class Dynamic { None, ProgramFolder, EncipheredDefaultPassword };

struct KeyDef {
    File file;
    const char *section;
    const char *key;
    char type;  // 'S' string, 'I' integer, 'B' boolean ("1"/"0"), 'F' number
    const char *def;
    Dynamic dynamic = Dynamic::None;
};

const char *const kDefaultPassword = "8888";

// Every key of the settings files with its type and default. Readers all
// over the program rely on these defaults; change them here only.
const KeyDef kKeys[] = {
    // lterv.ini
    {File::Main, "tcpcom", "tcpcom", 'S', "3377"},
    {File::Main, "netse", "chongqi", 'I', "0"},
    {File::Main, "netse", "Yesrezo", 'B', "1"},
    {File::Main, "netse", "NetbarName", 'S', ""},
    {File::Main, "netse", "cipass", 'S', "", Dynamic::EncipheredDefaultPassword},
    {File::Main, "netse", "Autodenlu", 'B', "0"},
    {File::Main, "netse", "autoliscaho", 'B', "0"},
    {File::Main, "netse", "yesRen", 'B', "0"},
    {File::Main, "netse", "SaoExited", 'B', "0"},
    {File::Main, "netse", "tongjifeitotfei", 'B', "0"},
    {File::Main, "netse", "ziyaodinfei", 'B', "1"},
    {File::Main, "netse", "jifentormb", 'F', "1"},
    {File::Main, "netse", "adioCheck", 'I', "0"},
    {File::Main, "netse", "ClentadioCheck", 'B', "0"},
    {File::Main, "netse", "exrunCheck", 'I', "1"},
    {File::Main, "netse", "netprin", 'B', "0"},
    {File::Main, "netse", "ticketpdf", 'S', ""},
    {File::Main, "netse", "cardpdf", 'S', ""},
    {File::Main, "netse", "readerpassword", 'S', "123"},
    {File::Main, "netbak", "tisitime", 'I', "6"},
    {File::Main, "clientset", "souscrtime", 'I', "10"},
    {File::Main, "clientset", "Exitcom", 'B', "0"},
    {File::Main, "clientset", "rootcom", 'B', "0"},
    {File::Main, "clientset", "baoclentOK", 'B', "0"},
    {File::Main, "clientset", "baoclent", 'B', "1"},
    {File::Main, "clientset", "strtimeex", 'B', "1"},
    {File::Main, "clientset", "strtimems", 'I', "5"},
    {File::Main, "clientset", "ExitcomMima", 'B', "0"},
    {File::Main, "clientset", "FNoNeted", 'B', "0"},
    {File::Main, "clientset", "NoExistUwed", 'B', "0"},
    {File::Main, "clientset", "NoClientCheck", 'B', "0"},
    {File::Main, "clientset", "clientUseName", 'S', "Admin"},
    // Missing means "not set": the settings dialog then offers defaultPassword().
    {File::Main, "clientset", "clientPassWord", 'S', ""},
    {File::Main, "clientset", "clientJpg", 'S', ""},
    {File::Main, "SaJicajing", "baksu", 'I', "10"},
    {File::Main, "SaJicajing", "sdirbak", 'S', "", Dynamic::ProgramFolder},
    {File::Main, "SaJicajing", "netsrIPadd", 'S', "127.0.0.1"},
    {File::Main, "SaJicajing", "netsruse", 'S', "Admin"},
    // Stored with the keyed text cipher (secrets/cipherkey).
    {File::Main, "SaJicajing", "netDatapass", 'S', "", Dynamic::EncipheredDefaultPassword},
    // The PostgreSQL data server beside the keys above: port, database,
    // libpq's sslmode, and the bounds of every wait for it.
    {File::Main, "SaJicajing", "netsrport", 'I', "5432"},
    {File::Main, "SaJicajing", "netsrdb", 'S', "ltcards"},
    {File::Main, "SaJicajing", "netsrssl", 'S', "prefer"},
    {File::Main, "SaJicajing", "netsrconnsec", 'I', "5"},
    {File::Main, "SaJicajing", "netsrstmtms", 'I', "5000"},
    // This desk's name at the data server; chosen at first use when empty.
    {File::Main, "SaJicajing", "netsrdesk", 'S', ""},
    {File::Main, "SaJicajing", "OldUsseName", 'S', ""},
    // The phone client's download page, shown as a QR code in the owner's review.
    {File::Main, "review", "phoneurl", 'S', ""},
    {File::Main, "Autodenlu", "denName", 'S', "Admin"},
    {File::Main, "Autodenlu", "mima", 'S', ""},
    {File::Main, "netsecaho", "Yesautosss", 'B', "0"},
    {File::Main, "mainwin", "LeftPanel", 'I', "249"},
    // Column widths: the console passes its designed widths as defaults.
    {File::Main, "mainwin", "L0", 'I', ""},
    {File::Main, "mainwin", "L1", 'I', ""},
    {File::Main, "mainwin", "L2", 'I', ""},
    {File::Main, "mainwin", "L3", 'I', ""},
    {File::Main, "mainwin", "L4", 'I', ""},
    {File::Main, "mainwin", "L5", 'I', ""},
    {File::Main, "mainwin", "L6", 'I', ""},
    {File::Main, "mainwin", "L7", 'I', ""},
    {File::Main, "mainwin", "L8", 'I', ""},
    {File::Main, "mainwin", "L9", 'I', ""},
    {File::Main, "mainwin", "L10", 'I', ""},
    {File::Main, "mainwin", "L11", 'I', ""},
    {File::Main, "mainwin", "L12", 'I', ""},
    {File::Main, "mainwin", "L13", 'I', ""},
    {File::Main, "mainwin", "L14", 'I', ""},
    {File::Main, "mainwin", "L15", 'I', ""},
    {File::Main, "mainwin", "L16", 'I', ""},
    {File::Main, "mainwin", "L17", 'I', ""},
    {File::Main, "Listdhgirdcolor", "rdsize", 'I', "12"},
    {File::Main, "Listdhgirdcolor", "rdco1", 'I', "16777215"},
    {File::Main, "Listdhgirdcolor", "rdco2", 'I', "16777215"},
    {File::Main, "Listdhgirdcolor", "rdco3", 'I', "255"},
    {File::Main, "Listdhgirdcolor", "rdco4", 'I', "65535"},
    {File::Main, "Listdhgirdcolor", "rdco5", 'I', "-16777203"},
    {File::Main, "Listdhgirdcolor", "rdco6", 'I', "16776960"},
    {File::Main, "styunit", "stystr", 'S', "Luna"},
    {File::Main, "feiset", "jifen", 'I', "1"},
    {File::Main, "namess", "netname", 'S', ""},
    {File::Main, "namess", "beizu", 'S', ""},
    {File::Main, "namess", "netadd", 'S', ""},
    {File::Main, "namess", "daca", 'S', "1000"},
    {File::Main, "gagess", "gage", 'S', ""},
    {File::Main, "prcaho", "checked", 'B', "1"},
    // Ports and broadcast targets (documented values as defaults).
    {File::Main, "ports", "companion", 'I', "8903"},
    {File::Main, "ports", "files", 'I', "8993"},
    {File::Main, "ports", "proclist", 'I', "9093"},
    {File::Main, "ports", "beacon", 'I', "3030"},
    {File::Main, "ports", "screen", 'I', "9008"},
    {File::Main, "ports", "forcedrestart", 'I', "49188"},
    {File::Main, "ports", "wake", 'I', "9"},
    // The advertisement package the client file service hands out (a file
    // of the program folder; empty: none).
    {File::Main, "files", "advertfile", 'S', ""},
    // The language of Qt's own texts (standard buttons, file and print
    // dialogs); "en" keeps Qt's English.
    {File::Main, "ui", "qttexts", 'S', "zh_CN"},
    {File::Main, "net", "beaconaddr", 'S', "255.255.255.255"},
    {File::Main, "net", "wakeaddr", 'S', "255.255.255.255"},
    // Markers of the client agent protocol.
    {File::Main, "agent", "markerA", 'S', "LTKA"},
    {File::Main, "agent", "markerB", 'S', "LTKB"},
    {File::Main, "agent", "restartmarker", 'S', "LTRESTART001"},
    // What the PCs' side of the network may open, create and try.
    {File::Main, "clientlink", "maxmachines", 'I', "1000"},
    {File::Main, "clientlink", "maxconnections", 'I', "4000"},
    {File::Main, "clientlink", "maxperaddress", 'I', "8"},
    {File::Main, "clientlink", "hellotimeout", 'I', "30"},
    {File::Main, "clientlink", "pwtries", 'I', "5"},
    {File::Main, "clientlink", "pwwindow", 'I', "10"},
    {File::Main, "clientlink", "pwlockout", 'I', "10"},
    // Keys and check values that used to be built into the program.
    {File::Main, "secrets", "cipherkey", 'S', "90417"},
    {File::Main, "secrets", "clientkey", 'S', "70894"},
    {File::Main, "secrets", "dbpass", 'S', "ltdb2016"},
    {File::Main, "secrets", "companioncheck", 'S', "ltcheck701"},
    // ltcode.ini
    {File::Code, "memyes", "kandeaufmemy", 'S', "3"},
    {File::Code, "memyes", "yesdenglusan", 'B', "0"},
};

// Each write loads and rewrites the whole file, so two accessors must never
// be open at once; this also covers the odd access from a worker thread.
QMutex g_fileMutex;

// What tells one version of a settings file from the next. Another program
// (a second desk on the same folder, an editor) may change the file at any
// time; a write through QSaveFile gives it a new inode as well.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modified = 0;  // ns (ms where the platform gives no more)
    qint64 changed = 0;
    quint64 inode = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    FileStamp s;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.size = qint64(st.st_size);
    s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = quint64(st.st_ino);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return s;
    s.exists = true;
    s.size = info.size();
    s.modified = info.lastModified().toMSecsSinceEpoch();
    s.changed = info.metadataChangeTime().toMSecsSinceEpoch();
#endif
    return s;
}

// The last version read of each settings file. A log-in alone reads dozens
// of keys; parsing the file for each made the settings the busiest thing a
// running desk did. A version is trusted while the file's stamp stays the
// same, and for a second at most, in case two writes by another program
// fell into one tick of the file system's clock with the same size.
struct CachedFile {
    QString path;
    FileStamp stamp;
    QElapsedTimer age;
    std::unique_ptr<const TMyIniFile> ini;
};
CachedFile g_cached[2];
constexpr qint64 kCacheTrustMs = 1000;

// The current contents of a settings file; call with g_fileMutex held.
const TMyIniFile &readSettingsFile(File f)
{
    CachedFile &c = g_cached[f == File::Main ? 0 : 1];
    const QString path = Settings::fileName(f);
    const FileStamp stamp = stampOf(path);
    if (!c.ini || c.path != path || !(c.stamp == stamp) || c.age.elapsed() > kCacheTrustMs) {
        c.ini = std::make_unique<const TMyIniFile>(path);
        c.path = path;
        c.stamp = stamp;
        c.age.start();
    }
    return *c.ini;
}

void forgetSettingsFile(File f) { g_cached[f == File::Main ? 0 : 1].ini.reset(); }

bool sameName(const QString &a, const char *b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

const KeyDef *findKey(const QString &section, const QString &key, File f)
{
    for (const KeyDef &k : kKeys)
        if (k.file == f && sameName(section, k.section) && sameName(key, k.key))
            return &k;
    return nullptr;
}

bool toInteger(const QString &text, int &value)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

int defaultInteger(const QString &section, const QString &key, File f)
{
    int value = 0;
    toInteger(Settings::defaultText(section, key, f), value);
    return value;
}

double defaultNumber(const QString &section, const QString &key, File f)
{
    bool ok = false;
    const double v = Settings::defaultText(section, key, f).toDouble(&ok);
    return ok ? v : 0.0;
}

quint16 validPort(int value, int fallback)
{
    return quint16(value >= 1 && value <= 65535 ? value : fallback);
}

// A marker must be exactly `length` printable ASCII characters.
QByteArray asciiMarker(const QString &text, const QString &def, qsizetype length)
{
    const auto valid = [length](const QString &t) {
        if (t.size() != length)
            return false;
        for (const QChar c : t)
            if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                return false;
        return true;
    };
    return (valid(text) ? text : def).toLatin1();
}

} // namespace

QString Settings::fileName(File f)
{
    return ProgramFolder::resolve(f == File::Main ? QStringLiteral("lterv.ini") : QStringLiteral("ltcode.ini"));
}

QString Settings::defaultPassword() { return QString::fromLatin1(kDefaultPassword); }

QString Settings::defaultText(const QString &section, const QString &key, File f)
{
    const KeyDef *k = findKey(section, key, f);
    if (!k)
        return {};
    switch (k->dynamic) {
    case Dynamic::ProgramFolder:
        return ProgramFolder::path();
    case Dynamic::EncipheredDefaultPassword:
        return KeyedTextCipher(defaultPassword(), Settings().secret("cipherkey"), 0);
    case Dynamic::None:
        break;
    }
    return QString::fromUtf8(k->def);
}

QStringList Settings::knownKeys(File f)
{
    QStringList list;
    for (const KeyDef &k : kKeys)
        if (k.file == f)
            list << QString::fromLatin1(k.section) + QLatin1Char('/') + QString::fromLatin1(k.key);
    return list;
}

char Settings::keyType(const QString &section, const QString &key, File f)
{
    const KeyDef *k = findKey(section, key, f);
    return k ? k->type : '\0';
}

QString Settings::string(const QString &section, const QString &key, File f) const
{
    return string(section, key, defaultText(section, key, f), f);
}

QString Settings::string(const QString &section, const QString &key, const QString &def, File f) const
{
    QMutexLocker lock(&g_fileMutex);
    return readSettingsFile(f).readString(section, key, def);
}

int Settings::integer(const QString &section, const QString &key, File f) const
{
    return integer(section, key, defaultInteger(section, key, f), f);
}

int Settings::integer(const QString &section, const QString &key, int def, File f) const
{
    QMutexLocker lock(&g_fileMutex);
    return readSettingsFile(f).readInteger(section, key, def);
}

bool Settings::boolean(const QString &section, const QString &key, File f) const
{
    const bool def = defaultInteger(section, key, f) != 0;
    QMutexLocker lock(&g_fileMutex);
    return readSettingsFile(f).readBool(section, key, def);
}

double Settings::number(const QString &section, const QString &key, File f) const
{
    const double def = defaultNumber(section, key, f);
    QMutexLocker lock(&g_fileMutex);
    return readSettingsFile(f).readFloat(section, key, def);
}

bool Settings::has(const QString &section, const QString &key, File f) const
{
    QMutexLocker lock(&g_fileMutex);
    return readSettingsFile(f).hasKey(section, key);
}

void Settings::setString(const QString &section, const QString &key, const QString &value, File f)
{
    QMutexLocker lock(&g_fileMutex);
    forgetSettingsFile(f);
    TMyIniFile ini(fileName(f));
    ini.writeString(section, key, value);
    ini.close();
}

void Settings::setInteger(const QString &section, const QString &key, int value, File f)
{
    QMutexLocker lock(&g_fileMutex);
    forgetSettingsFile(f);
    TMyIniFile ini(fileName(f));
    ini.writeInteger(section, key, value);
    ini.close();
}

void Settings::setBoolean(const QString &section, const QString &key, bool value, File f)
{
    QMutexLocker lock(&g_fileMutex);
    forgetSettingsFile(f);
    TMyIniFile ini(fileName(f));
    ini.writeBool(section, key, value);
    ini.close();
}

void Settings::setNumber(const QString &section, const QString &key, double value, File f)
{
    QMutexLocker lock(&g_fileMutex);
    forgetSettingsFile(f);
    TMyIniFile ini(fileName(f));
    ini.writeFloat(section, key, value);
    ini.close();
}

quint16 Settings::tcpPort() const
{
    return validPort(integer(QStringLiteral("tcpcom"), QStringLiteral("tcpcom")), 3377);
}

quint16 Settings::port(const char *name) const
{
    const QString key = QString::fromLatin1(name);
    const QString section = QStringLiteral("ports");
    return validPort(integer(section, key), defaultInteger(section, key, File::Main));
}

QString Settings::beaconAddress() const { return string(QStringLiteral("net"), QStringLiteral("beaconaddr")).trimmed(); }

QString Settings::wakeAddress() const { return string(QStringLiteral("net"), QStringLiteral("wakeaddr")).trimmed(); }

QByteArray Settings::markerA() const
{
    const QString section = QStringLiteral("agent"), key = QStringLiteral("markerA");
    return asciiMarker(string(section, key), defaultText(section, key), 4);
}

QByteArray Settings::markerB() const
{
    const QString section = QStringLiteral("agent"), key = QStringLiteral("markerB");
    return asciiMarker(string(section, key), defaultText(section, key), 4);
}

QByteArray Settings::restartMarker() const
{
    const QString section = QStringLiteral("agent"), key = QStringLiteral("restartmarker");
    return asciiMarker(string(section, key), defaultText(section, key), 12);
}

QString Settings::secret(const char *name) const { return string(QStringLiteral("secrets"), QString::fromLatin1(name)); }

QByteArray Settings::mainFileForPeers()
{
    QFile file(fileName(File::Main));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    const bool utf16 = bytes.startsWith("\xFF\xFE");
    const QString text = utf16 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                     (bytes.size() - 2) / 2)
                               : QString::fromUtf8(bytes);
    QString kept;
    bool secret = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')))
            secret = trimmed.compare(QStringLiteral("[secrets]"), Qt::CaseInsensitive) == 0;
        if (!secret)
            kept += line + QLatin1Char('\n');
    }
    kept.chop(1);  // the split added one line break too many
    if (!utf16)
        return kept.toUtf8();
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char *>(kept.utf16()), kept.size() * 2);
    return out;
}
