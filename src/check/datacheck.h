#pragma once
#include <QString>
#include <QStringList>
#include <vector>

class PgCardRoute;
class SqliteDb;

// The consistency check of both databases: what the owner needs to trust
// that every yuan paid is on a card or in a record. It reads the data the
// way the program lays it out (the card database as the connection's main
// schema, the main database attached as "fdn", see DataModules) inside one
// read transaction, so a running program's half-done work is never seen,
// and it writes nothing.
//
// The member-card ledger it checks is described in docs/ledger.md.
//
// While the desk works on a data server the cards live there, not in the
// local card file: the card rules then read the cards' log-in marks and
// balances through the data server's route. A mark only this desk's
// sessions can explain is judged (the server records which desk marked a
// card); marks of other desks are counted in a note. The ledger needs every
// record of a card: it is checked only while no other desk has changed a
// card's money on the server (their records are in their own files).

// One broken rule: a line for the owner, in Chinese, and the rows concerned.
struct CheckFinding {
    enum class Kind {
        Unreadable,          // a file or a query cannot be read
        DamagedFile,         // the engine's own check of a file fails
        OrphanedCardMark,    // card marked logged in, no billing session uses it
        UnmarkedSession,     // billing on a member card that is not marked (or gone)
        CardOnTwoMachines,   // one member card billing on several machines
        LedgerMismatch,      // balance differs from what the records add up to
        DuplicateUsage,      // one session end with two usage records
        PaymentMismatch,     // payment records of session ends do not pair with usage records
        OrderNumberTwice,    // one order number for two orders
        OrderSerialBehind,   // the day serial would hand out a number again
        NegativeStock,       // a stock row below zero
    };
    Kind kind;
    QString text;
    QStringList rows;  // "<table> ID=<id> <column>=<value> ..."
    QString card;      // OrphanedCardMark: the card number
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    // What was looked at, and what could not be judged (not a failure).
    QStringList notes;

    bool ok() const { return findings.empty(); }
    // The card numbers whose log-in mark no billing session explains.
    QStringList orphanedCards() const;
    // The report as the owner reads it: one line per finding with its rows
    // indented under it, the notes, and a last line with the verdict.
    QStringList lines() const;
};

// Runs every check on `db` (an open connection with the layout above);
// with `server`, the cards are those of the data server.
CheckReport CheckData(SqliteDb &db, PgCardRoute *server = nullptr);

// The data server's cards as this desk's next start leaves them, into the
// temporary table FEICA of `db`'s open transaction (unqualified statements
// on FEICA then read it, not the card file). A card operation the desk
// recorded with its records but whose commit on the server a crash or a
// lost link cut off stays in its journal until that start applies it: it
// is replayed on the copy (*replayed counts them); the server is only read.
// False with *error when the server or the journal cannot be read, or an
// operation cannot be replayed.
bool CopyServerCardsAsSettled(SqliteDb &db, PgCardRoute &server, int *replayed, QString *error);

// Opens the two database files of the program folder for the check without
// creating or upgrading anything: false with *error when a file is missing
// or cannot be opened.
bool OpenForCheck(SqliteDb &db, QString *error);

// The repair the check may do: releases the log-in mark of each card in
// `cards` that is still marked and still used by no billing session (the
// condition is re-tested in the same statement, so a card that logs in
// meanwhile keeps its mark). One transaction. Returns the cards released.
// With `server`, the marks are released there, and only those this desk
// (the route's desk name) made, in one server transaction; the local
// sessions are re-read under a read lock the desk's commits wait for.
QStringList ReleaseOrphanedCardMarks(SqliteDb &db, const QStringList &cards, QString *error,
                                     PgCardRoute *server = nullptr);
