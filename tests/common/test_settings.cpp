// Typed settings: one table of keys and defaults over "lterv.ini" / "ltcode.ini".
#include "common/helpers.h"
#include "common/inifile.h"
#include "common/programfolder.h"
#include "common/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Checks the typed reads and writes of Settings, its table of defaults and the page that documents
// them. SetUp points the process-wide ProgramFolder at the test's own temporary folder, which
// starts without INI files, so a read gives the table's default until something is written. File
// names follow the folder set at the time of the call, which lets one Settings object move between
// folders. Some tests go round Settings and use the file directly, to see what is really stored or
// to act as another program.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
    }
    QString u(const char *s) const { return QString::fromUtf8(s); }

    QTemporaryDir dir;
    // Constructed before SetUp runs, so it cannot fix its file paths at construction.
    Settings s;
};

} // namespace

TEST_F(SettingsTest, FreshInstallReadsTheDocumentedDefaults)
{
    EXPECT_EQ(s.tcpPort(), 3377);
    EXPECT_EQ(s.string(u("tcpcom"), u("tcpcom")), u("3377"));
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 6);
    EXPECT_EQ(s.integer(u("clientset"), u("souscrtime")), 10);
    EXPECT_EQ(s.integer(u("Listdhgirdcolor"), u("rdsize")), 12);
    // A negative default has to come through as a signed number.
    EXPECT_EQ(s.integer(u("Listdhgirdcolor"), u("rdco5")), -16777203);
    EXPECT_EQ(s.integer(u("netse"), u("exrunCheck")), 1);
    EXPECT_EQ(s.integer(u("SaJicajing"), u("baksu")), 10);
    EXPECT_EQ(s.integer(u("mainwin"), u("LeftPanel")), 249);
    EXPECT_EQ(s.integer(u("mainwin"), u("L3"), 120), 120) << "column widths use the caller's default";
    EXPECT_TRUE(s.boolean(u("netse"), u("Yesrezo")));
    EXPECT_TRUE(s.boolean(u("netse"), u("ziyaodinfei")));
    EXPECT_TRUE(s.boolean(u("clientset"), u("baoclent")));
    EXPECT_TRUE(s.boolean(u("prcaho"), u("checked")));
    EXPECT_FALSE(s.boolean(u("netse"), u("Autodenlu")));
    EXPECT_EQ(s.number(u("netse"), u("jifentormb")), 1.0);
    EXPECT_EQ(s.string(u("styunit"), u("stystr")), u("Luna"));
    EXPECT_EQ(s.string(u("clientset"), u("clientUseName")), u("Admin"));
    EXPECT_EQ(s.string(u("SaJicajing"), u("netsrIPadd")), u("127.0.0.1"));
    // With 1 as its last argument the cipher turns the stored text back into plain text; the
    // inequality below shows that the stored form is not already plain.
    EXPECT_EQ(KeyedTextCipher(s.string(u("SaJicajing"), u("netDatapass")), s.secret("cipherkey"), 1), u("8888"))
        << "the data-server password is stored enciphered";
    EXPECT_NE(s.string(u("SaJicajing"), u("netDatapass")), u("8888"));
    EXPECT_EQ(s.integer(u("SaJicajing"), u("netsrport")), 5432);
    EXPECT_EQ(s.string(u("SaJicajing"), u("netsrssl")), u("prefer"));
    // This default is worked out from the current program folder, so it differs from test to test.
    EXPECT_EQ(s.string(u("SaJicajing"), u("sdirbak")), dir.path());
    EXPECT_EQ(s.string(u("netse"), u("NetbarName")), QString());
    EXPECT_FALSE(s.has(u("clientset"), u("clientPassWord")));
    EXPECT_EQ(Settings::defaultPassword(), u("8888"));
    // File::Code selects ltcode.ini; calls without a file argument use lterv.ini.
    EXPECT_EQ(s.string(u("memyes"), u("kandeaufmemy"), Settings::File::Code), u("3"));
    EXPECT_FALSE(s.boolean(u("memyes"), u("yesdenglusan"), Settings::File::Code));
    // Stands last so that it covers all the reads above.
    EXPECT_FALSE(QFile::exists(Settings::fileName(Settings::File::Main))) << "reading never creates the file";
}

TEST_F(SettingsTest, OurOwnKeysDefaults)
{
    const struct { const char *name; quint16 port; } ports[] = {
        {"companion", 8903}, {"files", 8993}, {"proclist", 9093},
        {"beacon", 3030},    {"screen", 9008}, {"forcedrestart", 49188},
    };
    // port() takes the bare key name; the key itself lies in the section "ports".
    for (const auto &p : ports)
        EXPECT_EQ(s.port(p.name), p.port) << p.name;
    EXPECT_EQ(s.beaconAddress(), u("255.255.255.255"));
    EXPECT_EQ(s.wakeAddress(), u("255.255.255.255"));
    EXPECT_EQ(s.markerA(), QByteArray("LTKA"));
    EXPECT_EQ(s.markerB(), QByteArray("LTKB"));
    EXPECT_EQ(s.restartMarker(), QByteArray("LTRESTART001"));
    // secret() likewise takes a bare key, which lies in the section "secrets".
    EXPECT_EQ(s.secret("cipherkey"), u("90417"));
    EXPECT_EQ(s.secret("clientkey"), u("70894"));
    EXPECT_EQ(s.secret("dbpass"), u("ltdb2016"));
    EXPECT_EQ(s.secret("companioncheck"), u("ltcheck701"));
}

TEST_F(SettingsTest, NonNumericTextReadsAsTheDefault)
{
    // The key exists but holds no number, so the result is the table's 6 and not 0.
    s.setString(u("netbak"), u("tisitime"), u("abc"));
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 6);
    s.setString(u("netbak"), u("tisitime"), u("8"));  // the dialog writes edit texts
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 8);
    s.setString(u("netse"), u("jifentormb"), u("zwei"));
    EXPECT_EQ(s.number(u("netse"), u("jifentormb")), 1.0);
    s.setString(u("netse"), u("jifentormb"), u("2.5"));
    EXPECT_EQ(s.number(u("netse"), u("jifentormb")), 2.5);
    // The word is not understood as a yes: true is simply this key's default, as the fresh
    // installation shows.
    s.setString(u("netse"), u("Yesrezo"), u("yes"));
    EXPECT_TRUE(s.boolean(u("netse"), u("Yesrezo")));
    s.setString(u("netse"), u("Yesrezo"), u("0"));
    EXPECT_FALSE(s.boolean(u("netse"), u("Yesrezo")));
}

TEST_F(SettingsTest, UnknownKeysReadEmpty)
{
    EXPECT_EQ(s.string(u("nosuch"), u("key")), QString());
    EXPECT_EQ(s.integer(u("nosuch"), u("key")), 0);
    EXPECT_FALSE(s.boolean(u("nosuch"), u("key")));
    EXPECT_EQ(s.number(u("nosuch"), u("key")), 0.0);
    EXPECT_EQ(Settings::defaultText(u("nosuch"), u("key")), QString());
    // A null character marks a key that the table does not have; known keys give a letter such as
    // 'I'.
    EXPECT_EQ(Settings::keyType(u("nosuch"), u("key")), '\0');
    EXPECT_EQ(s.string(u("tisitime"), u("netbak")), QString()) << "section and key are not interchangeable";
}

TEST_F(SettingsTest, TableLookupIgnoresCase)
{
    EXPECT_EQ(Settings::defaultText(u("NETBAK"), u("TISITIME")), u("6"));
    EXPECT_EQ(Settings::keyType(u("listdhgirdcolor"), u("RDSIZE")), 'I');
    // The write and the read spell the names differently but have to reach the same entry in the
    // file.
    s.setInteger(u("NetBak"), u("TisiTime"), 9);
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 9);
}

TEST_F(SettingsTest, WritesGoToTheNamedFileAndKeepOtherKeys)
{
    s.setInteger(u("netbak"), u("tisitime"), 4);
    s.setBoolean(u("memyes"), u("yesdenglusan"), true, Settings::File::Code);
    s.setNumber(u("netse"), u("jifentormb"), 0.5);
    s.setString(u("netse"), u("NetbarName"), u("星光网吧"));
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 4);
    EXPECT_TRUE(s.boolean(u("memyes"), u("yesdenglusan"), Settings::File::Code));
    EXPECT_FALSE(s.has(u("memyes"), u("yesdenglusan"))) << "not in lterv.ini";
    EXPECT_EQ(s.number(u("netse"), u("jifentormb")), 0.5);
    EXPECT_EQ(s.string(u("netse"), u("NetbarName")), u("星光网吧"));
    EXPECT_TRUE(Settings::fileName(Settings::File::Code).endsWith(u("/ltcode.ini")));

    // Reads the file without the defaults of Settings, which could otherwise hide a value that was
    // never written. The empty result for "yesdenglusan" shows that the write to ltcode.ini did
    // not reach this file.
    TMyIniFile ini(Settings::fileName(Settings::File::Main));
    EXPECT_EQ(ini.readString(u("netse"), u("jifentormb"), QString()), u("0.5"));
    EXPECT_EQ(ini.readString(u("memyes"), u("yesdenglusan"), QString()), QString());
}

// Reads come from the file's last version; whatever another program does
// to the file is seen by the next read.
TEST_F(SettingsTest, ChangesByAnotherProgramAreSeenAtOnce)
{
    const QString path = Settings::fileName(Settings::File::Main);
    // ReadWrite creates a missing file but does not truncate an existing one, so shorter text
    // would leave the old tail behind. That does not arise here, as the one call below creates the
    // file.
    auto writeRaw = [&](const char *text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));  // in place: same file, same size
        ASSERT_EQ(f.write(text), qint64(qstrlen(text)));
    };
    writeRaw("[netbak]\r\ntisitime=3\r\n");
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 3);

    {  // rewritten the way every desk writes it (a new file put in place)
        TMyIniFile other(path);
        other.writeInteger(u("netbak"), u("tisitime"), 7);
        ASSERT_TRUE(other.close());
    }
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 7);

    // The edit below keeps both the file and its size, which leaves the modification time to show
    // the change; two writes within one tick could carry the same time.
    QThread::msleep(50);  // past the file system's clock tick
    {  // an editor that changes one character in place
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // The digit in UTF-16LE is two bytes, 37 00. The explicit length is needed because the
        // zero byte would otherwise end the string.
        const QByteArray seven("7\0", 2);
        // Exactly one match makes sure that the replacement changes the value and nothing else.
        ASSERT_EQ(bytes.count(seven), 1);
        bytes.replace(seven, QByteArray("5\0", 2));
        // readAll left the position at the end, where the write would append a second copy.
        ASSERT_TRUE(f.seek(0));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 5);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 6) << "the default again";

    const QTemporaryDir elsewhere;
    ProgramFolder::set(elsewhere.path());
    // A copy writes into the new folder, and the original object has to see it: neither the old
    // path nor an earlier value may be kept.
    Settings(s).setInteger(u("netbak"), u("tisitime"), 9);
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 9);
    ProgramFolder::set(dir.path());
    // Back in the first folder, where the file was removed, so 6 and not the 9 of the other
    // folder.
    EXPECT_EQ(s.integer(u("netbak"), u("tisitime")), 6);
}

TEST_F(SettingsTest, CipassDefaultIsTheDefaultPasswordEnciphered)
{
    const QString stored = s.string(u("netse"), u("cipass"));
    // Worked by hand: "8888" through the five passes of key "90417" gives
    // 0x03 0x00 0x05 0x0A.
    EXPECT_EQ(stored, u("0300050A"));
    EXPECT_EQ(KeyedTextCipher(stored, s.secret("cipherkey"), 1), u("8888"));
    EXPECT_EQ(KeyedTextCipher(stored, u("90417"), 1), u("8888"));

    // A changed cipher key changes the default's enciphered form with it.
    s.setString(u("secrets"), u("cipherkey"), u("12345"));
    // Nothing has been stored under "cipass", so this is again a default, now made with the new
    // key.
    const QString rekeyed = s.string(u("netse"), u("cipass"));
    EXPECT_NE(rekeyed, stored);
    EXPECT_EQ(KeyedTextCipher(rekeyed, u("12345"), 1), u("8888"));
}

TEST_F(SettingsTest, InvalidPortsAndMarkersFallBack)
{
    // Above the port limit of 65535. Cut to 16 bits it would become 70000 - 65536 = 4464, so the
    // range has to be checked before the conversion.
    s.setString(u("tcpcom"), u("tcpcom"), u("70000"));
    EXPECT_EQ(s.tcpPort(), 3377);
    s.setString(u("tcpcom"), u("tcpcom"), u("4001"));
    EXPECT_EQ(s.tcpPort(), 4001);
    // Zero fits the type but is not accepted as a port, so the default comes back.
    s.setInteger(u("ports"), u("screen"), 0);
    EXPECT_EQ(s.port("screen"), 9008);
    s.setInteger(u("ports"), u("screen"), 19008);
    EXPECT_EQ(s.port("screen"), 19008);
    // Blanks around an address are removed on reading.
    s.setString(u("net"), u("beaconaddr"), u(" 127.0.0.1 "));
    EXPECT_EQ(s.beaconAddress(), u("127.0.0.1"));

    s.setString(u("agent"), u("markerA"), u("ABCDE"));
    EXPECT_EQ(s.markerA(), QByteArray("LTKA"));
    // Four characters, the same count as the default, but not all ASCII: in UTF-8 they take 3 + 3
    // + 1 + 1 = 8 bytes. The right number of characters is therefore not enough.
    s.setString(u("agent"), u("markerA"), u("中文AB"));
    EXPECT_EQ(s.markerA(), QByteArray("LTKA"));
    s.setString(u("agent"), u("markerA"), u("WXYZ"));
    EXPECT_EQ(s.markerA(), QByteArray("WXYZ"));
    // Five characters where the default has twelve.
    s.setString(u("agent"), u("restartmarker"), u("SHORT"));
    EXPECT_EQ(s.restartMarker(), QByteArray("LTRESTART001"));
}

// docs/settings.md lists every key with its default; it must agree with the table.
TEST(SettingsDocs, PageAndTableAgree)
{
    QFile page(QStringLiteral(LT_SOURCE_DIR "/docs/settings.md"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // Matches a cell that is wholly one pair of backquotes and captures the text between them,
    // which may be empty.
    static const QRegularExpression code(QStringLiteral("^`([^`]*)`$"));
    QMap<QString, QString> documented;  // "file/section/key" -> default cell
    bool columnKeys = false;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("| ltcode.ini")) && !line.startsWith(QLatin1String("| lterv.ini")))
            continue;
        const QStringList cells = line.split(QLatin1Char('|'));
        // A row starts with a bar, so cells[0] is empty and file, section, key, type and default
        // are cells 1 to 5. Five columns with a closing bar give 7 pieces.
        ASSERT_GE(cells.size(), 7) << qPrintable(line);
        const QString file = cells[1].trimmed();
        const QString section = code.match(cells[2].trimmed()).captured(1);
        const QString keyCell = cells[3].trimmed();
        // One row stands for the numbered column widths together, so it has no single key to look
        // up and is left out of the map.
        if (keyCell.contains(QStringLiteral("L17"))) {
            columnKeys = true;
            continue;
        }
        const QString key = code.match(keyCell).captured(1);
        ASSERT_FALSE(section.isEmpty() || key.isEmpty()) << qPrintable(line);
        const Settings::File f = file == QLatin1String("ltcode.ini") ? Settings::File::Code : Settings::File::Main;
        // A documented key that the table lacks gives a null character here, which matches no type
        // cell.
        EXPECT_EQ(QString(QChar::fromLatin1(Settings::keyType(section, key, f))), cells[4].trimmed()) << qPrintable(line);
        const QString def = cells[5].trimmed();
        // A default cell is either "(empty)", a backquoted value or free wording. The last kind is
        // not compared with the table, but its key still counts as documented.
        if (def == QLatin1String("(empty)")) {
            EXPECT_EQ(Settings::defaultText(section, key, f), QString()) << qPrintable(line);
        } else if (code.match(def).hasMatch()) {
            EXPECT_EQ(Settings::defaultText(section, key, f), code.match(def).captured(1)) << qPrintable(line);
        }
        documented.insert(file + QLatin1Char('/') + section + QLatin1Char('/') + key, def);
    }
    EXPECT_TRUE(columnKeys);
    static const QRegularExpression column(QStringLiteral("^mainwin/L\\d+$"));
    // Known keys come as "section/key", so the file name is put in front to match the map's keys.
    for (const QString &k : Settings::knownKeys(Settings::File::Main)) {
        if (!column.match(k).hasMatch()) {
            EXPECT_TRUE(documented.contains(QStringLiteral("lterv.ini/") + k)) << qPrintable(k);
        }
    }
    for (const QString &k : Settings::knownKeys(Settings::File::Code))
        EXPECT_TRUE(documented.contains(QStringLiteral("ltcode.ini/") + k)) << qPrintable(k);
    // The 18 column widths share the one row skipped above. A nineteenth in the table would raise
    // the right side by one and fail here until the number is changed. A row repeated with the
    // same spelling counts once, as the map replaces it.
    EXPECT_EQ(documented.size(), Settings::knownKeys(Settings::File::Main).size() - 18 +
                                     Settings::knownKeys(Settings::File::Code).size());
}
