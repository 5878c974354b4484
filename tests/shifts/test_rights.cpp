/*
 * Checks operator rights and operator accounts: first the bit arithmetic of Rights, then the
 * account rules on a real store. The plain tests need no database, because a rights value and a
 * prompter that collects messages are enough. The tests built on the fixture share its store, its
 * data modules and one prompter, so messages pile up within a test and are checked by count or by
 * the last entry. Account changes go through OperatorAccounts, and their effect is read back
 * through the store or with a direct select.
 */
#include "shiftsfixture.h"
#include "../support/recordingroute.h"

#include "common/settings.h"

TEST(ShiftsRights, CheckRightNeedsEveryBit)
{
    // A row passes when every bit of tested is also in rights. With rights 8 and tested 12 (8 + 4)
    // the bit 4 is missing, so one shared bit is not enough; with 12 and 8 the spare bit does no
    // harm.
    struct Case { int rights; int tested; bool pass; };
    const Case cases[] = {
        {8, 8, true}, {8, 12, false}, {12, 8, true}, {0, 1, false}, {0, 4096, false},
        {Rights::Full, Rights::UpgradeClient | Rights::SetSystem, true}, {Rights::Seed, Rights::UninstallClient, false},
    };
    for (const Case &c : cases) {
        OperatorSession s;
        s.set(QStringLiteral("x"), c.rights);
        RecordingPrompter p;
        EXPECT_EQ(s.CheckRight(c.tested, p), c.pass) << c.rights << " " << c.tested;
        // A granted check must stay silent, and a refused one must leave a message.
        EXPECT_EQ(p.messages.isEmpty(), c.pass);
        if (!c.pass) {
            EXPECT_EQ(p.messages.value(0), QStringLiteral("您没有这个权限！禁止操作！"));
        }
    }
}

TEST(ShiftsRights, TheFourteenRightsInDialogOrder)
{
    const auto &t = Rights::Table();
    ASSERT_EQ(t.size(), 14u);
    // The values are successive powers of two, from 1 for the first entry to 8192 for the
    // fourteenth. They are stored in accounts as bits, so a new entry in the middle of the table
    // would shift the meaning of rights already saved.
    int expected = 1;
    for (const auto &r : t) {
        EXPECT_EQ(r.value, expected);
        expected *= 2;
    }
    EXPECT_EQ(t.front().caption, QStringLiteral("设置系统"));
    EXPECT_EQ(t.back().caption, QStringLiteral("升级客户端文件"));
    // Full holds the low 25 bits, more than the fourteen of the table. Seed has every bit of a
    // positive int except 64, which is why the first test finds UninstallClient missing in it.
    EXPECT_EQ(Rights::Full, 0x1FFFFFF);
    EXPECT_EQ(Rights::Seed, 0x7FFFFFBF);
}

using ShiftsAccounts = ShiftsFixture;

TEST_F(ShiftsAccounts, EditingReservedAccountsForcesFullRightsAndKeepsTheName)
{
    // Both reserved names get the same edit: a new name and a single right. Modify still reports
    // success, but of these fields only the note in bazu is taken over as given; the name stays
    // and the rights become Full.
    for (const QString &reserved : {QStringLiteral("Admin"), QStringLiteral("老板账号")}) {
        OperatorRow edit;
        edit.name = QStringLiteral("Renamed");
        edit.jiexian = Rights::ShiftRecords;
        edit.bazu = QStringLiteral("改过");
        ASSERT_TRUE(OperatorAccounts::Modify(*store, reserved, edit, std::nullopt, prompter));
        const auto row = store->findOperator(reserved);
        ASSERT_TRUE(row) << reserved.toStdString();
        EXPECT_EQ(row->jiexian, Rights::Full);
        EXPECT_EQ(row->bazu, QStringLiteral("改过"));
        // Guards against a second row under the new name as well as against a rename.
        EXPECT_FALSE(store->findOperator(QStringLiteral("Renamed")));
    }
}

TEST_F(ShiftsAccounts, OrdinaryAccountTakesNameAndTickedRights)
{
    OperatorRow edit;
    edit.name = QStringLiteral("bbbb");
    edit.jiexian = Rights::UsageRecords | Rights::ShiftRecords;
    ASSERT_TRUE(OperatorAccounts::Modify(*store, QStringLiteral("aaaa"), edit, QStringLiteral("pw"), prompter));
    const auto row = store->findOperator(QStringLiteral("bbbb"));
    ASSERT_TRUE(row);
    // The stored value is 4 + 8, the two ticked rights and nothing added. Unlike a reserved
    // account, an ordinary one can lose rights through an edit.
    EXPECT_EQ(row->jiexian, 12);
    EXPECT_TRUE(store->passwordMatches(*row, QStringLiteral("pw")));
    // The edit must rename the row, so the old name may not survive beside the new one.
    EXPECT_FALSE(store->findOperator(QStringLiteral("aaaa")));
}

TEST_F(ShiftsAccounts, ReservedAccountsCannotBeDeleted)
{
    EXPECT_FALSE(OperatorAccounts::Remove(*store, QStringLiteral("Admin"), prompter));
    EXPECT_FALSE(OperatorAccounts::Remove(*store, QStringLiteral("老板账号"), prompter));
    // Each refused call adds the message once, and both calls share the fixture's prompter, hence
    // two.
    EXPECT_EQ(prompter.messages.count(QStringLiteral("这个账号不能删除，只能改密码！")), 2);
    EXPECT_TRUE(store->findOperator(QStringLiteral("Admin")));
    EXPECT_TRUE(OperatorAccounts::Remove(*store, QStringLiteral("aaaa"), prompter));
    EXPECT_FALSE(store->findOperator(QStringLiteral("aaaa")));
}

TEST_F(ShiftsAccounts, AddRefusesADuplicateAndStoresAHash)
{
    addOperator(QStringLiteral("cash1"), QStringLiteral("s3cret"), Rights::ShiftRecords);
    // The column is read directly, past the store, to see what is really on disk instead of what a
    // password check reports.
    EXPECT_TRUE(ShiftStore::isHash(text(QStringLiteral("select MIMA from PASS where NAME='cash1'"))));
    // Only the name is set: the duplicate must be refused because of the name alone, whatever the
    // rest of the row holds.
    OperatorRow dup;
    dup.name = QStringLiteral("cash1");
    EXPECT_FALSE(OperatorAccounts::Add(*store, dup, QString(), prompter));
}

TEST_F(ShiftsAccounts, ChangeOwnPasswordChecksTheOldOne)
{
    addOperator(QStringLiteral("cash1"), QStringLiteral("old"), 0);
    EXPECT_FALSE(OperatorAccounts::ChangeOwnPassword(*store, QStringLiteral("cash1"), QStringLiteral("wrong"),
                                                     QStringLiteral("new"), prompter));
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("旧密码不对，不能修改！"));
    // The old password is typed with blanks around it and still accepted, so the entry is trimmed
    // before the comparison.
    EXPECT_TRUE(OperatorAccounts::ChangeOwnPassword(*store, QStringLiteral("cash1"), QStringLiteral(" old "),
                                                    QStringLiteral("new"), prompter));
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("密码修改成功"));
    const auto row = store->findOperator(QStringLiteral("cash1"));
    // Both directions are needed: the new password works and the old one has stopped working.
    EXPECT_TRUE(store->passwordMatches(*row, QStringLiteral("new")));
    EXPECT_FALSE(store->passwordMatches(*row, QStringLiteral("old")));
    // An empty new password is stored as "-" (no password).
    EXPECT_TRUE(OperatorAccounts::ChangeOwnPassword(*store, QStringLiteral("cash1"), QStringLiteral("new"),
                                                    QString(), prompter));
    EXPECT_EQ(text(QStringLiteral("select MIMA from PASS where NAME='cash1'")), QStringLiteral("-"));
}

TEST_F(ShiftsAccounts, PasswordRules)
{
    // A stored "-" accepts only an empty entry; an old plain value verifies
    // once and is replaced by its hash.
    auto admin = store->findOperator(QStringLiteral("Admin"));
    ASSERT_TRUE(admin);
    EXPECT_TRUE(store->passwordMatches(*admin, QString()));
    EXPECT_TRUE(store->passwordMatches(*admin, QStringLiteral("-")));
    EXPECT_FALSE(store->passwordMatches(*admin, QStringLiteral("x")));
    // Written with plain SQL because Add and Modify would hash the value, and this test needs a
    // password stored as readable text.
    ASSERT_TRUE(db().execute(QStringLiteral("update PASS set MIMA='plain1' where NAME='aaaa'")));
    auto aaaa = store->findOperator(QStringLiteral("aaaa"));
    EXPECT_FALSE(store->passwordMatches(*aaaa, QStringLiteral("plain2")));
    // A wrong entry must not trigger the replacement, or a failed attempt would change the
    // account's password.
    EXPECT_EQ(text(QStringLiteral("select MIMA from PASS where NAME='aaaa'")), QStringLiteral("plain1"));
    EXPECT_TRUE(store->passwordMatches(*aaaa, QStringLiteral("plain1")));
    const QString stored = text(QStringLiteral("select MIMA from PASS where NAME='aaaa'"));
    EXPECT_TRUE(ShiftStore::isHash(stored));
    // Fetches the row again, so that the last check runs against the stored hash and not the copy
    // read while the column still held plain text.
    aaaa = store->findOperator(QStringLiteral("aaaa"));
    EXPECT_TRUE(store->passwordMatches(*aaaa, QStringLiteral("plain1")));
}

TEST_F(ShiftsAccounts, EveryOperatorStatementGoesThroughTheCardRoute)
{
    // Operators live with the cards: a remote card data mode must see every
    // read and write of an account, or a second desk would miss it.
    RecordingRemoteRoute route(db());
    data->cards().setRoute(&route);
    addOperator(QStringLiteral("cash1"), QStringLiteral("pw"), Rights::ShiftRecords);
    // Adding an account writes exactly one statement. Anything it reads first, such as a look for
    // the same name, is recorded under queried.
    ASSERT_EQ(route.executed.size(), 1);
    EXPECT_TRUE(route.executed[0].startsWith(QStringLiteral("insert into PASS")));

    const auto all = store->operators();
    ASSERT_TRUE(all);
    // Three accounts exist before the test, and cash1 is the fourth.
    EXPECT_EQ(all->size(), 4u);
    OperatorRow edit = *store->findOperator(QStringLiteral("cash1"));
    edit.bazu = QStringLiteral("夜班");
    ASSERT_TRUE(store->updateOperator(QStringLiteral("cash1"), edit, QStringLiteral("pw2")));
    EXPECT_TRUE(store->passwordMatches(*store->findOperator(QStringLiteral("cash1")), QStringLiteral("pw2")));
    ASSERT_TRUE(store->deleteOperator(QStringLiteral("cash1")));
    EXPECT_FALSE(store->findOperator(QStringLiteral("cash1")));

    const QStringList seen = route.queried + route.executed;
    for (const QString &sql : seen)
        EXPECT_TRUE(sql.contains(QStringLiteral("PASS"), Qt::CaseInsensitive)) << sql.toStdString();
    // These filters are case-sensitive, so the two spellings tell the update of the account row
    // from the update of its password. Changing the wording or case of the SQL breaks the counts.
    EXPECT_EQ(route.executed.filter(QStringLiteral("update PASS set NAME")).size(), 1);
    EXPECT_EQ(route.executed.filter(QStringLiteral("UPDATE pass set mima")).size(), 1);
    EXPECT_EQ(route.executed.filter(QStringLiteral("delete from PASS")).size(), 1);
    EXPECT_GE(route.queried.filter(QStringLiteral("from PASS order by ID")).size(), 1);
    EXPECT_GE(route.queried.filter(QStringLiteral("from PASS where NAME")).size(), 1);
    // The route is a local object and the data modules outlive it, so it has to be taken out
    // before the test returns.
    data->cards().setRoute(nullptr);
}

TEST_F(ShiftsAccounts, ElevationNeedsTheSameBit)
{
    addOperator(QStringLiteral("boss"), QStringLiteral("b"), Rights::SetSystem);
    addOperator(QStringLiteral("clerk"), QStringLiteral("c"), Rights::ShiftRecords);
    // The credentials are judged before the right. An unknown name gives the same answer as a
    // wrong password, and NoRight appears only once name and password are correct.
    EXPECT_EQ(CheckElevation(*store, Rights::SetSystem, QStringLiteral("boss"), QStringLiteral("b")), ElevationResult::Granted);
    EXPECT_EQ(CheckElevation(*store, Rights::SetSystem, QStringLiteral("boss"), QStringLiteral("x")),
              ElevationResult::WrongCredentials);
    EXPECT_EQ(CheckElevation(*store, Rights::SetSystem, QStringLiteral("nobody"), QString()),
              ElevationResult::WrongCredentials);
    EXPECT_EQ(CheckElevation(*store, Rights::SetSystem, QStringLiteral("clerk"), QStringLiteral("c")),
              ElevationResult::NoRight);
    EXPECT_FALSE(ReportElevation(ElevationResult::WrongCredentials, prompter));
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("用户名或密码不对！"));
}

TEST(ShiftsRights, TheSameCheckWithAnotherRefusalText)
{
    RecordingPrompter p;
    EXPECT_TRUE(Rights::Check(Rights::DeleteShift | Rights::Members, Rights::DeleteShift, p, QStringLiteral("不行")));
    EXPECT_FALSE(Rights::Check(Rights::Members, Rights::DeleteShift, p, QStringLiteral("不行")));
    EXPECT_FALSE(Rights::Check(0, Rights::Members, p));
    // Three checks leave two messages: the granted one adds none, the second uses the caller's
    // text, and the third falls back to the default text.
    EXPECT_EQ(p.messages, (QStringList{QStringLiteral("不行"), QStringLiteral("您没有这个权限！禁止操作！")}));
}

// A statement from another desk touches a table only with the right of the
// viewer or dialog that shows or changes it at the desk.
TEST(ShiftsRights, TablesNeedTheRightOfTheirViewerOrDialog)
{
    using A = GuardedAccess;
    // Each row names an access, a table, a column and the right needed; 0 means that none is
    // needed. Table names match in any case. The column can decide too: reading NAME in PASS is
    // free, while reading mima there needs Operators.
    struct Case {
        A access;
        const char *table, *column;
        int right;
    } cases[] = {
        {A::Read, "JILU", "xiji", Rights::UsageRecords},     {A::Delete, "jilu", "", Rights::DeleteUsage},
        {A::Update, "Jilu", "xiji", Rights::DeleteUsage},    {A::Read, "AddfeiJILU", "xiji", Rights::ShiftRecords},
        {A::Insert, "addfeijilu", "", Rights::DeleteShift},  {A::Read, "PASS", "NAME", 0},
        {A::Read, "pass", "mima", Rights::Operators},        {A::Update, "PASS", "jiexian", Rights::Operators},
        {A::Read, "FEICA", "yufei", 0},                      {A::Update, "FEICA", "yufei", Rights::Members},
        {A::Insert, "qingyuSetName", "", Rights::Rates},     {A::Delete, "Sainbin", "", Rights::GoodsStock},
        {A::Read, "TLlve", "mi", 0},                         {A::Read, "", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rights::ForTable(c.access, QString::fromUtf8(c.table), QString::fromUtf8(c.column)), c.right)
            << c.table << "." << c.column;
}
