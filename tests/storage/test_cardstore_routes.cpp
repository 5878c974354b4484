// The card store on both routes: the local card database and the shared
// PostgreSQL data server (a private cluster this program starts). One table
// of cases, two backends; then what only the data server has (time-outs,
// lost links, grants, the set-up and the move of local cards).
#include "storagefixture.h"

#include "../support/pgcluster.h"
#include "check/datacheck.h"
#include "common/helpers.h"
#include "maintenance/cardmove.h"
#include "storage/dataserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <optional>
#include <set>
#include <atomic>
#include <csignal>
#include <thread>

namespace {

// Source of the database names: freshCardDatabase raises it before use, giving cards1, cards2 and
// so on. Every call gets a database of its own on the one cluster, so rows left by one test cannot
// reach the next.
int g_databases = 0;
const QString kDeskUser = QStringLiteral("desk");
// Holds a single and a double quote on purpose: whatever quotes the password, in the set-up or in
// a connection string, has to get both right before a desk can log in at all.
const QString kDeskPassword = QStringLiteral("d'esk\"pw");
// Registered during static initialisation because GoogleTest wants its environments before the
// tests start running. GoogleTest owns the object; the pointer here must not be deleted.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment);

// A fresh card database on the cluster; its desk route in *route.
bool freshCardDatabase(std::unique_ptr<PgCardRoute> *route, QString *name = nullptr)
{
    const QString db = QStringLiteral("cards%1").arg(++g_databases);
    QString error;
    if (!PgClusterEnvironment::cluster()->createCardDatabase(db, kDeskUser, kDeskPassword, &error)) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and false is returned; callers wrap the call in ASSERT_TRUE to end the
        // test.
        ADD_FAILURE() << error.toStdString();
        return false;
    }
    *route = std::make_unique<PgCardRoute>(PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword));
    // Tests that open a second route to the same database, as another desk or as the
    // administrator, need its name; the others leave the pointer null.
    if (name)
        *name = db;
    return true;
}

// Another desk's route to database `db` of the cluster.
std::unique_ptr<PgCardRoute> deskRoute(const QString &db, const QString &desk)
{
    // The login user is the same for both desks. Only the desk name in the configuration differs,
    // and that name is what the server's ltdesk column later shows as the holder of a mark.
    DataServerConfig c = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
    c.desk = desk;
    return std::make_unique<PgCardRoute>(c);
}

// Builds a card with the password in plain text; the store turns it into a digest when it saves
// the card. Type 1, the default, counts as a member in the tests below, and type 0 is passed for
// temporary cards.
Tfeica3 card(const QString &number, double money, int catype = 1)
{
    Tfeica3 c;
    c.CAHO = number;
    c.MIMA = QStringLiteral("abc");
    c.yufei = money;
    c.catype = catype;
    c.jingban = QStringLiteral("aaaa");
    return c;
}

// The test parameter. Local leaves the store on the route it starts with, DataServer makes SetUp
// put a PostgreSQL route in its place.
enum class Backend { Local, DataServer };

// Runs each TEST_P below once per backend with the same body. The tests talk to cards() and to
// routed(), so a difference between the engines shows as a failure of one variant. SQL written in
// these tests must therefore be valid in both engines.
class CardStore : public StorageTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        // The base comes first: cards(), which the lines below redirect, belongs to what it sets
        // up.
        StorageTest::SetUp();
        if (GetParam() == Backend::DataServer) {
            // Placed inside the branch so that the Local variant does not depend on a cluster
            // being available.
            LT_REQUIRE_PG_CLUSTER();
            // A fatal failure here keeps the test body from running, so no test goes on with the
            // local route while it claims to test the server.
            ASSERT_TRUE(freshCardDatabase(&pg));
            cards().setRoute(pg.get());
        }
    }
    void TearDown() override
    {
        // The store was given a plain pointer to the route that pg owns, so it has to let go of it
        // before pg is reset. The guard on data covers a SetUp that ended before the store
        // existed.
        if (data)
            cards().setRoute(nullptr);
        // Drops the connection before the base fixture is taken down, the reverse of the order in
        // SetUp.
        pg.reset();
        StorageTest::TearDown();
    }
    // One value through the route under test.
    QVariant routed(const QString &sql, const QVariantList &params = {})
    {
        // Goes through the store's current route, so one statement with ?1 placeholders reads from
        // whichever backend is under test. The result is the first column of the first row, or an
        // invalid QVariant when there is no row.
        SqlResult rs;
        EXPECT_TRUE(cards().route().query(sql, params, &rs)) << cards().route().lastError().toStdString();
        return rs.isEmpty() ? QVariant() : rs.rows[0].value(0);
    }
    // An invalid QVariant converts to 0, so a card that does not exist reads like a card with no
    // money. Where that difference matters, a test has to look the card up as well.
    double balance(const QString &caho)
    {
        return routed(QStringLiteral("select yufei from feica where caho=?1"), {caho}).toDouble();
    }
    // Owns the server route for the length of one test; stays null in the Local variant.
    std::unique_ptr<PgCardRoute> pg;
};

// The lambda turns the parameter into the last part of the test name, as in
// Routes/CardStore.Operators/Local, which lets one backend be picked with a filter. GoogleTest
// accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Routes, CardStore, ::testing::Values(Backend::Local, Backend::DataServer),
                         [](const auto &info) {
                             return std::string(info.param == Backend::Local ? "Local" : "DataServer");
                         });

// Pins both answers of a lookup, the returned flag and the code left in BenID. Mode 1 compares the
// password and mode 0 does not: "abd" on C100 is refused in the first and found in the second.
// C030 with the right password still fails in mode 1, since 0.30 is too little money.
TEST_P(CardStore, LookupCodes)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C100"), 25.5)));
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("C030"), 0.30)));
    const struct {
        const char *number;
        const char *password;
        int mode;
        bool result;
        int code;
    } cases[] = {
        {"C100", "abc", 1, true, kCardFound},      {"C100", "abd", 1, false, kCardWrongPassword},
        {"C100", "abd", 0, true, kCardFound},      {"C030", "abc", 1, false, kCardNoMoney},
        {"C999", "abc", 1, false, kCardNotFound},  {"C100' OR '1'='1", "abc", 0, false, kCardNotFound},
        {"C", "abc", 1, false, kCardNoNumber},
    };
    for (const auto &c : cases) {
        // A new record for each case, because the lookup writes its code and the card's data back
        // into the one it is given.
        Tfeica3 h;
        h.CAHO = QString::fromUtf8(c.number);
        h.MIMA = QString::fromUtf8(c.password);
        EXPECT_EQ(cards().FindFeiCaho(h, c.mode), c.result) << c.number;
        EXPECT_EQ(h.BenID, c.code) << c.number;
    }
    // No password is set in this record, so the digest checked below can only have come from the
    // stored row. It also shows that cards are saved with the digest, not with the text that was
    // typed.
    Tfeica3 h;
    h.CAHO = QStringLiteral("C100");
    ASSERT_TRUE(cards().FindFeiCaho(h, 0));
    EXPECT_DOUBLE_EQ(h.yufei, 25.5);
    EXPECT_EQ(h.MIMA, Md5Hex16(QStringLiteral("abc")));
}

// 10.006 is kept as 10.01, so amounts are rounded and not cut off. The extra 2.004 in yaofei is
// not added to the balance, which would make it 12.01. The second insert, with 99, has to fail
// without overwriting the first row.
TEST_P(CardStore, NewCardsRoundToCentsAndRefuseDuplicates)
{
    Tfeica3 c = card(QStringLiteral("K1"), 10.006);
    c.yaofei = 2.004;
    ASSERT_TRUE(cards().AddADOchin(c));
    EXPECT_DOUBLE_EQ(balance(QStringLiteral("K1")), 10.01);
    c.yufei = 99;
    EXPECT_FALSE(cards().AddADOchin(c));
    EXPECT_DOUBLE_EQ(balance(QStringLiteral("K1")), 10.01);
}

TEST_P(CardStore, HostileTextsAreStoredVerbatim)
{
    // The second number mixes a double quote with $1 and ?2. It would come back changed if the
    // rewriting of placeholders ever touched a bound value instead of the statement's own text.
    const QStringList numbers = {QStringLiteral("x'; delete from FEICA;--"), QStringLiteral("a\"b;c$1?2"),
                                 QStringLiteral("李四' OR '1'='1")};
    for (const QString &n : numbers) {
        Tfeica3 c = card(n, 5);
        c.jingban = QStringLiteral("op'); DROP TABLE PASS;--");
        ASSERT_TRUE(cards().AddADOchin(c)) << n.toStdString();
    }
    // Three rows, and a table that can still be read, show that the delete and drop texts were
    // stored as data and not run.
    EXPECT_EQ(routed(QStringLiteral("select count(*) from feica")).toLongLong(), 3);
    for (const QString &n : numbers) {
        Tfeica3 h;
        h.CAHO = n;
        h.MIMA = QStringLiteral("abc");
        EXPECT_TRUE(cards().FindFeiCaho(h, 1)) << n.toStdString();
        EXPECT_EQ(h.CAHO, n);
    }
    EXPECT_EQ(routed(QStringLiteral("select jingban from feica where caho=?1"), {numbers[0]}).toString(),
              QStringLiteral("op'); DROP TABLE PASS;--"));
    // Two of the three numbers contain an apostrophe, the first and the third; the second has only
    // a double quote. The search text is itself a lone quote and must be matched literally.
    EXPECT_EQ(cards().cardsContaining(QStringLiteral("'")).size(), 2);
}

// Follows a card through log-in, refused second log-in, checkout and a new log-in. The checkout
// has to clear YesDenLu together with taking the money, or the card could not be used again.
TEST_P(CardStore, LogInMarkIsTakenOnceAndReleasedByTheCheckout)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 20)));
    Tfeica3 h = card(QStringLiteral("M1"), 20);
    EXPECT_TRUE(cards().xiaoetdenlu(h));
    EXPECT_FALSE(cards().xiaoetdenlu(h)) << "a card logged in cannot be taken again";
    LlveData fw;
    fw.CAHO = QStringLiteral("M1");
    fw.ZHENHAO = QStringLiteral("-");
    fw.xifei = 30;  // more than the balance: lowered to it
    fw.yufei = 20;
    EXPECT_TRUE(cards().savefeitable(fw));
    // The lowered amount is written back into the caller's record: 30 was asked for, the card held
    // 20, so 20 is charged and the balance ends at 0, not at -10.
    EXPECT_DOUBLE_EQ(fw.xifei, 20);
    EXPECT_DOUBLE_EQ(balance(QStringLiteral("M1")), 0);
    EXPECT_EQ(routed(QStringLiteral("select YesDenLu from feica where caho='M1'")).toLongLong(), 0);
    EXPECT_TRUE(cards().xiaoetdenlu(h));
    // A temporary card is used up by its log-in.
    ASSERT_TRUE(cards().addTemporaryCard(card(QStringLiteral("T1"), 5, 0), QStringLiteral("pw")));
    Tfeica3 t = card(QStringLiteral("T1"), 5, 0);
    EXPECT_TRUE(cards().xiaoetdenlu(t));
    EXPECT_FALSE(cards().xiaoetdenlu(t));
}

// The bonus counts twice, once in the balance and once in its own column: 1.1 + 10.2 + 0.7 gives
// 12.0, while yaofei alone shows 0.7. An unknown number must give false, since an update that
// matches no row would otherwise pass for a paid top-up.
TEST_P(CardStore, CreditAddsMoneyBonusAndPointsToAnExistingCardOnly)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M2"), 1.1)));
    EXPECT_TRUE(cards().creditCard(QStringLiteral("M2"), 10.2, 0.7, 3));
    EXPECT_DOUBLE_EQ(balance(QStringLiteral("M2")), 12.0);
    EXPECT_EQ(routed(QStringLiteral("select jinfen from feica where caho='M2'")).toLongLong(), 3);
    EXPECT_DOUBLE_EQ(routed(QStringLiteral("select yaofei from feica where caho='M2'")).toDouble(), 0.7);
    EXPECT_FALSE(cards().creditCard(QStringLiteral("nope"), 10, 0, 0));
}

TEST_P(CardStore, SearchTemporaryCardsAndStates)
{
    // Inserted from S12 down to S01, so finding S01 first proves that the query sorts. The numbers
    // are padded with zeros to two digits, because sorting as text would otherwise put S10 before
    // S2.
    for (int i = 12; i >= 1; --i)
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0')), 5)));
    ASSERT_TRUE(cards().addTemporaryCard(card(QStringLiteral("T9"), 3, 0), QStringLiteral("pw")));
    const QStringList found = cards().cardsContaining(QStringLiteral("S"));
    // Twelve cards match and ten come back: the search has an upper limit. The ASSERT also
    // protects the call to first() below.
    ASSERT_EQ(found.size(), 10);
    EXPECT_EQ(found.first(), QStringLiteral("S01"));
    std::vector<Tfeica3> temps;
    ASSERT_TRUE(cards().temporaryCards(&temps));
    ASSERT_EQ(temps.size(), 1u);
    // State changes and deletions by this pair of calls apply to temporary cards alone; for the
    // member card S01 both must report false and leave it in place, which the last query relies
    // on.
    EXPECT_TRUE(cards().setCardState(QStringLiteral("T9"), 2, true));
    EXPECT_FALSE(cards().setCardState(QStringLiteral("S01"), 2, true)) << "not a temporary card";
    EXPECT_FALSE(cards().deleteTemporaryCard(QStringLiteral("S01")));
    EXPECT_TRUE(cards().deleteTemporaryCard(QStringLiteral("T9")));
    std::vector<Tfeica3> rich;
    ASSERT_TRUE(cards().AutoDenLufeica(rich, 2));
    // Twelve cards with money are left at this point and the argument is 2, yet three come back.
    // Do not read the argument as the exact number of rows.
    EXPECT_EQ(rich.size(), 3u);
}

// Walks an operator through creation, log-in, a wrong password and a password change. The name
// carries an apostrophe and Chinese characters, so each of these calls must bind it instead of
// pasting it into SQL. The rights read back, 5, are the ones given to Savepass.
TEST_P(CardStore, Operators)
{
    EXPECT_EQ(cards().EnsureFullRightsOperator(), QString());  // seeds Admin on an empty table
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("Admin"), QString()));
    ASSERT_TRUE(cards().Savepass(QStringLiteral("王'五"), QStringLiteral("s3cret"), 0, QStringLiteral("-"), 5, 5));
    int rights = 0;
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("王'五"), QStringLiteral("s3cret"), &rights));
    EXPECT_EQ(rights, 5);
    EXPECT_FALSE(cards().VerifyOperatorPassword(QStringLiteral("王'五"), QStringLiteral("wrong")));
    EXPECT_GT(cards().GetUseNameID(QStringLiteral("王'五")), 0);
    EXPECT_TRUE(cards().SetOperatorPassword(QStringLiteral("王'五"), QStringLiteral("new")));
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("王'五"), QStringLiteral("new")));
}

// A recorded batch of three cards, 880001 to 880003, makes the next request for the same series
// start at 4 and hands back 880003 as the last number used. The request matches on text fields
// holding the numbers 12, 10, 0 and 0, the last two against values the batch leaves at their
// defaults.
TEST_P(CardStore, CardBatchesContinueThisYearsSeries)
{
    Tscahosu b;
    b.pridate = clock.now();
    b.cahotype = 10;
    b.casu = 3;
    b.starho = QStringLiteral("880001");
    b.excaho = QStringLiteral("880003");
    b.excahosu = 3;
    ASSERT_TRUE(cards().ADDTinydatepintlu(b, QStringLiteral("12")));
    EXPECT_FALSE(cards().ADDTinydatepintlu(b, QStringLiteral("12"))) << "recorded once";
    Tprinadd req;
    req.usfei = QStringLiteral("10");
    req.wanID = QStringLiteral("12");
    req.catype = QStringLiteral("0");
    req.catjiype = QStringLiteral("0");
    int next = 0;
    QString last;
    EXPECT_TRUE(cards().GetPringExcaho(&next, req, &last));
    EXPECT_EQ(next, 4);
    EXPECT_EQ(last, QStringLiteral("880003"));
    // The year comes from the fixture's clock, so moving that clock is enough to leave the old
    // series behind; the recorded batch itself is not touched.
    clock.set(clock.now().addYears(1));
    EXPECT_FALSE(cards().GetPringExcaho(&next, req, &last)) << "a new year starts a new series";
}

// The series, face value, card type and billing kind are numbers: any
// other text continues no series, on either engine, without a failed
// statement; and a series that is no number is never recorded.
TEST_P(CardStore, ABatchKeyThatIsNoNumberContinuesNothing)
{
    Tscahosu b;
    b.pridate = clock.now();
    b.cahotype = 10;
    b.casu = 3;
    b.starho = QStringLiteral("880001");
    b.excaho = QStringLiteral("880003");
    b.excahosu = 3;
    ASSERT_TRUE(cards().ADDTinydatepintlu(b, QStringLiteral("12")));
    const struct {
        const char *wanID, *usfei, *catype, *catjiype;
    } cases[] = {
        {"abc", "10", "0", "0"},
        {"12", "十", "0", "0"},
        {"12", "10", "", "0"},
        {"12", "10", "0", "0' or '1'='1"},
        {"12 or 1=1", "10", "0", "0"},
        {"12", "nan", "0", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.wanID) + "/" + c.usfei + "/" + c.catype + "/" + c.catjiype);
        Tprinadd req;
        req.wanID = QString::fromUtf8(c.wanID);
        req.usfei = QString::fromUtf8(c.usfei);
        req.catype = QString::fromUtf8(c.catype);
        req.catjiype = QString::fromUtf8(c.catjiype);
        // Both outputs start with values that no answer would leave there, so the checks below
        // prove that a refusal resets them to 0 and to an empty string.
        int next = -1;
        QString last = QStringLiteral("x");
        EXPECT_FALSE(cards().GetPringExcaho(&next, req, &last));
        EXPECT_EQ(next, 0);
        EXPECT_EQ(last, QString());
    }
    // A refusal alone would not tell a key rejected up front from a statement the engine rejected.
    // The error log does: a failed statement would have left the function's name in it.
    EXPECT_FALSE(errorLog().contains(QStringLiteral("GetPringExcaho"))) << errorLog().toStdString();

    b.excaho = QStringLiteral("990003");
    EXPECT_FALSE(cards().ADDTinydatepintlu(b, QStringLiteral("abc")));
    EXPECT_EQ(routed(QStringLiteral("select count(*) from pricaho")).toLongLong(), 1) << "not recorded";

    // The store still answers (on the server no transaction was spoilt).
    Tprinadd req;
    // Spaces around the series and a decimal point in the face value still name the same numbers,
    // 12 and 10, so the keys are compared by value and not as text.
    req.wanID = QStringLiteral(" 12 ");
    req.usfei = QStringLiteral("10.0");
    req.catype = QStringLiteral("0");
    req.catjiype = QStringLiteral("0");
    int next = 0;
    QString last;
    EXPECT_TRUE(cards().GetPringExcaho(&next, req, &last));
    EXPECT_EQ(next, 4);
    EXPECT_EQ(last, QStringLiteral("880003"));
}

// A batch groups card changes on the route itself. Beginning a second one right after the rollback
// also shows that the first was really closed.
TEST_P(CardStore, ABatchRolledBackLeavesNothing)
{
    ASSERT_TRUE(cards().route().beginBatch());
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("B1"), 5)));
    cards().route().rollbackBatch();
    Tfeica3 h;
    h.CAHO = QStringLiteral("B1");
    EXPECT_FALSE(cards().TestCahoYes(h));
    ASSERT_TRUE(cards().route().beginBatch());
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("B2"), 5)));
    ASSERT_TRUE(cards().route().commitBatch());
    h.CAHO = QStringLiteral("B2");
    EXPECT_TRUE(cards().TestCahoYes(h));
}

TEST_P(CardStore, MembersAddEditPageFindAndDelete)
{
    // Three members with the same last log-in, so only the card number
    // orders them; one name carries quotes and SQL.
    const QStringList numbers = {QStringLiteral("V03"), QStringLiteral("V01"), QStringLiteral("V02")};
    // Added out of order, V03 first, so the order seen in the pages below has to come from the
    // query.
    for (const QString &n : numbers) {
        // 10.004 is below half a cent and is stored as 10.00, the balance that updateMember is
        // later told to expect.
        Tfeica3 m = card(n, 10.004);
        m.cName = n == QStringLiteral("V02") ? QStringLiteral("张' OR '1'='1") : QString();
        m.yaofei = 1.5;
        m.cfeiName = QStringLiteral("普通会员");
        ASSERT_TRUE(cards().addMember(m)) << n.toStdString();
    }
    ASSERT_TRUE(cards().addTemporaryCard(card(QStringLiteral("T7"), 3, 0), QStringLiteral("pw")));
    EXPECT_FALSE(cards().addMember(card(QStringLiteral("V01"), 99))) << "the number exists";
    // Three members and one temporary card are stored by now, and the refused V01 has added
    // nothing.
    EXPECT_EQ(cards().memberCount(), 3) << "temporary cards are not members";

    Tfeica3 row;
    ASSERT_TRUE(cards().memberRow(QStringLiteral("V01"), &row));
    EXPECT_DOUBLE_EQ(row.yufei, 10.0);
    EXPECT_EQ(row.cName, QStringLiteral("-")) << "an empty name is stored as a dash";
    EXPECT_EQ(row.MIMA, Md5Hex16(QStringLiteral("abc")));

    // The dialog saves only while the balance it showed is still the card's.
    Tfeica3 edit = row;
    edit.cName = QStringLiteral("李四");
    edit.yufei = 12;
    // The last two arguments are the balance and the bonus the dialog showed. 9.99 is not the
    // stored 10.00, so nothing may be written; the same edit goes through below with 10.0.
    EXPECT_FALSE(cards().updateMember(edit, false, 9.99, 1.5)) << "the balance moved meanwhile";
    // With the flag true, the plain text put here replaces the digest read from the row and is
    // turned into a digest by the store.
    edit.MIMA = QStringLiteral("new'pw");
    ASSERT_TRUE(cards().updateMember(edit, true, 10.0, 1.5));
    ASSERT_TRUE(cards().memberRow(QStringLiteral("V01"), &row));
    EXPECT_EQ(row.cName, QStringLiteral("李四"));
    EXPECT_DOUBLE_EQ(row.yufei, 12.0);
    EXPECT_EQ(row.MIMA, Md5Hex16(QStringLiteral("new'pw")));

    std::vector<Tfeica3> page;
    // The third argument is a row offset, not a page number: of V01, V02, V03, skipping 1 and
    // taking 2 gives V02 and V03. As page 1 of size 2 it would give V03 alone.
    ASSERT_TRUE(cards().memberPage(QStringLiteral("exitdenlutime"), false, 1, 2, &page));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].CAHO, QStringLiteral("V02"));
    EXPECT_EQ(page[1].CAHO, QStringLiteral("V03"));
    // Column names cannot be bound as parameters, so an unknown one is replaced by the default
    // order and never reaches the SQL. Descending order then puts V03 first.
    ASSERT_TRUE(cards().memberPage(QStringLiteral("yufei; drop table feica"), true, 0, 10, &page));
    ASSERT_EQ(page.size(), 3u) << "an unknown column orders by the last log-in";
    EXPECT_EQ(page[0].CAHO, QStringLiteral("V03"));

    std::vector<Tfeica3> found;
    ASSERT_TRUE(cards().findMembers(QStringLiteral("cname"), QStringLiteral("张' OR '1'='1"), &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].CAHO, QStringLiteral("V02"));
    // The password column is refused as a search field, in contrast to an unknown sort column,
    // which falls back to a default.
    EXPECT_FALSE(cards().findMembers(QStringLiteral("mima"), QStringLiteral("x"), &found)) << "not a search column";
    QStringList prefixed;
    ASSERT_TRUE(cards().cardNumbersStartingWith(QStringLiteral("V0"), &prefixed));
    EXPECT_EQ(prefixed.size(), 3);

    // A deletion put back restores the row with its stored password digest.
    ASSERT_TRUE(cards().memberRow(QStringLiteral("V03"), &row));
    ASSERT_TRUE(cards().deleteMember(QStringLiteral("V03")));
    EXPECT_FALSE(cards().deleteMember(QStringLiteral("V03"))) << "nothing left to delete";
    EXPECT_FALSE(cards().deleteMember(QStringLiteral("T7"))) << "a temporary card is not a member";
    // Unlike addMember, this call must store MIMA as it stands. Taking the digest of a digest
    // would leave the member with a password nobody can type.
    ASSERT_TRUE(cards().restoreMember(row));
    Tfeica3 back;
    ASSERT_TRUE(cards().memberRow(QStringLiteral("V03"), &back));
    EXPECT_EQ(back.MIMA, row.MIMA);
    EXPECT_DOUBLE_EQ(back.yufei, row.yufei);
    EXPECT_EQ(back.ExitDenluTime, row.ExitDenluTime);
}

// -------------------------------------------------- data server only

class DataServerTest : public StorageTest {
protected:
    // The store stays on the local route after this; a test that wants its cards on the server
    // sets the route itself and puts it back before its own route object goes away.
    void SetUp() override
    {
        StorageTest::SetUp();
        LT_REQUIRE_PG_CLUSTER();
    }
};

// The rewriting needs no server, so these cases use no fixture. ?N keeps its number, also with two
// digits and when repeated; a bare ? is numbered from left to right. Text inside single or double
// quotes is copied unchanged, and the doubled quote in it''s does not end the string.
TEST(PgPlaceholders, TranslatedOutsideQuotesOnly)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"select * from feica where caho=?1", "select * from feica where caho=$1"},
        {"values (?1,?2,?10)", "values ($1,$2,$10)"},
        {"where a=? and b=?", "where a=$1 and b=$2"},
        {"set x='?1', y=?1", "set x='?1', y=$1"},
        {"set \"c?1\"=?2", "set \"c?1\"=$2"},
        {"set x='it''s ?', y=?3", "set x='it''s ?', y=$3"},
        {"values('Admin','-',?1,?1,0)", "values('Admin','-',$1,$1,0)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PgCardRoute::translatePlaceholders(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(DataServerTest, TestConnectionSaysWhatFailed)
{
    std::unique_ptr<PgCardRoute> good;
    QString db;
    ASSERT_TRUE(freshCardDatabase(&good, &db));
    EXPECT_EQ(good->testConnection(), QString());

    // Each failure is checked twice, in the message for the user and in the Failure value for the
    // program. The expected word here is the Chinese for password, and the password that was tried
    // must not turn up in the error text.
    PgCardRoute wrongPassword(PgClusterEnvironment::cluster()->config(db, kDeskUser, QStringLiteral("nope")));
    EXPECT_TRUE(wrongPassword.testConnection().contains(QStringLiteral("密码")));
    EXPECT_EQ(wrongPassword.lastFailure(), PgCardRoute::Failure::PasswordRefused);
    EXPECT_FALSE(wrongPassword.lastError().contains(QStringLiteral("nope")));

    DataServerConfig closed = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
    closed.host = QStringLiteral("127.0.0.1");
    // A port that was found free has nothing listening on it, so the attempt is refused rather
    // than left waiting.
    closed.port = freeTcpPort();
    PgCardRoute unreachable(closed);
    EXPECT_TRUE(unreachable.testConnection().contains(QStringLiteral("连接不上")));
    EXPECT_EQ(unreachable.lastFailure(), PgCardRoute::Failure::Unreachable);

    // Connects as the administrator to a database that exists but was never set up, which
    // separates missing tables from a failed log-in.
    ASSERT_TRUE(PgClusterEnvironment::cluster()->createDatabase(QStringLiteral("emptydb")));
    PgCardRoute noTables(PgClusterEnvironment::cluster()->adminConfig(QStringLiteral("emptydb")));
    EXPECT_TRUE(noTables.testConnection().contains(QStringLiteral("没有会员卡数据表")));
    EXPECT_EQ(noTables.lastFailure(), PgCardRoute::Failure::TablesMissing);

    // Over TCP on loopback as well as over the socket.
    DataServerConfig tcp = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
    tcp.host = QStringLiteral("127.0.0.1");
    PgCardRoute overTcp(tcp);
    EXPECT_EQ(overTcp.testConnection(), QString());
}

// A desk can work with the card rows but cannot change the tables themselves. For ltcardops it may
// insert and neither delete nor update, which makes that table an append-only list of the
// operations already applied.
TEST_F(DataServerTest, DeskUserMayChangeOnlyTheCardTables)
{
    std::unique_ptr<PgCardRoute> desk;
    ASSERT_TRUE(freshCardDatabase(&desk));
    EXPECT_FALSE(desk->run(QStringLiteral("create table mine (a int)")));
    EXPECT_FALSE(desk->run(QStringLiteral("drop table feica")));
    EXPECT_TRUE(desk->execute(QStringLiteral("insert into ltcardops (opid,desk,kind) values (?1,'d','x')"),
                              {QStringLiteral("op1")}));
    EXPECT_FALSE(desk->execute(QStringLiteral("delete from ltcardops")))
        << "applied operations cannot be removed by a desk";
    EXPECT_FALSE(desk->execute(QStringLiteral("update ltcardops set amount=1")));
}

// freshCardDatabase has already set the database up, so this call to init is the second one. It
// passes a different password and must still leave the user, the password and the card rows as
// they were.
TEST_F(DataServerTest, InitTwiceChangesNothing)
{
    std::unique_ptr<PgCardRoute> desk;
    QString db;
    ASSERT_TRUE(freshCardDatabase(&desk, &db));
    ASSERT_TRUE(desk->execute(QStringLiteral("insert into feica (caho,yufei) values ('K',5)")));
    PgCardRoute admin(PgClusterEnvironment::cluster()->adminConfig(db));
    QStringList report;
    QString error;
    ASSERT_TRUE(DataServer::init(admin, kDeskUser, QStringLiteral("other"), &report, &error)) << error.toStdString();
    EXPECT_TRUE(report.last().contains(QStringLiteral("exists"))) << report.join('\n').toStdString();
    // Forces a new log-in. On the connection still open, testConnection could succeed without the
    // password being asked for.
    desk->disconnect();
    EXPECT_EQ(desk->testConnection(), QString()) << "the desk's password is unchanged";
    SqlResult rs;
    ASSERT_TRUE(desk->query(QStringLiteral("select yufei from feica where caho='K'"), {}, &rs));
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yufei")), 5);
}

// The condition YesDenLu=0 inside the update does the locking. Both statements succeed, so the
// caller has to look at changes(): 1 for the desk that got the card, 0 for the one that came late.
TEST_F(DataServerTest, ACardIsHeldByTheDeskThatMarkedIt)
{
    std::unique_ptr<PgCardRoute> a;
    QString db;
    ASSERT_TRUE(freshCardDatabase(&a, &db));
    const std::unique_ptr<PgCardRoute> deskB = deskRoute(db, QStringLiteral("deskB"));
    PgCardRoute &b = *deskB;
    ASSERT_TRUE(a->execute(QStringLiteral("insert into feica (caho,yufei) values ('H1',5),('H2',5)")));
    const QString mark = QStringLiteral("update feica set YesDenLu=1 where caho=?1 and YesDenLu=0");
    ASSERT_TRUE(b.execute(mark, {QStringLiteral("H1")}));
    EXPECT_EQ(b.changes(), 1);
    ASSERT_TRUE(a->execute(mark, {QStringLiteral("H1")}));
    EXPECT_EQ(a->changes(), 0) << "held by the other desk";
    SqlResult rs;
    // The update names only YesDenLu. The holder's name is filled in from the route's desk name
    // when the mark is set and becomes null when it is cleared.
    ASSERT_TRUE(a->query(QStringLiteral("select ltdesk from feica where caho='H1'"), {}, &rs));
    EXPECT_EQ(rs.text(0, QStringLiteral("ltdesk")), QStringLiteral("deskB"));
    ASSERT_TRUE(b.execute(QStringLiteral("update feica set YesDenLu=0 where caho='H1'")));
    ASSERT_TRUE(a->query(QStringLiteral("select ltdesk from feica where caho='H1'"), {}, &rs));
    EXPECT_TRUE(rs.isNull(0, QStringLiteral("ltdesk")));
}

TEST_F(DataServerTest, TwoDesksRacingForTheSameCardsEachCardWonOnce)
{
    std::unique_ptr<PgCardRoute> setup;
    QString db;
    ASSERT_TRUE(freshCardDatabase(&setup, &db));
    constexpr int kCards = 40;
    for (int i = 0; i < kCards; ++i)
        ASSERT_TRUE(setup->execute(QStringLiteral("insert into feica (caho,yufei) values (?1,5)"),
                                   {QStringLiteral("R%1").arg(i)}));
    // Written by three threads, hence atomic. The threads only count, and the expectations are
    // checked after the joins.
    std::atomic<int> wins[kCards] = {};
    // Every thread builds a route of its own, so the race takes place on the server between
    // separate connections. PostgreSQL makes a second update of the same row wait and then test
    // YesDenLu=0 again, which leaves it with no row changed.
    auto desk = [&](const QString &name) {
        DataServerConfig c = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
        c.desk = name;
        PgCardRoute route(c);
        for (int i = 0; i < kCards; ++i)
            if (route.execute(QStringLiteral("UPdate feica set cisu=cisu+1,YesDenLu=1 where caho=?1 and YesDenLu=0"),
                              {QStringLiteral("R%1").arg(i)})
                && route.changes() == 1)
                ++wins[i];
    };
    std::thread t1(desk, QStringLiteral("d1")), t2(desk, QStringLiteral("d2")), t3(desk, QStringLiteral("d3"));
    t1.join();
    t2.join();
    t3.join();
    for (int i = 0; i < kCards; ++i)
        EXPECT_EQ(wins[i].load(), 1) << i;
    SqlResult rs;
    // Checks the same thing from the server's side: cisu goes up in the statement that sets the
    // mark, so 40 cards won once each add up to 40. A larger sum would mean a card was taken
    // twice.
    ASSERT_TRUE(setup->query(QStringLiteral("select sum(cisu) as n from feica"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), kCards);
}

TEST_F(DataServerTest, AFrozenServerEndsTheWaitWithinTheLimit)
{
    std::unique_ptr<PgCardRoute> desk;
    QString db;
    ASSERT_TRUE(freshCardDatabase(&desk, &db));
    DataServerConfig c = PgClusterEnvironment::cluster()->config(db, kDeskUser, kDeskPassword);
    // A short limit keeps the test quick and lies far below the five seconds that the statement
    // below would sleep.
    c.statementTimeoutMs = 300;
    PgCardRoute route(c);
    // A slow statement: the server cancels it at its limit.
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(route.query(QStringLiteral("select pg_sleep(5)"), {}, nullptr));
    EXPECT_EQ(route.lastFailure(), PgCardRoute::Failure::TimedOut);
    EXPECT_LT(t.elapsed(), 2500);
    // A backend that does not answer at all: the client gives up.
    SqlResult rs;
    // Asked over the same route, so the process id is that of the backend serving this very
    // connection. The cluster runs on this machine, which is why a signal can reach it.
    ASSERT_TRUE(route.query(QStringLiteral("select pg_backend_pid() as p"), {}, &rs));
    const pid_t backend = pid_t(rs.integer(0, QStringLiteral("p")));
    // A stopped process cannot enforce its own statement limit, so here the client's limit must
    // end the wait, unlike in the case above.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    t.restart();
    EXPECT_FALSE(route.query(QStringLiteral("select 1"), {}, nullptr));
    // Taken before the backend is woken, so that the time measured is the wait alone.
    const qint64 waited = t.elapsed();
    ::kill(backend, SIGCONT);
    EXPECT_EQ(route.lastFailure(), PgCardRoute::Failure::TimedOut);
    // The limit of 300 ms plus an allowance, 2800 ms in all.
    EXPECT_LT(waited, 300 + 1500 + 1000);
    // A late reply on the old connection could be taken for the answer to a later statement, so
    // the route has to drop the link after giving up.
    EXPECT_FALSE(route.isConnected()) << "an abandoned connection is not reused";
    EXPECT_TRUE(route.query(QStringLiteral("select 1"), {}, nullptr)) << "a new connection serves the next call";
}

// D1 is committed with 10; the credit of 50 is still inside the open batch when the server goes
// down. After the restart the card must show 10, and the same route object must find its way back
// without being replaced.
TEST_F(DataServerTest, AServerDyingInsideATransactionKeepsNothingOfIt)
{
    std::unique_ptr<PgCardRoute> desk;
    ASSERT_TRUE(freshCardDatabase(&desk));
    cards().setRoute(desk.get());
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("D1"), 10)));
    ASSERT_TRUE(desk->beginBatch());
    ASSERT_TRUE(cards().creditCard(QStringLiteral("D1"), 50, 0, 0));
    PgClusterEnvironment::cluster()->stop(true);
    EXPECT_FALSE(desk->commitBatch());
    EXPECT_FALSE(cards().creditCard(QStringLiteral("D1"), 1, 0, 0)) << "no server: refused, not written elsewhere";
    Tfeica3 h;
    h.CAHO = QStringLiteral("D1");
    EXPECT_FALSE(cards().FindFeiCaho(h, 0));
    // A lookup without a server gives its own code and not kCardNotFound, so a cashier is not told
    // that an existing card is unknown.
    EXPECT_EQ(h.BenID, kCardDbError);
    ASSERT_TRUE(PgClusterEnvironment::cluster()->startServer());
    ASSERT_TRUE(cards().FindFeiCaho(h, 0)) << desk->lastError().toStdString();
    EXPECT_DOUBLE_EQ(h.yufei, 10) << "the uncommitted top-up is gone";
    // The local card database was never written.
    EXPECT_EQ(count(QStringLiteral("FEICA")), 0);
    // The route is a local variable and is destroyed when the test returns, before TearDown runs,
    // so the store must release it here.
    cards().setRoute(nullptr);
}

TEST_F(DataServerTest, MoveLocalCardsUpOnceWithCounts)
{
    std::unique_ptr<PgCardRoute> desk;
    QString dbName;
    ASSERT_TRUE(freshCardDatabase(&desk, &dbName));
    // No route has been set yet, so these cards go into the local database. L0 to L4 hold 10 to
    // 14, which is why L3 shows 13 after the move.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("L%1").arg(i), 10 + i)));
    cards().EnsureFullRightsOperator();
    ASSERT_TRUE(cards().Savepass(QStringLiteral("cashier"), QStringLiteral("pw"), 0, QStringLiteral("-"), 3, 3));
    Tscahosu b;
    b.pridate = clock.now();
    b.excaho = QStringLiteral("9");
    ASSERT_TRUE(cards().ADDTinydatepintlu(b, QStringLiteral("1")));
    // The server has its own Admin already: kept as it is there.
    ASSERT_TRUE(desk->execute(QStringLiteral("insert into pass (name,mima,jiexian) values ('Admin','-',1)")));

    PgCardRoute admin(PgClusterEnvironment::cluster()->adminConfig(dbName));
    QStringList report;
    QString error;
    ASSERT_TRUE(DataServer::moveCards(db(), admin, &report, &error)) << error.toStdString();
    const qint64 localOperators = count(QStringLiteral("PASS"));
    // The local operators less one: Admin exists on both sides, and the server's row wins, so it
    // is reported as kept and not as moved.
    EXPECT_EQ(report.join(QLatin1Char('\n')).toStdString(),
              QStringLiteral("cards moved: 5\noperators moved: %1 (kept on the server: 1)\ncard batches moved: 1")
                  .arg(localOperators - 1)
                  .toStdString());
    cards().setRoute(desk.get());
    Tfeica3 h;
    h.CAHO = QStringLiteral("L3");
    h.MIMA = QStringLiteral("abc");
    // The old password still opens the moved card, so the digest was copied as stored.
    EXPECT_TRUE(cards().FindFeiCaho(h, 1));
    EXPECT_DOUBLE_EQ(h.yufei, 13);
    EXPECT_TRUE(cards().VerifyOperatorPassword(QStringLiteral("cashier"), QStringLiteral("pw")));
    // Back to the local route, so that L9 below is a new local card and not one added on the
    // server.
    cards().setRoute(nullptr);

    // A second move is refused whole: nothing doubles.
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("L9"), 1)));
    report.clear();
    // The refusal covers the whole call: L9 is not on the server, and still it must not be slipped
    // in on its own. The count stays at 5.
    EXPECT_FALSE(DataServer::moveCards(db(), admin, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("already holds 5"))) << error.toStdString();
    SqlResult rs;
    ASSERT_TRUE(desk->query(QStringLiteral("select count(*) as n from feica"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 5);
}

// The whole move of a desk's cards: at every point a move can be cut off
// (the desk's process dying, the link breaking), the local rows are already
// out of the card file, so no cashier can spend their balances locally;
// running the move again finishes it, and every card is on the server once
// with its balance. The card file as it was stays in a dated copy.
TEST_F(DataServerTest, AMoveCutOffAtEachStepFinishesWhenRunAgainAndLeavesNoLocalBalance)
{
    // The two cut-off points lie on either side of the server's commit. Stopped after the local
    // rows are out, the server has no card; stopped after its commit, it has both. In neither case
    // are there local cards.
    const struct {
        CardMoveStep stop;
        int onServerAfterStop;
    } cases[] = {{CardMoveStep::LocalCardsRemoved, 0}, {CardMoveStep::CommittedOnServer, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.stop));
        std::unique_ptr<PgCardRoute> desk;
        ASSERT_TRUE(freshCardDatabase(&desk));
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M1"), 25.5)));
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("M'2"), 4)));
        // Gives the number of cards and the sum of their balances. 25.5 + 4 is 29.5, so a lost,
        // doubled or zeroed card changes the pair.
        const auto onServer = [&] {
            SqlResult rs;
            EXPECT_TRUE(desk->query(QStringLiteral("select count(*) as n, coalesce(sum(yufei),0) as s from feica"), {}, &rs));
            return std::pair{rs.integer(0, QStringLiteral("n")), rs.number(0, QStringLiteral("s"))};
        };

        // Returning true cuts the move off at that step. The hook is cleared right after the call,
        // since it would stop the second run in the same place.
        SetCardMoveStepHook([&](CardMoveStep step) { return step == c.stop; });
        QStringList report;
        QString error;
        EXPECT_FALSE(MoveCardsToDataServer(*data, *desk, clock, &report, &error));
        SetCardMoveStepHook(nullptr);
        EXPECT_TRUE(error.contains(QStringLiteral("run ltservice --move-cards-to-data-server again"))) << error.toStdString();
        // The table is named with its schema, main, so that the count is certain to come from the
        // card file itself.
        EXPECT_EQ(count(QStringLiteral("main.FEICA")), 0) << "no local balance to spend twice";
        EXPECT_EQ(onServer().first, c.onServerAfterStop);

        // The desk starts on the folder again: the start says the move is unfinished.
        reopen();
        EXPECT_EQ(count(QStringLiteral("main.FEICA")), 0);
        // The text searched for means "not finished". Exactly one notice may carry it, and it has
        // to be gone after the second run and another start.
        ASSERT_EQ(data->startupNotices().filter(QStringLiteral("没有完成")).size(), 1) << data->startupNotices().join('\n').toStdString();
        CardMoveRecord move;
        ASSERT_TRUE(ReadCardMove(db(), &move, &error));
        EXPECT_EQ(move.state, CardMoveRecord::State::Unfinished);

        report.clear();
        // The second run gets no hint from the caller about where the first one stopped; it has to
        // work that out from what was left behind, both before and after the server's commit.
        ASSERT_TRUE(MoveCardsToDataServer(*data, *desk, clock, &report, &error)) << error.toStdString();
        const QString text = report.join(QLatin1Char('\n'));
        EXPECT_TRUE(text.contains(QStringLiteral("finishing the move"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("cards moved: 2"))) << text.toStdString();
        EXPECT_EQ(onServer(), (std::pair<qint64, double>{2, 29.5})) << "each card once, with its balance";
        EXPECT_EQ(count(QStringLiteral("main.FEICA")), 0);
        ASSERT_TRUE(ReadCardMove(db(), &move, &error));
        EXPECT_EQ(move.state, CardMoveRecord::State::Finished);
        reopen();
        EXPECT_TRUE(data->startupNotices().filter(QStringLiteral("没有完成")).isEmpty());

        // The card file as it was, balances and all, is kept.
        {
            // Opened read-only through the path kept in the move's record, so the test also proves
            // that the record leads to the copy.
            SqliteDb kept;
            ASSERT_TRUE(kept.openReadOnly(move.copy, &error)) << move.copy.toStdString();
            SqlResult rs;
            ASSERT_TRUE(kept.select(QStringLiteral("select count(*) as n, sum(yufei) as s from FEICA"), {}, &rs));
            EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 2);
            EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("s")), 29.5);
        }
        // The name carries the date and time of the fixture's clock. The comparison stops at the
        // minute because that clock is moved on by a second between the cases.
        EXPECT_TRUE(QFileInfo(move.copy).fileName().startsWith(QStringLiteral("feica_moved_20261214_1000")))
            << move.copy.toStdString();

        // A finished move is not made again (its card batches would double).
        EXPECT_FALSE(MoveCardsToDataServer(*data, *desk, clock, &report, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("already"))) << error.toStdString();
        EXPECT_EQ(onServer().first, 2);

        // The next case starts from a card file never moved.
        ASSERT_TRUE(db().exec(QStringLiteral("drop table main.ltcardmove")));
        // Gives the next case a different time, so its dated copy does not share the first one's
        // name.
        clock.advanceSecs(1);
    }
}

// When the server refuses the cards, nothing of the move stays: refused
// before anything changed (it holds one of the cards), or refused inside
// its transaction after the local rows were out (a balance it cannot
// store), in which case they go back into the card file exactly.
TEST_F(DataServerTest, AMoveTheServerRefusesLeavesTheLocalCardsAsTheyWere)
{
    std::unique_ptr<PgCardRoute> desk;
    ASSERT_TRUE(freshCardDatabase(&desk));
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("R1"), 7.25)));
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("R2"), 3)));
    // Whole rows in a fixed order, so a later comparison notices a change in any column and not
    // just in the balance.
    const auto localCards = [&] {
        SqlResult rs;
        EXPECT_TRUE(db().select(QStringLiteral("select * from main.FEICA order by CAHO"), {}, &rs));
        return rs.rows;
    };
    const auto before = localCards();
    // R2 now exists on both sides. That is found before anything is written, so not even the dated
    // copy of the card file may appear.
    ASSERT_TRUE(desk->execute(QStringLiteral("insert into feica (caho,yufei) values ('R2',1)")));
    QStringList report;
    QString error;
    EXPECT_FALSE(MoveCardsToDataServer(*data, *desk, clock, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("already holds 1 of these cards (R2)"))) << error.toStdString();
    EXPECT_EQ(localCards(), before);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("feidat"))).entryList({QStringLiteral("feica_moved_*")}).isEmpty());
    ASSERT_TRUE(desk->execute(QStringLiteral("delete from feica")));

    // numeric(12,2) holds no 10^12: the server's insert fails inside the move.
    ASSERT_TRUE(db().execute(QStringLiteral("update main.FEICA set yufei=1e12 where CAHO='R2'")));
    // Read again because the balance of R2 has just changed; the rows in before no longer describe
    // the file.
    const auto large = localCards();
    EXPECT_FALSE(MoveCardsToDataServer(*data, *desk, clock, &report, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("the cards are back in"))) << error.toStdString();
    EXPECT_EQ(localCards(), large);
    CardMoveRecord move;
    ASSERT_TRUE(ReadCardMove(db(), &move, &error));
    // No trace of a started move may remain, or the next start would report it as unfinished
    // although the cards are back.
    EXPECT_EQ(move.state, CardMoveRecord::State::None);
    SqlResult rs;
    // Adds the rows of both tables, so a single 0 proves that neither cards nor applied operations
    // survived the server's rollback.
    ASSERT_TRUE(desk->query(QStringLiteral("select (select count(*) from feica) + (select count(*) from ltcardops) as n"),
                            {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 0);
}

// The consistency check of a desk on the data server reads the cards'
// marks and balances there, never the local card file: a mark is judged
// only when this desk made it, the ledger only while no other desk changed
// a card's money, and the repair releases only this desk's orphaned marks.
TEST_F(DataServerTest, TheCheckOfADeskOnTheDataServerReadsAndRepairsTheServersCards)
{
    std::unique_ptr<PgCardRoute> desk;
    QString dbName;
    ASSERT_TRUE(freshCardDatabase(&desk, &dbName));
    const std::unique_ptr<PgCardRoute> otherDesk = deskRoute(dbName, QStringLiteral("other"));
    PgCardRoute &other = *otherDesk;
    for (const char *caho : {"S1", "S2", "S3", "S4", "S5"})
        ASSERT_TRUE(desk->execute(QStringLiteral("insert into feica (caho,mima,yufei,catype) values (?1,'x',50,1)"),
                                  {QString::fromLatin1(caho)}));
    // Together with the sessions below this gives five cases. S1 is marked here and in use; S2 is
    // marked here without a session; S3 is marked by the other desk; S4 is in use without a mark;
    // S5 is in use here while the other desk holds the mark.
    ASSERT_TRUE(desk->execute(QStringLiteral("update feica set yesdenlu=1 where caho in ('S1','S2')")));
    ASSERT_TRUE(other.execute(QStringLiteral("update feica set yesdenlu=1 where caho in ('S3','S5')")));
    for (const char *row : {"('A-01',1,1,'S1')", "('A-02',1,1,'S4')", "('A-03',1,1,'S5')"})
        ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.TLlve (mi,fupro,catype,CAHO) values ") + QLatin1String(row)));
    // S1 was opened here with 10 yuan: 50 on the server disagrees.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.AddfeiJILU (dates,caho,xiji,yaofei,jitype) values "
                                            "('2026-12-14 09:00:00','S1',10,0,1)")));
    // The local card file still holds a stale, marked card and S4 unmarked:
    // neither may count.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into main.FEICA (CAHO,MIMA,yufei,catype,YesDenLu) values "
                                            "('L9','x',5,1,1),('S4','x',50,1,1)")));
    // Without a route the check reads the local file and does report L9. That proves the stale
    // card would be noticed, so its absence further down means the file was not read.
    ASSERT_TRUE(CheckData(db()).orphanedCards().contains(QStringLiteral("L9"))) << "what the local file would say";

    CheckReport r = CheckData(db(), desk.get());
    const QString text = r.lines().join(QLatin1Char('\n'));
    // A multiset compares the findings without regard to their order and still notices one that is
    // reported twice.
    std::multiset<std::pair<int, QString>> found;
    for (const CheckFinding &f : r.findings)
        found.insert({int(f.kind), f.text});
    using K = CheckFinding::Kind;
    EXPECT_EQ(found,
              (std::multiset<std::pair<int, QString>>{
                  {int(K::OrphanedCardMark), QStringLiteral("卡号 S2 标记为已登录，但没有电脑在用这张卡计费")},
                  {int(K::UnmarkedSession), QStringLiteral("A-02 号机正在用会员卡 S4 计费，但这张卡没有标记为已登录")},
                  {int(K::UnmarkedSession),
                   QStringLiteral("A-03 号机正在用会员卡 S5 计费，但数据库服务器上这张卡是收银台 other 标记的登录")},
                  {int(K::LedgerMismatch),
                   QStringLiteral("会员卡 S1 余额 50.00 元，按记录应为 10.00 元（开卡 10.00、开卡优惠 0.00、充值 0.00、"
                                  "优惠 0.00、消费 0.00），相差 40.00 元")},
              }))
        << text.toStdString();
    // S3 and S5 carry the other desk's mark, hence the two cards in the report's remark. S3 is no
    // finding, because this desk cannot know which sessions run elsewhere.
    EXPECT_FALSE(text.contains(QStringLiteral("L9"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("另有 2 张卡由其他收银台标记为已登录"))) << text.toStdString();
    EXPECT_EQ(r.orphanedCards(), QStringList{QStringLiteral("S2")});

    // The repair: this desk's orphan goes; another desk's mark, a mark a
    // session explains and the local file stay.
    QString error;
    // Three cards are asked for and one is released. S3 belongs to the other desk, and S1 is
    // explained by the session on A-01. The returned list names what was really released, not what
    // was requested.
    EXPECT_EQ(ReleaseOrphanedCardMarks(db(), {QStringLiteral("S2"), QStringLiteral("S3"), QStringLiteral("S1")}, &error,
                                       desk.get()),
              QStringList{QStringLiteral("S2")})
        << error.toStdString();
    SqlResult rs;
    ASSERT_TRUE(desk->query(QStringLiteral("select caho, yesdenlu, ltdesk from feica where yesdenlu<>0 order by caho"), {},
                            &rs));
    // The ASSERT protects the three reads below; the names joined together show at once which
    // marks are left.
    ASSERT_EQ(rs.rowCount(), 3);
    EXPECT_EQ(rs.text(0, QStringLiteral("caho")) + rs.text(1, QStringLiteral("caho")) + rs.text(2, QStringLiteral("caho")),
              QStringLiteral("S1S3S5"));
    EXPECT_EQ(scalar(QStringLiteral("select YesDenLu from main.FEICA where CAHO='L9'")).toInt(), 1);
    EXPECT_TRUE(CheckData(db(), desk.get()).orphanedCards().isEmpty());

    // Once another desk has changed a card's money its records are missing
    // here: the ledger is not judged, and the report says why.
    ASSERT_TRUE(other.execute(QStringLiteral("insert into ltcardops (opid,desk,kind) values ('o1','other','x')")));
    r = CheckData(db(), desk.get());
    for (const CheckFinding &f : r.findings)
        EXPECT_NE(f.kind, K::LedgerMismatch) << f.text.toStdString();
    EXPECT_TRUE(r.lines().join(QLatin1Char('\n')).contains(QStringLiteral("其他收银台（other）"))) << r.lines().join('\n').toStdString();

    // A server that cannot be reached: the card rules are not done, and the
    // local file is not read instead.
    DataServerConfig closed = desk->config();
    closed.host = QStringLiteral("127.0.0.1");
    closed.port = freeTcpPort();
    PgCardRoute gone(closed);
    r = CheckData(db(), &gone);
    // Stops here if there is no finding, since the next line reads the first one.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.findings[0].kind, K::Unreadable);
    EXPECT_TRUE(r.findings[0].text.startsWith(QStringLiteral("无法读取数据库服务器"))) << r.findings[0].text.toStdString();
    EXPECT_FALSE(r.lines().join(QLatin1Char('\n')).contains(QStringLiteral("L9")));
    // Without a server no mark can be examined, so nothing is released and the reason has to be in
    // error.
    EXPECT_TRUE(ReleaseOrphanedCardMarks(db(), {QStringLiteral("S1")}, &error, &gone).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace

// ------------------------------------------- card operations across engines

namespace {

// A local record and a card change of the same money, as a top-up or a
// checkout writes them: one local transaction, the card on the server.
class CardOperationTest : public DataServerTest {
protected:
    void SetUp() override
    {
        // A skip in the base's SetUp only returns from that function, so the test for it below is
        // needed to keep the rest of this one from running without a cluster.
        DataServerTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(freshCardDatabase(&pg, &dbName));
        // The local half of each payment. The table belongs to these tests alone, so its row count
        // is the number of payments the desk believes in.
        ASSERT_TRUE(db().exec(QStringLiteral("create table fdn.t_paid (card text, amount real)")));
        cards().setRoute(pg.get());
        // Added after the route is set, so K lives on the server. Its 10 yuan are the starting
        // point of the balances expected in the tests below.
        ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("K"), 10)));
    }
    void TearDown() override
    {
        // The hook is shared by the whole program and some tests give it lambdas that refer to
        // their own local variables, so it must not outlive the test.
        CardJournal::setStepHook(nullptr);
        if (data)
            cards().setRoute(nullptr);
        pg.reset();
        DataServerTest::TearDown();
    }
    // Pays 5 onto card K with its local record; false when it failed.
    bool payFive()
    {
        // The chain stops at the first step that fails, and commit() is then not reached. Leaving
        // the scope without a commit takes the local record back, so a refused payment leaves no
        // row in t_paid.
        DbTransaction tx(db());
        return tx.ok() && db().execute(QStringLiteral("insert into fdn.t_paid values ('K', 5)"))
            && cards().creditCard(QStringLiteral("K"), 5, 0, 0) && tx.commit();
    }
    // The desk starts again: new connection, databases reopened.
    void restartDesk()
    {
        // The order matters: the store lets go of the old route before the assignment destroys it,
        // the databases are reopened with no server route set, and only then does the store get
        // the new connection.
        cards().setRoute(nullptr);
        pg = std::make_unique<PgCardRoute>(PgClusterEnvironment::cluster()->config(dbName, kDeskUser, kDeskPassword));
        reopen();
        cards().setRoute(pg.get());
    }
    double serverBalance()
    {
        SqlResult rs;
        // A connection of its own sees committed data only and does not disturb a transaction open
        // on pg. It needs a running server; without one the expectation here fails.
        PgCardRoute look(PgClusterEnvironment::cluster()->config(dbName, kDeskUser, kDeskPassword));
        EXPECT_TRUE(look.query(QStringLiteral("select yufei from feica where caho='K'"), {}, &rs)) << look.lastError().toStdString();
        return rs.number(0, QStringLiteral("yufei"));
    }
    // Compared with serverBalance: every row here must in the end match 5 yuan on the server.
    qint64 localRecords() { return count(QStringLiteral("fdn.t_paid")); }

    std::unique_ptr<PgCardRoute> pg;
    QString dbName;
};

} // namespace

TEST_F(CardOperationTest, ADeskDyingAtEachStepLosesNoYuanAndBooksNoneTwice)
{
    using Step = CardJournal::Step;
    // One row per point at which the desk can die. The local commit decides: before it the payment
    // never happened, after it the server must receive the money, whether or not its own commit
    // was reached.
    const struct {
        const char *name;
        std::optional<Step> stop;
        bool recorded;  // the local record survives
    } cases[] = {
        {"no failure", std::nullopt, true},
        {"after the change on the server", Step::ChangedOnServer, false},
        {"after the local commit", Step::CommittedLocally, true},
        {"after the server's commit", Step::CommittedOnServer, true},
    };
    // Over the four cases the balance runs 15, 15, 20, 25 and the number of records 1, 1, 2, 3.
    double expected = 10;
    qint64 records = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool stopped = false;
        // Assigns and returns in one go: stopped tells the test that the step was reached, and the
        // returned true makes the operation halt there. With no step chosen it is false
        // throughout.
        CardJournal::setStepHook([&](Step s) { return stopped = c.stop && s == *c.stop; });
        // payFive would go on to its local commit, so this case carries out the steps by hand and
        // rolls back in its place.
        if (c.stop == Step::ChangedOnServer) {
            // The process dies before its local commit: the local
            // transaction never commits, the server drops the connection.
            DbTransaction tx(db());
            ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.t_paid values ('K', 5)")));
            ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
            ASSERT_TRUE(stopped);
            tx.rollback();
        } else {
            // Succeeds for the two later stops as well: once the local commit is made the payment
            // counts as done, and the rest is left to settling.
            EXPECT_TRUE(payFive());
            EXPECT_EQ(stopped, c.stop.has_value());
        }
        CardJournal::setStepHook(nullptr);
        restartDesk();
        QStringList notes;
        // Two situations meet here. Stopped before the server's commit, the change must be applied
        // now; stopped after it, the change must be recognised as applied and not be added again.
        EXPECT_TRUE(cards().settleCardOperations(&notes)) << notes.join('\n').toStdString();
        EXPECT_EQ(cards().pendingCardOperations(), 0);
        if (c.recorded) {
            expected += 5;
            ++records;
        }
        EXPECT_EQ(localRecords(), records);
        EXPECT_DOUBLE_EQ(serverBalance(), expected);
        // Settling again changes nothing.
        EXPECT_TRUE(cards().settleCardOperations());
        EXPECT_DOUBLE_EQ(serverBalance(), expected);
    }
}

// The journal rows of a confirmed operation ride on the next operation's
// local transaction instead of a commit of their own; they are never
// counted as pending, survive that transaction's rollback, and go when the
// database is closed.
TEST_F(CardOperationTest, ConfirmedOperationsLeaveTheJournalWithoutACommitOfTheirOwn)
{
    // An operation can have several journal rows, told apart by seq, so the distinct opids are
    // counted.
    auto journalOps = [&] {
        return scalar(QStringLiteral("select count(distinct opid) from fdn.ltcardjournal")).toLongLong();
    };
    ASSERT_TRUE(payFive());
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    // At most one: the rows of the operation just confirmed may still be waiting for a later
    // transaction to take them out.
    EXPECT_LE(journalOps(), 1);
    ASSERT_TRUE(payFive());
    EXPECT_EQ(journalOps(), 1) << "the first operation's rows went with the second";
    // A third operation rolls back: the second's rows stay known as applied
    // and go with the next one that commits.
    {
        // This credit is rolled back on both sides, so the balance stays at 10 + 5 + 5. The
        // removal of the second operation's rows is undone with it and has to be repeated by the
        // next commit.
        DbTransaction tx(db());
        ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
        tx.rollback();
    }
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    EXPECT_DOUBLE_EQ(serverBalance(), 20);
    ASSERT_TRUE(payFive());
    EXPECT_EQ(journalOps(), 1);
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    // Closing the database takes the last one's rows.
    restartDesk();
    EXPECT_EQ(journalOps(), 0);
    EXPECT_TRUE(cards().settleCardOperations());
    // Three payments took effect, 10 + 3 × 5 = 25. Had one of the leftover rows been taken for
    // pending and run again, the sum would be higher.
    EXPECT_DOUBLE_EQ(serverBalance(), 25);
    EXPECT_EQ(localRecords(), 3);
}

// A desk that died after its local commit and before the server's leaves
// the card operation in its journal for the next start. The check in
// between judges the cards as that settling leaves them: a log-in whose
// mark the server lacks yet, a top-up whose money it lacks yet and a
// temporary card the log-in used up are no broken rule; nor are they
// counted twice once settled.
TEST_F(CardOperationTest, TheCheckJudgesTheCardsAsTheNextStartSettlesThem)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("T1"), 8, 0)));
    // Records how K got its 10 yuan, so that the ledger agrees with the balance and the check
    // starts without findings. Otherwise the results below would prove nothing.
    TAddfeiJILU opening;
    opening.caho = QStringLiteral("K");
    opening.xiji = 10;
    opening.jitype = kPayNewMember;
    ASSERT_TRUE(md().Save_AddfeiJILU(opening, QStringLiteral("Admin")));
    ASSERT_TRUE(CheckData(db(), pg.get()).ok()) << CheckData(db(), pg.get()).lines().join('\n').toStdString();

    // Every operation until the hook is cleared stops after its local commit, so the server gets
    // none of them.
    CardJournal::setStepHook([](CardJournal::Step s) { return s == CardJournal::Step::CommittedLocally; });
    for (const char *caho : {"K", "T1"}) {
        // A log-in: the session and the card's mark (a temporary card: used up).
        DbTransaction tx(db());
        // K logs in as a member and T1 as a temporary card; the two leave different changes
        // behind, a mark on the one and a removed row for the other.
        Tfeica3 c = card(QString::fromLatin1(caho), 0, caho[0] == 'K' ? 1 : 0);
        ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.TLlve (mi,fupro,catype,CAHO,yufei) values (?1,1,?2,?3,8)"),
                                 {QStringLiteral("A-0%1").arg(caho[0] == 'K' ? 1 : 2), c.catype, c.CAHO}));
        ASSERT_TRUE(cards().xiaoetdenlu(c));
        ASSERT_TRUE(tx.commit());
    }
    {
        TAddfeiJILU topUp;
        topUp.caho = QStringLiteral("K");
        topUp.xiji = 5;
        topUp.jitype = kPayTopUp;
        DbTransaction tx(db());
        ASSERT_TRUE(md().Save_AddfeiJILU(topUp, QStringLiteral("Admin")));
        ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
        ASSERT_TRUE(tx.commit());
    }
    CardJournal::setStepHook(nullptr);
    restartDesk();
    // Two log-ins and one top-up, each an operation of its own.
    ASSERT_EQ(cards().pendingCardOperations(), 3);
    EXPECT_DOUBLE_EQ(serverBalance(), 10) << "the server has none of them yet";

    CheckReport before = CheckData(db(), pg.get());
    const QString text = before.lines().join('\n');
    // The server still shows 10 where the ledger says 15, no mark on K, and T1 unused. The check
    // passes only if it adds the pending changes to what it reads.
    EXPECT_TRUE(before.ok()) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3 个会员卡操作尚未写到数据库服务器"))) << text.toStdString();
    SqlResult rs;
    // T1 would be gone if the check had really applied the pending log-in instead of working out
    // its effect.
    ASSERT_TRUE(pg->query(QStringLiteral("select count(*) as n from feica where caho='T1'"), {}, &rs));
    EXPECT_EQ(rs.integer(0, QStringLiteral("n")), 1) << "the check changed nothing on the server";

    ASSERT_TRUE(cards().settleCardOperations());
    EXPECT_DOUBLE_EQ(serverBalance(), 15);
    const CheckReport after = CheckData(db(), pg.get());
    EXPECT_TRUE(after.ok()) << after.lines().join('\n').toStdString();
    EXPECT_FALSE(after.lines().join('\n').contains(QStringLiteral("尚未写到"))) << after.lines().join('\n').toStdString();

    // A pending change the check cannot follow is a finding, not a pass.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.ltcardjournal (opid,seq,sql,params,created) values "
                                            "('broken',1,'update feica set nosuchcolumn=1','[]','2026-12-14 09:00:00')")));
    const CheckReport broken = CheckData(db(), pg.get());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.findings[0].kind, CheckFinding::Kind::Unreadable) << broken.lines().join('\n').toStdString();
}

// Here the desk lives and the server fails. The hook stops the server but returns false, so the
// operation carries on and meets the failing commit by itself.
TEST_F(CardOperationTest, ServerStoppedBeforeItsCommitSettlesOnceItReturns)
{
    CardJournal::setStepHook([&](CardJournal::Step s) {
        if (s == CardJournal::Step::CommittedLocally)
            PgClusterEnvironment::cluster()->stop(true);
        return false;
    });
    // The local commit is already made, so the payment succeeds for the caller and stays in the
    // journal as one pending operation.
    EXPECT_TRUE(payFive()) << "the desk's records are kept";
    CardJournal::setStepHook(nullptr);
    EXPECT_EQ(cards().pendingCardOperations(), 1);
    EXPECT_FALSE(cards().settleCardOperations()) << "no server yet";
    // A new payment cannot change the card at all, so it is refused before its local commit. That
    // differs from the first one, which lost the server only afterwards.
    EXPECT_FALSE(payFive()) << "no server: refused";
    EXPECT_EQ(localRecords(), 1) << "the refused payment left no record";
    ASSERT_TRUE(PgClusterEnvironment::cluster()->startServer());
    EXPECT_TRUE(cards().settleCardOperations());
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    // 10 + 5 from the settled payment; the refused one must not appear. The next payment then
    // brings 20, with two local records.
    EXPECT_DOUBLE_EQ(serverBalance(), 15);
    EXPECT_TRUE(payFive());
    EXPECT_DOUBLE_EQ(serverBalance(), 20);
    EXPECT_EQ(localRecords(), 2);
}

TEST_F(CardOperationTest, ALocalFailureUndoesTheCardChange)
{
    {
        DbTransaction tx(db());
        ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
        // Makes the matching insert fail after the card has already been credited on the server,
        // the order in which a local failure could leave money behind.
        db().injectFault(QStringLiteral("insert into fdn.t_paid"));
        EXPECT_FALSE(db().execute(QStringLiteral("insert into fdn.t_paid values ('K', 5)")));
        tx.rollback();
    }
    EXPECT_DOUBLE_EQ(serverBalance(), 10);
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    // A savepoint rolled back inside a transaction that commits: only its
    // change is undone on the server too.
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("K2"), 1)));
    {
        DbTransaction outer(db());
        ASSERT_TRUE(cards().creditCard(QStringLiteral("K2"), 1, 0, 0)) << pg->lastError().toStdString();
        {
            // A transaction opened inside another one acts as a savepoint, and its rollback has to
            // reach the server as well. K2 keeps the outer credit, 1 + 1 = 2, while the 100 for K
            // disappears although the outer transaction commits.
            DbTransaction inner(db());
            ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 100, 0, 0));
            inner.rollback();
        }
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_DOUBLE_EQ(serverBalance(), 10);
    Tfeica3 h;
    h.CAHO = QStringLiteral("K2");
    ASSERT_TRUE(cards().FindFeiCaho(h, 0));
    EXPECT_DOUBLE_EQ(h.yufei, 2);
}

TEST_F(CardOperationTest, ALinkLostInsideTheOperationRunsNothingOutsideIt)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("K2"), 1)));
    DbTransaction tx(db());
    ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
    pg->disconnect();  // the link breaks: the server drops the first change
    // The route opens a new connection by itself when it is idle. Inside an operation that would
    // commit the second credit alone, while the first was lost with the old link, so the call has
    // to fail.
    EXPECT_FALSE(cards().creditCard(QStringLiteral("K2"), 5, 0, 0))
        << "the second change must not run on its own on a new connection";
    tx.rollback();
    EXPECT_DOUBLE_EQ(serverBalance(), 10);
    Tfeica3 h;
    h.CAHO = QStringLiteral("K2");
    ASSERT_TRUE(cards().FindFeiCaho(h, 0));
    // K2 still has its starting 1 yuan, and K was checked above to have its 10: neither half of
    // the operation reached the server.
    EXPECT_DOUBLE_EQ(h.yufei, 1);
}

// A caller that keeps its local records although a card change failed on
// the server (the link broke in the middle): the journal keeps the whole
// operation and the server gets all of it when it is settled, instead of
// the desk's records naming money no card ever got.
TEST_F(CardOperationTest, AnOperationTheServerFailedButTheDeskKeptIsSettledWhole)
{
    ASSERT_TRUE(cards().AddADOchin(card(QStringLiteral("K2"), 1)));
    {
        DbTransaction tx(db());
        ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.t_paid values ('K', 5)")));
        ASSERT_TRUE(cards().creditCard(QStringLiteral("K"), 5, 0, 0));
        pg->disconnect();
        // The caller sees the failure and still goes on to record the payment and commit, which is
        // the case this test is about. The failed change therefore has to be in the journal as
        // well.
        EXPECT_FALSE(cards().creditCard(QStringLiteral("K2"), 5, 0, 0));
        ASSERT_TRUE(db().execute(QStringLiteral("insert into fdn.t_paid values ('K2', 5)")));
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_DOUBLE_EQ(serverBalance(), 10) << "the server dropped the whole operation";
    // Both credits belong to one local transaction and so count as one operation, to be applied
    // together or not at all.
    EXPECT_EQ(cards().pendingCardOperations(), 1);
    restartDesk();
    QStringList notes;
    EXPECT_TRUE(cards().settleCardOperations(&notes)) << notes.join('\n').toStdString();
    EXPECT_EQ(cards().pendingCardOperations(), 0);
    // K gets 10 + 5 and K2 gets 1 + 5, the second being the change that failed the first time. The
    // two local records now match the money on the server.
    EXPECT_DOUBLE_EQ(serverBalance(), 15);
    Tfeica3 h;
    h.CAHO = QStringLiteral("K2");
    ASSERT_TRUE(cards().FindFeiCaho(h, 0));
    EXPECT_DOUBLE_EQ(h.yufei, 6);
    EXPECT_EQ(localRecords(), 2);
}
