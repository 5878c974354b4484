/*
 * Checks who may start the program and what a log-in leaves behind. denglu takes a name and
 * password from the stored automatic log-in or from the dialog, checks them against the store and
 * compares the name with the operator on duty. Someone else can be asked to take over first, which
 * runs the hand-over dialog. Given a data-server object, it first makes sure the operators can be
 * reached. HeadlessLogin uses the stored settings alone and reports errors as text. The scripted
 * dialogs count how often they were shown, so the tests can tell which path was taken.
 */
#include "shiftsfixture.h"

#include "common/helpers.h"
#include "common/settings.h"

using ShiftsLogin = ShiftsFixture;

namespace {
// Stores the settings directly, so a test can begin with an automatic log-in in place without
// going through the dialog first.
void setAutoLogin(bool on, const QString &name, const QString &password)
{
    AutoLoginSettings::write(name, password, on);
}
} // namespace

TEST_F(ShiftsLogin, OperatorOnDutyLogsInWithoutQuestion)
{
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    // The seeded Admin has no password, so an empty one is right here.
    login.answer = LoginAnswer{QStringLiteral("Admin"), QString(), false};
    ASSERT_TRUE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(login.shown, 1);
    EXPECT_EQ(login.preselected, QStringLiteral("Admin"));  // on duty when no hand-over was recorded
    EXPECT_FALSE(login.names.contains(QStringLiteral("moqing")));
    EXPECT_EQ(handover.shown, 0);
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_EQ(session.name(), QStringLiteral("Admin"));
    EXPECT_EQ(session.rights(), Rights::Seed);
    Settings s;
    // The name is stored in two places: this one, and the automatic log-in settings checked below.
    EXPECT_EQ(s.string(QStringLiteral("SaJicajing"), QStringLiteral("OldUsseName")), QStringLiteral("Admin"));
    // The accepted log-in stores the automatic log-in settings (box unticked).
    EXPECT_EQ(s.string(QStringLiteral("Autodenlu"), QStringLiteral("denName")), QStringLiteral("Admin"));
    // Autodenlu is the first argument for the stored name and password but the second one, under
    // netse, for the switch itself. Mixing the two up would read a different setting.
    EXPECT_FALSE(s.boolean(QStringLiteral("netse"), QStringLiteral("Autodenlu")));
}

TEST_F(ShiftsLogin, AnotherOperatorIsAskedToTakeOverAndNoEndsTheStart)
{
    addOperator(QStringLiteral("day"), QStringLiteral("d"), Rights::ShiftRecords);
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    // Name and password are both right, so it is the answer to the question that ends the start.
    login.answer = LoginAnswer{QStringLiteral("day"), QStringLiteral("d"), false};
    prompter.yesAnswer = false;
    EXPECT_FALSE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("原来值班的用户名还没有交班,确定要交班吗？"));
    EXPECT_EQ(handover.shown, 0);
}

TEST_F(ShiftsLogin, YesRunsTheHandoverFromTheOperatorOnDuty)
{
    addOperator(QStringLiteral("day"), QStringLiteral("d"), Rights::ShiftRecords);
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    login.answer = LoginAnswer{QStringLiteral("day"), QStringLiteral("d"), true};
    // The hand-over checks the successor's password itself, so it has to be given here as well as
    // in the log-in. The kept and deposit amounts stay at their defaults, which the hand-over
    // accepts.
    HandoverInput in;
    in.successor = QStringLiteral("day");
    in.password = QStringLiteral("d");
    in.handedIn = QStringLiteral("0");
    handover.input = in;
    ASSERT_TRUE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(handover.shown, 1);
    EXPECT_EQ(session.name(), QStringLiteral("day"));
    EXPECT_EQ(session.rights(), Rights::ShiftRecords);
    // The hand-over has been recorded, so day counts as on duty from here on and not just as
    // logged in.
    EXPECT_EQ(store->onDutyOperator(), QStringLiteral("day"));
    EXPECT_TRUE(AutoLoginSettings::read().enabled);
    EXPECT_EQ(AutoLoginSettings::read().password, QStringLiteral("d"));
    // The password is stored enciphered, never as typed.
    EXPECT_NE(Settings().string(QStringLiteral("Autodenlu"), QStringLiteral("mima")), QStringLiteral("d"));
}

TEST_F(ShiftsLogin, TheTypedPasswordIsKeptOnlyWhileTheAutomaticLogInIsOn)
{
    // Admin needs a real password here; with the seeded empty one, the checks could not tell a
    // removed password from a stored one.
    ASSERT_TRUE(store->setPassword(QStringLiteral("Admin"), QStringLiteral("pw9")));
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    Settings s;
    // Box unticked: nothing needs the password later, so nothing keeps it.
    OperatorSession first;
    login.answer = LoginAnswer{QStringLiteral("Admin"), QStringLiteral("pw9"), false};
    ASSERT_TRUE(denglu(*store, first, login, handover, prompter, clock));
    EXPECT_TRUE(s.string(QStringLiteral("Autodenlu"), QStringLiteral("mima")).isEmpty());
    EXPECT_EQ(AutoLoginSettings::read().password, QString());
    // The name is kept even with the box unticked; only the password is dropped.
    EXPECT_EQ(AutoLoginSettings::read().name, QStringLiteral("Admin"));
    // Box ticked: the automatic log-in needs it back, so it is kept enciphered.
    OperatorSession second;
    login.answer = LoginAnswer{QStringLiteral("Admin"), QStringLiteral("pw9"), true};
    ASSERT_TRUE(denglu(*store, second, login, handover, prompter, clock));
    // read() gives the password back as typed, while the raw setting below must differ from it.
    EXPECT_EQ(AutoLoginSettings::read().password, QStringLiteral("pw9"));
    EXPECT_NE(s.string(QStringLiteral("Autodenlu"), QStringLiteral("mima")), QStringLiteral("pw9"));
    // The next start logs in without the dialog.
    OperatorSession third;
    ASSERT_TRUE(denglu(*store, third, login, handover, prompter, clock));
    // The dialog object is shared by the three log-ins, so a count that stays at 2 shows that the
    // third one never opened it.
    EXPECT_EQ(login.shown, 2);
    // Switching it off removes the password again.
    AutoLoginSettings::setEnabled(false);
    EXPECT_FALSE(AutoLoginSettings::read().enabled);
    EXPECT_TRUE(s.string(QStringLiteral("Autodenlu"), QStringLiteral("mima")).isEmpty());
}

TEST_F(ShiftsLogin, CancelledHandoverEndsTheStart)
{
    addOperator(QStringLiteral("day"), QStringLiteral("d"), 0);
    OperatorSession session;
    ScriptedLoginUi login;
    // The input is left empty, which counts as a cancel. The prompter answers yes unless told
    // otherwise, so the start does get as far as this dialog.
    ScriptedHandoverUi handover;  // cancels
    login.answer = LoginAnswer{QStringLiteral("day"), QStringLiteral("d"), false};
    EXPECT_FALSE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(handover.shown, 1);
}

TEST_F(ShiftsLogin, FailuresOfTheDialogEndTheStart)
{
    struct Case { std::optional<LoginAnswer> answer; };
    const Case cases[] = {
        {std::nullopt},                                                  // cancelled
        {LoginAnswer{QStringLiteral("nobody"), QString(), false}},       // not in the list
        {LoginAnswer{QStringLiteral("admin"), QString(), false}},        // names are case-sensitive
        {LoginAnswer{QStringLiteral("Admin"), QStringLiteral("x"), false}}, // wrong password
    };
    for (const Case &c : cases) {
        // Each case gets its own session and dialogs, so nothing from one attempt can affect the
        // next.
        OperatorSession session;
        ScriptedLoginUi login;
        ScriptedHandoverUi handover;
        login.answer = c.answer;
        EXPECT_FALSE(denglu(*store, session, login, handover, prompter, clock));
        // A failed start must leave the session empty as well as return false, or the caller could
        // go on with an operator who was not accepted.
        EXPECT_FALSE(session.loggedIn());
    }
}

TEST_F(ShiftsLogin, AutomaticLogin)
{
    addOperator(QStringLiteral("day"), QStringLiteral("pw"), Rights::ShiftRecords);
    // Puts day on duty. Without this row Admin would be on duty, and the log-in would lead to the
    // hand-over question.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into walijianbai (wali, dates) values ('day', '2026-12-14 08:00:00')")));
    setAutoLogin(true, QStringLiteral("day"), QStringLiteral("pw"));
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    ASSERT_TRUE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(login.shown, 0);
    EXPECT_EQ(session.name(), QStringLiteral("day"));

    // A stored password that no longer matches falls back to the dialog.
    setAutoLogin(true, QStringLiteral("day"), QStringLiteral("old"));
    OperatorSession again;
    // The dialog is cancelled on purpose: the start then fails, but the count of 1 proves that the
    // mismatch led to the dialog and did not end the start at once.
    login.answer = std::nullopt;
    EXPECT_FALSE(denglu(*store, again, login, handover, prompter, clock));
    EXPECT_EQ(login.shown, 1);
}

TEST_F(ShiftsLogin, AutomaticLoginWithoutNameEndsTheStart)
{
    // Switched on without a name there is nobody to log in. The start ends with a message and does
    // not fall back to the dialog as it does for a wrong password.
    setAutoLogin(true, QString(), QString());
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    EXPECT_FALSE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(login.shown, 0);
    EXPECT_EQ(prompter.messages.value(0),
              QStringLiteral("设置自动登录，但又没有用户名，不能登录。请删除lterv.ini文件重新设置过！"));
}

TEST_F(ShiftsLogin, EmptyStoredPasswordIsAcceptedAsTyped)
{
    ASSERT_TRUE(db().execute(QStringLiteral("update PASS set MIMA='' where NAME='aaaa'")));
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    login.answer = LoginAnswer{QStringLiteral("aaaa"), QStringLiteral("anything"), true};
    ASSERT_TRUE(denglu(*store, session, login, handover, prompter, clock));
    EXPECT_EQ(session.name(), QStringLiteral("aaaa"));
    EXPECT_EQ(handover.shown, 0);
    EXPECT_FALSE(AutoLoginSettings::read().enabled);  // settings untouched
}

TEST_F(ShiftsLogin, HeadlessLoginUsesTheStoredNameAndPassword)
{
    OperatorSession session;
    // Fresh folder: the default name "Admin" with no password.
    EXPECT_EQ(HeadlessLogin(*store, session, clock), QString());
    EXPECT_EQ(session.name(), QStringLiteral("Admin"));

    addOperator(QStringLiteral("night"), QStringLiteral("n"), Rights::ShiftRecords);
    // The name and password are checked against the store, so a wrong password and an unknown name
    // both come back with an error text.
    EXPECT_NE(SetAutoLogin(*store, QStringLiteral("night"), QStringLiteral("bad")), QString());
    EXPECT_NE(SetAutoLogin(*store, QStringLiteral("ghost"), QStringLiteral("n")), QString());
    EXPECT_EQ(SetAutoLogin(*store, QStringLiteral("night"), QStringLiteral("n")), QString());
    EXPECT_TRUE(AutoLoginSettings::read().enabled);
    OperatorSession night;
    // Admin is still on duty, as no hand-over was recorded. night is accepted all the same,
    // because this log-in has no dialogs and does not ask for a hand-over.
    EXPECT_EQ(HeadlessLogin(*store, night, clock), QString());
    EXPECT_EQ(night.name(), QStringLiteral("night"));
    EXPECT_EQ(night.rights(), Rights::ShiftRecords);

    // Changes the password in the store only, so the one kept in the settings is now out of date
    // and the next log-in must be refused.
    ASSERT_TRUE(store->setPassword(QStringLiteral("night"), QStringLiteral("changed")));
    OperatorSession refused;
    const QString error = HeadlessLogin(*store, refused, clock);
    EXPECT_TRUE(error.contains(QStringLiteral("do not match"))) << error.toStdString();
    EXPECT_FALSE(refused.loggedIn());
}

namespace {
// The data-server side of the log-in: connect() answers from `reachable`
// in turn (the last answer repeats), the dialog from `saves`.
struct ScriptedDataServerUi : DataServerUi {
    // Both lists need at least one entry before they are asked, since at() throws on an empty one.
    std::vector<bool> reachable;
    std::vector<bool> saves;
    int connects = 0;
    QStringList dialogs;  // the reason each dialog was opened with
    bool connect(QString *why) override
    {
        // With {false, true} the first call fails, the second succeeds, and later calls stay at
        // the last entry. The index is taken before the count goes up.
        const bool ok = reachable.at(std::min<size_t>(size_t(connects), reachable.size() - 1));
        ++connects;
        if (!ok)
            *why = QStringLiteral("连接不上数据库服务器 10.0.0.9：no route");
        return ok;
    }
    bool askDataServer(const QString &why) override
    {
        dialogs << why;
        // The reason has already been added above, so the first dialog has size 1 and reads entry
        // 0.
        return saves.at(std::min<size_t>(size_t(dialogs.size() - 1), saves.size() - 1));
    }
};
} // namespace

// Up to three tries to reach the operators; between two tries the
// data-server dialog, whose cancel ends the start at once.
TEST_F(ShiftsLogin, TheDataServerIsTriedThreeTimesWithItsDialogBetween)
{
    const QString endText = QStringLiteral("不能连接数据库服务器，可有网络不或数据库服务器没有打开！");
    // The two counts show the order of steps. A server that never answers gives connect, dialog,
    // connect, dialog, connect: 3 tries but only 2 dialogs, as none follows the last try. A
    // cancelled dialog stops after 1 try and 1 dialog.
    const struct {
        const char *name;
        std::vector<bool> reachable;
        std::vector<bool> saves;
        bool loggedIn;
        int connects;
        int dialogs;
    } cases[] = {
        {"reachable at once", {true}, {true}, true, 1, 0},
        {"fixed in the dialog", {false, true}, {true}, true, 2, 1},
        {"fixed at the last try", {false, false, true}, {true}, true, 3, 2},
        {"never reachable", {false}, {true}, false, 3, 2},
        {"dialog cancelled", {false}, {false}, false, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The prompter belongs to the fixture and outlives each round. Without clearing it, the
        // end message of "never reachable" would still be there and satisfy the check for "dialog
        // cancelled".
        prompter.messages.clear();
        OperatorSession session;
        ScriptedLoginUi login;
        ScriptedHandoverUi handover;
        ScriptedDataServerUi server;
        server.reachable = c.reachable;
        server.saves = c.saves;
        login.answer = LoginAnswer{QStringLiteral("Admin"), QString(), false};
        EXPECT_EQ(denglu(*store, session, login, handover, prompter, clock, &server), c.loggedIn);
        EXPECT_EQ(server.connects, c.connects);
        EXPECT_EQ(server.dialogs.size(), c.dialogs);
        for (const QString &why : server.dialogs)
            EXPECT_TRUE(why.contains(QStringLiteral("10.0.0.9"))) << "the dialog says what failed";
        EXPECT_EQ(login.shown, c.loggedIn ? 1 : 0) << "no log-in dialog without operators";
        // The end message appears exactly when the start fails, whether through three failed tries
        // or a cancelled dialog.
        EXPECT_EQ(prompter.messages.contains(endText), !c.loggedIn);
        EXPECT_EQ(session.name(), c.loggedIn ? QStringLiteral("Admin") : QString());
    }
}

// The automatic log-in reads the operators the same way: once the server
// is reached it logs in without any dialog.
TEST_F(ShiftsLogin, AutomaticLogInWaitsForTheDataServer)
{
    setAutoLogin(true, QStringLiteral("Admin"), QString());
    OperatorSession session;
    ScriptedLoginUi login;
    ScriptedHandoverUi handover;
    ScriptedDataServerUi server;
    // The first try fails and the saved dialog leads to a second one that succeeds, which gives
    // the single data-server dialog expected below.
    server.reachable = {false, true};
    server.saves = {true};
    ASSERT_TRUE(denglu(*store, session, login, handover, prompter, clock, &server));
    EXPECT_EQ(server.dialogs.size(), 1);
    EXPECT_EQ(login.shown, 0);
    EXPECT_EQ(session.name(), QStringLiteral("Admin"));
}
