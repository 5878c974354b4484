// The consistency check on real database files: a café's day written
// through the stores passes; each way of breaking a rule is reported with
// the rows concerned; the repair releases only marks no session explains.
#include "../support/programfolderfixture.h"

#include "check/datacheck.h"
#include "common/helpers.h"
#include "storage/carddata.h"
#include "storage/maindata.h"

#include <QDir>

#include <functional>
#include <set>

namespace {

using Kind = CheckFinding::Kind;

// Builds a café's day from store calls and offers the tools to damage it. The void helpers use
// ASSERT, which leaves just the helper it stands in, so the tests wrap cafeDay() in
// ASSERT_NO_FATAL_FAILURE to stop as well; logIn() and counterSale() return a value, where ASSERT
// does not compile, and use EXPECT. The dates and order numbers in the expected report lines
// depend on the clock starting at 09:00 on 2026-12-14.
struct DataCheck : ProgramFolderFixture {
    static QDateTime opening() { return QDateTime(QDate(2026, 12, 14), QTime(9, 0)); }
    DataCheck() : ProgramFolderFixture(opening()) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        // cafeDay() uses A-01 to A-03. A-04 stays idle, so a test can put another session on it
        // without disturbing the day.
        for (const char *mi : {"A-01", "A-02", "A-03", "A-04"})
            data->main().AddADOTILivecom(QString::fromLatin1(mi));
    }

    void exec(const QString &sql, const QVariantList &params = {})
    {
        QString error;
        ASSERT_TRUE(db().execute(sql, params, &error)) << sql.toStdString() << ": " << error.toStdString();
    }

    // "添加会员": the card and its opening payment record.
    void newMember(const QString &card, double money, double bonus)
    {
        Tfeica3 c;
        c.CAHO = card;
        c.MIMA = QStringLiteral("pw");
        c.catype = 1;
        // The balance includes the bonus: 100 paid plus 10 gives yufei 110 and yaofei 10. The
        // payment record below keeps the two amounts apart, and the check adds them up again.
        c.yufei = money + bonus;
        c.yaofei = bonus;
        ASSERT_TRUE(data->cards().AddADOchin(c));
        TAddfeiJILU r;
        r.caho = card;
        r.mi = QStringLiteral("加会员");
        r.xiji = money;
        r.yaofei = bonus;
        r.jitype = kPayNewMember;
        r.bazu = QStringLiteral("加会员");
        ASSERT_TRUE(data->main().Save_AddfeiJILU(r, QStringLiteral("Admin")));
    }

    // Changes the card and writes the payment record as two separate steps, and the check needs
    // both. An amount of 20 with bonus 2 adds 22 to yufei and 2 to yaofei, while the record holds
    // 20 and 2. A negative amount takes money off the card the same way.
    void topUp(const QString &card, double amount, double bonus)
    {
        exec(QStringLiteral("update FEICA set yufei=yufei+?1,yaofei=yaofei+?2 where caho=?3"),
             {amount + bonus, bonus, card});
        ASSERT_TRUE(data->main().SaveAddfeiJILUFei(amount, bonus, -1, kPayTopUp, card, QStringLiteral("会员加钱"),
                                                   QStringLiteral("Admin")));
    }

    // Fills a billing session in memory and stores nothing; the caller passes it to UpdateTLlve.
    // The start time is the clock's present moment, so the clock has to be moved before the
    // session is ended if it is to have a length. The callers pass catype 1 for a member and 0 for
    // a temporary card.
    LlveData session(const QString &mi, const QString &card, int catype, double money)
    {
        LlveData s;
        s.mi = mi;
        s.CAHO = card;
        s.catype = catype;
        s.yufei = money;
        s.fupro = true;
        s.jifeitype = 2;
        s.statime = clock.now();
        return s;
    }

    // A member logs in at a PC.
    LlveData logIn(const QString &mi, const QString &card)
    {
        Tfeica3 c;
        c.CAHO = card;
        c.catype = 1;
        EXPECT_TRUE(data->cards().xiaoetdenlu(c));
        // The session takes the balance as it stands on the card now: for M2 that is 72, from 50
        // at opening and a top-up of 20 plus 2.
        SqlResult rs;
        db().select(QStringLiteral("select yufei from FEICA where caho=?1"), {card}, &rs);
        LlveData s = session(mi, card, 1, rs.number(0, QStringLiteral("yufei")));
        EXPECT_TRUE(data->main().UpdateTLlve(s));
        return s;
    }

    // A member session ends: usage record, card debit, idle row.
    void endMember(LlveData s, double charge)
    {
        // s keeps the start time from logIn(), so moving the clock here makes the session 30
        // minutes long.
        clock.advanceMinutes(30);
        s.fupro = false;
        s.xifei = charge;
        ASSERT_TRUE(data->main().savejilu(s, QStringLiteral("-"), QStringLiteral("Admin")));
        ASSERT_TRUE(data->cards().savefeitable(s));
        // A fresh record with just the PC's name replaces the session. If this were left out, the
        // PC would still count as billing the card.
        LlveData idle;
        idle.mi = s.mi;
        ASSERT_TRUE(data->main().UpdateTLlve(idle));
    }

    // A temporary card session from start to checkout, with goods on an order.
    void temporarySession(const QString &mi, const QString &card, double deposit, double charge)
    {
        LlveData s = session(mi, card, 0, deposit);
        // This is the first order number of the day, SA20261214001; the counter sale later gets
        // SA20261214002. Expected report lines name both, so the order of these calls in cafeDay()
        // matters.
        s.DanHo = data->main().binzhenhao();
        ASSERT_TRUE(data->main().UpdateTLlve(s));
        clock.advanceMinutes(45);
        s.fupro = false;
        s.xifei = charge;
        s.bazu = QStringLiteral("手动结账");
        ASSERT_TRUE(data->main().savejilu(s, QStringLiteral("-"), QStringLiteral("Admin")));
        // A temporary card is not debited as a member card is in endMember(). Its checkout writes
        // a payment record instead, and the check expects as many of these as there are usage
        // records for the PC and card.
        ASSERT_TRUE(data->main().SaveAddfeiJILU(s, QStringLiteral("-"), QStringLiteral("Admin")));
        LlveData idle;
        idle.mi = mi;
        ASSERT_TRUE(data->main().UpdateTLlve(idle));
    }

    // Records goods sold without a session, under 商品 in place of a card number, and returns the
    // order number it used.
    QString counterSale(double total)
    {
        const QString order = data->main().binzhenhao();
        TAddfeiJILU r;
        r.caho = QStringLiteral("商品");
        r.mi = QStringLiteral("-");
        r.jitype = kPayGoods;
        r.fufei = total;
        r.DanHo = order;
        EXPECT_TRUE(data->main().Save_AddfeiJILU(r, QStringLiteral("Admin")));
        return order;
    }

    // A day at the café: members with top-ups and sessions, a member on a
    // PC right now, a temporary card, a counter sale, goods in stock, and a
    // card number given out a second time after a refund.
    void cafeDay()
    {
        // Ends with M1 at 110 and M2 at 59.50: 50 at opening, plus 22, minus 7.50 for the session,
        // minus 5. The ledger cases below quote these figures, so a changed amount here must be
        // carried over to their texts.
        newMember(QStringLiteral("M1"), 100, 10);
        newMember(QStringLiteral("M2"), 50, 0);
        topUp(QStringLiteral("M2"), 20, 2);
        LlveData s = logIn(QStringLiteral("A-01"), QStringLiteral("M2"));
        endMember(s, 7.5);
        topUp(QStringLiteral("M2"), -5, 0);
        // M3 is refunded and its number issued again to a new customer.
        newMember(QStringLiteral("M3"), 30, 0);
        // The session costs 4 of the 30 paid, which leaves the 26 that are refunded below.
        s = logIn(QStringLiteral("A-02"), QStringLiteral("M3"));
        endMember(s, 4);
        TAddfeiJILU refund;
        refund.caho = QStringLiteral("M3");
        refund.mi = QStringLiteral("退卡");
        refund.xiji = -26;
        refund.jitype = kPayRefund;
        ASSERT_TRUE(data->main().Save_AddfeiJILU(refund, QStringLiteral("Admin")));
        exec(QStringLiteral("delete from FEICA where caho='M3'"));
        // Moves the clock on, so that the number is not issued again at the very moment of the
        // refund. It also puts the start of the T100 session at 10:00:05, the time quoted in a
        // report line below.
        clock.advanceSecs(5);
        newMember(QStringLiteral("M3"), 15, 0);
        temporarySession(QStringLiteral("A-03"), QStringLiteral("T100"), 10, 6);
        counterSale(12);
        exec(QStringLiteral("insert into Sainbin (cName,cinputsu,danjian) values ('可乐',20,3)"));
        // The day ends with M1 still billing on A-01, the PC that M2 has left. That gives the
        // check one marked card which a session explains.
        logIn(QStringLiteral("A-01"), QStringLiteral("M1"));
    }

    // Starts again on an empty program folder at the fixture's first moment.
    void freshFolder()
    {
        // The test framework has already run SetUp, so the databases are closed first and the
        // folder is then deleted and made again under the same path. Setting the clock back gives
        // each case the same dates and order numbers.
        TearDown();
        ASSERT_TRUE(QDir(dir.path()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        clock.set(opening());
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }

    // Reduces a report to the kinds found. Repeated findings of one kind collapse, so a comparison
    // shows which rules were broken but not how often.
    std::set<Kind> kinds(const CheckReport &r)
    {
        std::set<Kind> k;
        for (const CheckFinding &f : r.findings)
            k.insert(f.kind);
        return k;
    }
};

// The three cards counted are M1, M2 and the second M3. T100 has no member card, and the deleted
// M3 is not counted apart.
TEST_F(DataCheck, ACafeDayWrittenThroughTheStoresPasses)
{
    ASSERT_NO_FATAL_FAILURE(cafeDay());
    const CheckReport r = CheckData(db());
    EXPECT_TRUE(r.ok()) << r.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.lines().last(), QStringLiteral("数据检查完成：全部正常。"));
    EXPECT_TRUE(r.lines().contains(QStringLiteral("按记录核对了 3 张会员卡的余额")))
        << r.lines().join(QLatin1Char('\n')).toStdString();
}

// Breaks a healthy day in one way per case and compares the kinds as an exact set, so a finding
// too many fails just as a missing one does. The report line must match in full; the row below it
// needs to contain the given text.
TEST_F(DataCheck, EachBrokenRuleIsReportedWithItsRows)
{
    struct Case {
        const char *name;
        std::function<void(DataCheck &)> breakIt;
        std::set<Kind> expected;
        const char *line;  // a line of the report
        const char *row;   // a row shown under it
    };
    const std::vector<Case> cases = {
        {"mark left on a card nobody uses",
         [](DataCheck &t) { t.exec(QStringLiteral("update FEICA set YesDenLu=1 where caho='M2'")); },
         {Kind::OrphanedCardMark}, "卡号 M2 标记为已登录，但没有电脑在用这张卡计费", "FEICA CAHO=M2 YesDenLu=1"},
        {"billing member whose card lost its mark",
         [](DataCheck &t) { t.exec(QStringLiteral("update FEICA set YesDenLu=0 where caho='M1'")); },
         {Kind::UnmarkedSession}, "A-01 号机正在用会员卡 M1 计费，但这张卡没有标记为已登录", "mi=A-01 CAHO=M1"},
        {"billing member whose card is gone",
         [](DataCheck &t) { t.exec(QStringLiteral("delete from FEICA where caho='M1'")); },
         {Kind::UnmarkedSession}, "A-01 号机正在用会员卡 M1 计费，但卡库里没有这张卡", "TLlve ID="},
        {"one card billing on two machines",
         [](DataCheck &t) { ASSERT_TRUE(t.data->main().UpdateTLlve(t.session("A-04", "M1", 1, 110))); },
         {Kind::CardOnTwoMachines}, "卡号 M1 同时在 2 台电脑上计费", "mi=A-04"},
        {"balance changed without a record",
         [](DataCheck &t) { t.exec(QStringLiteral("update FEICA set yufei=yufei+1 where caho='M2'")); },
         {Kind::LedgerMismatch}, "会员卡 M2 余额 60.50 元，按记录应为 59.50 元（开卡 50.00、开卡优惠 0.00、充值 15.00、"
                                 "优惠 2.00、消费 7.50），相差 1.00 元",
         "AddfeiJILU ID=2 jitype=1"},
        {"top-up recorded but never put on the card",
         [](DataCheck &t) {
             // Writes the record without the card update that topUp() makes first. The records
             // then give 100 + 10 + 30 = 140 against 110 on the card, a difference of -30.
             ASSERT_TRUE(t.data->main().SaveAddfeiJILUFei(30, 0, -1, kPayTopUp, "M1", "会员加钱", "Admin"));
         },
         {Kind::LedgerMismatch},
         "会员卡 M1 余额 110.00 元，按记录应为 140.00 元（开卡 100.00、开卡优惠 10.00、充值 30.00、优惠 0.00、消费 "
         "0.00），相差 -30.00 元",
         "FEICA CAHO=M1 yufei=110.00"},
        {"one session ended twice",
         [](DataCheck &t) {
             // The copy includes the order number, so one statement breaks three rules: two usage
             // records for one start, two against a single payment, and one number on two orders.
             t.exec(QStringLiteral("insert into JILU (mi,caho,catype,dates,timedu,xiji,DanHo) select mi,caho,catype,"
                                   "dates,timedu,xiji,DanHo from JILU where caho='T100'"));
         },
         {Kind::DuplicateUsage, Kind::PaymentMismatch, Kind::OrderNumberTwice},
         "A-03 号机卡号 T100 于 2026-12-14 10:00:05 开始的上机有 2 条上机记录（一次上机结了多次账）", "JILU ID="},
        {"payment booked twice",
         [](DataCheck &t) {
             // DanHo is left out of the copied columns, so the second payment does not count as a
             // reused order number as well.
             t.exec(QStringLiteral("insert into AddfeiJILU (dates,caho,mi,catype,xiji,jitype) select dates,caho,mi,"
                                   "catype,xiji,jitype from AddfeiJILU where caho='T100'"));
         },
         {Kind::PaymentMismatch}, "A-03 号机卡号 T100 的结账收费记录有 2 条，上机记录只有 1 条（重复收费记录）",
         "AddfeiJILU ID="},
        {"session end without its payment",
         [](DataCheck &t) { t.exec(QStringLiteral("delete from AddfeiJILU where caho='T100'")); },
         {Kind::PaymentMismatch}, "A-03 号机卡号 T100 的上机记录有 1 条，结账收费记录只有 0 条（下机未收费记录）",
         "JILU ID="},
        {"order number of a session used by a counter sale",
         [](DataCheck &t) {
             // Gives the counter sale the number of the T100 session, SA20261214001, in place of
             // its own SA20261214002.
             t.exec(QStringLiteral("update AddfeiJILU set DanHo=(select DanHo from JILU where caho='T100') "
                                   "where jitype=4"));
         },
         {Kind::OrderNumberTwice}, "订单号 SA20261214001 被 2 笔订单重复使用", "商品"},
        {"day serial behind the numbers used",
         [](DataCheck &t) { t.exec(QStringLiteral("update zibiaoDanHo set DanHo='SA20261214001'")); },
         {Kind::OrderSerialBehind}, "订单号流水停在 SA20261214001，但 SA20261214002 已经用过：以后会发出重复的订单号",
         "zibiaoDanHo ID="},
        {"stock below zero",
         [](DataCheck &t) { t.exec(QStringLiteral("update Sainbin set cinputsu=-2")); },
         {Kind::NegativeStock}, "商品 可乐 的库存为 -2", "cinputsu=-2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshFolder());
        ASSERT_NO_FATAL_FAILURE(cafeDay());
        // The undamaged day has to pass first; otherwise a finding could not be put down to
        // breakIt.
        ASSERT_TRUE(CheckData(db()).ok());
        ASSERT_NO_FATAL_FAILURE(c.breakIt(*this));
        const CheckReport r = CheckData(db());
        const QString text = r.lines().join(QLatin1Char('\n'));
        EXPECT_EQ(kinds(r), c.expected) << text.toStdString();
        const QStringList lines = r.lines();
        const qsizetype at = lines.indexOf(QString::fromUtf8(c.line));
        EXPECT_GE(at, 0) << text.toStdString();
        // With at = -1 the loop below would start at the top of the report and search rows of some
        // other finding.
        if (at < 0)
            continue;
        // The rows concerned are indented under their line.
        bool rowShown = false;
        for (qsizetype i = at + 1; i < lines.size() && lines[i].startsWith(QLatin1String("    ")); ++i)
            rowShown = rowShown || lines[i].contains(QString::fromUtf8(c.row));
        EXPECT_TRUE(rowShown) << text.toStdString();
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("数据检查完成：发现")));
    }
}

TEST_F(DataCheck, CardsWithoutAnOpeningRecordAreNotedNotFailed)
{
    // A card from a card file import has no opening payment record.
    Tfeica3 c;
    // The card is stored without the payment record that newMember() adds. The check cannot work
    // out a balance for it, so it leaves a note and the report still counts as ok.
    c.CAHO = QStringLiteral("P9");
    c.catype = 1;
    c.yufei = 40;
    ASSERT_TRUE(data->cards().AddADOchin(c));
    const CheckReport r = CheckData(db());
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.notes.contains(QStringLiteral("1 张会员卡没有开卡收费记录（导入或旧数据），余额无法按记录核对")))
        << r.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DataCheck, RepairReleasesOnlyMarksNoSessionExplains)
{
    ASSERT_NO_FATAL_FAILURE(cafeDay());
    // Both cards are idle at this point, so the two marks have no session behind them. M1 is
    // marked too, but A-01 explains it.
    exec(QStringLiteral("update FEICA set YesDenLu=1 where caho in ('M2','M3')"));
    const CheckReport r = CheckData(db());
    ASSERT_EQ(r.orphanedCards(), (QStringList{QStringLiteral("M2"), QStringLiteral("M3")}));
    // M3 logs in between the check and the repair: its mark is real now.
    ASSERT_TRUE(data->main().UpdateTLlve(session(QStringLiteral("A-04"), QStringLiteral("M3"), 1, 15)));
    QString error;
    // The list still names M3, so the repair has to look at the sessions again and not rely on the
    // earlier report. It returns the cards it did release.
    EXPECT_EQ(ReleaseOrphanedCardMarks(db(), r.orphanedCards(), &error), QStringList{QStringLiteral("M2")});
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(count(QStringLiteral("select YesDenLu from FEICA where caho='M2'")), 0);
    EXPECT_EQ(count(QStringLiteral("select YesDenLu from FEICA where caho='M3'")), 1);
    EXPECT_EQ(count(QStringLiteral("select YesDenLu from FEICA where caho='M1'")), 1);
    EXPECT_TRUE(CheckData(db()).ok()) << CheckData(db()).lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(DataCheck, ARepairThatCannotCommitReleasesNothing)
{
    ASSERT_NO_FATAL_FAILURE(cafeDay());
    exec(QStringLiteral("update FEICA set YesDenLu=1 where caho in ('M2','M3')"));
    // Both releases run; the commit fails and takes them back.
    db().injectFault(QStringLiteral("COMMIT"), 1);
    QString error;
    EXPECT_TRUE(ReleaseOrphanedCardMarks(db(), {QStringLiteral("M3"), QStringLiteral("M2")}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(count(QStringLiteral("select count(*) from FEICA where YesDenLu=1 and caho in ('M2','M3')")), 2);
}

} // namespace
