#pragma once
#include "storage/cardroute.h"

#include <QList>
#include <QStringList>
#include <QVariantList>

// A card route that reports itself remote and records every statement
// (queries and executes alike) before running it on the local card
// database, so a test sees what would travel to a data server and can
// still read the result.
struct RecordingRemoteRoute : CardRoute {
    explicit RecordingRemoteRoute(SqliteDb &db) : local(db) {}
    LocalCardRoute local;
    QStringList queried;
    QStringList executed;
    QString server;  // what serverName() says
    bool isRemote() const override { return true; }
    QString serverName() const override { return server; }
    bool query(const QString &sql, const QVariantList &params, SqlResult *result) override
    {
        queried << sql;
        return local.query(sql, params, result);
    }
    bool execute(const QString &sql, const QVariantList &params) override
    {
        executed << sql;
        return local.execute(sql, params);
    }
    bool beginBatch() override { return local.beginBatch(); }
    bool commitBatch() override { return local.commitBatch(); }
    void rollbackBatch() override { local.rollbackBatch(); }
    QString lastError() const override { return local.lastError(); }
    int changes() const override { return local.changes(); }
};
