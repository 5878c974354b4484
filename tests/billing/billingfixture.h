/*
 * Gives billing tests a machine list, a session lifecycle over it and a sweep over that, with
 * recorders in place of the real messenger and announcer. SetUp() builds them in order of
 * dependency and TearDown() releases them in reverse. Tests add PCs with machine() or billing()
 * and then inspect what the recorders collected.
 */
#pragma once
#include <QCoreApplication>

#include "../support/programfolderfixture.h"
#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "sessionhelpers.h"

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
    // QString::number keeps six significant digits, so 50.5 is recorded as "topup:50.5".
    void announceTopUp(double amount) override { calls << "topup:" + QString::number(amount); }
};

// A program folder with fresh databases, a machine list and a sweep.
struct BillingFixture : ProgramFolderFixture {
    std::unique_ptr<MachineList> list;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<BillingSweep> sweep;
    BillingCache cache;
    RecordingMessenger messenger;
    RecordingAnnouncer announcer;

    BillingFixture() : ProgramFolderFixture(monday(10, 0)) {}

    void SetUp() override
    {
        // A fatal assertion leaves only the function it is in; this wrapper stops here too, before
        // data is used.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        ASSERT_TRUE(cache.reloadAll(data->db()));
        list = std::make_unique<MachineList>(clock);
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        sweep = std::make_unique<BillingSweep>(*lifecycle);
        sweep->setMessenger(&messenger);
        sweep->setAnnouncer(&announcer);
        sweep->setOperatorName("admin");
    }
    void TearDown() override
    {
        // Released before the base class tears down, because the lifecycle was built on its data
        // and clock.
        sweep.reset();
        lifecycle.reset();
        list.reset();
        ProgramFolderFixture::TearDown();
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
    // Opens an hourly session through the session lifecycle at `start`.
    TLlves *billing(const QString &mi, double deposit, int catype = 0, const QDateTime &start = monday(10, 0))
    {
        TLlves *s = machine(mi);
        const QDateTime now = clock.now();
        // start() is given no time, so the clock is moved for the call and then put back. With the
        // clock at 10:00 and a start of 9:00, the session is already an hour old on return.
        clock.set(start);
        QString error;
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
        // pointer is returned even when the start failed.
        EXPECT_TRUE(lifecycle->start(*s, hourlyStart(deposit, catype), nullptr, &error)) << error.toStdString();
        clock.set(now);
        return s;
    }
};
