#pragma once
#include "storage/carddata.h"
#include "storage/maindata.h"
#include "storage/sqlitedb.h"

#include <QString>
#include <QStringList>
#include <memory>

class Clock;

// Opens, creates and upgrades the two database files in "feidat/" of the
// program folder and owns the stores working on them.
//
// Connection layout: ONE SQLite connection serves both files. The card
// database feidat/feica.fei is its "main" schema and the main database
// feidat/feica.fdn is attached as schema "fdn". Unqualified table names
// therefore resolve to the live tables: FEICA, PASS, PRICAHO and DataPASS
// to the card database (the main database's old copies of FEICA, PASS and
// PRICAHO are shadowed and only touched, qualified, by the start-up move),
// every other table (TLlve, JILU, AddfeiJILU, goods, rates, ...) to the
// main database because the card database has no table of that name.
// Because both files share the connection, one DbTransaction on db()
// makes a checkout atomic across both: usage record, payment record, card
// debit and session save commit or roll back together (the engine's
// multi-file commit; the journal mode stays the rollback journal, which
// this needs).
// New tables of the main database must be created as "fdn.<name>".
//
// A file that exists but is not a database, or whose schema cannot be
// read, is never overwritten or recreated: open() fails with a message,
// which is also written to the error log.
class DataModules {
public:
    explicit DataModules(const Clock &clock);
    ~DataModules();
    DataModules(const DataModules &) = delete;
    DataModules &operator=(const DataModules &) = delete;

    // Opens (creating or upgrading as needed) both files. False with
    // *error set when a file cannot be used; nothing is written then.
    bool open(QString *error);
    void close();
    bool isOpen() const { return m_db.isOpen(); }

    SqliteDb &db() { return m_db; }
    MainData &main() { return *m_main; }
    CardData &cards() { return *m_cards; }

    // Messages for the cashier produced by the start-up (the full-rights
    // rule's notice); the console shows them with the caption "提示：".
    QStringList startupNotices() const { return m_notices; }

    static QString mainFileName();  // absolute path of feidat/feica.fdn
    static QString cardFileName();  // absolute path of feidat/feica.fei
    static constexpr const char *kMainSchema = "fdn";
    static constexpr const char *kCardSchema = "main";
    // The page cache of each file on the connection, in KiB.
    static constexpr int kPageCacheKiB = 512;

private:
    void upgradeMain();
    void createCardModule(bool isNew);
    void Oldcopyfeica();
    bool fail(QString *error, const QString &message);
    QString unusableFile(const QString &file, const QString &message) const;

    const Clock &m_clock;
    SqliteDb m_db;
    std::unique_ptr<MainData> m_main;
    std::unique_ptr<CardData> m_cards;
    QStringList m_notices;
};
