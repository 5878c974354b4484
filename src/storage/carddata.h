#pragma once
#include "storage/cardfile.h"
#include "storage/cardjournal.h"
#include "storage/cardroute.h"
#include "storage/llvedata.h"
#include "storage/records.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class SqliteDb;

// The card and operator store of the card database (feica.fei): cards
// (FEICA), operators (PASS) and printed card batches (PRICAHO). Every
// statement goes through the routing seam (route()); the local route runs
// them on the shared connection where the card tables are the unqualified
// names.
//
// Card passwords are stored as Md5Hex16 of the password (printed cards,
// card files and client agents depend on it). Operator passwords are
// stored as a salted libsodium hash; "-" (or empty) means no password; a
// plain value left by an old database verifies once and is then replaced
// by its hash.
class CardData {
public:
    CardData(SqliteDb &db, const Clock &clock);
    ~CardData();

    // The routing seam. The default is the local route; the remote data
    // mode installs its own (not owned; nullptr restores the local one).
    void setRoute(CardRoute *route);
    CardRoute &route() { return *m_route; }
    bool routedQuery(const QString &sql, const QVariantList &params, SqlResult *result);
    bool routedExecute(const QString &sql, const QVariantList &params = {});
    // A routed execute that must change at least one row: an update or
    // delete that found no card is a failure, not a success.
    bool routedChange(const QString &sql, const QVariantList &params = {});
    // The same for a change guarded by what the desk has just read (a
    // balance, a log-in mark). Should the data server get it only later,
    // from the card operation journal, it meets the card as it is then:
    // `replaySql` is the unguarded relative form that runs then, so the
    // money moves exactly as the desk recorded it. It takes the same values
    // and must use every one of them (the server counts them).
    bool routedChange(const QString &sql, const QVariantList &params, const QString &replaySql);

    // With the data server as route, the card changes made inside a local
    // transaction commit and roll back with it (see CardJournal): nothing
    // needs undoing by hand after a local failure.
    bool changesFollowLocalTransaction() const;
    // Card operations the desk recorded but the data server may lack:
    // settled at start and after the link returns. False while some stay.
    bool settleCardOperations(QStringList *notes = nullptr);
    int pendingCardOperations();
    // Tidies the card operation journal before the database is closed.
    void closingDatabase();

    // The card module's executor: false on error, nothing logged.
    bool JVUibQuexe1(const QString &sql, bool vv = false, const QVariantList &params = {});

    // --- Cards ---
    // Looks card hh.CAHO up; test 1, 3, 4 also check hh.MIMA (typed
    // password) against the stored digest. Sets hh.BenID (FindFeiCahoCode);
    // true only for code 0. For code 3 the record is filled as well.
    bool FindFeiCaho(Tfeica3 &hh, int test, bool rest = false);
    bool TestCahoYes(Tfeica3 &hh);
    bool AddADOchin(const Tfeica3 &hh);           // new card; false when the number exists
    bool xiaoet(const Tfeica3 &hh);               // save after a phone top-up
    // Log-in: a member card is marked logged in, a temporary card is used
    // up. False when no card row took it (already logged in, used up).
    bool xiaoetdenlu(const Tfeica3 &hh);
    bool xiaoetmima(const QString &mima, const Tfeica3 &hh); // new card password
    // Books the end of a member session on its card: lowers fw.xifei to
    // fw.yufei when above it, then debits the card and marks it logged
    // out. False when no card row took the debit.
    bool savefeitable(LlveData &fw);
    // Money paid in for a card: balance + money + bonus, bonus balance +
    // bonus, points + points. False when no card has the number.
    bool creditCard(const QString &caho, double money, double bonus, int points);
    // Clears the usage marks of a card (companion request 702): package
    // minutes, the overnight mark and the carried amount go back to 0 and
    // the card is marked logged out, so a card left marked by a session
    // that never ended can log in again. The money and bonus balances are
    // left alone: a companion request must not wipe a customer's balance.
    // The caller makes sure no running session uses the card.
    bool UPdaterufeiusefeilin(const Tfeica3 &hh);
    // --- Cards of the cashier's operations ---
    // Whether card `caho` exists (*exists); false when the look-up failed.
    bool cardExists(const QString &caho, bool *exists);
    // Issues a temporary card: catype 0, class "临时卡", group -1, the
    // password stored as its digest, ExitDenluTime now. False when the
    // number exists already.
    bool addTemporaryCard(const Tfeica3 &hh, const QString &password);
    // Sets the state ICCaNo of card `caho` (of a temporary card only, when
    // asked). False when no card changed.
    bool setCardState(const QString &caho, int state, bool temporaryOnly = false);
    // Deletes the unused temporary card `caho`; false when there is none.
    bool deleteTemporaryCard(const QString &caho);
    // Every temporary card (catype 0): CAHO, yufei and ICCaNo filled.
    bool temporaryCards(std::vector<Tfeica3> *cards);
    // Up to ten card numbers containing `text`.
    QStringList cardsContaining(const QString &text);
    // One card row without password check (class, holder, document filled);
    // false when there is none or on error.
    bool cardDetails(const QString &caho, Tfeica3 *hh);
    // Up to v + 1 cards with more than 1 yuan that are not logged in,
    // richest first (CAHO and MIMA filled).
    bool AutoDenLufeica(std::vector<Tfeica3> &hh, int v);

    // --- Members (card type above 0) ---
    // Inserts member hh: the password stored as the digest of hh.MIMA
    // (trimmed), last log-in now. False when the number exists.
    bool addMember(const Tfeica3 &hh);
    // Saves the fields of the member dialog (name, state, money, bonus,
    // document, class, points; the password only when `newPassword`). The
    // row is changed only while its money and bonus are still
    // `shownYufei`/`shownYaofei`, so a balance that moved while the dialog
    // was open is not overwritten. False when no row was changed.
    bool updateMember(const Tfeica3 &hh, bool newPassword, double shownYufei, double shownYaofei);
    // Deletes member card `caho`; false when no row went.
    bool deleteMember(const QString &caho);
    // Puts back a member row read with memberRow (its password digest as
    // stored), after a deletion that could not be completed.
    bool restoreMember(const Tfeica3 &row);
    // The number of members; -1 on error.
    int memberCount();
    // Members ordered by `column` (one of MemberColumns(); otherwise the
    // last log-in), `limit` rows from `offset`.
    bool memberPage(const QString &column, bool descending, int offset, int limit, std::vector<Tfeica3> *out);
    // Members whose `column` (one of MemberSearchColumns()) equals `text`.
    bool findMembers(const QString &column, const QString &text, std::vector<Tfeica3> *out);
    // One card row with every member field; false when none or on error.
    bool memberRow(const QString &caho, Tfeica3 *out);
    // Card numbers that begin with `prefix`.
    bool cardNumbersStartingWith(const QString &prefix, QStringList *out);
    // The stored columns of the member list, in list order, and those a
    // search may compare.
    static const QStringList &MemberColumns();
    static const QStringList &MemberSearchColumns();

    // --- Operators ---
    // Reads operator `pas`: *hasPassword tells whether a password is set,
    // *jeixien the rights mask. The stored password cannot be read back
    // (it is a hash); use VerifyOperatorPassword to check a typed one.
    bool ATinyTablepassReadPassl(const QString &pas, bool *hasPassword, int *jeixien);
    // True when `typed` (trimmed; empty and "-" mean none) is the password
    // of operator `name`. A stored plain value is replaced by its hash
    // after it verified. *jeixien receives the rights mask when found.
    bool VerifyOperatorPassword(const QString &name, const QString &typed, int *jeixien = nullptr);
    // Sets the password of an existing operator (hashed; empty → "-").
    bool SetOperatorPassword(const QString &name, const QString &password);
    int GetUseNameID(const QString &UseName);     // 0 when none
    int GetPassID();                              // -1 when none
    // Inserts or updates an operator (password hashed; empty → "-").
    bool Savepass(const QString &name, const QString &password, int JIANXIAN,
                  const QString &bazu, int cljiexian, int jiexian);
    // Inserts when no operator has the name; an existing row is unchanged.
    bool SavepassIfMissing(const QString &name, const QString &password, int JIANXIAN,
                           const QString &bazu, int cljiexian, int jiexian);
    // The full-rights rule of the start-up: returns the notice to show the
    // cashier ("" when none).
    QString EnsureFullRightsOperator();
    static QString HashOperatorPassword(const QString &password); // "-" for empty
    static bool IsPasswordHash(const QString &stored);

    static constexpr int kFullRights = 33554431;      // bits 0..24
    static constexpr int kSeedRights = 2147483583;    // 0x7FFFFFBF

    // --- Card batches and card files ---
    bool GetPringExcaho(int *caho, const Tprinadd &hh, QString *excaho);
    bool ADDTinydatepintlu(const Tscahosu &hh, const QString &wanID);
    // Progress of a card file import: bytes read so far and the file size.
    using Progress = std::function<void(qint64 position, qint64 size)>;
    // Imports card file `ss`; numbers already present go to *congca.
    // With yesjai false each batch header is recorded in PRICAHO once.
    bool AddADOPrintcaho(const QString &ss, const Progress &progress, QStringList *congca, bool yesjai);
    // The most money a card holds (its balance column: 12 digits, 2 of them cents).
    static constexpr double kMaxCardMoney = 9999999999.99;
    // One card line → card record; false when it gives no card (no number
    // or password, or more money than a card holds).
    bool copysv(Tfeica3 &hh, const Tpingsanjica2008 &bb, QStringList *congca);
    // Creates an empty database file `ss` when none exists (the password
    // is accepted for compatibility; the files are not encrypted).
    static bool clearfilet(const QString &pass, const QString &ss);

private:
    void log(const QString &text) const;

    SqliteDb &m_db;
    const Clock &m_clock;
    std::unique_ptr<LocalCardRoute> m_local;
    CardRoute *m_route = nullptr;
    CardJournal m_journal;
    bool routedExecute(const QString &sql, const QVariantList &params, const QString &replaySql);
};
