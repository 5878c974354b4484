/*
 * Checks what opening the storage does to the two database files: creating and seeding them,
 * upgrading older ones, repairing the operator table, and refusing files that are damaged or
 * locked. StorageTest cases begin with files already made, while the upgrade and bad-file tests
 * prepare their own folder and then open a DataModules on it. readSchema() and column() turn
 * schema and rows into texts, which are compared with the lists in expected_schema.inc or with
 * literals. Several tests open the storage two or three times in a row, because the outcome of one
 * start is the input of the next.
 */
#include "storagefixture.h"

#include "common/helpers.h"

#include <QDir>
#include <QFile>
#include <map>

namespace {

#include "expected_schema.inc"

using SchemaList = std::vector<std::pair<QString, QString>>;

SchemaList readSchema(SqliteDb &db, const QString &schema)
{
    // Entries without sql are the indexes SQLite makes by itself, for example for UNIQUE columns.
    // Ordering by rowid gives the order of creation, which the expected lists follow. A schema
    // name cannot be bound as a parameter, hence arg().
    SqlResult rs;
    EXPECT_TRUE(db.select(QStringLiteral("select name, sql from %1.sqlite_master where sql is not null order by rowid")
                              .arg(schema),
                          {}, &rs));
    SchemaList out;
    for (int r = 0; r < rs.rowCount(); ++r)
        out.emplace_back(rs.text(r, QStringLiteral("name")), rs.text(r, QStringLiteral("sql")));
    return out;
}

// Compares names and SQL texts exactly, spaces included. The sizes are asserted first because the
// loop indexes actual by the length of expected. A failed ASSERT leaves only this function; the
// calling test goes on.
void expectSameSchema(const SchemaList &actual, const SchemaList &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first);
        EXPECT_EQ(actual[i].second, expected[i].second) << "object " << expected[i].first.toStdString();
    }
}

// Gives one text per row with the cells joined by a bar and nulls written as NULL, for example
// 1|默认区域, so that a whole table can be compared with a string list.
QStringList column(SqliteDb &db, const QString &sql)
{
    SqlResult rs;
    EXPECT_TRUE(db.select(sql, {}, &rs)) << sql.toStdString();
    QStringList out;
    for (const QVariantList &row : rs.rows) {
        QStringList cells;
        for (const QVariant &v : row)
            cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// A fresh folder gets both files with the documented schema and rows.
TEST_F(StorageTest, NewFolderCreatesBothFilesWithTheDocumentedSchema)
{
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("feidat/feica.fdn"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("feidat/feica.fei"))));
    for (const char *sub : {"fayedd", "svervv", "updata", "guigao", "Plugin"})
        EXPECT_TRUE(QDir(dir.filePath(QString::fromLatin1(sub))).exists()) << sub;
    // On this connection main is the card file and fdn the attached main database, so the schema
    // called main belongs to kCardSchema and not to kMainSchema.
    expectSameSchema(readSchema(db(), QStringLiteral("fdn")), kMainSchema);
    expectSameSchema(readSchema(db(), QStringLiteral("main")), kCardSchema);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from fdn.sqlite_master where type='table'")).toInt(), 17);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from main.sqlite_master where type='table'")).toInt(), 4);
}

TEST_F(StorageTest, NewMainFileHoldsItsStartingRows)
{
    EXPECT_EQ(column(db(), QStringLiteral("select ID,qingyuName from qingyuSetName order by ID")),
              (QStringList{QStringLiteral("1|默认区域"), QStringLiteral("2|1号区"), QStringLiteral("3|2号区")}));
    EXPECT_EQ(column(db(), QStringLiteral("select cfeiName,feilu1,feilu2,jifen,bazu from feiyangdenji order by ID")),
              (QStringList{QStringLiteral("临时卡|100|100|0|-"), QStringLiteral("普通会员|100|100|0|-"),
                           QStringLiteral("高级会员|100|100|1000|-")}));
    EXPECT_EQ(column(db(), QStringLiteral("select qingyuName,cfeiName,feistr from jifeitble")),
              (QStringList{QStringLiteral(
                  "默认区域|临时卡|789C3366E065E062301E2547C9517204908648A4019804007F233168")}));
    // Two packages for each of the three areas make six rows: the 120 package comes first for
    // areas 1 to 3, then the 600 package. Indexes 0, 2, 3 and 5 are the first and last of each
    // group.
    const QStringList packages = column(
        db(), QStringLiteral("select qingyuName,qingyuSetNameID,yufei,baoUstime,t1,t2,qingcName from dinfeibaotime order by ID"));
    // The seeded times carry the day on which the file was made, here the day of the fixture's
    // clock.
    const QString day = QStringLiteral("2026-12-14");
    const QString midnight = DateTimeText(QDateTime(QDate(2026, 12, 14), QTime(0, 0)));
    ASSERT_EQ(packages.size(), 6);
    EXPECT_EQ(packages[0], QStringLiteral("默认区域|1|5|120|%1|%1|包时开通").arg(midnight));
    EXPECT_EQ(packages[2], QStringLiteral("2号区|1|5|120|%1|%1|包时开通").arg(midnight));
    // Start and end have the same date although 07:59:59 is earlier than 23:00:00, so the period
    // runs over midnight and its two values cannot be compared as plain moments.
    EXPECT_EQ(packages[3], QStringLiteral("默认区域|1|8|600|%1 23:00:00|%1 07:59:59|包时开通").arg(day));
    EXPECT_EQ(packages[5], QStringLiteral("2号区|1|8|600|%1 23:00:00|%1 07:59:59|包时开通").arg(day));
    EXPECT_EQ(column(db(), QStringLiteral("select cfeiName,usfei,yaofei,bazu from feiyangAddfeiYaofei order by ID")),
              (QStringList{QStringLiteral("临时卡|3|1|临时卡"), QStringLiteral("临时卡|5|1.5|临时卡"),
                           QStringLiteral("普通会员|3|1|普通会员"), QStringLiteral("普通会员|5|1.5|普通会员"),
                           QStringLiteral("高级会员|3|1|高级会员"), QStringLiteral("高级会员|5|1.5|高级会员")}));
    EXPECT_EQ(column(db(), QStringLiteral("select ID,paID,bianma,cName from Saincatype")),
              (QStringList{QStringLiteral("1|0|FCS|商品分类")}));
    // Joined into one text so that a missing unit and a wrong order both show in a single
    // comparison.
    EXPECT_EQ(column(db(), QStringLiteral("select ZanMuName from sandan order by ID")).join(QString()),
              QStringLiteral("个盒包台张条片套瓶筒捆"));
    EXPECT_EQ(md().FcatypeList(), (QStringList{QStringLiteral("临时卡"), QStringLiteral("普通会员"), QStringLiteral("高级会员")}));
}

TEST_F(StorageTest, NewCardFileHoldsTheThreeSeededOperators)
{
    EXPECT_EQ(column(db(), QStringLiteral("select NAME,MIMA,jiexian,cljiexian,JIANXIAN,bazu from PASS order by ID")),
              (QStringList{QStringLiteral("老板账号|-|2147483583|2147483583|0|老板号"),
                           QStringLiteral("Admin|-|2147483583|2147483583|0|超级管理员"),
                           QStringLiteral("aaaa|-|2147483583|2147483583|0|一般收银员")}));
    EXPECT_TRUE(data->startupNotices().isEmpty());
    // A second start finds nothing to do.
    reopen();
    // The counts are those of the first start; seeding again on an existing file would double
    // them.
    EXPECT_EQ(count(QStringLiteral("PASS")), 3);
    EXPECT_EQ(count(QStringLiteral("qingyuSetName")), 3);
    EXPECT_EQ(count(QStringLiteral("dinfeibaotime")), 6);
    expectSameSchema(readSchema(db(), QStringLiteral("fdn")), kMainSchema);
}

TEST_F(StorageTest, CodeLists)
{
    EXPECT_EQ(MainData::zhentypeList().join(QLatin1Char(',')), QStringLiteral("身份证,学生证,军官证,警官证,士兵证,护照,其它"));
    EXPECT_EQ(MainData::FfeizandaiList().join(QLatin1Char(',')), QStringLiteral("正常,禁用,挂失,作废"));
}

// An older main database: no zibiaoDanHo, JILU without DanHo, an older
// TLlve and AddfeiJILU. The start adds what is missing and keeps the data.
TEST(StorageUpgrade, OldMainDatabaseGainsMissingTablesAndColumns)
{
    QTemporaryDir dir;
    // open() takes no path but works in the program folder, so the folder has to be set before it
    // is called.
    ProgramFolder::set(dir.path());
    ManualClock clock;
    QDir().mkpath(dir.filePath(QStringLiteral("feidat")));
    {
        // The block ends the life of old, so the file is no longer held when DataModules opens it.
        SqliteDb old;
        QString error;
        ASSERT_TRUE(old.open(dir.filePath(QStringLiteral("feidat/feica.fdn")), &error));
        // The old file is derived from today's schema. Skipping whatever is not a CREATE TABLE
        // also leaves out the indexes, which the last check of this test depends on.
        for (const auto &[name, sql] : kMainSchema) {
            if (name == QLatin1String("zibiaoDanHo") || !sql.startsWith(QLatin1String("CREATE TABLE")))
                continue;
            QString text = sql;
            // replace() does nothing if the text is not found. When the JILU or TLlve definition
            // in the expected schema changes, these fragments must change with it, or the old file
            // is no longer missing the column.
            if (name == QLatin1String("JILU"))
                text.replace(QStringLiteral("DanHo CHAR(16) default '-',"), QString());
            if (name == QLatin1String("TLlve"))
                text.replace(QStringLiteral(",usfei Numeric(12,2) default 0"), QString());
            ASSERT_TRUE(old.exec(text)) << text.toStdString();
        }
        ASSERT_TRUE(old.exec(QStringLiteral("insert into JILU (mi,caho,xiji,wali) values ('PC01','C1',12.5,'Admin')")));
        ASSERT_TRUE(old.exec(QStringLiteral("insert into JILU (mi,caho,xiji,wali) values ('PC02','C2',3,'aaaa')")));
        ASSERT_TRUE(old.exec(QStringLiteral("insert into qingyuSetName (qingyuName) values ('楼上')")));
        // PC01 has no area, with ID 0 and a dash as name, and is expected to get the default name;
        // PC02 already has one and must keep it.
        ASSERT_TRUE(old.exec(QStringLiteral("insert into TLlve (mi,qingyuName,qingyuNameID) values ('PC01','-',0)")));
        ASSERT_TRUE(old.exec(QStringLiteral("insert into TLlve (mi,qingyuName,qingyuNameID) values ('PC02','楼上',1)")));
    }
    DataModules data(clock);
    QString error;
    ASSERT_TRUE(data.open(&error)) << error.toStdString();
    SqliteDb &db = data.db();
    // Rows written before the column existed read as its default, so both get a dash in DanHo.
    EXPECT_EQ(column(db, QStringLiteral("select mi,caho,xiji,wali,DanHo from JILU order by ID")),
              (QStringList{QStringLiteral("PC01|C1|12.5|Admin|-"), QStringLiteral("PC02|C2|3|aaaa|-")}));
    EXPECT_EQ(column(db, QStringLiteral("select mi,usfei,qingyuName from TLlve order by ID")),
              (QStringList{QStringLiteral("PC01|0|默认区域"), QStringLiteral("PC02|0|楼上")}));
    // The new table has its documented text; the existing tables kept their rows.
    SqlResult rs;
    ASSERT_TRUE(db.select(QStringLiteral("select sql from fdn.sqlite_master where name='zibiaoDanHo'"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.text(0, QStringLiteral("sql")),
              QStringLiteral("CREATE TABLE zibiaoDanHo (ID INTEGER NOT NULL PRIMARY KEY,DanHo CHAR(16) UNIQUE NOT NULL)"));
    // An existing table is not seeded again, even though its rows differ from those of a new file.
    EXPECT_EQ(column(db, QStringLiteral("select qingyuName from qingyuSetName")), QStringList{QStringLiteral("楼上")});
    EXPECT_FALSE(data.main().binzhenhao().isEmpty());
    // The added columns take the documented definitions.
    ASSERT_TRUE(db.select(QStringLiteral("select sql from fdn.sqlite_master where name='JILU'"), {}, &rs));
    // SQLite appends an added column to the stored CREATE TABLE text as it was written in ALTER
    // TABLE. DanHo therefore stands last, with the spacing of that statement, and not where a new
    // file has it.
    EXPECT_TRUE(rs.text(0, QStringLiteral("sql")).endsWith(QStringLiteral("DanHo    CHAR(16) default '-')")));
    // The index the owner's review reads its periods through is added with
    // the text of a new file; the other missing indexes are not.
    EXPECT_EQ(column(db, QStringLiteral("select name,sql from fdn.sqlite_master where type='index' and sql is not null"
                                        " and tbl_name='AddfeiJILU'")),
              QStringList{QStringLiteral("AddfeiJILUdates_IDX1|CREATE INDEX AddfeiJILUdates_IDX1 ON AddfeiJILU (dates)")});
}

// Cards left in the main database move to the card database; a number
// already there keeps the card database's row; a row whose copy fails for
// another reason stays in the main database instead of being lost.
TEST(StorageUpgrade, CardsMoveOutOfTheMainDatabase)
{
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    ManualClock clock;
    {
        DataModules first(clock);
        QString error;
        ASSERT_TRUE(first.open(&error));
        SqliteDb &db = first.db();
        // B exists in both files with different balances, 50 and 99, to show which one wins. A and
        // B have a null jingban, and the number of D contains a quote and SQL text that must be
        // copied as a value.
        ASSERT_TRUE(db.exec(QStringLiteral(
            "insert into main.FEICA (CAHO,MIMA,yufei) values ('B','card-db',50);"
            "insert into fdn.FEICA (CAHO,MIMA,jingban,yufei,yaofei,catype,cajitype,jitype,cisu,fenzu) values "
            "('A','m1',NULL,10.5,1,1,0,0,3,2),('B','old',NULL,99,0,1,0,0,0,-1),('C','m3','Op',7,0,0,0,0,0,-1),"
            "('D''; drop table FEICA;--','m4','x',1,0,1,0,0,0,-1)")));
    }
    {
        DataModules second(clock);
        // Set before open(), since the move happens during the start. The 1 limits the fault to a
        // single statement, so the cards after A are still copied.
        second.db().injectFault(QStringLiteral("insert into main.FEICA"), 1);  // the copy of A fails
        QString error;
        // A card that cannot be copied does not stop the start.
        ASSERT_TRUE(second.open(&error)) << error.toStdString();
        SqliteDb &db = second.db();
        EXPECT_EQ(column(db, QStringLiteral("select CAHO,MIMA,jingban,yufei,cisu,fenzu from main.FEICA order by CAHO")),
                  (QStringList{QStringLiteral("B|card-db|NULL|50|0|-1"), QStringLiteral("C|m3|Op|7|0|-1"),
                               QStringLiteral("D'; drop table FEICA;--|m4|x|1|0|-1")}));
        // B is gone from here without having been copied, because its number was already in the
        // card file. A stays, so the next start can try again.
        EXPECT_EQ(column(db, QStringLiteral("select CAHO from fdn.FEICA")), QStringList{QStringLiteral("A")});
    }
    {
        DataModules third(clock);
        QString error;
        ASSERT_TRUE(third.open(&error));
        SqliteDb &db = third.db();
        // Without the fault the card moves with its values intact, apart from the null jingban,
        // which arrives as a dash.
        EXPECT_EQ(column(db, QStringLiteral("select CAHO,jingban,yufei,yaofei,catype,cisu,fenzu from main.FEICA where CAHO='A'")),
                  QStringList{QStringLiteral("A|-|10.5|1|1|3|2")});
        EXPECT_EQ(column(db, QStringLiteral("select count(*) from fdn.FEICA")), QStringList{QStringLiteral("0")});
    }
}

TEST(StorageUpgrade, ZeroByteCardFileIsMadeAnew)
{
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    ManualClock clock;
    {
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error));
        ASSERT_TRUE(data.main().JVUibQuexe1(QStringLiteral("insert into JILU (mi) values ('kept')")));
    }
    QFile card(dir.filePath(QStringLiteral("feidat/feica.fei")));
    // Truncating leaves a file of zero bytes, which SQLite takes for a new, empty database. The
    // start therefore has to create tables and operators in it again, while the main file keeps
    // its rows.
    ASSERT_TRUE(card.open(QIODevice::WriteOnly | QIODevice::Truncate));
    card.close();
    DataModules data(clock);
    QString error;
    ASSERT_TRUE(data.open(&error)) << error.toStdString();
    EXPECT_EQ(column(data.db(), QStringLiteral("select NAME from PASS order by ID")),
              (QStringList{QStringLiteral("老板账号"), QStringLiteral("Admin"), QStringLiteral("aaaa")}));
    EXPECT_EQ(column(data.db(), QStringLiteral("select mi from JILU")), QStringList{QStringLiteral("kept")});
}

struct BadFileCase {
    // Path below the program folder; the error text is expected to contain just its file name.
    const char *file;
    // "garbage" writes plain text into an otherwise empty folder; any other value damages a
    // database made by a real start.
    const char *what;
};

class UnusableFile : public ::testing::TestWithParam<BadFileCase> {};

// A file that is not a database, or is damaged, stops the start and is
// left byte for byte as it was; nothing is created beside it.
TEST_P(UnusableFile, StopsTheStartAndStaysUntouched)
{
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    ManualClock clock;
    const QString target = dir.filePath(QString::fromLatin1(GetParam().file));
    QByteArray bytes;
    if (QByteArray(GetParam().what) == "garbage") {
        QDir().mkpath(dir.filePath(QStringLiteral("feidat")));
        bytes = QByteArray("this is a text file, not a database\n").repeated(200);
    } else {
        // A real database whose schema page is overwritten.
        {
            DataModules data(clock);
            QString error;
            ASSERT_TRUE(data.open(&error));
        }
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
        f.close();
        // The SQLite file header takes the first 100 bytes and is left intact, so the file still
        // looks like a database and the damage appears only when the schema is read. The rest of
        // the first 4096 bytes gets a changing pattern, for example 0xC1 at offset 100.
        for (int i = 100; i < 4096 && i < bytes.size(); ++i)
            bytes[i] = char(0xA5 ^ i);
    }
    {
        // The block closes the file, and so flushes it, before the start reads it.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    DataModules data(clock);
    QString error;
    EXPECT_FALSE(data.open(&error));
    EXPECT_FALSE(data.isOpen());
    EXPECT_TRUE(error.contains(QFileInfo(target).fileName())) << error.toStdString() << " " << GetParam().file << " " << GetParam().what;
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // bytes is what was written before the start, so a header or page changed by the failed open
    // would show here.
    EXPECT_EQ(f.readAll(), bytes);
    QFile log(dir.filePath(QStringLiteral("errer.txt")));
    EXPECT_TRUE(log.exists());
    // Only this case begins without a card file and fails on the main one, so it can show that the
    // card file is not created once the main file has been refused.
    if (QByteArray(GetParam().what) == "garbage" && QByteArray(GetParam().file).endsWith("fdn")) {
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("feidat/feica.fei"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFile,
                         ::testing::Values(BadFileCase{"feidat/feica.fdn", "garbage"},
                                           BadFileCase{"feidat/feica.fei", "garbage"},
                                           BadFileCase{"feidat/feica.fdn", "damaged"},
                                           BadFileCase{"feidat/feica.fei", "damaged"}));

// Another program holding a file longer than the busy time-out stops the
// start too, but the cashier is told the file is in use, not damaged: a
// "damaged" file invites restoring a backup over good data. Once it is free
// the start goes through with the data as it was.
TEST(LockedFile, StopsTheStartAsInUseNotDamaged)
{
    // Both files are tried, as the lock may be met on the opened card file or on the attached main
    // database. Every round has its own folder.
    for (const char *file : {"feidat/feica.fei", "feidat/feica.fdn"}) {
        SCOPED_TRACE(file);
        QTemporaryDir dir;
        ProgramFolder::set(dir.path());
        ManualClock clock;
        {
            DataModules data(clock);
            QString error;
            ASSERT_TRUE(data.open(&error)) << error.toStdString();
            ASSERT_TRUE(data.db().exec(QStringLiteral("insert into fdn.JILU (mi) values ('kept')")));
        }
        SqliteDb holder;
        QString error;
        ASSERT_TRUE(holder.open(dir.filePath(QString::fromLatin1(file)), &error, true)) << error.toStdString();
        // BEGIN EXCLUSIVE takes the lock at once, without waiting for a first write. The start
        // below then waits out its busy time-out before it fails.
        ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        {
            DataModules data(clock);
            EXPECT_FALSE(data.open(&error));
            EXPECT_TRUE(error.contains(QStringLiteral("is in use by another program"))) << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QFileInfo(QString::fromLatin1(file)).fileName())) << error.toStdString();
        }
        // Nothing was written under the lock, so ending it leaves the file as the first start left
        // it.
        ASSERT_TRUE(holder.exec(QStringLiteral("ROLLBACK")));
        holder.close();
        DataModules data(clock);
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        EXPECT_EQ(column(data.db(), QStringLiteral("select mi from JILU")), QStringList{QStringLiteral("kept")});
    }
}

TEST_F(StorageTest, FullRightsRuleRestoresAnAdministrator)
{
    // Takes full rights away from every operator, which is the state the next start has to repair.
    // The password is set so that its reset to a dash can be seen.
    ASSERT_TRUE(db().exec(QStringLiteral("update PASS set jiexian=1023")));
    ASSERT_TRUE(cards().SetOperatorPassword(QStringLiteral("Admin"), QStringLiteral("secret")));
    reopen();
    ASSERT_EQ(data->startupNotices().size(), 1);
    EXPECT_EQ(data->startupNotices()[0],
              QStringLiteral("必需有一个所有权限的管理员！已为你自动加了个有所有权限的管理员：Admin，请自己修改这个管理员密码！"));
    EXPECT_EQ(column(db(), QStringLiteral("select jiexian,cljiexian,MIMA,bazu from PASS where NAME='Admin'")),
              QStringList{QStringLiteral("33554431|33554431|-|超级管理员")});
    // The repaired row satisfies the rule, so a further start has nothing to report.
    reopen();
    EXPECT_TRUE(data->startupNotices().isEmpty());
}

TEST_F(StorageTest, OwnerAccountIsRestoredWhenMissing)
{
    ASSERT_TRUE(db().exec(QStringLiteral("delete from PASS where NAME<>'aaaa'")));
    // With 33554431 the remaining operator counts as having full rights, so the rule of the test
    // before stays quiet and only the missing owner account is at issue. It comes back behind aaaa
    // with its seeded rights; Admin is not added again and no notice appears.
    ASSERT_TRUE(db().exec(QStringLiteral("update PASS set jiexian=33554431")));
    reopen();
    EXPECT_EQ(column(db(), QStringLiteral("select NAME,jiexian,bazu from PASS order by ID")),
              (QStringList{QStringLiteral("aaaa|33554431|一般收银员"), QStringLiteral("老板账号|2147483583|老板号")}));
    EXPECT_TRUE(data->startupNotices().isEmpty());
}

TEST_F(StorageTest, ExecutorReportsEngineErrorsInTheLog)
{
    // JILU is empty here, and an update that matches no row still counts as success. The unknown
    // column below fails regardless of rows, because SQLite resolves names when it prepares the
    // statement.
    EXPECT_TRUE(md().JVUibQuexe1(QStringLiteral("update JILU set xiji=0")));
    EXPECT_FALSE(md().JVUibQuexe1(QStringLiteral("update JILU set nosuchcolumn=0")));
    const QStringList lines = errorLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().contains(QStringLiteral(":JVUibQuexe1: no such column: nosuchcolumn"))) << lines.last().toStdString();
    // The card module's executor reports false and writes nothing.
    const QString before = errorLog();
    // The two executors share a name but not their reporting: here false is the only sign of the
    // failure, so the caller has to look at it.
    EXPECT_FALSE(cards().JVUibQuexe1(QStringLiteral("update FEICA set nosuchcolumn=0")));
    EXPECT_EQ(errorLog(), before);
}

} // namespace
