/*
 * Gives each storage test its own program folder, clock and open databases, so tests cannot see
 * each other's data. Tests work through the accessors to the data modules and check results with
 * direct selects or the error log.
 */
#pragma once
#include "common/clock.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A program folder in a temporary directory with both databases open, the
// clock standing at Monday 2026-12-14 10:00.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder and clock must be in place before the data modules open.
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        setAppClock(&clock);
        openData();
    }
    void TearDown() override
    {
        data.reset();
        setAppClock(nullptr);
    }
    void openData()
    {
        // The fatal assertion ends only this helper, not its caller.
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
    }
    void reopen()
    {
        // Must come first: openData builds the new modules before the old object is destroyed.
        data->close();
        openData();
    }
    SqliteDb &db() { return data->db(); }
    MainData &md() { return data->main(); }
    CardData &cards() { return data->cards(); }

    // One value of a statement with fixed text (test inspection only).
    QVariant scalar(const QString &sql, const QVariantList &params = {})
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, params, &rs)) << sql.toStdString();
        // A statement without rows gives a null value, which converts to 0 or an empty text.
        return rs.isEmpty() ? QVariant() : rs.rows[0].value(0);
    }
    qint64 count(const QString &table)
    {
        return scalar(QStringLiteral("select count(*) from ") + table).toLongLong();
    }
    QString errorLog() const
    {
        QFile f(ProgramFolder::resolve(QStringLiteral("errer.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        auto decode = QStringDecoder(QStringDecoder::Utf16LE);
        QString text = decode(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(10, 0))};
    std::unique_ptr<DataModules> data;
};
