#pragma once
#include <QString>

#include <functional>

#include "storage/sqlitedb.h"

class CardRoute;

// A statement whose text came from outside (the statement commands of a
// logged-in companion) on the connection of both databases. The engine's
// authorizer lets it read and change rows of the card and main databases
// and nothing else: no attaching files, no pragmas, no extensions, no
// schema changes (a trigger would outlive the request), no transaction
// control (the connection is shared with every money move). Exactly one
// statement per call; it runs in its own transaction.
//
// The text is never logged (it may hold passwords); the engine's message
// comes back in *error.
//
// `allow`, when given, is asked for every table the statement reads or
// changes (and every column it reads or changes, where the engine names
// one); a false answer refuses the whole statement before anything runs,
// and *refused tells the caller so.
//
// The card tables (FEICA, PASS, PRICAHO, DataPASS) are where `cards` keeps
// them. When it is remote (the data server), a statement that works on them
// is checked here exactly as above (the local card database has the same
// tables), then runs once on `cards`, with the local column names and
// declared types on its result so that the reader cannot tell where it
// ran. A statement that works on card tables and on tables of the main
// database together has no place to run: it is refused (*refused true,
// *error says why). Anything else runs here.
enum class GuardedAccess { Read, Insert, Update, Delete };
using GuardedTableCheck = std::function<bool(GuardedAccess, const QString &table, const QString &column)>;
bool RunGuardedStatement(SqliteDb &db, CardRoute &cards, const QString &sql, SqlResult *result, QString *error,
                         const GuardedTableCheck &allow = {}, bool *refused = nullptr);
// The refusal of a statement that mixes card tables on the data server
// with local tables.
QString GuardedMixedDatabasesText();
// Whether a statement checked here reads the same to the data server. Its
// dialect has escape strings (E'..'), dollar quotes and nested comments,
// with which a text could hide from the check what the server would run;
// a statement for the server may use none of them, nor comments at all.
bool GuardedTextReadsTheSameOnTheServer(const QString &sql);
QString GuardedServerTextRefusal();
