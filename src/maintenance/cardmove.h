#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class Clock;
class DataModules;
class PgCardRoute;
class SqliteDb;

// Moving this desk's cards up to the data server (ltservice
// --move-cards-to-data-server) so that no copy of them stays usable here:
// a cashier who unticks "远程数据库方式" at log-in would otherwise run the
// desk on the old local balances and the same money could be spent twice.
//
// The local rows leave the card file before the server takes the cards, and
// the card file records the move in the same local transaction:
//
//  1. The card file is copied whole to feidat/feica_moved_<time>.fei,
//     synced and checked like a backup: nothing is lost.
//  2. One local transaction: the move's id and that copy go into the table
//     ltcardmove of the card file, and every FEICA row is deleted.
//  3. One server transaction: the cards, operators and card batches of the
//     copy go up, with the move's id in ltcardops.
//  4. The move is marked finished in ltcardmove.
//
// Run again after a crash or a lost link at any point, the move finishes:
// an unfinished move whose id the server holds goes straight to 4; one it
// does not hold repeats 3 from the kept copy. When the server refused the
// cards for good (it holds some of them already, or a value it cannot
// take), the rows go back into the card file from the copy in one
// transaction and nothing was moved. A card file whose move finished is
// not moved a second time (its card batches would go up twice).
//
// Operators and card batches stay in the card file: they hold no money,
// and a card file without operators would give the owner's account back
// with its first-start password at the next local start.
bool MoveCardsToDataServer(DataModules &data, PgCardRoute &server, const Clock &clock, QStringList *report,
                           QString *error);

// The move recorded in a card file (schema "main" of `db`).
struct CardMoveRecord {
    enum class State { None, Unfinished, Finished };
    State state = State::None;
    QString opid;
    QString copy;     // the card file as it was before the move
    QString started;  // "yyyy-MM-dd hh:mm:ss"
};
bool ReadCardMove(SqliteDb &db, CardMoveRecord *record, QString *error);

// Tests stop a move at a step by returning true from the hook: the move
// then ends there as a process that died at that point leaves it.
enum class CardMoveStep { LocalCardsRemoved, CommittedOnServer };
void SetCardMoveStepHook(std::function<bool(CardMoveStep)> hook);
