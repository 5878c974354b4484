/*
 * Checks the order numbers, table rows and byte streams that storage produces, by calling md() and
 * cards() and reading the tables back through db(). The tests take the time from a clock they set
 * by hand, and call reopen() where a result has to survive a restart. runningSession() supplies
 * the session that the save, lookup and record tests copy and change. Checkout adds a member card
 * and a registered machine, so that a complete checkout can be run and broken at chosen
 * statements. The last tests take the output of DataSetToStream apart with areaText() and intAt(),
 * and their offsets spell out its layout.
 */
#include "storagefixture.h"

#include "common/helpers.h"

#include <QtEndian>

namespace {

// ---------------------------------------------------------- order numbers

struct OrderCase {
    // A number is the prefix SA, the day as yyyyMMdd and a serial padded to three digits:
    // SA20240501009 is the ninth of 1 May 2024.
    const char *stored;   // zibiaoDanHo row before, "" for none
    QDate today;
    // With false the call only looks ahead: it returns the next number but leaves the row alone,
    // except when the table is still empty.
    bool store;
    const char *expected;
    const char *storedAfter;
};

class OrderNumbers : public StorageTest, public ::testing::WithParamInterface<OrderCase> {};

// Seeds at most one row, draws one number and compares both the answer and the table. group_concat
// joins the rows, so a number added beside the old one, instead of replacing it, would show as a
// comma list and fail.
TEST_P(OrderNumbers, NextNumber)
{
    const OrderCase &c = GetParam();
    if (*c.stored) {
        ASSERT_TRUE(db().execute(QStringLiteral("insert into zibiaoDanHo (DanHo) values (?1)"), {QString::fromLatin1(c.stored)}));
    }
    clock.set(QDateTime(c.today, QTime(9, 30)));
    EXPECT_EQ(md().binzhenhao(QStringLiteral("SA"), c.store), QString::fromLatin1(c.expected));
    EXPECT_EQ(scalar(QStringLiteral("select group_concat(DanHo) from zibiaoDanHo")).toString(),
              QString::fromLatin1(c.storedAfter));
}

// The serial is what follows the first ten characters, two of prefix and eight of date. In
// SA202405011000 that is 1000, so 1001 comes next; reading just the last three digits would give
// 000 and issue 001 a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderNumbers,
    ::testing::Values(
        // The first number ever is stored even when not asked to.
        OrderCase{"", QDate(2024, 5, 1), false, "SA20240501001", "SA20240501001"},
        OrderCase{"", QDate(2024, 5, 1), true, "SA20240501001", "SA20240501001"},
        // A new day restarts at 001 whatever the last serial was.
        OrderCase{"SA20240430057", QDate(2024, 5, 1), true, "SA20240501001", "SA20240501001"},
        OrderCase{"SA20240501009", QDate(2024, 5, 1), true, "SA20240501010", "SA20240501010"},
        OrderCase{"SA20240501009", QDate(2024, 5, 1), false, "SA20240501010", "SA20240501009"},
        // Past 999 the serial grows and is read back by position.
        OrderCase{"SA20240501999", QDate(2024, 5, 1), true, "SA202405011000", "SA202405011000"},
        OrderCase{"SA202405011000", QDate(2024, 5, 1), true, "SA202405011001", "SA202405011001"},
        OrderCase{"SA202405011000", QDate(2024, 5, 2), true, "SA20240502001", "SA20240502001"},
        OrderCase{"SA202405019999", QDate(2024, 5, 1), true, "SA2024050110000", "SA2024050110000"}));

TEST_F(StorageTest, OrderNumbersContinueAcrossRestartsAndDays)
{
    // The clock stands still during the 1001 draws, two seconds before midnight, so that
    // advanceSecs(3) further down lands on 00:00:01 of the 15th.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 58)));
    QStringList issued;
    for (int i = 0; i < 1001; ++i)
        issued << md().binzhenhao();
    EXPECT_EQ(issued.first(), QStringLiteral("SA20261214001"));
    EXPECT_EQ(issued[998], QStringLiteral("SA20261214999"));
    EXPECT_EQ(issued.last(), QStringLiteral("SA202612141001"));
    reopen();
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA202612141002"));
    clock.advanceSecs(3);  // Tuesday 00:00:01
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA20261215001"));
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA20261215002"));
    // The 1001 numbers of the loop plus these two, one from after the restart and one from after
    // midnight, make 1003 if no two are equal.
    issued << QStringLiteral("SA202612141002") << QStringLiteral("SA20261215001");
    issued.removeDuplicates();
    EXPECT_EQ(issued.size(), 1003);  // never the same number twice
    EXPECT_EQ(count(QStringLiteral("zibiaoDanHo")), 1);
}

// The desk's date was a day ahead and is put right: the numbers of today
// that sales and records already carry are not issued a second time (two
// orders would share their lines).
TEST_F(StorageTest, AClockSetBackADayContinuesAfterTheNumbersAlreadyUsed)
{
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    const QString sold = md().binzhenhao();
    const QString played = md().binzhenhao();
    ASSERT_EQ(played, QStringLiteral("SA20261214002"));
    // 001 goes into a sale line and 002 into a usage record, because numbers in use are looked up
    // in such tables and not just in zibiaoDanHo.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into ListSainbin (cName,DanHo) values ('可乐',?1)"), {sold}));
    ASSERT_TRUE(db().execute(QStringLiteral("insert into JILU (DanHo) values (?1)"), {played}));
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(10, 5)));  // a day ahead by mistake
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA20261215001"));
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 6)));  // put right
    // The stored number is now one of the 15th. Restarting at 001 because the day differs would
    // repeat the sold number; the highest serial of the 14th in use is 002, hence 003.
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA20261214003"));
    // A lost serial row starts after the numbers used as well.
    ASSERT_TRUE(db().execute(QStringLiteral("delete from zibiaoDanHo")));
    // The trailing blanks must not disturb reading the serial: 007 is the highest of the day, so
    // 008 follows although 003 was the last one issued.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into AddfeiJILU (DanHo) values ('SA20261214007  ')")));
    EXPECT_EQ(md().binzhenhao(), QStringLiteral("SA20261214008"));
}

TEST_F(StorageTest, OrderNumberErrorGivesEmptyTextAndALogLine)
{
    db().injectFault(QStringLiteral("zibiaoDanHo"));
    EXPECT_EQ(md().binzhenhao(), QString());
    EXPECT_TRUE(errorLog().contains(QStringLiteral("DataModule1.binzhenhao:injected fault")));
}

// ------------------------------------------------------------ session rows

LlveData runningSession()
{
    // The amounts xifei 4.5, Usfei 4.25, fufei 3.5 and yaofeis 1.5 differ from one another, so a
    // mixed-up column shows. They are also exact in binary and lose nothing when stored.
    // qingyuName stays unset.
    LlveData s;
    s.mi = QStringLiteral("PC07");
    s.statime = QDateTime(QDate(2026, 12, 14), QTime(8, 30, 5));
    s.Ustimes = 90;
    s.baoUstime = 120;
    s.CAHO = QStringLiteral("8800123");
    s.fupro = true;
    s.yufei = 20;
    s.yaofeis = 1.5;
    s.xifei = 4.5;
    s.Usfei = 4.25;
    s.Startyufei = 20;
    s.fufei = 3.5;
    s.catype = 1;
    s.jifeitype = 2;
    s.cfeiName = QStringLiteral("普通会员");
    s.ShowsanNa = QStringLiteral("计费");
    s.cName = QStringLiteral("张三");
    s.zhentype = 0;
    s.ZHENHAO = QStringLiteral("110101199001011234");
    s.IPadd = QStringLiteral("192.168.1.7");
    s.NeMaxAdd = QStringLiteral("00-11-22-33-44-55");
    s.wanID = QStringLiteral("aaaa");
    s.usbaotimed = true;
    s.bazu = QStringLiteral("充值10");
    s.DanHo = QStringLiteral("SA20261214003");
    s.qingyuNameID = 1;
    s.sifei = 15.5;
    s.jitype = 0;
    return s;
}

// The result is the ID of the area the new machine was put in, or 0 if the machine is already
// registered. The first call for PC01 gives 1, the seeded default area; the second adds no row.
TEST_F(StorageTest, MachineRegistrationJoinsTheDefaultArea)
{
    EXPECT_EQ(md().AddADOTILivecom(QStringLiteral("PC01")), 1);
    EXPECT_EQ(md().AddADOTILivecom(QStringLiteral("PC01")), 0);
    EXPECT_EQ(count(QStringLiteral("TLlve")), 1);
    LlveData row;
    ASSERT_TRUE(md().LoadTLlve(QStringLiteral("PC01"), &row));
    EXPECT_EQ(row.qingyuName, QStringLiteral("默认区域"));
    EXPECT_EQ(row.statime, clock.now());
    EXPECT_FALSE(row.fupro);
    EXPECT_EQ(row.CAHO, QStringLiteral("-"));

    // Without the default area it is created first.
    ASSERT_TRUE(db().exec(QStringLiteral("delete from qingyuSetName where qingyuName='默认区域'")));
    // 0 means that there is no default area. Registering PC02 then creates it with ID 4, since the
    // seeded areas 2 and 3 are still there.
    EXPECT_EQ(md().DefaultAreaID(), 0);
    EXPECT_EQ(md().AddADOTILivecom(QStringLiteral("PC02")), 4);
    EXPECT_EQ(md().DefaultAreaID(), 4);
    ASSERT_TRUE(md().LoadTLlve(QStringLiteral("PC02"), &row));
    EXPECT_EQ(row.qingyuNameID, 4);
}

TEST_F(StorageTest, FullSaveAndLoadRoundTrip)
{
    const LlveData s = runningSession();
    md().AddADOTILivecom(s.mi);
    ASSERT_TRUE(md().UpdateTLlve(s));
    ASSERT_TRUE(md().UpdateTLlveDanHo(s));
    ASSERT_EQ(md().UpdateuseWajipassQueryTLlve(s.mi, QStringLiteral("v2.1")), 1);
    LlveData r;
    ASSERT_TRUE(md().LoadTLlve(s.mi, &r));
    EXPECT_EQ(r.statime, s.statime);
    EXPECT_EQ(r.Ustimes, 90);
    EXPECT_EQ(r.baoUstime, 120);
    EXPECT_EQ(r.CAHO, s.CAHO);
    EXPECT_TRUE(r.fupro);
    EXPECT_DOUBLE_EQ(r.yufei, 20);
    EXPECT_DOUBLE_EQ(r.yaofeis, 1.5);
    EXPECT_DOUBLE_EQ(r.xifei, 4.5);
    EXPECT_DOUBLE_EQ(r.Usfei, 4.25);
    EXPECT_DOUBLE_EQ(r.fufei, 3.5);
    EXPECT_EQ(r.jifeitype, 2);
    EXPECT_EQ(r.cfeiName, s.cfeiName);
    EXPECT_EQ(r.cName, s.cName);
    EXPECT_EQ(r.ZHENHAO, s.ZHENHAO);
    EXPECT_EQ(r.NeMaxAdd, s.NeMaxAdd);
    EXPECT_EQ(r.wanID, s.wanID);
    EXPECT_TRUE(r.usbaotimed);
    EXPECT_EQ(r.bazu, s.bazu);
    EXPECT_EQ(r.DanHo, s.DanHo);
    EXPECT_EQ(r.useWajipass, QStringLiteral("v2.1"));
    EXPECT_EQ(r.qingyuName, QStringLiteral("默认区域"));  // the full save leaves the area alone

    // The light save carries Ustimes and Usfei to 91 and 4.3. The 99 in xifei must not reach the
    // table, which keeps the 4.5 of the full save.
    LlveData tick = s;
    tick.Ustimes = 91;
    tick.Usfei = 4.3;
    tick.xifei = 99;  // not part of the light save
    ASSERT_TRUE(md().TLiveXiaoWriet(tick));
    ASSERT_TRUE(md().LoadTLlve(s.mi, &r));
    EXPECT_EQ(r.Ustimes, 91);
    EXPECT_DOUBLE_EQ(r.Usfei, 4.3);
    EXPECT_DOUBLE_EQ(r.xifei, 4.5);

    bool ok = false;
    EXPECT_EQ(md().LoadAllTLlve(&ok).size(), 1u);
    EXPECT_TRUE(ok);
}

// A card or machine counts as in use only while its row has fupro set, so the same row is queried
// first with fupro false and then with true.
TEST_F(StorageTest, CardInUseQueries)
{
    LlveData s = runningSession();
    md().AddADOTILivecom(s.mi);
    s.fupro = false;
    ASSERT_TRUE(md().UpdateTLlve(s));
    // Filled beforehand to show that a miss clears the output and does not leave an old machine
    // name behind.
    QString mi = QStringLiteral("stale");
    EXPECT_FALSE(md().TLiveFindUse(s.CAHO, &mi));
    EXPECT_TRUE(mi.isEmpty());
    EXPECT_FALSE(md().TestListcahojifei(s.CAHO));
    EXPECT_FALSE(md().GetMiYesjifei(s.mi));
    s.fupro = true;
    ASSERT_TRUE(md().UpdateTLlve(s));
    EXPECT_TRUE(md().TLiveFindUse(s.CAHO, &mi));
    EXPECT_EQ(mi, QStringLiteral("PC07"));
    EXPECT_TRUE(md().TestListcahojifei(s.CAHO));
    EXPECT_TRUE(md().GetMiYesjifei(s.mi));
    EXPECT_FALSE(md().GetMiYesjifei(QStringLiteral("PC99")));

    // The row is found by the card number, and its balance is replaced, not added to: 20 becomes
    // 12.5.
    ASSERT_TRUE(md().AddrLiveswsend(12.5, s.CAHO));
    s.fufei = 8;
    ASSERT_TRUE(md().UpdateLivesfufei(s));
    ASSERT_TRUE(md().UdateTLlvesqingyuNameID(s.mi, 3));
    LlveData r;
    ASSERT_TRUE(md().LoadTLlve(s.mi, &r));
    EXPECT_DOUBLE_EQ(r.yufei, 12.5);
    EXPECT_DOUBLE_EQ(r.fufei, 8);
    EXPECT_EQ(r.qingyuNameID, 3);
    EXPECT_EQ(md().DelADOQueryTLlve(s.mi), 1);
    EXPECT_FALSE(md().LoadTLlve(s.mi, &r));
}

// ----------------------------------------------------------------- records

TEST_F(StorageTest, UsageRecordTakesTheSessionValues)
{
    LlveData s = runningSession();
    s.yestongjied = true;
    // The record takes its start from the session and its end from the clock: dates is 08:30:05,
    // timedu 10:00:30.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 30)));
    ASSERT_TRUE(md().savejilu(s, QStringLiteral("-"), QStringLiteral("aaaa")));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select * from JILU"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.text(0, QStringLiteral("mi")), QStringLiteral("PC07"));
    EXPECT_EQ(rs.text(0, QStringLiteral("caho")), QStringLiteral("8800123"));
    EXPECT_EQ(rs.integer(0, QStringLiteral("catype")), 1);
    EXPECT_EQ(rs.integer(0, QStringLiteral("jilutype")), 2);
    EXPECT_EQ(rs.text(0, QStringLiteral("dates")), QStringLiteral("2026-12-14 08:30:05"));
    EXPECT_EQ(rs.text(0, QStringLiteral("timedu")), QStringLiteral("2026-12-14 10:00:30"));
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("rufei")), 20);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("fufei")), 3.5);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("xiji")), 4.5);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("sifei")), 15.5);
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yaofeis")), 1.5);
    EXPECT_EQ(rs.integer(0, QStringLiteral("yestongjied")), 1);
    EXPECT_EQ(rs.integer(0, QStringLiteral("yesExited")), 0);
    EXPECT_EQ(rs.text(0, QStringLiteral("DanHo")), QStringLiteral("SA20261214003"));
    EXPECT_EQ(rs.text(0, QStringLiteral("NetMacAdr")), QStringLiteral("-"));
    EXPECT_EQ(rs.text(0, QStringLiteral("wali")), QStringLiteral("aaaa"));
    EXPECT_TRUE(rs.isNull(0, QStringLiteral("barname")));
}

// Blank and empty texts are treated alike: the two spaces in CAHO and the empty cName both end up
// as a dash. So does the empty operator name given to SaveAddfeiJILU.
TEST_F(StorageTest, EmptyTextsOfARecordBecomeDashes)
{
    LlveData s = runningSession();
    s.CAHO = QStringLiteral("  ");
    s.cName.clear();
    s.bazu.clear();
    s.ZHENHAO.clear();
    s.DanHo.clear();
    ASSERT_TRUE(md().savejilu(s, QStringLiteral("-"), QStringLiteral("Admin")));
    ASSERT_TRUE(md().SaveAddfeiJILU(s, QStringLiteral("-"), QString()));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select caho,cName,bazu,ZHENHAO,DanHo from JILU"), {}, &rs));
    EXPECT_EQ(rs.rows[0], (QVariantList{"-", "-", "-", "-", "-"}));
    ASSERT_TRUE(db().select(QStringLiteral("select caho,zibanwanli,DanHo,bazu,jitype,catype,xiji from AddfeiJILU"), {}, &rs));
    EXPECT_EQ(rs.rows[0], (QVariantList{"-", "-", "-", "-", qint64(0), qint64(1), 4.5}));
}

TEST_F(StorageTest, PaymentWritersFillTheirColumns)
{
    ASSERT_TRUE(md().SaveAddfeiJILUFei(50, 5, 2, kPayTopUp, QStringLiteral("M1"), QStringLiteral("会员加钱"),
                                       QStringLiteral("aaaa")));
    TAddfeiJILU refund;
    // SQLite does not enforce the length in CHAR(n), so the writer has to cut the texts: 40
    // characters become 30 here, and the 18 of the order number below become 16.
    refund.caho = QStringLiteral("R").repeated(40);
    refund.mi = QStringLiteral("退卡");
    refund.xiji = -30;
    refund.jitype = kPayRefund;
    refund.bazu = QStringLiteral("退卡");
    refund.DanHo = QStringLiteral("SA2026121400100000");  // longer than its 16 places
    ASSERT_TRUE(md().Save_AddfeiJILU(refund, QStringLiteral("Admin")));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select dates,caho,catype,mi,xiji,yaofei,qingyuNameID,zibanwanli,jitype,bazu,"
                                           "DanHo from AddfeiJILU order by ID"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 2);
    EXPECT_EQ(rs.rows[0], (QVariantList{"2026-12-14 10:00:00", "M1", qint64(1), "会员加钱", qint64(50), qint64(5),
                                        qint64(2), "aaaa", qint64(2), "充值", "-"}));
    EXPECT_EQ(rs.text(1, QStringLiteral("caho")), QStringLiteral("R").repeated(30));
    EXPECT_DOUBLE_EQ(rs.number(1, QStringLiteral("xiji")), -30);
    EXPECT_EQ(rs.integer(1, QStringLiteral("jitype")), 5);
    EXPECT_EQ(rs.text(1, QStringLiteral("DanHo")), QStringLiteral("SA20261214001000"));
}

// Quotes, semicolons and comment marks must come back unchanged, which holds as long as the values
// are bound as parameters and not pasted into the SQL text.
TEST_F(StorageTest, HostileTextsAreStoredVerbatim)
{
    const QString mi = QStringLiteral("PC'1; DROP TABLE JILU;--");
    LlveData s = runningSession();
    s.mi = mi;
    s.CAHO = QStringLiteral("x' OR '1'='1");
    s.cName = QStringLiteral("O'Brien \"; delete from TLlve");
    s.bazu = QStringLiteral("');--");
    md().AddADOTILivecom(mi);
    ASSERT_TRUE(md().UpdateTLlve(s));
    ASSERT_TRUE(md().savejilu(s, QStringLiteral("-"), QStringLiteral("a'b")));
    LlveData r;
    ASSERT_TRUE(md().LoadTLlve(mi, &r));
    EXPECT_EQ(r.CAHO, s.CAHO);
    EXPECT_EQ(r.cName, s.cName);
    EXPECT_EQ(r.bazu, s.bazu);
    QString found;
    EXPECT_TRUE(md().TLiveFindUse(s.CAHO, &found));
    EXPECT_EQ(found, mi);
    // Pasted into the statement, this text would make the condition true for any row; as a bound
    // value it matches no card.
    EXPECT_FALSE(md().TLiveFindUse(QStringLiteral("nothing' OR '1'='1"), &found));
    EXPECT_EQ(count(QStringLiteral("JILU")), 1);
    EXPECT_EQ(scalar(QStringLiteral("select wali from JILU")).toString(), QStringLiteral("a'b"));
}

// The name comes from the newest walijianbai row, with Admin as the fallback when there is none. A
// newest row with an empty name also gives Admin; the search does not go back to bbbb.
TEST_F(StorageTest, LastHandOverOperator)
{
    EXPECT_EQ(md().GetOldUseName(), QStringLiteral("Admin"));
    ASSERT_TRUE(db().exec(QStringLiteral("insert into walijianbai (wali) values ('aaaa'),('bbbb')")));
    EXPECT_EQ(md().GetOldUseName(), QStringLiteral("bbbb"));
    ASSERT_TRUE(db().exec(QStringLiteral("insert into walijianbai (wali) values ('')")));
    EXPECT_EQ(md().GetOldUseName(), QStringLiteral("Admin"));
}

// ------------------------------------------------- money moves are atomic

class Checkout : public StorageTest {
protected:
    // The base set-up must run first, as cards() and md() are used right after it. A failed ASSERT
    // here makes gtest skip the test body, so the tests can rely on card M100 holding 30.
    void SetUp() override
    {
        StorageTest::SetUp();
        Tfeica3 card;
        card.CAHO = QStringLiteral("M100");
        card.MIMA = QStringLiteral("pw");
        card.catype = 1;
        card.yufei = 30;
        ASSERT_TRUE(cards().AddADOchin(card));
        md().AddADOTILivecom(QStringLiteral("PC07"));
    }
    // The checkout of a member session: usage record, payment record,
    // card debit and session save as one unit.
    bool checkout(LlveData &s)
    {
        // A step runs only if those before it succeeded. Returning without commit() lets tx go out
        // of scope, which takes back what was written in both database files.
        DbTransaction tx(db());
        if (!tx.ok())
            return false;
        bool ok = md().savejilu(s, QStringLiteral("-"), QStringLiteral("aaaa"));
        ok = ok && md().SaveAddfeiJILU(s, QStringLiteral("-"), QStringLiteral("aaaa"));
        // Debits xifei from the card named in CAHO: 30 less 7.5 leaves 22.5.
        ok = ok && cards().savefeitable(s);
        LlveData reset;
        reset.mi = s.mi;
        ok = ok && md().UpdateTLlve(reset);
        return ok && tx.commit();
    }
    // Both files have a FEICA table. SQLite looks in main before attached databases, so the plain
    // name reads the card file.
    double balance() { return scalar(QStringLiteral("select yufei from FEICA where CAHO='M100'")).toDouble(); }
};

TEST_F(Checkout, CommitsRecordsAndCardDebitTogether)
{
    LlveData s = runningSession();
    s.CAHO = QStringLiteral("M100");
    s.xifei = 7.5;
    ASSERT_TRUE(checkout(s));
    EXPECT_EQ(count(QStringLiteral("JILU")), 1);
    EXPECT_EQ(count(QStringLiteral("AddfeiJILU")), 1);
    EXPECT_DOUBLE_EQ(balance(), 22.5);
    reopen();  // on disk in both files
    EXPECT_DOUBLE_EQ(balance(), 22.5);
    EXPECT_EQ(count(QStringLiteral("JILU")), 1);
}

TEST_F(Checkout, AFailingStatementLeavesNothingWritten)
{
    // The faults stop the unit at ever later steps: payment record, card debit, session save and
    // the commit itself. The usage record is already written in all four rounds and has to be
    // taken back.
    for (const char *failing : {"INSERT INTO AddfeiJILU", "Update FEICA", "Update TLlve", "COMMIT"}) {
        LlveData s = runningSession();
        s.CAHO = QStringLiteral("M100");
        s.xifei = 7.5;
        db().injectFault(QString::fromLatin1(failing));
        EXPECT_FALSE(checkout(s)) << failing;
        // Without this a fault could carry over and stop the next round at the wrong step.
        db().clearFaults();
        EXPECT_EQ(count(QStringLiteral("JILU")), 0) << failing;
        EXPECT_EQ(count(QStringLiteral("AddfeiJILU")), 0) << failing;
        EXPECT_DOUBLE_EQ(balance(), 30) << failing;
        EXPECT_FALSE(db().inTransaction());
    }
}

// -------------------------------------------------------- result-set stream

QString areaText(const QByteArray &b, int offset, int bytes)
{
    // Reads UTF-16 little endian up to the first zero or the end of the area. A text without its
    // zero would come back one character longer than the tests expect, which is how a missing
    // terminator is noticed. Nothing is checked against the end of b, so the area must lie within
    // it.
    QString s;
    for (int i = 0; i + 1 < bytes; i += 2) {
        const quint16 u = qFromLittleEndian<quint16>(b.constData() + offset + i);
        if (u == 0)
            break;
        s.append(QChar(u));
    }
    return s;
}

qint32 intAt(const QByteArray &b, int offset)
{
    return qFromLittleEndian<qint32>(b.constData() + offset);
}

// The stream is a 4-byte column count, then 520 bytes per column: name in the first 508, type at
// 508, size at 512, NOT NULL flag at 516. One-row mode without a row ends there; the other mode
// adds a row count of 0.
TEST_F(StorageTest, StreamOfAnEmptyResultInOneRowModeHasOnlyTheDescriptors)
{
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select mi,yufei,statime from TLlve"), {}, &rs));
    // The two bytes already present show that the stream is appended. They shift the offsets: the
    // count sits at 2, the first descriptor at 6.
    QByteArray out("xy");
    DataSetToStream(rs, &out, true);
    ASSERT_EQ(out.size(), 2 + 4 + 3 * 520);
    EXPECT_EQ(intAt(out, 2), 3);
    EXPECT_EQ(areaText(out, 6, 508), QStringLiteral("mi"));
    EXPECT_EQ(intAt(out, 6 + 508), 1);       // text
    EXPECT_EQ(intAt(out, 6 + 512), 20);      // CHAR(20)
    EXPECT_EQ(out.at(6 + 516), 1);           // NOT NULL
    EXPECT_EQ(intAt(out, 6 + 520 + 508), 7); // money
    EXPECT_EQ(intAt(out, 6 + 1040 + 508), 11);
    QByteArray all;
    DataSetToStream(rs, &all, false);
    EXPECT_EQ(all.size(), 4 + 3 * 520 + 4);
    EXPECT_EQ(intAt(all, 4 + 3 * 520), 0);
}

// After the row count come the cells, row by row, 1018 bytes each, with the value as text in the
// last 510. A null turns into a text that depends on the column type: a dash, 0 or the current
// time.
TEST_F(StorageTest, StreamValuesNullsAndOverlongTexts)
{
    ASSERT_TRUE(db().exec(QStringLiteral("insert into TLlve (mi,CAHO,yufei,statime) values ('PC1',NULL,NULL,NULL)")));
    const QString longName = QStringLiteral("名").repeated(300);
    ASSERT_TRUE(db().execute(QStringLiteral("insert into TLlve (mi,CAHO,yufei,statime) values ('PC2',?1,12.5,'2026-12-14 09:00:00')"),
                             {longName}));
    SqlResult rs;
    // The 400-character alias overfills the name area: 508 bytes hold 254 characters, one of them
    // the zero, so 253 are left.
    ASSERT_TRUE(db().select(QStringLiteral("select CAHO,yufei,statime,ustimes as \"%1\" from TLlve order by ID")
                                .arg(QStringLiteral("c").repeated(400)),
                            {}, &rs));
    QByteArray out;
    DataSetToStream(rs, &out, false);
    // head is 4 + 4 * 520 = 2084 bytes; the row count and eight cells of 1018 bring the stream to
    // 10232.
    const int head = 4 + 4 * 520;
    ASSERT_EQ(out.size(), head + 4 + 2 * 4 * 1018);
    EXPECT_EQ(intAt(out, head), 2);
    EXPECT_EQ(areaText(out, 4 + 3 * 520, 508), QStringLiteral("c").repeated(253));
    // Cells are counted through the rows, four to each: value(1, 1) is cell 5, at head + 4 + 5 *
    // 1018, and its text starts 508 bytes further on.
    auto value = [&](int row, int col) { return areaText(out, head + 4 + (row * 4 + col) * 1018 + 508, 510); };
    EXPECT_EQ(value(0, 0), QStringLiteral("-"));
    EXPECT_EQ(value(0, 1), QStringLiteral("0"));
    EXPECT_EQ(value(0, 2), QStringLiteral("2026-12-14 10:00:00"));  // now
    EXPECT_EQ(value(0, 3), QStringLiteral("0"));
    // 510 bytes hold 255 characters, so the 300 are cut to 254 and the zero.
    EXPECT_EQ(value(1, 0), QStringLiteral("名").repeated(254));
    EXPECT_EQ(value(1, 1), QStringLiteral("12.5"));
    // The last character of every value area stays the terminating zero.
    EXPECT_EQ(qFromLittleEndian<quint16>(out.constData() + head + 4 + 4 * 1018 + 1016), 0);
    QByteArray one;
    // Rows count from 0, so 1 picks PC2. Unlike the empty result in the test before, a one-row
    // stream with a row has four bytes between descriptors and cells.
    DataSetToStream(rs, &one, true, 1);
    ASSERT_EQ(one.size(), head + 4 + 4 * 1018);
    EXPECT_EQ(areaText(one, head + 4 + 1018 + 508, 510), QStringLiteral("12.5"));
}

} // namespace
