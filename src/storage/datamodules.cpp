#include "storage/datamodules.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "storage/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kFdn = QStringLiteral("fdn");

// "CREATE TABLE X (..." → "CREATE TABLE fdn.X (..."; the engine stores the
// text without the schema name, so the file keeps the documented text.
QString inSchema(const QString &createSql, const QString &schema)
{
    static const QString table = QStringLiteral("CREATE TABLE ");
    static const QString index = QStringLiteral("CREATE INDEX ");
    if (createSql.startsWith(table))
        return table + schema + QLatin1Char('.') + createSql.mid(table.size());
    if (createSql.startsWith(index))
        return index + schema + QLatin1Char('.') + createSql.mid(index.size());
    return createSql;
}

enum class FileState { Missing, Empty, Database, NotDatabase, Unreadable };

FileState inspect(const QString &path, QString *detail)
{
    QFileInfo fi(path);
    if (!fi.exists())
        return FileState::Missing;
    if (!fi.isFile()) {
        *detail = QStringLiteral("is not a regular file");
        return FileState::NotDatabase;
    }
    if (fi.size() == 0)
        return FileState::Empty;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *detail = f.errorString();
        return FileState::Unreadable;
    }
    const QByteArray head = f.read(16);
    if (head != QByteArray("SQLite format 3\0", 16)) {
        *detail = QStringLiteral("is not a database file");
        return FileState::NotDatabase;
    }
    return FileState::Database;
}

// Rollback journals on both files: only they give the engine's multi-file
// commit (a super-journal naming both journals), which keeps a checkout or
// a login atomic across the two files; WAL is atomic per file only.
//
// synchronous=NORMAL, not FULL: in rollback-journal mode NORMAL drops only
// the extra sync FULL makes of each journal before its header is written
// (the journal is then synced once, header included). Every sync that
// orders the commit stays: the super-journal and its folder before any
// journal names it, each journal before its database file is overwritten,
// each database file before the super-journal is deleted, and the folder
// after that delete (the commit point of a two-file transaction), so a
// committed transaction survives a power loss and a crash in the middle is
// rolled back in both files. A two-file commit takes 9 syncs instead of 11.
// A journal stays DELETE (not PERSIST/TRUNCATE): those reopen the journal
// with the same folder sync each time here and sync once more when ending
// it, so they save nothing, and a deleted journal leaves no old content a
// later crash could replay. locking_mode stays NORMAL so that a backup or
// an inspection tool can still read the files while the service runs.
//
// Each file's page cache has a fixed, small size (kPageCacheKiB) rather
// than the engine's default of 2,000 KiB: the hourly backup reads every
// page of both files through this connection, so each cache fills to its
// limit once the files are that big, and stays so for as long as the
// service runs. What billing touches again and again (the session rows,
// the upper pages of the card and record indexes, the end of the record
// tables) fits in far less; every other page is read from the system's
// file cache when needed. Logins and checkouts on 100,000 cards take the
// same time and CPU either way (bench/clientlink).
void applyConnectionSettings(SqliteDb &db)
{
    for (const char *schema : {DataModules::kCardSchema, DataModules::kMainSchema}) {
        const QString s = QString::fromLatin1(schema);
        db.exec(QStringLiteral("PRAGMA %1.journal_mode=DELETE").arg(s));
        db.exec(QStringLiteral("PRAGMA %1.synchronous=NORMAL").arg(s));
        db.exec(QStringLiteral("PRAGMA %1.cache_size=-%2").arg(s).arg(DataModules::kPageCacheKiB));
    }
    db.exec(QStringLiteral("PRAGMA temp_store=FILE"));
}

} // namespace

DataModules::DataModules(const Clock &clock)
    : m_clock(clock), m_main(std::make_unique<MainData>(m_db, clock)), m_cards(std::make_unique<CardData>(m_db, clock))
{
}

DataModules::~DataModules() = default;

QString DataModules::mainFileName()
{
    return ProgramFolder::resolve(QStringLiteral("feidat/feica.fdn"));
}

QString DataModules::cardFileName()
{
    return ProgramFolder::resolve(QStringLiteral("feidat/feica.fei"));
}

bool DataModules::fail(QString *error, const QString &message)
{
    WriteErrorLog(QStringLiteral("DataModules.open: ") + message);
    if (error)
        *error = message;
    m_db.close();
    return false;
}

bool DataModules::open(QString *error)
{
    close();
    m_notices.clear();
    for (const char *dir : {"fayedd", "svervv", "updata", "guigao", "Plugin", "feidat"})
        QDir().mkpath(ProgramFolder::resolve(QString::fromLatin1(dir)));

    // Look at both files before anything is created or written: a file that
    // is there but is not a database stops the start and stays untouched.
    const QString mainFile = mainFileName();
    const QString cardFile = cardFileName();
    QString detail;
    const FileState mainState = inspect(mainFile, &detail);
    if (mainState == FileState::NotDatabase || mainState == FileState::Unreadable)
        return fail(error, QStringLiteral("%1 %2; it was left unchanged and billing does not start")
                               .arg(QDir::toNativeSeparators(mainFile), detail));
    const FileState cardState = inspect(cardFile, &detail);
    if (cardState == FileState::NotDatabase || cardState == FileState::Unreadable)
        return fail(error, QStringLiteral("%1 %2; it was left unchanged and billing does not start")
                               .arg(QDir::toNativeSeparators(cardFile), detail));

    // An empty (0-byte) file holds nothing: it is made anew like a missing one.
    if (cardState == FileState::Empty)
        QFile::remove(cardFile);
    if (mainState == FileState::Empty)
        QFile::remove(mainFile);
    const bool cardIsNew = cardState == FileState::Missing || cardState == FileState::Empty;

    QString message;
    if (!m_db.open(cardFile, &message))
        return fail(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(cardFile), message));

    // The schema of both must be readable, and the card file (the
    // customers' money) must pass the engine's quick check. The card file
    // is checked before the main file is attached, so that a damaged card
    // file is named as such.
    SqlResult probe;
    if (!m_db.select(QStringLiteral("PRAGMA main.quick_check"), {}, &probe, &message)
        || probe.isEmpty() || probe.rows[0].value(0).toString() != QLatin1String("ok")) {
        if (message.isEmpty() && !probe.isEmpty())
            message = probe.rows[0].value(0).toString();
        return fail(error, unusableFile(cardFile, message));
    }
    if (!m_db.attach(mainFile, kFdn, &message)
        || !m_db.select(QStringLiteral("select count(*) from fdn.sqlite_master"), {}, &probe, &message))
        return fail(error, unusableFile(mainFile, message));

    applyConnectionSettings(m_db);

    upgradeMain();
    createCardModule(cardIsNew);
    return true;
}

// Why a database file that opened cannot be read: held by another program
// (a goods counter or a backup in the middle of a long write) is not damage,
// and a cashier told "damaged" might restore a backup over good data.
QString DataModules::unusableFile(const QString &file, const QString &message) const
{
    if (m_db.lastErrorIsBusy())
        return QStringLiteral("%1 is in use by another program (%2); billing does not start until it is free")
            .arg(QDir::toNativeSeparators(file), message);
    return QStringLiteral("%1 is damaged (%2); it was left unchanged and billing does not start")
        .arg(QDir::toNativeSeparators(file), message);
}

void DataModules::close()
{
    m_cards->closingDatabase();
    m_db.close();
}

// Creates every missing table of the main database (all of them in a new
// file, the tables of later versions in an old one) with its indexes and
// new-file rows, then adds missing columns.
void DataModules::upgradeMain()
{
    MainData &md = *m_main;
    const QDate today = m_clock.now().date();
    {
        DbTransaction tx(m_db);
        for (const Schema::Table &t : Schema::mainTables()) {
            SqlResult probe;
            if (m_db.select(QStringLiteral("select * from fdn.%1 limit 10").arg(t.name), {}, &probe))
                continue;
            md.JVUibQuexe1(inSchema(t.createSql, kFdn));
            for (const QString &index : t.indexSql)
                md.JVUibQuexe1(inSchema(index, kFdn));
            for (const Schema::Statement &row : Schema::mainNewFileRows(t.name, today))
                md.JVUibQuexe1(row.sql, false, row.params);
        }
        if (!tx.commit())
            WriteErrorLog(QStringLiteral("DataModule1.DataModuleCreate:") + tx.error());
    }
    for (const Schema::AddedColumn &c : Schema::mainAddedColumns()) {
        SqlResult probe;
        if (m_db.select(QStringLiteral("select %1 from fdn.%2 limit 10").arg(c.column, c.table), {}, &probe))
            continue;
        md.JVUibQuexe1(QStringLiteral("alter table fdn.%1 add %2").arg(c.table, c.definition));
        md.JVUibQuexe1(QStringLiteral("Update  fdn.%1 set %2").arg(c.table, c.assignment));
    }
    // The engine stores the text without "IF NOT EXISTS" and the schema
    // name, so an added index reads like one of a new file.
    for (const QString &index : Schema::mainEnsuredIndexes())
        md.JVUibQuexe1(inSchema(index, kFdn).replace(QStringLiteral("CREATE INDEX "),
                                                     QStringLiteral("CREATE INDEX IF NOT EXISTS ")));
    m_db.execute(QStringLiteral(
        "Update TLlve set qingyuNameID=0,qingyuName='默认区域' where qingyuNameID=0 and qingyuName='-'"));
    md.loadFcatypeList();
}

void DataModules::createCardModule(bool isNew)
{
    CardData &cd = *m_cards;
    bool seed = isNew;
    {
        DbTransaction tx(m_db);
        for (const Schema::Table &t : Schema::cardTables()) {
            SqlResult probe;
            if (m_db.select(QStringLiteral("select * from main.%1 limit 10").arg(t.name), {}, &probe))
                continue;
            if (t.name == QLatin1String("PASS"))
                seed = true;  // no operators at all: seed them like a new file
            cd.JVUibQuexe1(inSchema(t.createSql, QStringLiteral("main")));
            for (const QString &index : t.indexSql)
                cd.JVUibQuexe1(inSchema(index, QStringLiteral("main")));
        }
        tx.commit();
    }
    if (seed) {
        const int s = CardData::kSeedRights;
        cd.Savepass(QStringLiteral("老板账号"), QString(), 0, QStringLiteral("老板号"), s, s);
        cd.Savepass(QStringLiteral("Admin"), QString(), 0, QStringLiteral("超级管理员"), s, s);
        cd.Savepass(QStringLiteral("aaaa"), QString(), 0, QStringLiteral("一般收银员"), s, s);
    }
    cd.SavepassIfMissing(QStringLiteral("老板账号"), QString(), 0, QStringLiteral("老板号"), CardData::kSeedRights,
                         CardData::kSeedRights);
    SqlResult probe;
    if (!m_db.select(QStringLiteral("select NetMacAdr from main.PASS limit 10"), {}, &probe)) {
        cd.JVUibQuexe1(QStringLiteral("alter table main.PASS add NetMacAdr    CHAR(16) default '-'"));
        cd.JVUibQuexe1(QStringLiteral("Update  main.PASS set NetMacAdr='-'"));
    }
    Oldcopyfeica();
    // A move of the cards to the data server that was cut off: the cards
    // are out of this file and may not be on the server yet.
    SqlResult moving;
    if (m_db.select(QStringLiteral("select name from main.sqlite_master where type='table' and name='ltcardmove'"), {},
                    &moving)
        && !moving.isEmpty()
        && m_db.select(QStringLiteral("select copy from main.ltcardmove where finished is null"), {}, &moving)
        && !moving.isEmpty())
        m_notices << QStringLiteral("会员卡转到数据库服务器上的操作没有完成：请再运行一次 "
                                    "ltservice --move-cards-to-data-server（转移前的卡库保存在 %1）")
                         .arg(QDir::toNativeSeparators(moving.text(0, QStringLiteral("copy"))));
    const QString notice = cd.EnsureFullRightsOperator();
    if (!notice.isEmpty())
        m_notices << notice;
}

// Moves the cards of the main database's old FEICA into the card database.
// Both files are on this connection, so the copy and the removal commit
// together. A row is removed from the main database only when it now is
// in the card database (copied, or its number was there already); a row
// whose copy failed for another reason stays where it is.
void DataModules::Oldcopyfeica()
{
    SqlResult rows;
    QString error;
    if (!m_db.select(QStringLiteral("select * from fdn.FEICA"), {}, &rows, &error)) {
        WriteErrorLog(QStringLiteral("DataModule3.Oldcopyfeica ") + error);
        return;
    }
    if (rows.isEmpty())
        return;
    DbTransaction tx(m_db);
    if (!tx.ok()) {
        WriteErrorLog(QStringLiteral("DataModule3.Oldcopyfeica ") + tx.error());
        return;
    }
    for (int r = 0; r < rows.rowCount(); ++r) {
        const QString caho = rows.text(r, QStringLiteral("caho"));
        SqlResult present;
        if (!m_db.select(QStringLiteral("select CAHO from main.FEICA where CAHO=?1"), {caho}, &present))
            continue;
        bool moved = !present.isEmpty();
        if (!moved) {
            const QString jingban = rows.isNull(r, QStringLiteral("jingban"))
                ? QStringLiteral("-") : rows.text(r, QStringLiteral("jingban"));
            moved = m_db.execute(
                QStringLiteral("insert into main.FEICA (caho,mima,jingban,yufei,yaofei,catype,cajitype,jitype,cisu,"
                               "fenzu) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)"),
                {caho, rows.value(r, QStringLiteral("mima")), jingban, rows.number(r, QStringLiteral("yufei")),
                 rows.number(r, QStringLiteral("yaofei")), rows.integer(r, QStringLiteral("catype")),
                 rows.integer(r, QStringLiteral("cajitype")), rows.integer(r, QStringLiteral("jitype")),
                 rows.integer(r, QStringLiteral("cisu")),
                 rows.isNull(r, QStringLiteral("fenzu")) ? QVariant(-1) : QVariant(rows.integer(r, QStringLiteral("fenzu")))});
        }
        if (moved)
            m_db.execute(QStringLiteral("delete from fdn.FEICA where CAHO=?1"), {caho});
    }
    if (!tx.commit())
        WriteErrorLog(QStringLiteral("DataModule3.Oldcopyfeica ") + tx.error());
}
