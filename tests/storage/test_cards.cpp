/*
 * Exercises card and operator storage against a real SQLite database in a temporary folder:
 * lookup, log-in, debit, passwords, routing of statements, and import of card files. Most tests
 * write through CardData and then read the columns directly, so a write and a read that are wrong
 * in the same way cannot hide each other. Failures are provoked with an injected fault, which hits
 * the statement containing a given fragment, and are then looked for in the error log. One test
 * swaps the database for a recording route to see which statements leave the desk.
 */
#include "storagefixture.h"

#include "common/helpers.h"

namespace {

// Builds a card with the plain password; AddADOchin turns it into the stored digest. The default
// catype 1 is a member card, and the tests pass 0 for a temporary one, which a log-in uses up.
Tfeica3 card(const QString &number, double money, int catype = 1, const QString &password = QStringLiteral("abc"))
{
    Tfeica3 c;
    c.CAHO = number;
    c.MIMA = password;
    c.yufei = money;
    c.catype = catype;
    c.jingban = QStringLiteral("aaaa");
    return c;
}

// ------------------------------------------------------------ card lookup

struct LookupCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the list.
    const char *name;
    const char *number;
    const char *password;
    int mode;
    bool result;
    // Expected in BenID after the call; 0 goes with a successful lookup.
    int code;
};

class Lookup : public StorageTest, public ::testing::WithParamInterface<LookupCase> {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because it opens the database the cards are written
        // to. The balances 0.30 and 0.31 lie on either side of the limit: 0.30 is refused as no
        // money, and one cent more is accepted.
        StorageTest::SetUp();
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C100"), 25.5)));
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C030"), 0.30)));
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C031"), 0.31)));
    }
};

TEST_P(Lookup, ResultCode)
{
    const LookupCase &c = GetParam();
    // The same record carries the question in and the answer out: number and password are filled
    // here, and the lookup writes its code to BenID.
    Tfeica3 h;
    h.CAHO = QString::fromUtf8(c.number);
    h.MIMA = QString::fromUtf8(c.password);
    EXPECT_EQ(cards().FindFeiCaho(h, c.mode), c.result);
    EXPECT_EQ(h.BenID, c.code);
}

// Modes 1, 3 and 4 compare the password, modes 0 and 2 let a wrong one pass. A number shorter than
// two characters is refused with code 1 before any card is found. The quoted number runs in mode
// 0, where no password check can stop it, so code 4 shows that the whole text was taken as a card
// number.
INSTANTIATE_TEST_SUITE_P(
    Codes, Lookup,
    ::testing::Values(LookupCase{"found", "C100", "abc", 1, true, 0},
                      LookupCase{"emptyNumber", "", "abc", 1, false, 1},
                      LookupCase{"oneCharacter", "C", "abc", 1, false, 1},
                      LookupCase{"wrongPasswordChecked1", "C100", "abd", 1, false, 2},
                      LookupCase{"wrongPasswordChecked3", "C100", "", 3, false, 2},
                      LookupCase{"wrongPasswordChecked4", "C100", "x", 4, false, 2},
                      LookupCase{"wrongPasswordMode0", "C100", "abd", 0, true, 0},
                      LookupCase{"wrongPasswordMode2", "C100", "abd", 2, true, 0},
                      LookupCase{"balance030", "C030", "abc", 1, false, 3},
                      LookupCase{"balance031", "C031", "abc", 1, true, 0},
                      LookupCase{"noSuchCard", "C999", "abc", 1, false, 4},
                      LookupCase{"quotedNumber", "C100' OR '1'='1", "abc", 0, false, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StorageTest, LookupFillsTheRecordAlsoForNoMoney)
{
    Tfeica3 c = card(QStringLiteral("C030"), 0.3);
    c.cName.clear();
    ASSERT_TRUE(cards().AddADOchin(c));
    // Sets by SQL the columns that the new card does not fill, each to a value different from its
    // default, so that a column the lookup forgets is noticed.
    ASSERT_TRUE(db().exec(QStringLiteral(
        "update FEICA set cName='李四',ZHENHAO='ID1',cfeiName='普通会员',ICCaNo=2,yaofei=1.5,cisu=4,"
        "ExitDenluTime='2026-12-01 18:00:00',YesDenLu=1,tongkofei=1,jinfen=12 where CAHO='C030'")));
    Tfeica3 h;
    h.CAHO = QStringLiteral("C030");
    h.MIMA = QStringLiteral("abc");
    // The balance of 0.30 makes the lookup fail, yet the caller still gets the complete record,
    // for example to show whose card is empty. The typed password in MIMA is replaced by the
    // stored digest.
    EXPECT_FALSE(cards().FindFeiCaho(h, 1));
    EXPECT_EQ(h.BenID, kCardNoMoney);
    EXPECT_EQ(h.MIMA, QStringLiteral("3CD24FB0D6963F7D"));  // the stored digest of "abc"
    EXPECT_EQ(h.cName, QStringLiteral("李四"));
    EXPECT_EQ(h.ZHENHAO, QStringLiteral("ID1"));
    EXPECT_EQ(h.cfeiName, QStringLiteral("普通会员"));
    EXPECT_EQ(h.ICCaNo, 2);
    EXPECT_DOUBLE_EQ(h.yaofei, 1.5);
    EXPECT_EQ(h.cisu, 4);
    EXPECT_EQ(h.jinfen, 12);
    EXPECT_TRUE(h.YesDenLu);
    EXPECT_EQ(h.tongkofei, 1);
    EXPECT_EQ(h.ExitDenluTime, QDateTime(QDate(2026, 12, 1), QTime(18, 0)));
}

TEST_F(StorageTest, LookupDatabaseErrorIsCodeFive)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C100"), 25)));
    // The fragment is part of the lookup's select, so the add before it has to be finished first.
    db().injectFault(QStringLiteral("from feica"));
    Tfeica3 h;
    h.CAHO = QStringLiteral("C100");
    EXPECT_FALSE(cards().FindFeiCaho(h, 0));
    // A database error must stay distinct from a card that does not exist, or an outage would look
    // like a wrong number.
    EXPECT_EQ(h.BenID, kCardDbError);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("DM.FindFeiCaho: injected fault")));
}

// ------------------------------------------------------------ card writes

TEST_F(StorageTest, NewCardStoresTheDigestAndRefusesADuplicate)
{
    // Money is rounded to cents on the way in: 10.006 is stored as 10.01 and 2.004 as 2.00.
    Tfeica3 c = card(QStringLiteral("K1"), 10.006);
    c.yaofei = 2.004;
    ASSERT_TRUE(cards().AddADOchin(c));
    EXPECT_EQ(scalar(QStringLiteral("select MIMA from FEICA where CAHO='K1'")).toString(), QStringLiteral("3CD24FB0D6963F7D"));
    EXPECT_DOUBLE_EQ(scalar(QStringLiteral("select yufei from FEICA where CAHO='K1'")).toDouble(), 10.01);
    EXPECT_DOUBLE_EQ(scalar(QStringLiteral("select yaofei from FEICA where CAHO='K1'")).toDouble(), 2.0);
    // A different balance makes an overwrite visible: if the second add replaced the row, the next
    // select would give 99 instead of 10.01.
    c.yufei = 99;
    EXPECT_FALSE(cards().AddADOchin(c));
    EXPECT_DOUBLE_EQ(scalar(QStringLiteral("select yufei from FEICA where CAHO='K1'")).toDouble(), 10.01);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("FbDatams.AddADOchin: ")));
}

TEST_F(StorageTest, HostileCardTextsAreStoredVerbatim)
{
    // Each text would end a quoted SQL literal or start a new statement if it were pasted into the
    // SQL. They must arrive as plain values.
    const QStringList numbers = {QStringLiteral("x'; delete from FEICA;--"), QStringLiteral("a\"b;c"),
                                 QStringLiteral("1' OR '1'='1")};
    for (const QString &n : numbers) {
        Tfeica3 c = card(n, 5);
        c.jingban = QStringLiteral("op'); DROP TABLE PASS;--");
        ASSERT_TRUE(cards().AddADOchin(c)) << n.toStdString();
    }
    // Three cards were added and three operators were there from the start, so neither table lost
    // a row to the embedded statements.
    EXPECT_EQ(count(QStringLiteral("FEICA")), 3);
    EXPECT_EQ(count(QStringLiteral("PASS")), 3);
    for (const QString &n : numbers) {
        Tfeica3 h;
        h.CAHO = n;
        h.MIMA = QStringLiteral("abc");
        EXPECT_TRUE(cards().FindFeiCaho(h, 1)) << n.toStdString();
        EXPECT_EQ(h.CAHO, n);
    }
    // The number itself contains a quote, so this check has to bind it as a parameter too.
    EXPECT_EQ(scalar(QStringLiteral("select jingban from FEICA where CAHO=?1"), {numbers[0]}).toString(),
              QStringLiteral("op'); DROP TABLE PASS;--"));
}

TEST_F(StorageTest, LogInConsumesATemporaryCardAndMarksAMember)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("T1"), 10, 0)));
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 10, 1)));
    // Moves the clock past the time at which the cards were created, so that 11:05 in the result
    // can only come from the log-in.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 5)));
    EXPECT_TRUE(cards().xiaoetdenlu(card(QStringLiteral("T1"), 10, 0)));
    EXPECT_TRUE(cards().xiaoetdenlu(card(QStringLiteral("M1"), 10, 1)));
    // The temporary card is deleted by its log-in. The member card stays, with its log-in counter
    // raised to 1, the logged-in mark set and the time stored.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from FEICA where CAHO='T1'")).toInt(), 0);
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select cisu,YesDenLu,ExitDenluTime from FEICA where CAHO='M1'"), {}, &rs));
    EXPECT_EQ(rs.rows[0], (QVariantList{qint64(1), qint64(1), "2026-12-14 11:05:00"}));
}

TEST_F(StorageTest, PhoneTopUpSave)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 10)));
    // The balance passed in is the new total and not an amount to add: the stored 10 becomes
    // 60.00, not 70. The card type, points and yaofei are replaced in the same way, while cisu
    // goes up by one.
    Tfeica3 c = card(QStringLiteral("M1"), 60.004, 2);
    c.jinfen = 7;
    c.yaofei = 5;
    ASSERT_TRUE(cards().xiaoet(c));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select yufei,catype,cisu,jinfen,yaofei,ExitDenluTime from FEICA"), {}, &rs));
    EXPECT_EQ(rs.rows[0], (QVariantList{60.0, qint64(2), qint64(1), qint64(7), qint64(5), "2026-12-14 10:00:00"}));
}

TEST_F(StorageTest, NewCardPasswordIsStoredAsDigestAndNeverLogged)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 10)));
    ASSERT_TRUE(cards().xiaoetmima(QStringLiteral("n3w-Secret"), card(QStringLiteral("M1"), 0)));
    EXPECT_EQ(scalar(QStringLiteral("select MIMA from FEICA")).toString(), Md5Hex16(QStringLiteral("n3w-Secret")));
    // Makes the next password change fail, since an error path that logs the statement with its
    // values would write the password to the log.
    db().injectFault(QStringLiteral("set mima"));
    EXPECT_FALSE(cards().xiaoetmima(QStringLiteral("0ther-Secret"), card(QStringLiteral("M1"), 0)));
    const QString log = errorLog();
    // The log must name the method and the cause, but the password that was being set may not
    // appear in it.
    EXPECT_TRUE(log.contains(QStringLiteral("FbDatams.xiaoetmima: injected fault")));
    EXPECT_FALSE(log.contains(QStringLiteral("0ther-Secret")));
}

struct DebitCase {
    const char *name;
    // Money the session started with. It limits the charge, whatever the card itself holds.
    double yufei;
    double xifei;
    bool idCard;        // card number equals the identity document number
    double xifeiAfter;
    double balanceAfter;
    // Expected ICCaNo: 0 leaves the card usable, 1 disables it.
    int stateAfter;
};

class Debit : public StorageTest, public ::testing::WithParamInterface<DebitCase> {};

TEST_P(Debit, EndOfMemberSession)
{
    const DebitCase &c = GetParam();
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 20)));
    // Puts the card into the middle of a session, with values that the debit has to clear.
    ASSERT_TRUE(db().exec(QStringLiteral("update FEICA set yaofei=3,baoUstime=60,tongkofei=1,YesDenLu=1")));
    LlveData s;
    s.CAHO = QStringLiteral("M1");
    s.ZHENHAO = c.idCard ? QStringLiteral("M1") : QStringLiteral("-");
    s.yufei = c.yufei;
    s.xifei = c.xifei;
    ASSERT_TRUE(cards().savefeitable(s));
    // The charge is capped in the caller's record as well, so what is reported matches what was
    // taken. With session money 5 and a charge of 7, xifei becomes 5 and the card goes from 20 to
    // 15, not to 13.
    EXPECT_DOUBLE_EQ(s.xifei, c.xifeiAfter);
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select yufei,yaofei,baoUstime,tongkofei,YesDenLu,ICCaNo from FEICA"), {}, &rs));
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yufei")), c.balanceAfter);
    // Before the debit these four columns add up to 3 + 60 + 1 + 1 = 65. A sum of 0 shows that all
    // of them were reset.
    EXPECT_EQ(rs.integer(0, QStringLiteral("yaofei")) + rs.integer(0, QStringLiteral("baoUstime"))
                  + rs.integer(0, QStringLiteral("tongkofei")) + rs.integer(0, QStringLiteral("YesDenLu")),
              0);
    EXPECT_EQ(rs.integer(0, QStringLiteral("ICCaNo")), c.stateAfter);
}

// The third case has a card number equal to the identity document number. It is charged like the
// others, 20 - 2 = 18, but the card is disabled afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, Debit,
                         ::testing::Values(DebitCase{"withinMoney", 20, 7.5, false, 7.5, 12.5, 0},
                                           DebitCase{"cappedAtMoney", 5, 7, false, 5, 15, 0},
                                           DebitCase{"identityCardDisabled", 20, 2, true, 2, 18, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StorageTest, CompanionClearKeepsTheMoney)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 20)));
    ASSERT_TRUE(db().exec(QStringLiteral("update FEICA set baoUstime=60,tongkofei=1,lagtaozi=2.5")));
    // The record passed in carries a balance of 0, and the stored 20 must survive. The call uses
    // the record to find the card and does not write its money back.
    EXPECT_TRUE(cards().UPdaterufeiusefeilin(card(QStringLiteral("M1"), 0)));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select yufei,baoUstime,tongkofei,lagtaozi from FEICA"), {}, &rs));
    EXPECT_EQ(rs.rows[0], (QVariantList{qint64(20), qint64(0), qint64(0), qint64(0)}));
    EXPECT_FALSE(cards().UPdaterufeiusefeilin(card(QStringLiteral("nope"), 0)));
}

TEST_F(StorageTest, FreeCardsForAutomaticLogIn)
{
    // The order of insertion differs from the order of balances, so a list that is sorted only by
    // accident fails.
    for (const auto &[n, money] : std::vector<std::pair<QString, double>>{
             {"A", 5}, {"B", 50}, {"C", 1}, {"D", 20}, {"E", 30}})
        ASSERT_TRUE(cards().AddADOchin(card(n, money)));
    ASSERT_TRUE(db().exec(QStringLiteral("update FEICA set YesDenLu=1 where CAHO='E'")));
    std::vector<Tfeica3> list;
    // The argument 1 yields two cards, one more than the number given. They come with the highest
    // balance first: B with 50, then D with 20.
    ASSERT_TRUE(cards().AutoDenLufeica(list, 1));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].CAHO, QStringLiteral("B"));
    EXPECT_EQ(list[1].CAHO, QStringLiteral("D"));
    EXPECT_EQ(list[0].MIMA, QStringLiteral("3CD24FB0D6963F7D"));
    ASSERT_TRUE(cards().AutoDenLufeica(list, 10));
    // The list is refilled, not extended: appending to the two cards already in it would give
    // five.
    EXPECT_EQ(list.size(), 3u);  // C has only 1 yuan, E is logged in
}

// --------------------------------------------------------------- operators

TEST_F(StorageTest, OperatorPasswordsAreHashed)
{
    // The blanks around the password are dropped before hashing, so the entry without blanks
    // verifies below. The last argument, 1023, is what the password check hands back as rights.
    ASSERT_TRUE(cards().Savepass(QStringLiteral("cash1"), QStringLiteral(" s3cret "), 0, QStringLiteral("收银"), 7, 1023));
    const QString stored = scalar(QStringLiteral("select MIMA from PASS where NAME='cash1'")).toString();
    EXPECT_TRUE(CardData::IsPasswordHash(stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));
    int rights = 0;
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("cash1"), QStringLiteral("s3cret"), &rights));
    EXPECT_EQ(rights, 1023);
    // Upper and lower case count, and an empty entry does not open an account that has a password.
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("cash1"), QStringLiteral("S3cret")));
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("cash1"), QString()));
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("nobody"), QStringLiteral("s3cret")));
    bool hasPassword = false;
    EXPECT_TRUE(cards().ATinyTablepassReadPassl(QStringLiteral("cash1"), &hasPassword, &rights));
    EXPECT_TRUE(hasPassword);
    EXPECT_EQ(rights, 1023);
    // Saving again updates the row (same name).
    ASSERT_TRUE(cards().Savepass(QStringLiteral("cash1"), QString(), 1, QStringLiteral("x"), 3, 3));
    // The empty password is stored as a dash. Joining the columns into one text checks in a single
    // comparison that all of them were updated.
    EXPECT_EQ(scalar(QStringLiteral("select MIMA||'|'||jiexian||'|'||cljiexian||'|'||JIANXIAN||'|'||bazu from PASS "
                                    "where NAME='cash1'")).toString(),
              QStringLiteral("-|3|3|1|x"));
}

TEST_F(StorageTest, DashMeansNoOperatorPassword)
{
    // Starts at the opposite of the expected answer, so a call that never writes it is caught.
    bool hasPassword = true;
    int rights = 0;
    EXPECT_TRUE(cards().ATinyTablepassReadPassl(QStringLiteral("Admin"), &hasPassword, &rights));
    EXPECT_FALSE(hasPassword);
    EXPECT_EQ(rights, CardData::kSeedRights);
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("Admin"), QString()));
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("Admin"), QStringLiteral("-")));
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("Admin"), QStringLiteral("guess")));
    EXPECT_FALSE(cards().ATinyTablepassReadPassl(QString(), &hasPassword, &rights));
    EXPECT_FALSE(cards().ATinyTablepassReadPassl(QStringLiteral("nobody"), &hasPassword, &rights));
    // The rights read for Admin above must not be left in the variable after a failed lookup, or
    // an unknown name would seem to hold them.
    EXPECT_EQ(rights, 0);
}

TEST_F(StorageTest, PlainPasswordOfAnOldDatabaseVerifiesOnceThenBecomesAHash)
{
    // The value is stored with a trailing blank, and the entry without it must still match, so the
    // stored side is trimmed as well.
    ASSERT_TRUE(db().exec(QStringLiteral("update PASS set MIMA='oldpw ' where NAME='aaaa'")));
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("aaaa"), QStringLiteral("wrong")));
    EXPECT_EQ(scalar(QStringLiteral("select MIMA from PASS where NAME='aaaa'")).toString(), QStringLiteral("oldpw "));
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("aaaa"), QStringLiteral("oldpw")));
    EXPECT_TRUE(CardData::IsPasswordHash(scalar(QStringLiteral("select MIMA from PASS where NAME='aaaa'")).toString()));
    // The second check runs against the hash that the first one wrote and shows that the same
    // password still works.
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("aaaa"), QStringLiteral("oldpw")));
}

TEST_F(StorageTest, OperatorIds)
{
    EXPECT_EQ(cards().GetUseNameID(QStringLiteral("Admin")), 2);
    // An unknown name gives 0, while GetPassID reports an empty table with -1, so callers must
    // test for different values.
    EXPECT_EQ(cards().GetUseNameID(QStringLiteral("nobody")), 0);
    EXPECT_EQ(cards().GetPassID(), 1);
    ASSERT_TRUE(db().exec(QStringLiteral("delete from PASS")));
    EXPECT_EQ(cards().GetPassID(), -1);
    // With no operator at all the full-rights rule inserts Admin silently.
    EXPECT_TRUE(cards().EnsureFullRightsOperator().isEmpty());
    // 33554431 is 0x1FFFFFF, the value of Rights::Full. The dash means that the new account has no
    // password yet.
    EXPECT_EQ(scalar(QStringLiteral("select NAME||'|'||MIMA||'|'||jiexian from PASS")).toString(),
              QStringLiteral("Admin|-|33554431"));
}

TEST_F(StorageTest, InsertIfMissingLeavesAnExistingOperatorAlone)
{
    // Finding the name already there counts as success. The password, the rights and the note
    // passed in are all ignored, and the row keeps its values.
    ASSERT_TRUE(cards().SavepassIfMissing(QStringLiteral("aaaa"), QStringLiteral("pw"), 0, QStringLiteral("new"), 1, 1));
    EXPECT_EQ(scalar(QStringLiteral("select MIMA||'|'||jiexian||'|'||bazu from PASS where NAME='aaaa'")).toString(),
              QStringLiteral("-|2147483583|一般收银员"));
}

// --------------------------------------------------- routing seam

class RecordingRoute : public CardRoute {
public:
    bool isRemote() const override { return true; }
    // Answers like a server that has no matching row: the call succeeds with an empty result. With
    // failQueries set it reports a failure instead, which the lookup must translate into another
    // code.
    bool query(const QString &sql, const QVariantList &params, SqlResult *result) override
    {
        statements << sql;
        parameters << params;
        *result = SqlResult();
        return !failQueries;
    }
    bool execute(const QString &sql, const QVariantList &params) override
    {
        statements << sql;
        parameters << params;
        return true;
    }
    bool beginBatch() override { return true; }
    bool commitBatch() override { return true; }
    void rollbackBatch() override {}
    QString lastError() const override { return QStringLiteral("server down"); }
    int changes() const override { return 1; }  // the data server reports one row changed
    QStringList statements;
    QList<QVariantList> parameters;
    bool failQueries = false;
};

TEST_F(StorageTest, ChangesThatFindNoCardAreFailures)
{
    LlveData s;
    s.CAHO = QStringLiteral("nosuchcard");
    s.yufei = 5;
    s.xifei = 3;
    // An update or delete that matches no row is not an SQL error, so each of these methods has to
    // look at the number of changed rows. Without that a charge to a missing card would count as
    // booked.
    EXPECT_FALSE(cards().savefeitable(s));
    EXPECT_FALSE(cards().creditCard(QStringLiteral("nosuchcard"), 5, 0, 0));
    EXPECT_FALSE(cards().setCardState(QStringLiteral("nosuchcard"), 1));
    EXPECT_FALSE(cards().deleteTemporaryCard(QStringLiteral("nosuchcard")));
    Tfeica3 none;
    none.CAHO = QStringLiteral("nosuchcard");
    EXPECT_FALSE(cards().UPdaterufeiusefeilin(none));

    // A member card already marked logged in is not taken by a second log-in,
    // a temporary card used up cannot start a second session.
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 20)));
    EXPECT_TRUE(cards().xiaoetdenlu(card(QStringLiteral("M1"), 20, 1)));
    // Same call as the line above; only the mark set by the first log-in makes the difference.
    EXPECT_FALSE(cards().xiaoetdenlu(card(QStringLiteral("M1"), 20, 1)));
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("T1"), 10, 0)));
    EXPECT_TRUE(cards().xiaoetdenlu(card(QStringLiteral("T1"), 10, 0)));
    EXPECT_FALSE(cards().xiaoetdenlu(card(QStringLiteral("T1"), 10, 0)));
}

TEST_F(StorageTest, CardStatementsGoThroughTheInstalledRoute)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("L1"), 10)));  // local
    // Must be declared before it is installed and taken out before it goes out of scope, since the
    // card data keeps using it in between.
    RecordingRoute remote;
    cards().setRoute(&remote);
    Tfeica3 h;
    h.CAHO = QStringLiteral("L1");
    // The card exists in the local database, so finding nothing proves that there is no silent
    // fallback to local data.
    EXPECT_FALSE(cards().FindFeiCaho(h, 0));
    EXPECT_EQ(h.BenID, kCardNotFound);  // the remote side has no such card
    // Succeeds although no card was found, because the route reports one changed row for every
    // statement.
    EXPECT_TRUE(cards().xiaoetdenlu(card(QStringLiteral("L1"), 0, 1)));
    ASSERT_EQ(remote.statements.size(), 2);
    EXPECT_EQ(remote.statements[0], QStringLiteral("select * from feica where caho=?1"));
    // The number travels as a parameter beside the SQL and not inside it, on the remote route too.
    EXPECT_EQ(remote.parameters[0], QVariantList{QStringLiteral("L1")});
    EXPECT_EQ(scalar(QStringLiteral("select cisu from FEICA")).toInt(), 0);  // nothing ran locally
    remote.failQueries = true;
    EXPECT_FALSE(cards().FindFeiCaho(h, 0));
    EXPECT_EQ(h.BenID, kCardDbError);
    // Without a route the statements run on the local database again, and the same lookup finds
    // the card.
    cards().setRoute(nullptr);
    EXPECT_TRUE(cards().FindFeiCaho(h, 0));
}

// ----------------------------------------------- card batches and card files

QByteArray cardFile(int series)
{
    // Builds a file of one batch header, three card lines, one line without a number and 100 loose
    // bytes, which is 5 * 214 + 100 = 1170 bytes.
    QByteArray out;
    Tpingsanjica2008 header;
    header.caho = QStringLiteral("880001");
    // In a header line the fields carry other things than in a card line: mima holds the last card
    // number, rufei the money of the whole batch (3 * 10 = 30) and yaofei the face value of one
    // card.
    header.mima = QStringLiteral("880003");
    header.prindate = QDateTime(QDate(2026, 12, 10), QTime(15, 30));
    header.rufei = 30;
    header.headerCount = 3;
    header.yaofei = 10;
    header.wanID = series;
    header.dentime = QStringLiteral("222:3");
    header.bazu = QStringLiteral("十二月批次");
    out += header.toBytes();
    for (int i = 1; i <= 3; ++i) {
        Tpingsanjica2008 line;
        line.caho = QStringLiteral("88000%1").arg(i);
        line.mima = QStringLiteral("pw%1").arg(i);
        line.prindate = QDateTime(QDate(2026, 12, 10), QTime(0, 0));
        line.rufei = 10;
        line.catype = 0;
        line.cajitype = 0;
        line.dday = 30;
        // All three lines carry a bonus of 2.5, but only the second has the flag set. It becomes
        // 10 + 2.5 = 12.5, and the others stay at 10.
        line.yesyaofei = i == 2;
        line.yaofei = 2.5;
        line.wanID = series;
        // The third card is marked 1 here and ends up with ICCaNo 1, so it has to be activated
        // before use.
        line.dentime = i == 3 ? QStringLiteral("1") : QStringLiteral("0");
        out += line.toBytes();
    }
    Tpingsanjica2008 blank;  // no number: gives no card
    blank.mima = QStringLiteral("x");
    out += blank.toBytes();
    out += QByteArray(100, '\x7f');  // a cut-off tail is not a line
    return out;
}

TEST(CardFileLine, RoundTripAndLayout)
{
    Tpingsanjica2008 l;
    l.caho = QStringLiteral("卡12345");
    l.mima = QStringLiteral("pw");
    l.prindate = QDateTime(QDate(2026, 12, 10), QTime(12, 0));
    l.rufei = 12.5;
    l.dday = 400;
    l.yesyaofei = true;
    l.wanID = -7;
    l.dentime = QStringLiteral("1");
    const QByteArray b = l.toBytes();
    // Every line has the same length, which lets the import step through the file without
    // separators.
    ASSERT_EQ(b.size(), 214);
    // The first byte is the length of the text in bytes, not characters: 2 for the Chinese
    // character and 5 for the digits.
    EXPECT_EQ(quint8(b.at(0)), 7);  // GBK: one Chinese character is two bytes
    EXPECT_EQ(quint8(b.at(100)), 1);
    Tpingsanjica2008 r;
    ASSERT_TRUE(Tpingsanjica2008::parse(b, &r));
    EXPECT_EQ(r.caho, l.caho);
    EXPECT_EQ(r.prindate, l.prindate);
    EXPECT_DOUBLE_EQ(r.rufei, 12.5);
    EXPECT_EQ(r.dday, 400);
    EXPECT_TRUE(r.yesyaofei);
    EXPECT_EQ(r.wanID, -7);
    EXPECT_FALSE(r.isBatchHeader());
    // Day 0 is 1899-12-30 at midnight, so noon of the following day is 1.5.
    EXPECT_DOUBLE_EQ(DateTimeToDayCount(QDateTime(QDate(1899, 12, 31), QTime(12, 0))), 1.5);
    // Over-long texts are cut to the field, never past it.
    l.caho = QStringLiteral("9").repeated(50);
    Tpingsanjica2008::parse(l.toBytes(), &r);
    EXPECT_EQ(r.caho, QStringLiteral("9").repeated(30));
    // One byte short of a full line is refused, which is how the tail of a cut-off file is
    // recognised.
    EXPECT_FALSE(Tpingsanjica2008::parse(b.left(213), &r));
}

TEST_F(StorageTest, CardFileImportTwice)
{
    // QFile creates no directories, so the fayedd folder must exist already once the data modules
    // are open.
    const QString path = dir.filePath(QStringLiteral("fayedd/batch.txt"));
    {
        // The block closes the file before the import reads it; until then part of the data could
        // still sit in the buffer.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cardFile(12));
    }
    std::vector<qint64> positions;
    QStringList duplicates;
    ASSERT_TRUE(cards().AddADOPrintcaho(
        path, [&](qint64 pos, qint64 size) { positions.push_back(pos); EXPECT_EQ(size, 5 * 214 + 100); },
        &duplicates, false));
    EXPECT_TRUE(duplicates.isEmpty());
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // Progress ends after the last whole line, at 1070, and not at the file size of 1170, because
    // the loose bytes are never consumed as a line.
    EXPECT_EQ(positions.back(), 5 * 214);

    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select CAHO,MIMA,ExitDenluTime,yufei,catype,ICCaNo,cajitype,yaofei,cfeiName,dday "
                                           "from FEICA order by CAHO"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 3);
    // The plain password of the file is stored as a digest, and the unflagged bonus is dropped,
    // not kept in yaofei.
    EXPECT_EQ(rs.rows[0], (QVariantList{"880001", Md5Hex16(QStringLiteral("pw1")), "2026-12-10", qint64(10), qint64(0),
                                        qint64(0), qint64(0), qint64(0), "临时卡", qint64(30)}));
    EXPECT_DOUBLE_EQ(rs.number(1, QStringLiteral("yufei")), 12.5);  // bonus added to the money
    EXPECT_EQ(rs.integer(2, QStringLiteral("ICCaNo")), 1);          // needs activation
    ASSERT_TRUE(db().select(QStringLiteral("select PRIDATE,CAHOTYPE,CASU,STARHO,EXCAHO,CAHOFEI,EXCAHOSU,wanID,WALI from PRICAHO"),
                            {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    // The batch row comes from the header line: face value 10, three cards, first and last number,
    // total 30 and series 12.
    EXPECT_EQ(rs.rows[0], (QVariantList{"2026-12-10 15:30:00", qint64(10), qint64(3), "880001", "880003", qint64(30),
                                        qint64(3), qint64(12), "打卡"}));

    // The continuation point of this year's series 12 at face value 10.
    Tprinadd req;
    req.usfei = QStringLiteral("10");
    req.wanID = QStringLiteral("12");
    req.catype = QStringLiteral("0");
    req.catjiype = QStringLiteral("0");
    int next = 0;
    QString last;
    EXPECT_TRUE(cards().GetPringExcaho(&next, req, &last));
    // Three cards of the series are already recorded, so the next one is number 4.
    EXPECT_EQ(next, 4);
    EXPECT_EQ(last, QStringLiteral("880003"));
    // A series that is not a plain number is refused, and next is reset to 0, so the caller cannot
    // go on with the 4 from the call before.
    req.wanID = QStringLiteral("12 or 1=1");
    EXPECT_FALSE(cards().GetPringExcaho(&next, req, &last));
    EXPECT_EQ(next, 0);

    // Second import: every card is a duplicate, no second batch row.
    duplicates.clear();
    // Runs without a progress callback. Finding only known cards still counts as a successful
    // import, so the caller has to look at the duplicates list to see that nothing was added.
    ASSERT_TRUE(cards().AddADOPrintcaho(path, {}, &duplicates, false));
    EXPECT_EQ(duplicates, (QStringList{QStringLiteral("880001"), QStringLiteral("880002"), QStringLiteral("880003")}));
    EXPECT_EQ(count(QStringLiteral("FEICA")), 3);
    EXPECT_EQ(count(QStringLiteral("PRICAHO")), 1);
}

// Money and bonus are read as two numbers; a line whose sum is more than a
// card holds (or no number at all) is refused, not stored as a card with
// endless money, and the lines around it still import.
TEST_F(StorageTest, ACardLineWithMoreMoneyThanACardHoldsIsRefused)
{
    // The bonus flag is set on every line, so both amounts count towards the limit.
    const auto line = [](const char *caho, double rufei, double yaofei) {
        Tpingsanjica2008 l;
        l.caho = QString::fromLatin1(caho);
        l.mima = QStringLiteral("pw");
        l.prindate = QDateTime(QDate(2026, 12, 10), QTime(12, 0));
        l.rufei = rufei;
        l.yaofei = yaofei;
        l.yesyaofei = true;
        return l.toBytes();
    };
    const QString path = dir.filePath(QStringLiteral("fayedd/money.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(line("770001", 10, 5));
        f.write(line("770002", 1.7e308, 1.7e308));  // each finite, the sum is not
        // The money alone still fits; only the added bonus takes it over 9999999999.99. The check
        // therefore has to look at the sum.
        f.write(line("770003", 9999999999.99, 1));
        // The sum overflows to minus infinity, so a test against the upper limit alone would let
        // it through.
        f.write(line("770004", -1.7e308, -1.7e308));
        f.write(line("770005", 9999999998.99, 1));  // exactly the most a card holds
    }
    QStringList duplicates;
    // Refused lines do not make the import fail. They are reported only in the error log, with
    // their count and the first number.
    ASSERT_TRUE(cards().AddADOPrintcaho(path, {}, &duplicates, false));
    SqlResult rs;
    ASSERT_TRUE(db().select(QStringLiteral("select CAHO,yufei from FEICA order by CAHO"), {}, &rs));
    ASSERT_EQ(rs.rowCount(), 2);
    EXPECT_EQ(rs.text(0, QStringLiteral("CAHO")), QStringLiteral("770001"));
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yufei")), 15);
    EXPECT_EQ(rs.text(1, QStringLiteral("CAHO")), QStringLiteral("770005"));
    EXPECT_DOUBLE_EQ(rs.number(1, QStringLiteral("yufei")), 9999999999.99);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("3 cards refused, their money is more than a card can hold "
                                                   "(the first: 770002)")))
        << errorLog().toStdString();
}

TEST_F(StorageTest, CardFileImportOfAMissingFileFails)
{
    QStringList duplicates;
    // A file that cannot be opened must give false, unlike a file whose cards are all refused or
    // already known.
    EXPECT_FALSE(cards().AddADOPrintcaho(dir.filePath(QStringLiteral("nope.txt")), {}, &duplicates, false));
    EXPECT_TRUE(errorLog().contains(QStringLiteral("FbDatams.AddADOPrintcaho: ")));
}

TEST_F(StorageTest, EmptyDatabaseFileForARestore)
{
    const QString path = dir.filePath(QStringLiteral("feidat/feidatw.dat"));
    EXPECT_TRUE(CardData::clearfilet(QStringLiteral("pass"), path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An SQLite file begins with this text in its first 16 bytes. A file that was only created and
    // never written to would be empty and fail here.
    EXPECT_TRUE(f.read(16).startsWith("SQLite format 3"));
    f.close();
    const QDateTime before = QFileInfo(path).lastModified();
    // The second call finds the file in place and returns false without touching it, so a caller
    // that wants a fresh file has to remove the old one first.
    EXPECT_FALSE(CardData::clearfilet(QStringLiteral("pass"), path));  // left alone
    // Uses a new QFileInfo, because an existing one may answer from cached values.
    EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

} // namespace
