// Adding money, the checkout dialog and changing machines.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "gui/addmoneydialog.h"
#include "gui/changemachinedialog.h"
#include "gui/checkoutdialog.h"
#include "gui/openingdialog.h"
#include "gui/packagedialogs.h"
#include "gui/smalldialogs.h"
#include "dialogsfixture.h"

namespace {
using Money = DialogsFixture;

// Builds the dialog's input without a running session: D goes to yufei, X to xifei and Y to
// yaofeis. The proposed amounts come from InitialCheckoutAmounts, not from constants, so the tests
// that use this check that calculation together with its display.
CheckoutDialogData checkoutData(double D, double X, double Y, bool editable = true)
{
    CheckoutDialogData d;
    d.mi = "A-01";
    d.cardNumber = "A-01";
    d.yufei = D;
    d.xifei = X;
    d.yaofeis = Y;
    d.statime = monday(9, 0);
    d.proposed = CheckoutOperations::InitialCheckoutAmounts(D, X, Y);
    d.chargedEditable = editable;
    return d;
}

// Opens `mi` through the dialog operations with a deposit.
void open(Money &f, const char *mi, const QString &deposit)
{
    // A later call replaces this selection, so a test that needs several machines selected sets
    // the list again after its last open.
    f.selected = {QString::fromLatin1(mi)};
    // The deposit is captured by value because the callback stays installed after this function
    // returns. A test that then brings up another kind of dialog has to set its own answer first:
    // the reference cast throws std::bad_cast when the dialog is not an OpeningDialog.
    f.answer = [deposit](QDialog &d) {
        dynamic_cast<OpeningDialog &>(d).depositEdit()->setText(deposit);
        return true;
    };
    // A fatal assertion in a helper returns from the helper, not from the test. The test then
    // carries on and fails at its own checks of the session.
    ASSERT_TRUE(f.dialogs->openMachine(QString::fromLatin1(mi), f.prompter));
}
} // namespace

// One row of the proposal table: the three amounts given to checkoutData, the two texts the dialog
// must show for them, and whether the change is drawn in red.
struct CheckoutCase {
    double D, X, Y;
    const char *charged;
    const char *change;
    bool changeRed;
};

class CheckoutProposal : public DialogsFixture, public ::testing::WithParamInterface<CheckoutCase> {};

// The colour is compared with red and with blue separately, so a third colour fails the test in
// both kinds of row.
TEST_P(CheckoutProposal, DialogShowsTheProposedAmounts)
{
    const CheckoutCase c = GetParam();
    CheckoutDialog d(checkoutData(c.D, c.X, c.Y));
    EXPECT_EQ(d.chargedEdit()->text(), c.charged);
    EXPECT_EQ(d.changeEdit()->text(), c.change);
    EXPECT_EQ(d.changeColor() == QColor(Qt::red), c.changeRed);
    EXPECT_EQ(d.changeColor() == QColor(Qt::blue), !c.changeRed);
}

// The first row leaves 10 - 6 - 2 = 2 to hand back. In the second the charge of 11 exceeds the 10
// paid, so the change is -1 and red. The third is the border: a change of exactly 0 still counts
// as blue.
INSTANTIATE_TEST_SUITE_P(Table, CheckoutProposal,
                         ::testing::Values(CheckoutCase{10, 6, 2, "6.00", "2.00", false},
                                           CheckoutCase{10, 13, 2, "11.00", "-1.00", true},
                                           CheckoutCase{10, 10, 0, "10.00", "0.00", false}));

TEST_F(Money, ChargedAmountIsFixedWithYesRen)
{
    CheckoutDialog fixed(checkoutData(10, 6, 2, false));
    EXPECT_TRUE(fixed.chargedEdit()->isReadOnly());
    // Key events are used because they pass through the read-only flag and the input filter, while
    // setText would change the field in spite of both.
    QTest::keyClicks(fixed.chargedEdit(), "99");
    EXPECT_EQ(fixed.chargedEdit()->text(), "6.00");

    CheckoutDialog free(checkoutData(10, 6, 2, true));
    EXPECT_FALSE(free.chargedEdit()->isReadOnly());
    free.chargedEdit()->clear();
    // The x is dropped by the field, which leaves 7.
    QTest::keyClicks(free.chargedEdit(), "7x");
    EXPECT_EQ(free.chargedEdit()->text(), "7");
    free.okButton()->click();
    // Stops the test here if OK produced no decision, since the lines below dereference it.
    ASSERT_TRUE(free.decision());
    EXPECT_DOUBLE_EQ(free.decision()->charged, 7);
    // The charge was retyped from 6 to 7, but the change in the decision is still the proposed 10
    // - 6 - 2 = 2: editing one field does not recompute the other.
    EXPECT_DOUBLE_EQ(free.decision()->change, 2);
}

TEST_F(Money, GoodsGridOnlyWithGoodsAndItsFooter)
{
    CheckoutDialogData data = checkoutData(10, 6, 2);
    data.hasGoods = true;
    // The numbers in each row are price, quantity and sum: 3 x 2 = 6 and 4.5 x 1 = 4.5. The total
    // of 10.5 is passed in separately and has to agree with the rows.
    data.goods = {{"可乐", "瓶", 3, 2, 6}, {"方便面", "包", 4.5, 1, 4.5}};
    data.goodsTotal = 10.5;
    CheckoutDialog d(data);
    EXPECT_EQ(d.height(), 425) << "the goods grid needs the taller dialog";
    // Two goods and the footer row, which comes last and carries the total in its fifth column.
    ASSERT_EQ(d.goodsGrid()->rowCount(), 3);
    EXPECT_EQ(d.goodsGrid()->item(1, 2)->text(), "4.50");
    EXPECT_EQ(d.goodsGrid()->item(2, 0)->text(), "小计");
    EXPECT_EQ(d.goodsGrid()->item(2, 4)->text(), "￥10.50元");
    const QString path = saveScreenshot(d, "checkout_dialog");
    EXPECT_GT(QFile(path).size(), 0);
    EXPECT_EQ(d.windowTitle(), "下机结账：");

    CheckoutDialog plain(checkoutData(10, 6, 2));
    // The dialog has to be shown before the grid is checked: a child of a hidden window is never
    // visible, so the check would pass without proving anything.
    plain.show();
    EXPECT_FALSE(plain.goodsGrid()->isVisible());
    EXPECT_EQ(plain.height(), 265);
}

TEST_F(Money, CheckoutThroughTheDialogWritesTheRecordsAndFreesTheMachine)
{
    // Opening leaves 10 yuan and its bonus in the session, enough to cover the fee, so this is a
    // checkout with money to hand back.
    open(*this, "A-01", "10");
    clock.advanceMinutes(90);
    // Brings the session's fee up to the advanced clock before the checkout looks at it.
    ASSERT_TRUE(session("A-01")->startjifei());
    QString shownCharged;
    // The callback only notes the proposed charge and accepts it unchanged. The comparison waits
    // until the checkout has returned.
    answer = [&shownCharged](QDialog &d) {
        auto &c = dynamic_cast<CheckoutDialog &>(d);
        shownCharged = c.chargedEdit()->text();
        return true;
    };
    // Drops the title that the opening dialog left, so the list below holds the checkout's dialogs
    // alone.
    dialogTitles.clear();
    ASSERT_TRUE(dialogs->checkout("A-01", prompter));
    EXPECT_EQ(dialogTitles, QStringList{"下机结账："});
    // 90 minutes at 3 yuan an hour, unit 1: 5 yuan.
    EXPECT_EQ(shownCharged, "5.00");
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_EQ(count("select count(*) from JILU where mi='A-01'"), 1);
    // AddMoneyBoundToARunningTemporarySession finds AddfeiJILU empty while its session runs, so
    // this row is not a leftover of the opening.
    EXPECT_EQ(count("select count(*) from AddfeiJILU where mi='A-01'"), 1);
}

TEST_F(Money, CancelledCheckoutLeavesTheSessionRunning)
{
    open(*this, "A-01", "10");
    // Returning false stands for closing the dialog without confirming; no amount is booked and
    // fupro stays set.
    answer = [](QDialog &) { return false; };
    EXPECT_FALSE(dialogs->checkout("A-01", prompter));
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_EQ(count("select count(*) from JILU"), 0);
}

TEST_F(Money, AddMoneyDialogSearchesCardsAndProposesTheBonus)
{
    addCard("88001", 1, "普通会员", 20);
    addCard("88002", 1, "普通会员", 20);
    addCard("99001", 1, "普通会员", 20);
    AddMoneyDialog d(*ops, AddMoneyPlan{}, false);
    d.show();
    // The placeholder is real text in the field. cardText() has to turn it into an empty string,
    // or it would be taken for a card number.
    EXPECT_EQ(d.cardEdit()->text(), AddMoneyDialog::placeholder());
    EXPECT_EQ(d.cardText(), "");
    d.cardEdit()->setFocus();
    // Lets the focus change arrive before any key does. The search must run on 880 alone, not on
    // the placeholder with 880 added.
    QApplication::processEvents();
    QTest::keyClicks(d.cardEdit(), "880");
    // Visibility is asked relative to the dialog, so the result depends on the list's own state
    // and not on whether the window is on screen.
    ASSERT_TRUE(d.searchList()->isVisibleTo(&d));
    QStringList found;
    for (int i = 0; i < d.searchList()->count(); ++i)
        found << d.searchList()->item(i)->text();
    // The order of the hits is not part of what is tested, so they are sorted before the
    // comparison.
    found.sort();
    EXPECT_EQ(found, (QStringList{"88001", "88002"}));
    // Picking works by row number, so the row of 88002 is looked up by its text and not assumed.
    d.pickFromList(d.searchList()->row(d.searchList()->findItems("88002", Qt::MatchExactly).first()));
    EXPECT_EQ(d.cardText(), "88002");
    EXPECT_FALSE(d.searchList()->isVisibleTo(&d));
    // Called directly in place of a focus change: this is the step that looks the card up and
    // fills in the holder's name.
    d.cardLeft();
    EXPECT_EQ(d.nameLabel()->text(), "姓名：张三");
    d.amountEdit()->setText("5");
    d.amountLeft();
    // 5 yuan earns the 1.5 bonus, proposed as soon as the amount is left.
    EXPECT_EQ(d.bonusEdit()->text(), "1.5");
    d.cardEdit()->setText("nobody");
    d.cardLeft();
    // An unknown number is reported inside the dialog, in the label for the document, when the
    // card field is left.
    EXPECT_EQ(d.documentLabel()->text(), "没找到身份信息!!");
}

TEST_F(Money, AddMoneyToACardThroughTheDialog)
{
    addCard("88001", 1, "普通会员", 20);
    // Plays the cashier: leaving the card field comes first so that the card is known, then
    // leaving the amount sets the bonus that is booked with it.
    answer = [](QDialog &d) {
        auto &a = dynamic_cast<AddMoneyDialog &>(d);
        a.cardEdit()->setText("88001");
        a.cardLeft();
        a.amountEdit()->setText("3");
        a.amountLeft();
        return true;
    };
    // With an empty machine name the dialog is not tied to a session, so the card number has to be
    // typed.
    ASSERT_TRUE(dialogs->addMoney(QString(), prompter));
    EXPECT_EQ(dialogTitles, QStringList{"为会员增加会费："});
    // 3 yuan plus the set-up bonus of 1.
    EXPECT_EQ(count("select yufei*100 from FEICA where CAHO='88001'"), 2400);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where caho='88001'"), 1);
}

TEST_F(Money, AddMoneyBoundToARunningTemporarySession)
{
    open(*this, "A-01", "10");
    const QString card = session("A-01")->CAHO;
    answer = [&card](QDialog &d) {
        auto &a = dynamic_cast<AddMoneyDialog &>(d);
        // For a running machine the dialog comes up already bound to the session's card; only the
        // amount is left to enter.
        EXPECT_TRUE(a.boundToSession());
        EXPECT_EQ(a.cardText(), card);
        a.amountEdit()->setText("5");
        a.amountLeft();
        EXPECT_EQ(a.bonusEdit()->text(), "1.5");
        return true;
    };
    ASSERT_TRUE(dialogs->addMoney("A-01", prompter));
    // Opened with 10 (+1.5 bonus), then 5 (+1.5 bonus).
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 11.5 + 5 + 1.5);
    // Money added to a running temporary session changes the session's balance and writes no row
    // here yet.
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
}

TEST_F(Money, SeveralMachinesGetOneAmount)
{
    open(*this, "A-01", "10");
    open(*this, "A-02", "10");
    // Both names must be selected again, because the second open left only A-02 in the list. With
    // more than one machine selected addMoney shows a FieldsDialog and not an AddMoneyDialog.
    selected = {"A-01", "A-02"};
    answer = [](QDialog &d) {
        auto &f = dynamic_cast<FieldsDialog &>(d);
        EXPECT_EQ(f.windowTitle(), "多台同时加钱：");
        // The field proposes 3. Typing 4 proves that the entered amount is used: 10 + 1.5 + 4 =
        // 15.5 on each machine.
        EXPECT_EQ(f.text(0), "3");
        f.edit(0)->setText("4");
        return true;
    };
    ASSERT_TRUE(dialogs->addMoney("A-01", prompter));
    // Opened with 10 (+1.5 bonus); the amount for several machines earns no bonus.
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 15.5);
    EXPECT_DOUBLE_EQ(session("A-02")->yufei, 15.5);
}

TEST_F(Money, ChangeMachineDialogMovesTheSelectedSession)
{
    open(*this, "A-01", "10");
    const QString card = session("A-01")->CAHO;
    selected = {"A-01"};
    answer = [](QDialog &d) {
        auto &c = dynamic_cast<ChangeMachineDialog &>(d);
        EXPECT_EQ(c.sourceBox()->currentText(), "A-01");
        // The running A-01 is not offered as its own target, which leaves two machines to choose
        // from.
        EXPECT_EQ(c.targetBox()->count(), 2);
        c.targetBox()->setCurrentText("A-03");
        return true;
    };
    ASSERT_TRUE(dialogs->changeMachineDialog(prompter));
    ASSERT_TRUE(session("A-03")->fupro);
    // The session keeps its card number when it moves; only the machine changes.
    EXPECT_EQ(session("A-03")->CAHO, card);
    EXPECT_FALSE(session("A-01")->fupro);
}

TEST_F(Money, DragAndDropAsksThenMoves)
{
    open(*this, "A-01", "10");
    // The prompter answers the question with No first. The same call then runs again with Yes, so
    // the answer is the only difference between the two results.
    prompter.yesAnswer = false;
    EXPECT_FALSE(dialogs->changeMachine("A-01", "A-02", prompter));
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_TRUE(prompter.messages.contains("确定要从 A-01换到 A-02这台机号吗？"));
    prompter.yesAnswer = true;
    EXPECT_TRUE(dialogs->changeMachine("A-01", "A-02", prompter));
    EXPECT_TRUE(session("A-02")->fupro);
    EXPECT_FALSE(session("A-01")->fupro);
}

TEST_F(Money, ChangeMachineDialogWithoutBillingMachines)
{
    // With no machine billing, the source box shows a message in place of a name, while the target
    // still names a machine.
    ChangeMachineDialog d({}, {"A-01", "A-02"}, "A-01");
    EXPECT_EQ(d.sourceBox()->currentText(), "没有计费电脑");
    EXPECT_EQ(d.target(), "A-01");
}

TEST_F(Money, SwitchToAPackageThroughItsDialog)
{
    open(*this, "A-01", "10");
    answer = [](QDialog &d) {
        auto &s = dynamic_cast<SwitchPackageDialog &>(d);
        EXPECT_GE(s.table()->rowCount(), 1);
        EXPECT_FALSE(s.choice().has_value());  // only a click chooses
        s.clickPackage(0);                     // 5 yuan, 120 minutes, no window
        EXPECT_TRUE(s.choice().has_value());
        return true;
    };
    ASSERT_TRUE(dialogs->switchToPackage("A-01", prompter));
    // The titles also hold the one from opening the machine, so only the last is compared.
    EXPECT_EQ(dialogTitles.last(), "计费转换到包时：");
    TLlves *s = session("A-01");
    // The switch changes the kind of billing, marks the session as a package and stores the
    // package's minutes in baoUstime.
    EXPECT_EQ(s->jifeitype, 4);
    EXPECT_TRUE(s->usbaotimed);
    EXPECT_EQ(s->baoUstime, 120);
    // A package session cannot be switched again.
    EXPECT_FALSE(dialogs->switchToPackage("A-01", prompter));
    EXPECT_EQ(prompter.messages.last(), "已是包时计费了，不能转了！");
}

TEST_F(Money, AddMoneyOnAPackageSessionExtendsThePackage)
{
    open(*this, "A-01", "10");
    answer = [](QDialog &d) {
        dynamic_cast<SwitchPackageDialog &>(d).clickPackage(0);
        return true;
    };
    ASSERT_TRUE(dialogs->switchToPackage("A-01", prompter));
    TLlves *s = session("A-01");
    // Copies are needed because s points at the live session, whose values change with the calls
    // below.
    const double yufei = s->yufei;
    const int minutes = s->baoUstime;
    // Without a click nothing is added.
    answer = [](QDialog &) { return true; };
    EXPECT_FALSE(dialogs->addMoney("A-01", prompter));
    EXPECT_DOUBLE_EQ(s->yufei, yufei);
    answer = [](QDialog &d) {
        // For a package session addMoney shows the package dialog, so time is sold in whole
        // packages.
        dynamic_cast<SwitchPackageDialog &>(d).clickPackage(0);
        return true;
    };
    ASSERT_TRUE(dialogs->addMoney("A-01", prompter));
    // Exactly the package's 5 yuan is added, with no bonus, and its 120 minutes go on top of the
    // time already there.
    EXPECT_DOUBLE_EQ(s->yufei, yufei + 5);
    EXPECT_EQ(s->baoUstime, minutes + 120);
}

TEST_F(Money, ReturnInTheCardFieldMovesToTheAmountWithoutConfirming)
{
    AddMoneyDialog d(*ops, AddMoneyPlan{}, false);
    d.show();
    d.activateWindow();
    d.cardEdit()->setFocus();
    // The focus has to be real here: the test sends Return to the card field and then asks where
    // the focus went.
    QApplication::processEvents();
    d.cardEdit()->setText("88001");
    QTest::keyClick(d.cardEdit(), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    // 0 is also the result of a cancelled dialog, so it proves that nothing was confirmed only
    // together with the visibility check above.
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.focusWidget(), d.amountEdit());
    // The second Return, now in the amount field, is the one that confirms.
    QTest::keyClick(d.amountEdit(), Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Only leaving the amount sets the bonus: a bonus the cashier typed after
// that is what OK tops up with.
TEST_F(Money, ABonusTypedByHandIsKept)
{
    addCard("88001", 1, "普通会员", 20);
    AddMoneyDialog d(*ops, AddMoneyPlan{}, false);
    d.show();
    d.cardEdit()->setText("88001");
    d.cardLeft();
    d.amountEdit()->setText("5");
    d.amountLeft();
    ASSERT_EQ(d.bonusEdit()->text(), "1.5");
    d.bonusEdit()->clear();
    QTest::keyClicks(d.bonusEdit(), "0.5");
    // OK must not run the amount step again; doing so would put 1.5 back over the typed 0.5.
    d.okButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.bonusText(), "0.5");

    answer = [](QDialog &dialog) {
        auto &a = dynamic_cast<AddMoneyDialog &>(dialog);
        a.cardEdit()->setText("88001");
        a.cardLeft();
        a.amountEdit()->setText("5");
        a.amountLeft();
        a.bonusEdit()->setText("0");  // no bonus this time
        // Clicking OK inside the callback sends the dialog through its own confirming path, and
        // the callback then hands on the result that gave.
        a.okButton()->click();
        return a.result() == QDialog::Accepted;
    };
    ASSERT_TRUE(dialogs->addMoney(QString(), prompter));
    // The dialog confirmed further up ran on its own and booked nothing, so the card still had its
    // 20 before this top-up.
    EXPECT_EQ(count("select yufei*100 from FEICA where CAHO='88001'"), 2500) << "20 + 5, no bonus";
}

// Return in the amount field leaves it for OK: the bonus follows the
// amount before the dialog closes.
TEST_F(Money, ReturnInTheAmountSetsTheBonusThenConfirms)
{
    addCard("88001", 1, "普通会员", 20);
    AddMoneyDialog d(*ops, AddMoneyPlan{}, false);
    d.show();
    d.activateWindow();
    d.cardEdit()->setText("88001");
    d.cardLeft();
    d.amountEdit()->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(d.amountEdit(), "5");
    // Unlike the tests above, amountLeft() is not called here. Return alone has to bring the bonus
    // to 1.5 before the dialog accepts.
    QTest::keyClick(d.amountEdit(), Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.bonusText(), "1.5");
}
