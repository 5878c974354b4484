// The customer's own checkout at the PC (123) when the money does not cover
// the charge, and the overnight request (139) repeated.
#include "serverfixture.h"

#include "billing/sessionlifecycle.h"

namespace {
struct PcCheckoutTest : ServerFixture {
    // A temporary session opened at the desk on `mi` with `deposit` (0: open-ended).
    TLlves *opened(const QString &mi, double deposit)
    {
        SessionStart in;
        in.card = mi;
        in.cardClass = "临时卡";
        in.money = deposit;
        TLlves *s = session(mi);
        EXPECT_TRUE(lifecycle->start(*s, in));
        return s;
    }
    qint64 rows(const char *table)
    {
        SqlResult rs;
        EXPECT_TRUE(data->db().select(QStringLiteral("select count(*) from ") + table, {}, &rs));
        return rs.rows[0][0].toLongLong();
    }
};
} // namespace

TEST_F(PcCheckoutTest, AnOpenEndedSessionLeftAtThePcIsNotWrittenOffButLockedAndLeftToTheCashier)
{
    auto a = registered("A-01");
    TLlves *s = opened("A-01", 0);
    clock.advanceMinutes(80);
    ASSERT_TRUE(s->startjifei());
    ASSERT_DOUBLE_EQ(s->xifei, 4);
    QStringList lastEvent;
    QObject::connect(server.get(), &ClientServer::lastEvent, [&](const QString &t) { lastEvent << t; });

    a->send(a->record(ClientCode::Checkout));
    ASSERT_NE(a->waitFor(ServerCode::NoSession), nullptr) << "the PC locks";
    EXPECT_EQ(rows("JILU"), 0) << "nothing is written off";
    EXPECT_EQ(rows("AddfeiJILU"), 0);
    EXPECT_TRUE(s->fupro);
    EXPECT_TRUE(s->isOwing());
    EXPECT_EQ(list->rowState(list->findRow("A-01")), MachineList::RowState::Owing);
    EXPECT_EQ(lastEvent, QStringList({"A-01 顾客自己下机了，欠费未结账!!"}));

    // Its next hello keeps it locked instead of resuming the session display.
    const size_t before = a->received.size();
    a->hello(0);
    ASSERT_NE(a->waitFor(ServerCode::NoSession, before), nullptr);
    EXPECT_EQ(a->find(ServerCode::SessionStart, before), nullptr);

    // The clock has stopped: the desk collects exactly what was owed.
    clock.advanceMinutes(40);
    ASSERT_TRUE(s->startjifei());
    EXPECT_DOUBLE_EQ(s->xifei, 4);
}

TEST_F(PcCheckoutTest, ASessionWithinItsMoneyIsCheckedOutWithRecordsThatAgree)
{
    auto a = registered("A-01");
    TLlves *s = opened("A-01", 10);
    clock.advanceMinutes(60);
    ASSERT_TRUE(s->startjifei());
    a->send(a->record(ClientCode::Checkout));
    ASSERT_TRUE(waitUntil([&] { return !s->fupro; }));
    SqlResult usage, payment;
    ASSERT_TRUE(data->db().select("select xiji from JILU", {}, &usage));
    ASSERT_TRUE(data->db().select("select xiji from AddfeiJILU", {}, &payment));
    ASSERT_EQ(usage.rowCount(), 1);
    ASSERT_EQ(payment.rowCount(), 1);
    EXPECT_DOUBLE_EQ(usage.number(0, "xiji"), 3);
    EXPECT_DOUBLE_EQ(payment.number(0, "xiji"), 3);
}
