#pragma once
// The goods fixture with a machine list and the cashier operations, for
// sales to machines: PCs are opened and checked out the way the cashier does.
#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "goodsfixture.h"
#include "operations/cashieroperations.h"

struct SalesFixture : GoodsFixture {
    std::unique_ptr<MachineList> list;
    std::unique_ptr<SessionLifecycle> lifecycle;
    std::unique_ptr<CashierOperations> ops;
    BillingCache cache;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GoodsFixture::SetUp());
        ASSERT_TRUE(cache.reloadAll(db()));
        list = std::make_unique<MachineList>(clock);
        lifecycle = std::make_unique<SessionLifecycle>(*list, *data, cache, clock);
        ops = std::make_unique<CashierOperations>(*lifecycle);
        ops->setOperatorName([] { return QStringLiteral("Admin"); });
        ASSERT_TRUE(catalog->addCategoryNamed("FCS", "饮料", prompter));
    }
    void TearDown() override
    {
        ops.reset();
        lifecycle.reset();
        list.reset();
        GoodsFixture::TearDown();
    }

    // A PC opened by the cashier on a temporary card with `deposit`.
    TLlves *openMachine(const QString &mi, double deposit)
    {
        data->main().AddADOTILivecom(mi);
        TLlves *s = list->session(list->addRow(mi));
        s->setFqingyuName(kDefaultAreaName);
        OpeningValues v;
        v.deposit = deposit;
        EXPECT_EQ(ops->opening().openMachines({mi}, v, prompter).opened, QStringList({mi}));
        return s;
    }
};
