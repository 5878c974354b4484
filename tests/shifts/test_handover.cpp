/*
 * Checks the shift summary and the hand-over that closes a shift. Money rows go into AddfeiJILU,
 * BuildShiftSummary totals the open ones, and RecordJiaoban writes the walijianbai row, closes the
 * open records and moves the session to the successor. Jiaoban puts the dialog in front of that
 * and passes it the summary and the possible successors. Refused or failed hand-overs are checked
 * in the database as well as by their return value, since nothing may be left half written.
 */
#include "shiftsfixture.h"

#include "common/helpers.h"

using ShiftsHandover = ShiftsFixture;

namespace {
// Looks a line up by its label, so a test need not know its position. A missing label gives a text
// that no expected amount equals, so the comparison fails visibly instead of reading an empty
// value.
QString detail(const ShiftSummary &s, const QString &item)
{
    for (const auto &l : s.lines)
        if (l.item == item)
            return l.detail;
    return QStringLiteral("<missing>");
}
} // namespace

TEST_F(ShiftsHandover, FirstSummaryWithoutEarlierHandover)
{
    // With no walijianbai row to read, the time of the last hand-over falls back to the clock, the
    // previous operator to a dash and the kept amount to zero.
    const ShiftSummary s = BuildShiftSummary(*store, clock);
    ASSERT_EQ(s.lines.size(), 13u);
    EXPECT_EQ(s.lines[0].item, QStringLiteral("上次交班时间"));
    EXPECT_EQ(s.lines[0].detail, QStringLiteral("2026-12-14 22:00:00"));
    EXPECT_EQ(detail(s, QStringLiteral("上次接班")), QStringLiteral("-"));
    EXPECT_EQ(detail(s, QStringLiteral("上一接留存金额")), QStringLiteral("0.00 元"));
    // The fourth line has no label, so code that walks the lines must accept an empty item.
    EXPECT_TRUE(s.lines[3].item.isEmpty());
    EXPECT_EQ(s.lines[12].item, QStringLiteral("本班总收入"));
    EXPECT_TRUE(s.lines[11].red);
    EXPECT_DOUBLE_EQ(s.total, 0.0);
}

TEST_F(ShiftsHandover, SummaryAddsTakingsButNotBonusOrDeposits)
{
    addMoney(1, 50);                 // new member
    addMoney(2, 100, 20);            // top-up with 20 bonus
    addMoney(2, 30.5);
    addMoney(5, -40);                // refund, stored negative
    addMoney(4, 0, 0, 12.5);         // goods
    addMoney(0, 8, 0, 0, 0);         // temporary card use
    addMoney(3, 999);                // sold top-up card: not in the summary
    ASSERT_TRUE(db().execute(QStringLiteral("update AddfeiJILU set yestongjied=1 where xiji=999")));
    addMoney(1, 1000);               // already counted by an earlier shift
    // Marking the row as counted takes it out of the open shift; otherwise the new member line
    // would read 1050.00 instead of 50.00.
    ASSERT_TRUE(db().execute(QStringLiteral("update AddfeiJILU set yestongjied=1 where xiji=1000")));
    // A running temporary card with 20 paid of which 2 bonus.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into TLlve (mi, fupro, catype, yufei, yaofeis) values ('A-009',1,0,20,2)")));

    const ShiftSummary s = BuildShiftSummary(*store, clock);
    EXPECT_EQ(detail(s, QStringLiteral("新加会员")), QStringLiteral("50.00 元"));
    // Both top-ups add up, 100 + 30.5 = 130.5, while the bonus of 20 has its own line.
    EXPECT_EQ(detail(s, QStringLiteral("会员充值")), QStringLiteral("130.50 元"));
    EXPECT_EQ(detail(s, QStringLiteral("会员充值赠送")), QStringLiteral("20.00 元"));
    EXPECT_EQ(detail(s, QStringLiteral("退卡")), QStringLiteral("-40.00 元"));
    EXPECT_EQ(detail(s, QStringLiteral("卖商品")), QStringLiteral("12.50 元"));
    EXPECT_EQ(detail(s, QStringLiteral("临时卡上机")), QStringLiteral("8.00 元"));
    // The deposit is what was paid less the bonus: 20 - 2 = 18.
    EXPECT_EQ(detail(s, QStringLiteral("临时卡押金")), QStringLiteral("18.00 元"));
    // The refund is stored negative, so it is simply added: 50 + 130.5 - 40 + 12.5 + 8 = 161. The
    // bonus of 20 and the deposit of 18 stay outside the total.
    EXPECT_DOUBLE_EQ(s.total, 50 + 130.5 - 40 + 12.5 + 8);
    EXPECT_DOUBLE_EQ(s.deposits, 18);
    EXPECT_EQ(detail(s, QStringLiteral("本班总收入")), QStringLiteral("161.00 元"));
}

TEST(ShiftsLinkedAmounts, OtherBoxIsTotalMinusTheCappedEntry)
{
    struct Case { double total; const char *entered; const char *other; };
    // An entry of 30 leaves 100 - 30 = 70. An entry of 250 is capped at the total and leaves 0,
    // never a negative amount. Empty or unreadable text counts as 0, so the other box shows the
    // full 100. Whole results carry no decimals: 99.5 - 0.5 gives "99".
    const Case cases[] = {
        {100, "30", "70"}, {100, "0", "100"}, {100, "250", "0"}, {100, "", "100"},
        {100, "abc", "100"}, {99.5, "0.5", "99"}, {100, "100", "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkedAmountText(c.total, QString::fromLatin1(c.entered)), QString::fromLatin1(c.other)) << c.entered;
    EXPECT_TRUE(IsAmountText(QStringLiteral("12.50")));
    EXPECT_FALSE(IsAmountText(QStringLiteral("-1")));
}

TEST_F(ShiftsHandover, HandoverToOneselfIsRefusedAndWritesNothing)
{
    // An open record is needed here so that the last check can show that the refusal did not close
    // it.
    addMoney(2, 10);
    OperatorSession session;
    session.set(QStringLiteral("Admin"), Rights::Full);
    HandoverInput in;
    in.successor = QStringLiteral("Admin");
    in.handedIn = QStringLiteral("10");
    EXPECT_FALSE(RecordJiaoban(*store, session, in, prompter, clock));
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("不能向自己交班!"));
    EXPECT_EQ(number(QStringLiteral("select count(*) from walijianbai")), 0);
    EXPECT_EQ(number(QStringLiteral("select count(*) from AddfeiJILU where yestongjied=0")), 1);
}

TEST_F(ShiftsHandover, WrongSuccessorPasswordIsRefused)
{
    addOperator(QStringLiteral("night"), QStringLiteral("n1"), Rights::ShiftRecords);
    OperatorSession session;
    session.set(QStringLiteral("Admin"), Rights::Full);
    HandoverInput in;
    in.successor = QStringLiteral("night");
    in.password = QStringLiteral("bad");
    EXPECT_FALSE(RecordJiaoban(*store, session, in, prompter, clock));
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("密码不对，不能交班！"));
    EXPECT_EQ(number(QStringLiteral("select count(*) from walijianbai")), 0);
    // A refused successor must not take over the session, so Admin stays logged in.
    EXPECT_EQ(session.name(), QStringLiteral("Admin"));
}

TEST_F(ShiftsHandover, HandoverClosesTheShiftAndHandsTheConsoleOver)
{
    addOperator(QStringLiteral("night"), QStringLiteral("n1"), Rights::ShiftRecords);
    addMoney(2, 100, 10);
    addMoney(0, 20, 0, 0, 0);
    // A finished session in JILU, because a hand-over closes the open rows of this table as well
    // as those of AddfeiJILU.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into JILU (mi, caho, catype, dates, timedu, rufei, fufei, xiji, sifei) "
                                            "values ('A-001','T1',0,'2026-12-14 20:00:00','2026-12-14 21:00:00',20,0,20,0)")));
    OperatorSession session;
    session.set(QStringLiteral("Admin"), Rights::Full);
    ScriptedHandoverUi ui;
    HandoverInput in;
    in.successor = QStringLiteral("night");
    // The blanks around the password are deliberate: the stored one is "n1", and the hand-over
    // must still accept it.
    in.password = QStringLiteral(" n1 ");
    // The takings are 100 from the top-up and 20 from the temporary card, and they are split here
    // into 90 handed in and 30 kept. The bonus of 10 is not part of them.
    in.handedIn = QStringLiteral("90");
    in.kept = QStringLiteral("30");
    in.deposits = QStringLiteral("0");
    ui.input = in;
    ASSERT_TRUE(Jiaoban(*store, session, ui, prompter, clock));
    EXPECT_EQ(ui.shown, 1);
    // The owner account is never offered as a successor.
    for (const auto &s : ui.successors)
        EXPECT_NE(s.name, QStringLiteral("老板账号"));
    EXPECT_DOUBLE_EQ(ui.summary.total, 120);
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("交接班成功，继续。。。！"));
    EXPECT_EQ(session.name(), QStringLiteral("night"));
    EXPECT_EQ(session.rights(), Rights::ShiftRecords);
    EXPECT_EQ(text(QStringLiteral("select wali from walijianbai")), QStringLiteral("night"));
    EXPECT_DOUBLE_EQ(number(QStringLiteral("select sanjiao from walijianbai")), 90);
    EXPECT_DOUBLE_EQ(number(QStringLiteral("select yaochen from walijianbai")), 30);
    EXPECT_EQ(text(QStringLiteral("select dates from walijianbai")), QStringLiteral("2026-12-14 22:00:00"));
    EXPECT_EQ(number(QStringLiteral("select count(*) from AddfeiJILU where yestongjied=0")), 0);
    EXPECT_EQ(number(QStringLiteral("select count(*) from JILU where yestongjied=0")), 0);
    // The successor of the newest hand-over becomes the operator on duty, which the next log-in
    // compares against.
    EXPECT_EQ(store->onDutyOperator(), QStringLiteral("night"));

    // The current-shift viewer is empty; the next summary starts from the kept amount.
    const auto open = store->records(RecordView::OpenShift, RecordFilter{});
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->rows.empty());
    // Moving the clock to 23:00 separates the stored hand-over time from the present one; at 22:00
    // the fallback to the clock would give the same text.
    clock.advanceMinutes(60);
    const ShiftSummary next = BuildShiftSummary(*store, clock);
    EXPECT_EQ(detail(next, QStringLiteral("上次交班时间")), QStringLiteral("2026-12-14 22:00:00"));
    EXPECT_EQ(detail(next, QStringLiteral("上次接班")), QStringLiteral("night"));
    // The earlier records are closed and no new ones exist, so the total is just the 30 kept from
    // the last shift.
    EXPECT_DOUBLE_EQ(next.total, 30);
}

TEST_F(ShiftsHandover, FailedWriteLeavesTheShiftOpen)
{
    addOperator(QStringLiteral("night"), QString(), 0);
    addMoney(2, 100);
    // Makes the update of JILU fail, so the hand-over breaks down among its writes. The checks
    // below expect no walijianbai row and a money record that is still open: the writes must
    // succeed together or leave no trace, and the session must not change hands.
    db().injectFault(QStringLiteral("Update JILU"));
    OperatorSession session;
    session.set(QStringLiteral("Admin"), Rights::Full);
    HandoverInput in;
    in.successor = QStringLiteral("night");
    in.handedIn = QStringLiteral("100");
    EXPECT_FALSE(RecordJiaoban(*store, session, in, prompter, clock));
    EXPECT_EQ(number(QStringLiteral("select count(*) from walijianbai")), 0);
    EXPECT_EQ(number(QStringLiteral("select count(*) from AddfeiJILU where yestongjied=0")), 1);
    EXPECT_EQ(session.name(), QStringLiteral("Admin"));
}

TEST_F(ShiftsHandover, UnreadableAmountIsRefused)
{
    // The empty password matches the one left unset in the input, so the amount is the reason for
    // the refusal.
    addOperator(QStringLiteral("night"), QString(), 0);
    OperatorSession session;
    session.set(QStringLiteral("Admin"), Rights::Full);
    HandoverInput in;
    in.successor = QStringLiteral("night");
    // Two decimal points make this no number. It must be refused, not read as 1.2 or 0, and no
    // hand-over row may appear.
    in.handedIn = QStringLiteral("1.2.3");
    EXPECT_FALSE(RecordJiaoban(*store, session, in, prompter, clock));
    EXPECT_EQ(number(QStringLiteral("select count(*) from walijianbai")), 0);
}
