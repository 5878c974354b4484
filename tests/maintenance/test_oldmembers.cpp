/*
 * Exercises the two ways members of an older program reach the card table FEICA. One converts an
 * old SQLite card database straight into the store. The other first reads a text export into a
 * preview that writes nothing, then imports that preview with a password and operator. The tests
 * build their input files in the fixture's folder, run a conversion or import through `cards()`,
 * and check the outcome's counts and lists as well as the rows of FEICA. In both ways a card
 * number already in the store is reported as a duplicate and its row stays as it was.
 */
#include "../support/programfolderfixture.h"
#include "../support/qstringprint.h"

#include "common/ansi.h"
#include "common/helpers.h"
#include "maintenance/oldmembers.h"
#include "storage/carddata.h"

#include <QFile>

namespace {

// Every test starts with one card in the store, 1002. Its password, balance, type and name differ
// from what a conversion or import would write, so an overwritten row shows up in `cardRows()`.
struct OldMembers : ProgramFolderFixture {
    OldMembers() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        // A failed ASSERT only leaves the function it stands in; without this wrapper the insert
        // below would still run on a database that was never set up.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        // A member who is already here keeps his card.
        ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,catype,cName) values "
                                                "('1002','keep',77,2,'老会员')")));
    }
    CardData &cards() { return data->cards(); }
    QString path(const QString &rel) { return dir.filePath(rel); }

    // An older version's card database with the given rows (caho, MIMA, rufei, usfei).
    QString oldDatabase(const std::vector<QVariantList> &rows, const QString &name = QStringLiteral("old.fcy"))
    {
        // EXPECT is used here instead of ASSERT because ASSERT returns without a value and so does
        // not compile in a function that returns one.
        const QString file = path(name);
        SqliteDb old;
        QString error;
        EXPECT_TRUE(old.open(file, &error));
        // The insert below leaves `cName` out, so each old row has a NULL name; converted cards
        // then show "-" as their holder.
        EXPECT_TRUE(old.exec(QStringLiteral("CREATE TABLE feica (ID INTEGER PRIMARY KEY, caho varchar(30), "
                                            "MIMA char(30), rufei Numeric(12,2), usfei Numeric(12,2), cName char(10))")));
        for (const QVariantList &r : rows)
            EXPECT_TRUE(old.execute(QStringLiteral("insert into feica (caho,MIMA,rufei,usfei) values (?1,?2,?3,?4)"), r));
        return file;
    }
    QStringList cardRows()
    {
        SqlResult rs;
        // Sorting by CAHO makes the expected lists independent of insertion order; "it's" comes
        // last because digits sort before letters.
        EXPECT_TRUE(db().select(QStringLiteral("select CAHO,MIMA,yufei,catype,fenzu,cfeiName,cName,ICCaNo from FEICA "
                                               "order by CAHO"),
                                {}, &rs));
        QStringList out;
        for (const QVariantList &r : rs.rows) {
            // NULL is spelled out so that a card without a password cannot be mistaken for one
            // whose password is empty text.
            QStringList cells;
            for (const QVariant &v : r)
                cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    void writeFile(const QString &file, const QByteArray &bytes)
    {
        // The file closes when `f` goes out of scope, which flushes the bytes before a test hands
        // the name to the reader.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

// The balance of a converted card is rufei minus usfei, rounded to cents, and its MIMA is copied
// as it stands, not digested again.
TEST_F(OldMembers, ConversionAddsMemberCardsWithTheOldDigest)
{
    const QString file = oldDatabase({
        {"1001", "0123456789abcdef", 100.0, 37.554},
        {"1002", "ffff", 50.0, 0.0},           // already here
        {"it's", QVariant(), 10.0, 10.0},      // a quote in the number, no password
        {"  ", "x", 5.0, 0.0},                 // no card number
        {"1003", "aaaa", QVariant(), 2.0},     // no money column value
        {"1001", "dup", 1.0, 0.0},             // twice in the old file
    });
    std::vector<std::pair<int, int>> steps;
    const ImportOutcome r = convertOldCardDatabase(cards(), file, QStringLiteral("Admin"),
                                                   [&](int done, int total) { steps.emplace_back(done, total); });
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.added, 3);
    // Duplicates come in file order: 1002 is in the store already, and 1001 is met a second time.
    // The first 1001 row wins, so its digest and balance are the ones expected below.
    EXPECT_EQ(r.duplicates, (QStringList{"1002", "1001"}));
    ASSERT_EQ(r.skipped.size(), 1);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("转换完成！")));
    EXPECT_TRUE(r.message.contains(QStringLiteral("1002")));
    ASSERT_FALSE(steps.empty());
    // The file has six rows but the progress ends at 5 of 5: three added and two duplicates. The
    // row with a blank number is counted only in `skipped`.
    EXPECT_EQ(steps.back(), std::make_pair(5, 5));
    // 100 - 37.554 = 62.446 becomes 62.45. A NULL rufei counts as 0, so 1003 gets 0 - 2 = -2: a
    // negative balance is kept. The missing password stays NULL.
    EXPECT_EQ(cardRows(), (QStringList{"1001|0123456789abcdef|62.45|1|0|普通会员|-|0",
                                       "1002|keep|77|2|-1|-|老会员|0",
                                       "1003|aaaa|-2|1|0|普通会员|-|0",
                                       "it's|NULL|0|1|0|普通会员|-|0"}));
    // The old file is only read.
    SqliteDb old;
    QString error;
    ASSERT_TRUE(old.openReadOnly(file, &error));
    SqlResult rs;
    ASSERT_TRUE(old.select(QStringLiteral("select count(*) from feica"), {}, &rs));
    EXPECT_EQ(rs.rows[0][0].toInt(), 6);
}

// Files that are not an older card database change nothing.
TEST_F(OldMembers, ConversionRefusesOtherFiles)
{
    const QStringList before = cardRows();
    {
        // `nocolumn.db` has the right table but yufei in place of rufei and usfei, so the message
        // has to name both missing columns.
        SqliteDb other;
        QString error;
        ASSERT_TRUE(other.open(path("other.db"), &error));
        ASSERT_TRUE(other.exec(QStringLiteral("CREATE TABLE members (caho text, money real)")));
        ASSERT_TRUE(other.open(path("nocolumn.db"), &error));
        ASSERT_TRUE(other.exec(QStringLiteral("CREATE TABLE feica (caho text, MIMA text, yufei real)")));
    }
    writeFile(path("text.fcy"), "1001|x|y\n");
    // SQLite opens a zero-length file as a valid database without tables, yet the user must get
    // the same message as for a text file, not the one about a missing table.
    writeFile(path("empty.fcy"), "");
    struct Case {
        const char *what;
        QString file;
        const char *says;
    };
    // SQLite ignores case in table names, so looking for feica would also match FEICA; the live
    // database is expected to be refused as being in use.
    const std::vector<Case> cases = {
        {"another layout", path("other.db"), "没有表 feica"},
        {"missing columns", path("nocolumn.db"), "rufei, usfei"},
        {"a text file", path("text.fcy"), "不是老版的会员数据库"},
        {"an empty file", path("empty.fcy"), "不是老版的会员数据库"},
        {"no file", path("none.fcy"), "找不到"},
        {"the live card database", data->cardFileName(), "正在使用"},
    };
    for (const Case &c : cases) {
        const ImportOutcome r = convertOldCardDatabase(cards(), c.file, QStringLiteral("Admin"));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.says))) << c.what << ": " << r.message.toStdString();
        EXPECT_EQ(cardRows(), before) << c.what;
    }
}

// A row the store refuses is skipped; a commit that fails writes nothing.
TEST_F(OldMembers, ConversionFailuresInTheMiddle)
{
    const QString file = oldDatabase({{"2001", "a", 1.0, 0.0}, {"2002", "b", 2.0, 0.0}, {"2003", "c", 3.0, 0.0}});
    const QStringList before = cardRows();
    // The inserts succeed and only the commit fails, so `added` must go back to 0 along with the
    // rows.
    db().injectFault(QStringLiteral("COMMIT"));
    ImportOutcome r = convertOldCardDatabase(cards(), file, QStringLiteral("Admin"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(cardRows(), before);

    // Without clearing, a COMMIT fault still armed could also stop the second run, which is meant
    // to commit.
    db().clearFaults();
    db().injectFault(QStringLiteral("insert into FEICA"));  // the first insert fails
    r = convertOldCardDatabase(cards(), file, QStringLiteral("Admin"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    // One refused row does not undo the others: 2002 and 2003 are committed. That they are not
    // duplicates also shows that the first run left nothing behind.
    EXPECT_EQ(r.added, 2);
    ASSERT_EQ(r.skipped.size(), 1);
    EXPECT_TRUE(r.skipped[0].startsWith(QStringLiteral("2001")));
    EXPECT_EQ(cardRows().size(), before.size() + 2);
}

// Reading judges the file alone; only the import looks at the store. That is why 1002 is a member
// in the preview and becomes a duplicate later.
TEST_F(OldMembers, ExportIsPreviewedThenImported)
{
    // GBK, with a header, broken lines, CRLF and a final line without end.
    const QString text = QStringLiteral(
        "卡号|类型|状态|姓名|余额|备注\r\n"
        "3001|1|0|张三|12.50|x\r\n"
        "3002|1|0|李四|abc|x\r\n"
        "3003|1|0\r\n"
        "\r\n"
        "|1|0|无名|5|x\r\n"
        "1002|1|0|老会员|9|x\r\n"
        "3004|1|0|王五|-1|x\r\n"
        "3001|1|0|张三|1|x\r\n"
        "3005|1|0| 赵六 | 0 |");
    const QString file = path("export.txt");
    writeFile(file, Ansi::fromUnicode(text));
    const MemberExport preview = readMemberExport(file);
    ASSERT_TRUE(preview.ok) << preview.error.toStdString();
    EXPECT_EQ(preview.encoding, QStringLiteral("GBK"));
    ASSERT_EQ(preview.members.size(), 3u);
    EXPECT_EQ(preview.members[0].cardNumber, QStringLiteral("3001"));
    EXPECT_EQ(preview.members[0].holder, QStringLiteral("张三"));
    EXPECT_DOUBLE_EQ(preview.members[0].balance, 12.5);
    EXPECT_EQ(preview.members[1].cardNumber, QStringLiteral("1002"));
    EXPECT_EQ(preview.members[2].holder, QStringLiteral("赵六"));
    EXPECT_EQ(preview.members[2].line, 10);
    std::vector<int> problemLines;
    for (const ExportProblem &p : preview.problems)
        problemLines.push_back(p.line);
    EXPECT_EQ(problemLines, (std::vector<int>{3, 4, 6, 8, 9}));
    // Reading wrote nothing.
    EXPECT_EQ(cardRows().size(), 1);

    MemberImportOptions options;
    options.password = QStringLiteral("8888");
    options.operatorName = QStringLiteral("Admin");
    const ImportOutcome r = importExportedMembers(cards(), preview, options);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.duplicates, QStringList{"1002"});
    // The export carries no passwords, so every imported card gets the digest of the one in the
    // options.
    const QString digest = Md5Hex16(QStringLiteral("8888"));
    EXPECT_EQ(cardRows(), (QStringList{"1002|keep|77|2|-1|-|老会员|0",
                                       "3001|" + digest + "|12.5|1|0|普通会员|张三|1",
                                       "3005|" + digest + "|0|1|0|普通会员|赵六|1"}));
}

TEST_F(OldMembers, ExportInUtf8AndUnreadableFiles)
{
    const QString file = path("export8.txt");
    // The byte order mark must not end up in the data, and plain LF line ends are accepted. The
    // first line is taken as a header whatever it says.
    writeFile(file, QByteArray("\xEF\xBB\xBF") + QStringLiteral("h\n4001|a|b|钱七|3.5\n4002|broken\n").toUtf8());
    const MemberExport preview = readMemberExport(file);
    ASSERT_TRUE(preview.ok);
    EXPECT_EQ(preview.encoding, QStringLiteral("UTF-8"));
    ASSERT_EQ(preview.members.size(), 1u);
    EXPECT_EQ(preview.members[0].holder, QStringLiteral("钱七"));
    ASSERT_EQ(preview.problems.size(), 1u);
    EXPECT_EQ(preview.problems[0].line, 3);

    // The explicit length keeps the NUL bytes; without it QByteArray would stop at the first one
    // and the file would be plain text.
    writeFile(path("binary.txt"), QByteArray("SQLite format 3\0\0\0", 19));
    for (const QString &bad : {path("binary.txt"), path("missing.txt")}) {
        const MemberExport p = readMemberExport(bad);
        EXPECT_FALSE(p.ok);
        EXPECT_FALSE(p.error.isEmpty());
        // A failed preview is refused by the import itself, so a caller that ignores `ok` still
        // writes nothing.
        const ImportOutcome r = importExportedMembers(cards(), p, {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(cardRows().size(), 1);
    }
}

} // namespace
