// The console's member entries over the service: "添加会员", "会员管理"
// behind its right (or an elevation), "锁定屏幕", "打印上机卡", and a card
// reader's new card opening "加入会员:".
#include "consolefixture.h"
#include "gui/cardprinting.h"
#include "gui/memberwindows.h"
#include "gui/quickcommandpanel.h"
#include "gui/shiftdialogs.h"

#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace {

// Helpers shared by the member tests. fill() is static so that an answer lambda without captures
// can call it; digest() reads back the stored mima column, which the tests compare with Md5Hex16
// of the typed password.
struct ConsoleMembers : ConsoleFixture {
    // The member dialog as a cashier fills it.
    static void fill(MemberDialog &d, const QString &card, const QString &money)
    {
        // A read-only card field means the dialog was opened for a fixed card. setText() would
        // overwrite it all the same, because read-only stops only the user's typing, so the check
        // keeps that number.
        if (!d.cardEdit()->isReadOnly())
            d.cardEdit()->setText(card);
        d.nameEdit()->setText(QStringLiteral("王五"));
        d.moneyEdit()->setText(money);
        d.passwordEdit()->setText(QStringLiteral("pw1"));
    }
    void addOperator(const QString &name, const QString &password, int rights)
    {
        // ASSERT_TRUE leaves only this helper on failure; the calling test runs on without the
        // account. The same rights value goes in for both rights arguments.
        ASSERT_TRUE(data->cards().Savepass(name, password, 0, QStringLiteral("-"), rights, rights));
    }
    QString digest(const QString &card) { return text(QStringLiteral("select mima from FEICA where caho=?1"), {card}); }
};

// Saves a PNG of a window into <build>/screenshots.
void saveShot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    // mkpath() also succeeds when the folder is already there, so a repeated run simply goes on.
    QDir().mkpath(dir);
    w.show();
    // Pending layout and paint events are handled before the grab, so the picture shows the window
    // as a user would see it.
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

TEST_F(ConsoleMembers, TheMemberButtonsAndEntriesCarryTheirCaptions)
{
    makeWindow();
    // The flag picks the accessor: button() for the tool buttons, action() for the menu entries.
    // "会员管理" comes twice because the button and the menu entry are separate actions.
    const struct {
        ConsoleAction action;
        bool button;
        const char *caption;
    } entries[] = {
        {ConsoleAction::AddMemberButton, true, "添加会员"},
        {ConsoleAction::MembersButton, true, "会员管理"},
        {ConsoleAction::LockScreenButton, true, "锁定屏幕"},
        {ConsoleAction::Members, false, "会员管理"},
        {ConsoleAction::PrintCards, false, "打印上机卡"},
    };
    for (const auto &e : entries) {
        // The fatal checks come before the texts are read, since a missing button or action would
        // be a null pointer there.
        ASSERT_TRUE(window->hasAction(e.action)) << e.caption;
        if (e.button) {
            ASSERT_NE(window->button(e.action), nullptr) << e.caption;
            EXPECT_EQ(window->button(e.action)->text(), QString::fromUtf8(e.caption));
        } else {
            ASSERT_NE(window->action(e.action), nullptr) << e.caption;
            EXPECT_EQ(window->action(e.action)->text(), QString::fromUtf8(e.caption));
        }
    }
    // Both menu entries sit in the menu "会员".
    QStringList memberMenu;
    // findChildren() searches the whole widget tree, so nested menus are found too. The texts are
    // gathered in menu order, and the comparison below depends on that order.
    for (QMenu *menu : window->findChildren<QMenu *>())
        if (menu->title() == QStringLiteral("会员"))
            for (QAction *a : menu->actions())
                memberMenu << a->text();
    EXPECT_EQ(memberMenu, (QStringList{"会员管理", "打印上机卡"}));
}

TEST_F(ConsoleMembers, AddMemberCreatesTheMemberWithItsPaymentRecordAndCancelWritesNothing)
{
    makeWindow();
    // No answer is set yet, so the dialog ends cancelled; its title is still recorded in
    // dialogTitles.
    window->button(ConsoleAction::AddMemberButton)->click();
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("添加会员")});
    EXPECT_EQ(count("select count(*) from FEICA where catype>0"), 0) << "cancelled";

    // Returning true confirms the dialog and false cancels it. The answer stays in place for later
    // dialogs, which is how the third click below enters the same card number again.
    answer = [](QDialog &d) {
        auto *member = dynamic_cast<MemberDialog *>(&d);
        if (!member)
            return false;
        fill(*member, QStringLiteral("5001"), QStringLiteral("50"));
        return true;
    };
    window->button(ConsoleAction::AddMemberButton)->click();
    EXPECT_EQ(count("select count(*) from FEICA where caho='5001' and catype=1 and yufei=50"), 1);
    EXPECT_EQ(digest(QStringLiteral("5001")), Md5Hex16(QStringLiteral("pw1")));
    // The 50 typed in the dialog must turn up twice: as yufei on the card and as xiji in the
    // payment record, under the operator on duty.
    EXPECT_EQ(count("select count(*) from AddfeiJILU where caho='5001' and jitype=1 and xiji=50 and mi='加会员' "
                    "and zibanwanli='Admin'"),
              1);
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("加入成功！"));

    // The same number again: refused, and still one payment record.
    window->button(ConsoleAction::AddMemberButton)->click();
    EXPECT_EQ(count("select count(*) from AddfeiJILU where caho='5001'"), 1);
    // One message from the successful entry and one from the refusal make two.
    EXPECT_EQ(prompter.messages.size(), 2);
}

TEST_F(ConsoleMembers, MemberManagementNeedsTheMemberRightOrAnElevatedAccount)
{
    // The two accounts hold one different right each: clerk lacks the member right, and boss has
    // nothing beyond it. The elevation can therefore succeed only through Rights::Members.
    addOperator(QStringLiteral("clerk"), QStringLiteral("c1"), Rights::ShiftRecords);
    addOperator(QStringLiteral("boss"), QStringLiteral("b0ss"), Rights::Members);
    session().set(QStringLiteral("clerk"), Rights::ShiftRecords);
    makeWindow();

    // Refused, and the elevation dialog cancelled: nothing opens.
    QString elevation;
    // The handler must be in place before the trigger, because the modal dialog blocks the call
    // until it closes. It notes the title first, then cancels.
    onNextModal([&elevation](QWidget *w) {
        elevation = w->windowTitle();
        static_cast<QDialog *>(w)->reject();
    });
    ASSERT_TRUE(window->trigger(ConsoleAction::MembersButton));
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("您没有这个权限！禁止操作！")});
    EXPECT_EQ(elevation, QStringLiteral("管理员登录："));
    // The elevation dialog goes through onNextModal and not through answer, so an empty list here
    // means that no member window followed it.
    EXPECT_TRUE(dialogTitles.isEmpty());

    // An account holding the right authorises it once.
    onNextModal([](QWidget *w) {
        auto *d = static_cast<ElevationDialog *>(w);
        d->nameBox()->setText(QStringLiteral("boss"));
        d->passwordBox()->setText(QStringLiteral("b0ss"));
        d->accept();
    });
    // This time the menu entry is used instead of the button, so both ways in are shown to meet
    // the rights check.
    ASSERT_TRUE(window->trigger(ConsoleAction::Members));
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("会员管理")});
    EXPECT_EQ(session().name(), QStringLiteral("clerk")) << "the operator on duty stays";

    // With the right the window opens at once, listing the members.
    ASSERT_TRUE(service->members().createMember(
        [] {
            // The form is built by a lambda called on the spot; only the card number is set and
            // the other fields keep their defaults.
            MemberForm f;
            f.card = QStringLiteral("6001");
            return f;
        }(),
        MemberOrigin::Console, prompter));
    session().set(QStringLiteral("Admin"), Rights::Full);
    // Starting at -1 tells "the window never came up" apart from any real row count.
    int listed = -1;
    answer = [&listed](QDialog &d) {
        if (auto *w = dynamic_cast<MemberManagementWindow *>(&d)) {
            listed = w->model()->rowCount();
            saveShot(*w, QStringLiteral("console_member_management"));
        }
        return false;
    };
    window->button(ConsoleAction::MembersButton)->click();
    EXPECT_EQ(listed, 1);
}

TEST_F(ConsoleMembers, TheLockScreenCoversTheConsoleUntilThePasswordIsTyped)
{
    // The account must exist with a password, because the session alone holds only a name and
    // rights, and unlocking checks what is typed.
    addOperator(QStringLiteral("cashier"), QStringLiteral("s3cret"), Rights::Full);
    session().set(QStringLiteral("cashier"), Rights::Full);
    makeWindow();
    window->show();
    window->button(ConsoleAction::LockScreenButton)->click();
    // A QPointer turns null when its widget is destroyed, which lets the end of the test see that
    // the lock was deleted and not merely hidden.
    QPointer<LockScreen> lock = window->lockScreen();
    ASSERT_NE(lock, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(lock->isVisible());
    EXPECT_TRUE(lock->isFullScreen());
    EXPECT_EQ(lock->windowModality(), Qt::ApplicationModal);
    // 180 of 255 is about 0.706; the tolerance takes up rounding of the stored opacity.
    EXPECT_NEAR(lock->windowOpacity(), 180.0 / 255.0, 0.01);
    EXPECT_EQ(lock->nameEdit()->text(), QStringLiteral("cashier"));
    saveShot(*lock, QStringLiteral("console_lock_screen"));

    // A second press keeps the one lock.
    window->button(ConsoleAction::LockScreenButton)->click();
    EXPECT_EQ(window->lockScreen(), lock.data());

    // A text that merely contains the password does not unlock.
    QTest::keyClicks(lock->passwordEdit(), QStringLiteral("xs3cretx"));
    QTest::keyClick(lock->passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("用户名或密码不对，请重新输入！！！")});
    EXPECT_TRUE(lock->isVisible());
    // The refused text must be gone, otherwise the keys typed next would be appended to it and the
    // right password would fail as well.
    EXPECT_TRUE(lock->passwordEdit()->text().isEmpty());

    QTest::keyClicks(lock->passwordEdit(), QStringLiteral("s3cret"));
    QTest::keyClick(lock->passwordEdit(), Qt::Key_Return);
    // Deletion by deleteLater() waits for an event loop, and the test does not run one here.
    // Sending the deferred deletions by hand makes the lock disappear before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lock.isNull()) << "unlocked: the lock is gone";
    EXPECT_EQ(window->lockScreen(), nullptr);
}

TEST_F(ConsoleMembers, PrintCardsOpensTheCardPrintWindow)
{
    makeWindow();
    // An empty table gives 0, so the start value of -1 is needed to prove that the window really
    // opened.
    int batches = -1;
    answer = [&batches](QDialog &d) {
        if (auto *w = dynamic_cast<CardPrintWindow *>(&d))
            batches = w->table()->rowCount();
        return false;
    };
    ASSERT_TRUE(window->trigger(ConsoleAction::PrintCards));
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("打印上机卡")});
    EXPECT_EQ(batches, 0);
}

TEST_F(ConsoleMembers, ACardReadersNewCardOpensTheJoinDialogAndCreatesTheMember)
{
    makeWindow();
    // The reader's default password is prefilled; the cashier confirms.
    QString shownPassword;
    bool cardFixed = false;
    answer = [&](QDialog &d) {
        auto *member = dynamic_cast<MemberDialog *>(&d);
        if (!member)
            return false;
        // Both values are read before the dialog is confirmed, as it may no longer exist when the
        // test checks them.
        shownPassword = member->passwordEdit()->text();
        cardFixed = member->cardEdit()->isReadOnly();
        return true;
    };
    ConsoleKeyFilter *keys = window->keyFilter();
    ASSERT_NE(keys, nullptr);
    // Eight digits with 10 ms of test clock after each put 80 ms between the first digit and
    // Return, so the number arrives as a quick burst.
    for (QChar d : QStringLiteral("66668888")) {
        keys->keyDown(d.unicode(), false);
        clock.advanceMs(10);
    }
    // Return ends the number; the dialog has already been answered by the time keyDown() comes
    // back, so its effects can be checked at once.
    EXPECT_TRUE(keys->keyDown(Qt::Key_Return, false));
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("加入会员:")});
    EXPECT_EQ(shownPassword, QStringLiteral("123"));
    EXPECT_TRUE(cardFixed);
    EXPECT_EQ(digest(QStringLiteral("66668888")), Md5Hex16(QStringLiteral("123")));
    EXPECT_EQ(count("select count(*) from AddfeiJILU where caho='66668888' and jitype=1 and mi='加会员'"), 1);
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("加入成功！")});

    // While a member dialog is open, a swipe opens no second one.
    dialogTitles.clear();
    answer = [this](QDialog &d) {
        // The swipe is sent straight to the service from inside the open dialog. A second dialog
        // would add its title to dialogTitles, so the single entry checked below shows that none
        // opened.
        if (dynamic_cast<MemberDialog *>(&d))
            service->memberSwipe(QStringLiteral("-"), QStringLiteral("77779999"), prompter);
        return false;
    };
    window->button(ConsoleAction::AddMemberButton)->click();
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("添加会员")});
    EXPECT_EQ(count("select count(*) from FEICA where caho='77779999'"), 0);
}
