// Whoever starts a session (a member's log-in at the PC, the cashier's
// opening), the same machine and card class bill from the same rate grid,
// and the package switch prices the wait from that grid too.
#include "opsfixture.h"

#include "billing/billingsweep.h"
#include "clientlink/clientserver.h"

namespace {

struct SessionStartsTest : OpsFixture {
    std::unique_ptr<BillingSweep> sweep;
    std::unique_ptr<ClientServer> server;
    void SetUp() override
    {
        OpsFixture::SetUp();
        cache.setGrids({{kDefaultAreaName, "临时卡", CompressHexTostr(flat(6))},
                        {kDefaultAreaName, "会员卡", CompressHexTostr(flat(4))},
                        {kDefaultAreaName, "A", CompressHexTostr(flat(9))}});
        sweep = std::make_unique<BillingSweep>(*lifecycle);
        server = std::make_unique<ClientServer>(*list, *data, cache, clock, prompter);
        server->setBillingSweep(sweep.get());
        server->setOperatorName([] { return QStringLiteral("Admin"); });
    }
    void TearDown() override
    {
        server.reset();
        sweep.reset();
        OpsFixture::TearDown();
    }
    static QStringList flat(double price)
    {
        QStringList l;
        for (int i = 0; i < kSlotsPerWeek; ++i)
            l << GridNumberText(price);
        l << "1" << "1" << "0";
        return l;
    }
    // A machine whose stored area is blank (an old row): it belongs to the
    // default area.
    TLlves *machineWithoutArea(const QString &mi)
    {
        TLlves *s = addMachine(mi);
        list->setMachineArea(list->findRow(mi), 0, "");
        return s;
    }
    void addCardOfClass(const QString &caho, const QString &cls, int catype)
    {
        addCard(caho, 50, catype, "pw");
        ASSERT_TRUE(db().execute("update FEICA set cfeiName=?1 where caho=?2", {cls, caho}));
    }
    // The grid a session bills with is the one its package switch prices with.
    void expectOneGrid(TLlves *s, double price)
    {
        ASSERT_TRUE(s->fupro);
        EXPECT_EQ(s->UsefeiList(), cache.GetjifeiList(SessionArea(*s), SessionRateClass(*s))) << s->mi.toStdString();
        ASSERT_TRUE(s->startjifei());
        EXPECT_DOUBLE_EQ(s->gamefei, price) << s->mi.toStdString();
    }
};

} // namespace

TEST_F(SessionStartsTest, AMachineWithoutAreaBillsFromTheDefaultAreaWhoeverStartsIt)
{
    machineWithoutArea("A-01");
    machineWithoutArea("A-02");
    addCardOfClass("1001", "", 1);
    ASSERT_TRUE(server->LoginFromConsole("A-01", "1001", "pw"));
    open({"A-02"}, 10);
    expectOneGrid(session("A-01"), 4);  // a member card without class: "会员卡"
    expectOneGrid(session("A-02"), 6);  // the cashier's temporary card
    EXPECT_EQ(session("A-01")->cfeiName, "会员卡");
}

TEST_F(SessionStartsTest, AOneCharacterClassIsReadTheSameWayByEveryStart)
{
    addMachines({"A-01", "A-02", "A-03"});
    addCardOfClass("1001", "A", 1);
    addCardOfClass("T9", "A", 0);
    ASSERT_TRUE(server->LoginFromConsole("A-01", "1001", "pw"));
    ASSERT_TRUE(server->LoginFromConsole("A-02", "T9", "pw"));
    OpeningValues v;
    v.deposit = 10;
    v.cardClass = "A";
    ASSERT_EQ(ops->opening().openMachines({"A-03"}, v, prompter).opened, QStringList({"A-03"}));
    expectOneGrid(session("A-01"), 4);  // by card type: "会员卡"
    expectOneGrid(session("A-02"), 6);  // "临时卡"
    expectOneGrid(session("A-03"), 6);  // the same temporary card from the desk
    EXPECT_EQ(session("A-02")->cfeiName, session("A-03")->cfeiName);
}
