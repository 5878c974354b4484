#pragma once
// The set-up the integration fixtures share: a temporary program folder
// with fresh databases, and a manual clock as the application's clock.
// A fixture derives from it, names its start moment, calls SetUp() first
// (inside ASSERT_NO_FATAL_FAILURE) and TearDown() last. Header-only: test
// files reach it as "../support/programfolderfixture.h".
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "common/ansi.h"
#include "common/clock.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

struct ProgramFolderFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<DataModules> data;

    explicit ProgramFolderFixture(const QDateTime &start) : clock(start) {}

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        setAppClock(&clock);
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
    }
    // The derived fixture releases what uses the databases before this.
    void TearDown() override
    {
        data.reset();
        setAppClock(nullptr);
    }

    SqliteDb &db() { return data->db(); }
    // The first cell of a one-value select: -1 (or "") when there is no row.
    qint64 count(const QString &sql, const QVariantList &params = {}) { return firstCell(sql, params, -1).toLongLong(); }
    double number(const QString &sql, const QVariantList &params = {}) { return firstCell(sql, params, -1).toDouble(); }
    QString text(const QString &sql, const QVariantList &params = {}) { return firstCell(sql, params, QString()).toString(); }
    // The text of "errer.txt" ("" when there is none).
    QString errorLog()
    {
        QFile f(ProgramFolder::resolve("errer.txt"));
        return f.open(QIODevice::ReadOnly) ? TextFile::decode(f.readAll()) : QString();
    }

private:
    QVariant firstCell(const QString &sql, const QVariantList &params, const QVariant &none)
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, params, &rs)) << sql.toStdString();
        return rs.isEmpty() ? none : rs.rows[0][0];
    }
};
