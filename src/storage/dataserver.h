#pragma once
#include "storage/cardroute_pg.h"

#include <QString>
#include <QStringList>

class SqliteDb;

// Setting up and filling the shared card database on PostgreSQL.
namespace DataServer {

// The card tables of the data server, beside their SQLite texts in
// schema.cpp: the same tables and columns. Text columns are `text`
// (SQLite neither pads nor limits CHAR(n), so neither may the server),
// dates keep their text forms, ID columns are identities. Two additions
// serve the desks: feica.ltdesk (set by a trigger from the connection's
// ltservice.desk while a card is logged in, so a desk that died can release
// its cards) and ltcardops, the applied card operations (see
// docs/card-operations.md). Every statement is idempotent.
QStringList schemaStatements();

// The group role the desks' log-in users belong to; it may read and
// change only the card tables.
inline const char *const kDeskRole = "ltdesk";

// Creates the tables, indexes, trigger and the desk role on the database
// `admin` is connected to (as a user that may create them), and the desk
// log-in `deskUser` with `deskPassword` in that role when it does not exist
// yet. Running it again changes nothing. Lines for the operator in *report.
bool init(PgCardRoute &admin, const QString &deskUser, const QString &deskPassword, QStringList *report,
          QString *error);

// Copies the cards, operators and card batches of `local`'s schema
// `schema` up in one transaction. Refused (nothing written) when the server
// already holds any of those card numbers; operators already present on the
// server are kept as they are there. With an `opid` the same transaction
// adds it to ltcardops (kind "move"), so whether the copy was applied can be
// asked afterwards (isApplied). Counts in *report. This is the server's
// half of the move; the local half (the local copies stop being usable)
// is MoveCardsToDataServer's (src/maintenance/cardmove.h).
bool moveCards(SqliteDb &local, PgCardRoute &server, QStringList *report, QString *error,
               const QString &schema = QStringLiteral("main"), const QString &opid = {});

// Card numbers of `numbers` the server already holds (false when it could
// not be asked).
bool cardsOnServer(PgCardRoute &server, const QStringList &numbers, QStringList *present, QString *error);

// Whether the card operation `opid` is in ltcardops: *applied; false when
// the server could not be asked.
bool isApplied(PgCardRoute &server, const QString &opid, bool *applied, QString *error);

// Releases the cards this desk (its route's desk name) holds logged in
// except `keep` (the cards of the sessions it still runs): a desk that
// died holding cards gives them back when it starts again.
bool releaseHeldCards(PgCardRoute &route, const QStringList &keep, int *released, QString *error);

} // namespace DataServer
