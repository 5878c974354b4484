// The machine list as the cashier reads and uses it: column widths against
// the list font and a saved layout; which machines the actions take from
// the selection; the buttons a selection leaves on; the top-ups of a row.
#include "consolefixture.h"

#include "gui/addmoneydialog.h"
#include "gui/checkoutdialog.h"
#include "gui/machinedetails.h"
#include "gui/openingdialog.h"
#include "gui/quickcommandpanel.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

void screenshot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    w.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

} // namespace

using MachineListColumns = ConsoleFixture;

// Every text of a billing row fits its column at the default font size and
// at the sizes the colour dialog offers; the caption fits too.
TEST_F(MachineListColumns, BillingRowTextsFitTheirColumnsAtEveryFontSize)
{
    makeWindow();
    TLlves *s = bill(1, 1, 49, 0, 1000);
    s->ZHENHAO = QStringLiteral("110101199003071234");
    s->noteHello({}, {}, QStringLiteral("192.168.100.200"));
    s->bazu = QStringLiteral("+5+10+20");
    list->refreshRow(s);
    MachineListView *view = window->listView();
    const int row = view->viewRow(1);
    struct Case {
        int fontSize;  // 0: the setting left alone (the default)
    };
    for (const Case c : {Case{0}, Case{8}, Case{16}, Case{24}}) {
        SCOPED_TRACE(c.fontSize);
        if (c.fontSize)
            Settings().setInteger(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize"), c.fontSize);
        window->LoadSettings();
        EXPECT_EQ(view->font().pointSize(), c.fontSize ? c.fontSize : 12);
        const QFontMetrics fm(view->font());
        // What the issue saw cut off: the start time and the balance.
        for (int column : {1, 7}) {
            const QString text = view->model()->index(row, column).data().toString();
            EXPECT_LE(fm.horizontalAdvance(text), view->columnWidth(column)) << column << " " << text.toStdString();
        }
        for (int column = 1; column < 15; ++column) {
            const QString text = view->model()->index(row, column).data().toString();
            EXPECT_LE(fm.horizontalAdvance(text), view->columnWidth(column)) << column << " " << text.toStdString();
            const QString caption = view->model()->headerData(column, Qt::Horizontal).toString();
            EXPECT_LE(QFontMetrics(view->horizontalHeader()->font()).horizontalAdvance(caption),
                      view->columnWidth(column))
                << caption.toStdString();
            EXPECT_GE(view->columnWidth(column), DefaultColumnWidth(column)) << "never narrower than designed";
        }
        for (int column = 15; column < 18; ++column)
            EXPECT_TRUE(view->isColumnHidden(column));
        if (c.fontSize == 0) {
            window->resize(1600, 600);
            screenshot(*window, QStringLiteral("machine_list_default_font"));
            window->hide();
        }
    }
}

// Widths the cashier dragged and the window saved win over the fitted ones,
// at the next start as after the colour dialog.
TEST_F(MachineListColumns, ASavedLayoutKeepsItsWidths)
{
    makeWindow();
    MachineListView *view = window->listView();
    view->setColumnWidth(1, 77);
    view->setColumnWidth(7, 95);
    const int fittedName = view->columnWidth(3);
    window->SaveLayout();
    window.reset();

    makeWindow();
    view = window->listView();
    EXPECT_EQ(view->columnWidth(1), 77);
    EXPECT_EQ(view->columnWidth(7), 95);
    EXPECT_EQ(view->columnWidth(3), fittedName);
    Settings().setInteger(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize"), 20);
    window->LoadSettings();
    EXPECT_EQ(view->columnWidth(1), 77);
    EXPECT_EQ(view->columnWidth(7), 95);
    EXPECT_EQ(view->font().pointSize(), 20);
}

// Without a saved layout the widths follow the font: a larger list font
// gives wider columns.
TEST_F(MachineListColumns, WithoutASavedLayoutTheColumnsGrowWithTheFont)
{
    makeWindow();
    MachineListView *view = window->listView();
    Settings().setInteger(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize"), 9);
    window->LoadSettings();
    const int small1 = view->columnWidth(1);
    const int small8 = view->columnWidth(8);
    Settings().setInteger(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize"), 20);
    window->LoadSettings();
    EXPECT_GT(view->columnWidth(1), small1);
    EXPECT_GT(view->columnWidth(8), small8);
}

// ---------------------------------------------------------------- selection

namespace {

struct MachineListSelection : ConsoleFixture {
    QModelIndex shown(int sourceRow) const
    {
        MachineListView *view = window->listView();
        return view->model()->index(view->viewRow(sourceRow), 0);
    }
    QStringList selectedNames() const
    {
        QStringList names;
        for (int row : window->listView()->selectedSourceRows())
            names << list->text(row, 0);
        return names;
    }
    // The opening dialog: remembers the card number it shows, opens with 10 yuan.
    QString openingCard;
    void openWithTen()
    {
        answer = [this](QDialog &d) {
            auto *o = dynamic_cast<OpeningDialog *>(&d);
            if (!o)
                return false;
            openingCard = o->cardEdit()->text();
            o->depositEdit()->setText(QStringLiteral("10"));
            return true;
        };
    }
};

} // namespace

// After a header sort and a Ctrl+click, the actions start from the first
// selected machine as the list shows it, not from the row with the focus,
// and take the other selected machines in that order.
TEST_F(MachineListSelection, OpeningStartsFromTheFirstSelectedRowAsShownAfterASort)
{
    makeWindow();
    MachineListView *view = window->listView();
    view->sortByColumn(0);
    view->sortByColumn(0);  // the second click reverses: A-005 on top
    ASSERT_EQ(list->text(view->sourceRow(0), 0), QStringLiteral("A-005"));
    selectRows({1, 3});  // A-002 clicked first (it keeps the focus), then A-004
    ASSERT_EQ(view->currentSourceRow(), 1);
    ASSERT_EQ(selectedNames(), (QStringList{"A-004", "A-002"}));
    openWithTen();
    ASSERT_TRUE(window->trigger(ConsoleAction::OpenButton));
    EXPECT_EQ(dialogTitles.size(), 1);
    EXPECT_EQ(openingCard, QStringLiteral("A-004")) << "the dialog is about the first machine shown";
    EXPECT_TRUE(list->session(3)->fupro);
    EXPECT_TRUE(list->session(1)->fupro);
    // Opened in the order shown: the newest entry is on top of the page.
    const QString page = window->messagePage()->toPlainText();
    ASSERT_TRUE(page.contains(QStringLiteral("]  A-004")));
    EXPECT_LT(page.indexOf(QStringLiteral("]  A-002")), page.indexOf(QStringLiteral("]  A-004")));
}

// A row that has the keyboard focus but is no longer highlighted (Ctrl+click
// on it again) is not part of the selection.
TEST_F(MachineListSelection, TheFocusedRowThatIsNotSelectedIsLeftAlone)
{
    makeWindow();
    MachineListView *view = window->listView();
    bill(0, 0, 20, 2, 100);
    bill(2, 0, 20, 2, 100);
    view->clearSelection();
    view->selectionModel()->select(shown(2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(shown(0), QItemSelectionModel::NoUpdate);
    ASSERT_EQ(selectedNames(), QStringList{"A-003"});
    QString topUpCard;
    answer = [&](QDialog &d) {
        if (auto *a = dynamic_cast<AddMoneyDialog *>(&d)) {
            topUpCard = a->cardText();
            return false;
        }
        return dynamic_cast<CheckoutDialog *>(&d) != nullptr;  // check out at the proposed amounts
    };
    window->trigger(ConsoleAction::AddMoneyButton);
    EXPECT_EQ(topUpCard, QStringLiteral("T2")) << "the top-up is tied to the highlighted row's session";
    dialogTitles.clear();
    window->trigger(ConsoleAction::CheckoutButton);
    EXPECT_EQ(dialogTitles, QStringList{"下机结账："}) << "one checkout, for the highlighted row only";
    EXPECT_FALSE(list->session(2)->fupro);
    EXPECT_TRUE(list->session(0)->fupro) << "the focused row was not selected";
    EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join('|').toStdString();
}

// With nothing selected each action does what the cashier expects of it:
// the opening and the sale say a machine must be chosen, the checkout and
// the list menu's message and delete do nothing, the top-up opens untied.
TEST_F(MachineListSelection, WithoutASelectionEachActionSaysOrDoesWhatItShould)
{
    makeWindow();
    bill(1, 0, 20, 2, 100);
    const QString choose = QStringLiteral("请选择好客户端计算机名,才能点开通。");
    const QString addMoney = QStringLiteral("为会员增加会费：");
    struct Case {
        ConsoleAction action;
        QStringList messages;
        QStringList dialogs;
    };
    const Case cases[] = {
        {ConsoleAction::OpenButton, {choose}, {}},
        {ConsoleAction::OpenMachine, {choose}, {}},
        {ConsoleAction::SellGoods, {choose}, {}},
        {ConsoleAction::CheckoutButton, {}, {}},
        {ConsoleAction::Checkout, {}, {}},
        {ConsoleAction::SendMessage, {}, {}},
        {ConsoleAction::DeleteMachine, {}, {}},
        {ConsoleAction::AddMoneyButton, {}, {addMoney}},
        {ConsoleAction::AddMoney, {}, {addMoney}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ConsoleActionCaption(c.action).toStdString());
        window->listView()->clearSelection();
        window->listView()->setCurrentIndex(QModelIndex());
        prompter.messages.clear();
        dialogTitles.clear();
        ASSERT_TRUE(window->trigger(c.action));
        EXPECT_EQ(prompter.messages, c.messages);
        EXPECT_EQ(dialogTitles, c.dialogs);
        EXPECT_EQ(MachineDetails::runsWithoutSelection(c.action), !c.messages.isEmpty() || !c.dialogs.isEmpty());
    }
    EXPECT_EQ(list->count(), 5) << "nothing deleted";
    EXPECT_TRUE(list->session(1)->fupro) << "nothing checked out";
}

// "加钱(F8)" and the button "交班" stay on whatever row is selected; the
// menu entry "交班" follows the row's icon.
TEST_F(MachineListSelection, TopUpAndHandoverButtonsPerRowIcon)
{
    makeWindow();
    struct Case {
        int icon;
        bool billing;
        bool handoverEntry;
    };
    const Case cases[] = {{0, false, true}, {1, false, true}, {2, true, false},
                          {3, true, false}, {4, true, false}, {5, true, false}};
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.icon);
        if (row >= list->count())
            list->addRow(QStringLiteral("A-%1").arg(row + 1, 3, 10, QLatin1Char('0')));
        if (c.billing)
            bill(row, 1, 50, 3, 200, c.icon == 4);
        list->setIcon(row, c.icon);
        selectRows({row});
        window->onMachineSelected(row);
        EXPECT_TRUE(window->actionEnabled(ConsoleAction::AddMoneyButton));
        EXPECT_TRUE(window->actionEnabled(ConsoleAction::HandoverButton));
        EXPECT_EQ(window->actionEnabled(ConsoleAction::Handover), c.handoverEntry);
        ++row;
    }
}

// A click on the name of a selected billing row shows its top-ups on the
// page "消息"; nothing is logged, the page and "mo3.txt" stay as they were.
TEST_F(MachineListSelection, ClickingABillingRowsNameShowsItsTopUpsWithoutLogging)
{
    makeWindow();
    TLlves *s = bill(2, 0, 20, 2, 100);
    s->bazu = QStringLiteral("+5+10");
    list->refreshRow(s);
    window->show();
    window->leftTabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    const QString page = window->messagePage()->toPlainText();
    const auto mo3 = [] {
        QFile f(ProgramFolder::resolve(QStringLiteral("mo3.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    const QByteArray savedLog = mo3();
    MachineListView *view = window->listView();
    selectRows({2});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(shown(2)).center());
    window->machineMenu()->hide();
    EXPECT_EQ(window->topUpLabel()->text(), QStringLiteral("加钱情况：+5+10"));
    EXPECT_TRUE(window->topUpLabel()->isVisibleTo(window.get()));
    EXPECT_EQ(window->leftTabs()->currentIndex(), 0);
    EXPECT_EQ(window->messagePage()->toPlainText(), page);
    EXPECT_EQ(mo3(), savedLog);
    screenshot(*window, QStringLiteral("machine_list_top_ups"));
    // An idle row's name shows nothing new.
    selectRows({0});
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(shown(0)).center());
    window->machineMenu()->hide();
    EXPECT_EQ(window->topUpLabel()->text(), QStringLiteral("加钱情况：+5+10"));
    EXPECT_EQ(window->messagePage()->toPlainText(), page);
    window->hide();
}

// "/a" selects the card's machine before the checkout dialog asks, so the
// cashier sees which PC it is about.
TEST_F(MachineListSelection, CheckoutByCardFromTheCommandLineSelectsTheRowFirst)
{
    makeWindow();
    bill(3, 0, 20, 2, 100);  // card T3
    selectRows({0});
    QStringList selectedWhenAsked;
    answer = [&](QDialog &) {
        selectedWhenAsked = selectedNames();
        return false;  // the cashier cancels
    };
    window->commandPanel()->box()->setEditText(QStringLiteral("T3 /a"));
    window->commandPanel()->runCommand();
    EXPECT_EQ(dialogTitles, QStringList{"下机结账："});
    EXPECT_EQ(selectedWhenAsked, QStringList{"A-004"});
    EXPECT_TRUE(list->session(3)->fupro) << "cancelled";
}
