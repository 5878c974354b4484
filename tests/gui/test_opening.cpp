// The opening dialog "临时卡开通：", opening machines through the dialog
// operations, temporary cards and the unused temporary cards tab.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "gui/openingdialog.h"
#include "gui/temporarycarddialog.h"
#include "gui/unusedcardspage.h"
#include "dialogsfixture.h"

namespace {
using Opening = DialogsFixture;

// Asks the opening operations for the same data a real opening would start from. Failure is
// reported with EXPECT because a function that returns a value cannot use ASSERT; the empty data
// then lets the test run on to its own checks.
OpeningDialogData prepare(Opening &f, const QStringList &machines)
{
    auto data = f.ops->opening().prepareOpening(machines, f.prompter);
    EXPECT_TRUE(data.has_value());
    return data.value_or(OpeningDialogData{});
}
} // namespace

TEST_F(Opening, OkGivesTheTypedValuesForHourlyBilling)
{
    OpeningDialog d(prepare(*this, {"A-01"}), *ops, cache.FcatypeList(), prompter);
    // For a single machine the card number is the machine's name, and it cannot be edited.
    EXPECT_EQ(d.cardEdit()->text(), "A-01");
    EXPECT_TRUE(d.cardEdit()->isReadOnly());
    EXPECT_EQ(d.choiceBox()->itemText(0), "按临时卡计费");
    // The field is emptied first so that the typed digits are not added to a proposed deposit.
    d.depositEdit()->clear();
    QTest::keyClicks(d.depositEdit(), "12.5");
    d.nameEdit()->setText("李四");
    // The index of the document type is stored as it stands: entry 2 comes back as zhentype 2.
    d.documentTypeBox()->setCurrentIndex(2);
    QTest::keyClicks(d.documentEdit(), "A123");
    d.classBox()->setCurrentText("普通会员");
    d.okButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const OpeningValues v = d.values();
    EXPECT_DOUBLE_EQ(v.deposit, 12.5);
    EXPECT_FALSE(v.packageChosen);
    // Hourly billing has no length, so the minutes are reported as 0.
    EXPECT_EQ(v.packageMinutes, 0);
    EXPECT_EQ(v.name, "李四");
    EXPECT_EQ(v.zhentype, 2);
    EXPECT_EQ(v.zhenhao, "A123");
    EXPECT_EQ(v.cardClass, "普通会员");
}

TEST_F(Opening, DepositFieldTakesOnlyDigitsAndPoint)
{
    OpeningDialog d(prepare(*this, {"A-01"}), *ops, cache.FcatypeList(), prompter);
    d.depositEdit()->clear();
    // The letters and the minus sign are dropped and the rest is kept in order: 1, 2, the point
    // and 5 make 12.5. Without a minus sign no negative deposit can be typed.
    QTest::keyClicks(d.depositEdit(), "1a-2.b5");
    EXPECT_EQ(d.depositEdit()->text(), "12.5");
}

TEST_F(Opening, PackageChoiceFixesPriceAndMinutes)
{
    const OpeningDialogData data = prepare(*this, {"A-01"});
    // Entry 0 is hourly billing, entry 1 the freely set package, and the ready-made packages start
    // at 2, so at least three entries are needed before entry 2 is chosen.
    ASSERT_GE(data.choiceEntries.size(), 3);
    OpeningDialog d(data, *ops, cache.FcatypeList(), prompter);
    // Entry 2: the cheapest package of the default area (5 yuan, 120 minutes, no window).
    d.chooseEntry(2);
    EXPECT_TRUE(d.packageChosen());
    EXPECT_EQ(d.depositEdit()->text(), "5");
    // A ready-made package sets its own price: the deposit is locked while the package is chosen
    // and opens again on the way back to hourly.
    EXPECT_TRUE(d.depositEdit()->isReadOnly());
    EXPECT_EQ(d.minutesEdit()->value(), 120);
    EXPECT_FALSE(d.openEndedBox()->isEnabled());
    const OpeningValues v = d.values();
    EXPECT_TRUE(v.packageChosen);
    EXPECT_DOUBLE_EQ(v.deposit, 5);
    EXPECT_EQ(v.packageMinutes, 120);
    // Back to hourly: the package fields go away.
    d.chooseEntry(0);
    // Going back has to clear the choice in the values too, or the machine would be opened with
    // the package's price and minutes.
    EXPECT_FALSE(d.values().packageChosen);
    EXPECT_FALSE(d.depositEdit()->isReadOnly());
}

TEST_F(Opening, FreePackageMinutesMoveTheEndTime)
{
    OpeningDialog d(prepare(*this, {"A-01"}), *ops, cache.FcatypeList(), prompter);
    d.chooseEntry(1);  // "自由设定定额费率": 5 yuan for 200 minutes
    EXPECT_EQ(d.minutesEdit()->value(), 200);
    EXPECT_FALSE(d.minutesEdit()->isReadOnly());
    d.minutesEdit()->setValue(90);
    // The clock stands at 10:00, so 90 minutes end at 11:30.
    EXPECT_EQ(d.endTimeEdit()->dateTime(), monday(11, 30));
    d.endTimeEdit()->setDateTime(monday(12, 0));
    // The link works the other way as well: an end at 12:00 turns the minutes into 120. The two
    // fields must stay in step, because the values report minutes.
    EXPECT_EQ(d.minutesEdit()->value(), 120);
    EXPECT_EQ(d.values().packageMinutes, 120);
}

TEST_F(Opening, ZeroDepositRefusedWhenTheSettingForbidsIt)
{
    OpeningDialogData data = prepare(*this, {"A-01"});
    // Changed in the prepared data and not in the settings, so the rule holds for this dialog
    // alone.
    data.Yesrezo = false;
    OpeningDialog d(data, *ops, cache.FcatypeList(), prompter);
    d.depositEdit()->setText("0");
    d.okButton()->click();
    ASSERT_FALSE(prompter.messages.isEmpty());
    EXPECT_EQ(prompter.messages.last(), "系统禁止押金为0");
    // The refused zero does not stay in the dialog: reading the values afterwards gives some other
    // deposit.
    EXPECT_NE(d.values().deposit, 0);
}

TEST_F(Opening, OpensEverySelectedIdleMachineWithTheDialogValues)
{
    // A-02 already bills: it is skipped, the others get the same deposit.
    selected = {"A-02"};
    answer = [](QDialog &d) {
        auto &o = dynamic_cast<OpeningDialog &>(d);
        o.depositEdit()->setText("10");
        return true;
    };
    // Gives A-02 its session, with 10 yuan, before the group is opened with a different deposit.
    // The two amounts tell a skipped machine from one that was opened again.
    ASSERT_TRUE(dialogs->openMachine("A-02", prompter));
    ASSERT_TRUE(session("A-02")->fupro);
    selected = {"A-01", "A-02", "A-03"};
    answer = [](QDialog &d) {
        dynamic_cast<OpeningDialog &>(d).depositEdit()->setText("20");
        return true;
    };
    // One dialog serves the whole selection; the name passed here is one of the selected machines.
    ASSERT_TRUE(dialogs->openMachine("A-01", prompter));
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_TRUE(session("A-03")->fupro);
    EXPECT_DOUBLE_EQ(session("A-02")->yufei, 10 + 1.5);  // the set-up bonus of 5 yuan and more
    // 20 yuan in class 临时卡 earns the set-up bonus of 1.5.
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 21.5);
    EXPECT_DOUBLE_EQ(session("A-03")->yufei, 21.5);
    // Each machine gets a card number of its own, although the deposit was entered once.
    EXPECT_NE(session("A-01")->CAHO, session("A-03")->CAHO);
    // The running sessions are counted in the table as well, so the opening has reached the
    // database and not just memory.
    EXPECT_EQ(count("select count(*) from TLlve where fupro<>0"), 3);
    EXPECT_TRUE(prompter.messages.contains("临时卡充值达到优惠金额，特优惠：1.5元"));
}

TEST_F(Opening, CancelOpensNothing)
{
    selected = {"A-01"};
    answer = [](QDialog &) { return false; };
    EXPECT_FALSE(dialogs->openMachine("A-01", prompter));
    EXPECT_FALSE(session("A-01")->fupro);
    // The title proves that the dialog did come up, so the machine stayed closed because of the
    // answer and not because of an earlier refusal.
    EXPECT_EQ(dialogTitles, QStringList{"临时卡开通："});
}

TEST_F(Opening, ScreenshotOfTheOpeningDialog)
{
    OpeningDialog d(prepare(*this, {"A-01"}), *ops, cache.FcatypeList(), prompter);
    // The freely set package is chosen so that the picture shows the package fields in use.
    d.chooseEntry(1);
    const QString path = saveScreenshot(d, "opening_dialog");
    EXPECT_GT(QFile(path).size(), 0);
    // What the picture shows: the caption, the machine's card number, the
    // chosen entry.
    EXPECT_EQ(d.windowTitle(), "临时卡开通：");
    EXPECT_EQ(d.cardEdit()->text(), "A-01");
    EXPECT_EQ(d.choiceBox()->currentIndex(), 1);
}

TEST_F(Opening, TemporaryCardDialogRemembersTheActivationOption)
{
    TemporaryCardDialogData data = ops->cards().prepareTemporaryCard();
    TemporaryCardDialog d(data);
    EXPECT_EQ(d.documentTypeBox()->currentText(), "身份证");
    EXPECT_EQ(d.amountEdit()->text(), "3");
    d.activationBox()->setChecked(true);
    // The option is kept as soon as the box changes, without confirming the dialog: freshly
    // prepared data already carries it. Unchecking is tested too, so that a value that is merely
    // stuck does not pass.
    EXPECT_TRUE(ops->cards().prepareTemporaryCard().needsActivation);
    d.activationBox()->setChecked(false);
    EXPECT_FALSE(ops->cards().prepareTemporaryCard().needsActivation);
}

// A clicked card enables "删除" and, of "激活" and "禁用", the one that
// changes its state; after a change the buttons follow the new state.
TEST_F(Opening, UnusedCardButtonsFollowTheClickedCardsState)
{
    // A card state and the buttons it must enable. State 0 can be disabled, while 1, 2 and 5 can
    // be activated; no state here allows both.
    struct Case {
        const char *card;
        int state;
        bool activate, disable;
    };
    const Case cases[] = {{"T0", 0, false, true}, {"T1", 1, true, false}, {"T2", 2, true, false},
                          {"T5", 5, true, false}};
    for (const Case &c : cases)
        addCard(c.card, 0, "临时卡", 5, c.state);
    UnusedCardsPage page(*ops, prompter);
    page.refresh();
    ASSERT_EQ(page.table()->rowCount(), 4);
    // Before a card is clicked there is nothing to act on, so all three buttons are off.
    EXPECT_FALSE(page.activateButton()->isEnabled());
    EXPECT_FALSE(page.disableButton()->isEnabled());
    EXPECT_FALSE(page.deleteButton()->isEnabled());
    // Finds the card by its text, since the row order is not fixed here. setCurrentCell moves the
    // selection but does not send cellClicked, so the signal the page listens to is sent by hand.
    const auto click = [&page](const QString &card) {
        for (int r = 0; r < page.table()->rowCount(); ++r)
            if (page.table()->item(r, 0)->text() == card) {
                page.table()->setCurrentCell(r, 0);
                Q_EMIT page.table()->cellClicked(r, 0);
                return;
            }
        // A card missing from the table is reported by name; otherwise the checks that follow
        // would run on the previously clicked row.
        ADD_FAILURE() << card.toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        click(c.card);
        EXPECT_EQ(page.activateButton()->isEnabled(), c.activate);
        EXPECT_EQ(page.disableButton()->isEnabled(), c.disable);
        EXPECT_TRUE(page.deleteButton()->isEnabled());
        // The same rule is asked directly, so a wrong rule can be told from a page that does not
        // apply it.
        const UnusedCardButtons b = UnusedCardButtonsFor(c.state);
        EXPECT_EQ(b.activate, c.activate);
        EXPECT_EQ(b.disable, c.disable);
        EXPECT_TRUE(b.remove);
    }
    click("T1");
    page.activateButton()->click();
    // Activating writes 0 to ICCaNo. The buttons checked next must change without another click on
    // the card.
    EXPECT_EQ(count("select ICCaNo from FEICA where CAHO='T1'"), 0);
    EXPECT_FALSE(page.activateButton()->isEnabled());
    EXPECT_TRUE(page.disableButton()->isEnabled()) << "the card is active now";
}

TEST_F(Opening, UnusedTemporaryCardsListAndStates)
{
    addCard("T100", 0, "临时卡", 5, 0);
    addCard("T200", 0, "临时卡", 8, 5);
    addCard("M300", 1, "普通会员", 50, 0);
    UnusedCardsPage page(*ops, prompter);
    page.refresh();
    // The member card M300 is left out: the page lists temporary cards.
    ASSERT_EQ(page.table()->rowCount(), 2);
    QStringList states;
    for (int r = 0; r < 2; ++r)
        states << page.table()->item(r, 0)->text() + "=" + page.table()->item(r, 2)->text();
    states.sort();
    // State 5 has no name of its own and is shown as 未知, yet the card is still listed. Sorting
    // makes the comparison independent of the row order.
    EXPECT_EQ(states, (QStringList{"T100=正常", "T200=未知"}));
    EXPECT_FALSE(page.activateButton()->isEnabled());
    EXPECT_FALSE(page.deleteButton()->isEnabled());
    // Disable T100 through the buttons.
    int row = page.table()->item(0, 0)->text() == "T100" ? 0 : 1;
    page.table()->setCurrentCell(row, 0);
    Q_EMIT page.table()->cellClicked(row, 0);
    ASSERT_TRUE(page.disableButton()->isEnabled());
    page.disableButton()->click();
    // Disabling stores 1 in ICCaNo, the state that the test above treats as ready to be activated.
    EXPECT_EQ(count("select ICCaNo from FEICA where CAHO='T100'"), 1);
    // Delete asks first; on Yes the card is gone and the button disables itself.
    row = page.table()->item(0, 0)->text() == "T100" ? 0 : 1;
    page.table()->setCurrentCell(row, 0);
    Q_EMIT page.table()->cellClicked(row, 0);
    prompter.yesAnswer = true;
    page.deleteButton()->click();
    EXPECT_TRUE(prompter.messages.contains("真的要删除吗？删除不可恢复！"));
    EXPECT_EQ(count("select count(*) from FEICA where CAHO='T100'"), 0);
    // With the card gone the button must not stay enabled, since there is no clicked card left for
    // it to delete.
    EXPECT_FALSE(page.deleteButton()->isEnabled());
    EXPECT_EQ(page.table()->rowCount(), 1);
}
