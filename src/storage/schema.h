#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <vector>

// The schema of both database files: the CREATE TABLE texts (names, type
// words, constraints and defaults are part of the file format), indexes and
// the rows a new file starts with.
namespace Schema {

struct Table {
    QString name;
    QString createSql;          // "CREATE TABLE <name> (<col>,<col>,...)"
    QStringList indexSql;       // "CREATE INDEX <index> ON <table> (<column>)"
};

// Main database tables in creation order (17 tables).
const std::vector<Table> &mainTables();
// Card database tables in creation order (PASS, FEICA, DataPASS, PRICAHO).
const std::vector<Table> &cardTables();
const Table *findMainTable(const QString &name);

// A statement with its bound values.
struct Statement {
    QString sql;
    QVariantList params;
};

// The rows a new main file starts with for `table` (none for most
// tables); `today` dates the package rows.
std::vector<Statement> mainNewFileRows(const QString &table, const QDate &today);

// A column added by a later version: probed, and added with its
// definition and assignment when missing.
struct AddedColumn {
    QString table;
    QString column;
    QString definition;
    QString assignment;
};
const std::vector<AddedColumn> &mainAddedColumns();
// Tables added by later versions, probed at every start.
QStringList mainAddedTables();
// Indexes that every main file must have, whatever version created it:
// the owner's review reads its periods as ranges on AddfeiJILU(dates).
// Created at every start when missing ("CREATE INDEX <index> ON ...").
QStringList mainEnsuredIndexes();

} // namespace Schema
