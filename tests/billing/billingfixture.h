#pragma once
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/machinelist.h"
#include "common/programfolder.h"
#include "sessionhelpers.h"
#include "storage/datamodules.h"

// Records what billing sends to the PCs and the voice player.
struct RecordingMessenger : MachineMessenger {
    struct Sent { QString mi; int code; QString text; quint32 color; };
    std::vector<Sent> sent;
    void sendToMachine(const QString &mi, int code, const QString &text, quint32 color) override
    {
        sent.push_back({mi, code, text, color});
    }
};

struct RecordingAnnouncer : Announcer {
    QStringList calls;
    void announceLowBalance(const QString &mi) override { calls << "low:" + mi; }
    void announceTopUp(double amount) override { calls << "topup:" + QString::number(amount); }
};

// A program folder with fresh databases, a machine list and a sweep.
struct BillingFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock{monday(10, 0)};
    std::unique_ptr<DataModules> data;
    std::unique_ptr<MachineList> list;
    std::unique_ptr<BillingSweep> sweep;
    BillingCache cache;
    RecordingMessenger messenger;
    RecordingAnnouncer announcer;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        setAppClock(&clock);
        data = std::make_unique<DataModules>(clock);
        QString error;
        ASSERT_TRUE(data->open(&error)) << error.toStdString();
        ASSERT_TRUE(cache.reloadAll(data->db()));
        list = std::make_unique<MachineList>(clock);
        sweep = std::make_unique<BillingSweep>(*list, *data, clock);
        sweep->setMessenger(&messenger);
        sweep->setAnnouncer(&announcer);
        sweep->setOperatorName("admin");
    }
    void TearDown() override
    {
        sweep.reset();
        list.reset();
        data.reset();
        setAppClock(nullptr);
    }

    SqliteDb &db() { return data->db(); }
    qint64 count(const QString &sql, const QVariantList &params = {})
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, params, &rs));
        return rs.isEmpty() ? -1 : rs.rows[0][0].toLongLong();
    }
    double number(const QString &sql, const QVariantList &params = {})
    {
        SqlResult rs;
        EXPECT_TRUE(db().select(sql, params, &rs));
        return rs.isEmpty() ? -1 : rs.rows[0][0].toDouble();
    }
    QString errorLog()
    {
        QFile f(ProgramFolder::resolve("errer.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray b = f.readAll();
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData()), b.size() / 2);
    }
    // A machine with a stored row and a list row.
    TLlves *machine(const QString &mi)
    {
        data->main().AddADOTILivecom(mi);
        const int row = list->addRow(mi);
        TLlves *s = list->session(row);
        s->setFqingyuName(kDefaultAreaName);
        return s;
    }
    // Opens an hourly session and stores it, as the cashier's opening does.
    TLlves *billing(const QString &mi, double deposit, int catype = 0, const QDateTime &start = monday(10, 0))
    {
        TLlves *s = machine(mi);
        openHourly(*s, start, deposit, catype);
        EXPECT_TRUE(data->main().UpdateTLlve(*s));
        return s;
    }
};
