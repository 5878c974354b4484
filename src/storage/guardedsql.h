#pragma once
#include <QString>

#include <functional>

#include "storage/sqlitedb.h"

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
enum class GuardedAccess { Read, Insert, Update, Delete };
using GuardedTableCheck = std::function<bool(GuardedAccess, const QString &table, const QString &column)>;
bool RunGuardedStatement(SqliteDb &db, const QString &sql, SqlResult *result, QString *error,
                         const GuardedTableCheck &allow = {}, bool *refused = nullptr);
