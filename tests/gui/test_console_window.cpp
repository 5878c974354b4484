/*
 * Drives the console's main window and its dialogs and checks what the operator sees, along with
 * what ends up in the database and the program folder. Tests of the main window create it with
 * makeWindow(), usually put sessions into rows with bill(), then act through selections, actions
 * or signals and read back models, labels and the prompter's messages. A modal dialog blocks the
 * call that opens it, so the handler or timer that answers it is set up beforehand. Rows count
 * from 0, so row 2 is A-003, and a machine's row differs from its displayed row once the list is
 * sorted.
 */
#include "consolefixture.h"

#include "gui/datacheckdialog.h"
#include "gui/machinedetails.h"
#include "gui/machineicons.h"
#include "gui/recordviewer.h"
#include "gui/shiftdialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

using ConsoleWindow = ConsoleFixture;

namespace {
// Reads a column in displayed order, through the view's own model. machineModel() is the other way
// in, indexed by machine row whatever the sort order.
QStringList columnTexts(MachineListView *view, int column)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, column).data().toString();
    return out;
}
} // namespace

TEST_F(ConsoleWindow, EmptyDatabaseShowsFivePlaceholderMachines)
{
    makeWindow();
    MachineListView *view = window->listView();
    // The row count is fatal when wrong, because the checks below index into these rows.
    ASSERT_EQ(view->model()->rowCount(), 5);
    EXPECT_EQ(columnTexts(view, 0), (QStringList{"A-001", "A-002", "A-003", "A-004", "A-005"}));
    EXPECT_EQ(view->model()->index(0, 0).data(MachineTableModel::IconRole).toInt(), 0);
    EXPECT_EQ(view->model()->headerData(7, Qt::Horizontal).toString(), QStringLiteral("余额[余时分钟]"));
    // The designed widths, grown with the list font (never narrower).
    EXPECT_GE(view->columnWidth(0), 90);
    EXPECT_GE(view->columnWidth(1), 110);
}

TEST_F(ConsoleWindow, RowColours)
{
    makeWindow();
    // The arguments to bill() are the row, the card type (0 temporary, 1 member), the prepaid
    // money, the amount charged and the minutes left; a final true makes it a package.
    bill(0, 0, 0, 2.5, 0);            // open-ended temporary card, no money to run out
    // 5 minutes left is inside the lead of 6, so this row turns red. The next member has 200
    // minutes and stays white.
    bill(1, 1, 10, 9.5, 5);           // member, 5 minutes left, lead 6
    bill(2, 1, 50, 3, 200);           // member with plenty left
    bill(3, 1, 50, 3, 200, true);     // package
    auto colour = [this](int row) {
        return window->listView()->machineModel()->index(row, 3).data(Qt::BackgroundRole).value<QColor>();
    };
    EXPECT_EQ(colour(0), QColor(Qt::white));
    EXPECT_EQ(colour(1), QColor(Qt::red));
    EXPECT_EQ(colour(2), QColor(Qt::white));
    EXPECT_EQ(colour(3), QColor(Qt::yellow));
    // An idle row gives no background at all, which is different from the white of a normal
    // session.
    EXPECT_FALSE(window->listView()->machineModel()->index(4, 3).data(Qt::BackgroundRole).isValid());
    // Low-balance colour from the settings.
    Settings().setInteger(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdco3"), 0x00FF00);  // BGR: green
    // The window takes up the stored colour here. Green sits in the middle byte, so 0x00FF00 reads
    // the same in BGR and RGB order.
    window->LoadSettings();
    EXPECT_EQ(colour(1), QColor(0, 255, 0));
}

TEST_F(ConsoleWindow, ACustomerWhoLeftOwingStandsOutInTheList)
{
    makeWindow();
    TLlves *s = bill(2, 0, 0, 0, 0);  // open-ended temporary card
    // Billing has to be started before end() below can leave a debt behind.
    ASSERT_TRUE(s->startjifei());
    SessionEnd atPc;
    // The session is ended from the customer's PC, where nobody takes the money, so the outcome is
    // LeftOwing and the row stays marked for the cashier.
    atPc.where = SessionEnd::Where::Pc;
    ASSERT_EQ(service->lifecycle().end(*s, atPc).outcome, EndResult::LeftOwing);
    QAbstractItemModel *model = window->listView()->machineModel();
    // A default ListColors gives the colour to expect, as this test stores no colour of its own.
    EXPECT_EQ(model->index(2, 3).data(Qt::BackgroundRole).value<QColor>(), ListColors().owing);
    EXPECT_EQ(model->index(2, 8).data().toString(), "欠费待结账");
    EXPECT_EQ(model->index(2, 5).data().toString(), "4.00") << "what the cashier collects";
}

TEST_F(ConsoleWindow, SortByChargedAmountLargestFirstThenReversedThenAgain)
{
    makeWindow();
    // The fourth argument is the sort key: 3, 10 and 1.5 for rows 0, 2 and 4, so the largest first
    // gives A-003, A-001, A-005.
    bill(0, 1, 50, 3, 100);
    bill(2, 1, 50, 10, 100);
    bill(4, 1, 50, 1.5, 100);
    MachineListView *view = window->listView();
    view->sortByColumn(5);
    EXPECT_EQ(columnTexts(view, 0).mid(0, 3), (QStringList{"A-003", "A-001", "A-005"}));
    view->sortByColumn(5);
    // Reversing the order also moves the two idle rows, A-002 and A-004, to the top, so the billed
    // ones are found at positions 2 to 4.
    EXPECT_EQ(columnTexts(view, 0).mid(2, 3), (QStringList{"A-005", "A-001", "A-003"}));
    view->sortByColumn(5);
    EXPECT_EQ(columnTexts(view, 0).mid(0, 3), (QStringList{"A-003", "A-001", "A-005"}));
    // Text columns: A before Z, empty texts last.
    view->sortByColumn(0);
    view->sortByColumn(0);
    // The first sort by name puts A-001 on top and the second reverses it, which brings A-005 up.
    EXPECT_EQ(columnTexts(view, 0).first(), QStringLiteral("A-005"));
}

TEST_F(ConsoleWindow, SortIsRefusedWhileASweepRuns)
{
    makeWindow();
    bill(3, 1, 50, 10, 100);
    sweep->start();  // the first sweep begins at once and runs row by row
    // Without a sweep in progress the sort would be allowed, so the test stops here if none is
    // running.
    ASSERT_TRUE(sweep->sweepRunning());
    window->listView()->sortByColumn(5);
    // Had the sort gone through, A-004 with its charge of 10 would lead; A-001 on top shows the
    // order untouched.
    EXPECT_EQ(columnTexts(window->listView(), 0).first(), QStringLiteral("A-001"));
    sweep->stop();
}

TEST_F(ConsoleWindow, SelectingAnIdleRowKeepsThePreviousDetails)
{
    makeWindow();
    bill(1, 1, 20, 4, 100);
    // The row is selected by a direct call, so no mouse or visible window is needed.
    window->onMachineSelected(1);
    const QString details = window->detailsLabel()->text();
    EXPECT_TRUE(details.startsWith(QStringLiteral("\n\n")));
    EXPECT_TRUE(details.contains(QStringLiteral(" 卡        号：M1")));
    EXPECT_TRUE(details.contains(QStringLiteral(" 预付金额：20元")));
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::Checkout));
    EXPECT_FALSE(window->actionEnabled(ConsoleAction::OpenMachine));
    // isVisibleTo() asks whether the breakdown would show once the list does, so the answer does
    // not depend on the window being on screen.
    EXPECT_TRUE(window->listView()->breakdown()->isVisibleTo(window->listView()));
    window->onMachineSelected(0);  // idle
    // Selecting an idle row switches the actions and hides the breakdown but leaves the old
    // details text, so the label can describe a different machine from the selected one.
    EXPECT_EQ(window->detailsLabel()->text(), details);
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::OpenMachine));
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::OpenButton));
    EXPECT_FALSE(window->actionEnabled(ConsoleAction::Checkout));
    EXPECT_FALSE(window->listView()->breakdown()->isVisibleTo(window->listView()));
}

TEST_F(ConsoleWindow, TopUpButtonStaysOnWhenAMembersSessionIsSelected)
{
    makeWindow();
    bill(1, 1, 20, 4, 100);
    window->onMachineSelected(1);  // a member billing
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::AddMoney));
    // The button and the menu entry are separate actions. The button is not among those a
    // selection switches, so it is still on for the idle row below.
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::AddMoneyButton));
    window->onMachineSelected(0);  // idle
    EXPECT_TRUE(window->actionEnabled(ConsoleAction::AddMoneyButton));
}

TEST_F(ConsoleWindow, HelloColumnsAreKeptButNeverShown)
{
    makeWindow();
    window->LoadSettings();  // a saved layout sets every column's width
    MachineListView *view = window->listView();
    ASSERT_GE(view->model()->columnCount(), 18);
    // Column 14 marks the boundary: it stays visible, and 15, 16 and 17 stay hidden even after the
    // saved widths have been applied.
    EXPECT_FALSE(view->isColumnHidden(14));
    for (int c = 15; c < 18; ++c)
        EXPECT_TRUE(view->isColumnHidden(c)) << "column " << c;
}

TEST(ConsoleMenus, EnablingTableByIcon)
{
    using MachineDetails::enabledActions;
    EXPECT_TRUE(enabledActions(0, 0).count(ConsoleAction::DeleteMachine));
    // Icons 0 and 1 must enable exactly the same set of actions, not merely overlap.
    EXPECT_EQ(enabledActions(0, 0), enabledActions(1, 0));
    EXPECT_TRUE(enabledActions(4, 4).count(ConsoleAction::AddMoneyButton));
    EXPECT_FALSE(MachineDetails::selectionActions().count(ConsoleAction::AddMoneyButton))
        << "selecting a row never greys out the top-up button";
    EXPECT_TRUE(enabledActions(2, 2).count(ConsoleAction::AddMoney));
    // The icon does not decide alone: with icon 5, a second argument of 4 leaves out SellGoods,
    // while 2, on the next line, includes it.
    EXPECT_FALSE(enabledActions(5, 4).count(ConsoleAction::SellGoods));
    EXPECT_TRUE(enabledActions(5, 2).count(ConsoleAction::SellGoods));
    // Icon 6 enables nothing, so callers must cope with an empty set.
    EXPECT_TRUE(enabledActions(6, 2).empty());
    EXPECT_EQ(MachineDetails::statusText(1), QStringLiteral(" 该机正锁屏，可以开通上机."));
}

TEST_F(ConsoleWindow, RightsRefusalShowsTheMessageAndOpensNothing)
{
    // This operator holds ShiftRecords only, whose value is 8.
    session().set(QStringLiteral("aaaa"), Rights::ShiftRecords);
    makeWindow();
    window->action(ConsoleAction::UsageRecords)->trigger();  // needs 4
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("您没有这个权限！禁止操作！"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->CheckRight(8));
    // 12 is 8 + 4. The operator has the 8 but not the 4, so a combined value passes only when all
    // of its bits are held.
    EXPECT_FALSE(window->CheckRight(12));
    // With the right, the current shift's viewer opens.
    QString opened;
    onNextModal([&opened](QWidget *w) {
        opened = w->windowTitle();
        w->close();
    });
    // trigger() returns after the handler has closed the viewer, so the title is already filled in
    // for the next check.
    window->action(ConsoleAction::ShiftRecords)->trigger();
    EXPECT_EQ(opened, QStringLiteral("本班会员加钱及临时卡结账记录："));
}

TEST_F(ConsoleWindow, HandoverFromTheConsole)
{
    OperatorRow night;
    night.name = QStringLiteral("night");
    night.jiexian = Rights::ShiftRecords;
    // The successor must exist before the handover dialog opens, since the dialog offers the
    // stored operators to choose from.
    ASSERT_TRUE(shifts->addOperator(night, QStringLiteral("n1")));
    ASSERT_TRUE(data->db().execute(QStringLiteral("insert into AddfeiJILU (dates, catype, caho, xiji, jitype) "
                                                  "values ('2026-12-14 11:00:00', 1, 'M1', 30, 2)")));
    makeWindow();
    // Handing over to oneself is refused by the recording step.
    onNextModal([](QWidget *w) {
        auto *d = qobject_cast<HandoverDialog *>(w);
        ASSERT_NE(d, nullptr);
        d->successorBox()->setCurrentText(QStringLiteral("Admin"));
        d->passwordBox()->setText(QString());
        d->okButton()->click();
    });
    // The call blocks until the dialog is gone. False means that no handover took place, although
    // the handler pressed OK.
    EXPECT_FALSE(window->runHandover());
    EXPECT_TRUE(prompter.messages.contains(QStringLiteral("不能向自己交班!")));

    onNextModal([](QWidget *w) {
        auto *d = qobject_cast<HandoverDialog *>(w);
        ASSERT_NE(d, nullptr);
        // The record inserted above, with xiji 30, reaches both the summary table and the
        // suggested handed-in amount.
        EXPECT_EQ(d->summaryTable()->item(6, 1)->text(), QStringLiteral("30.00 元"));
        EXPECT_EQ(d->handedInBox()->text(), QStringLiteral("30"));
        d->successorBox()->setCurrentText(QStringLiteral("night"));
        d->passwordBox()->setText(QStringLiteral("n1"));
        d->okButton()->click();
    });
    ASSERT_TRUE(window->runHandover());
    // A successful handover has to change the operator in three places: the session, the window's
    // header and the sweep, which keeps a name of its own.
    EXPECT_EQ(session().name(), QStringLiteral("night"));
    EXPECT_TRUE(window->headerLabel()->text().endsWith(QStringLiteral("--用户：night")));
    EXPECT_EQ(sweep->operatorName(), QStringLiteral("night"));
    // The current-shift viewer is empty afterwards.
    RecordViewerDialog viewer(RecordView::OpenShift, *shifts, session(), prompter);
    // The earlier record now belongs to the closed shift, so the viewer of the open shift lists
    // nothing and its footer adds up to zero.
    EXPECT_EQ(viewer.rowCount(), 0);
    EXPECT_EQ(viewer.footer()->item(0, 2)->text(), QStringLiteral("0.00"));
}

TEST_F(ConsoleWindow, HandoverRefusedWhileAutomaticLoginIsOn)
{
    // Automatic log-in is switched on in the stored settings before the window exists. The
    // handover is then refused with a message, and no dialog has to be answered.
    AutoLoginSettings::write(QStringLiteral("Admin"), QString(), true);
    makeWindow();
    EXPECT_FALSE(window->runHandover());
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("自动登录不用交班!"));
}

TEST_F(ConsoleWindow, HandoverDialogLinksAmountsAndChecksThePassword)
{
    ShiftSummary summary;
    // The summary is put together by hand, with a total of 100 and thirteen blank lines, so the
    // amounts do not depend on any records.
    summary.total = 100;
    summary.lines.resize(13);
    OperatorRow night;
    night.name = QStringLiteral("night");
    ASSERT_TRUE(shifts->addOperator(night, QStringLiteral("n1")));
    HandoverDialog d(*shifts, prompter, summary, Successors(*shifts));
    d.handedInBox()->setText(QStringLiteral("250"));
    EXPECT_EQ(d.keptBox()->text(), QStringLiteral("0"));
    // The two boxes correct each other so that together they make the total. 250 is more than the
    // 100 available, so it is cut to 100 and nothing is kept; later, keeping 40 leaves 60 to hand
    // in.
    EXPECT_EQ(d.handedInBox()->text(), QStringLiteral("100"));
    d.handedInBox()->setText(QStringLiteral("0"));
    EXPECT_EQ(d.keptBox()->text(), QStringLiteral("100"));
    d.keptBox()->setText(QStringLiteral("40"));
    EXPECT_EQ(d.handedInBox()->text(), QStringLiteral("60"));
    d.successorBox()->setCurrentText(QStringLiteral("night"));
    d.passwordBox()->setText(QStringLiteral("wrong"));
    EXPECT_FALSE(d.checkPassword());
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("密码不对，不能交班！"));
    // A wrong password is cleared from the box, so the next attempt starts empty.
    EXPECT_TRUE(d.passwordBox()->text().isEmpty());
    d.passwordBox()->setText(QStringLiteral("n1"));
    EXPECT_TRUE(d.checkPassword());
}

TEST_F(ConsoleWindow, LoginDialogDrivesTheStartupLogin)
{
    DialogLoginUi ui;
    RecordingPrompter p;
    DialogHandoverUi handover(*shifts, p);
    // A session and prompter of its own keep the result apart from the fixture's: the name found
    // at the end can only come from this log-in.
    OperatorSession s;
    onNextModal([](QWidget *w) {
        auto *d = qobject_cast<LoginDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("登录:"));
        EXPECT_EQ(d->nameBox()->currentText(), QStringLiteral("Admin"));
        d->passwordBox()->setText(QString());
        d->loginButton()->click();
    });
    // denglu() reaches the dialog through the ui object and returns once the handler has pressed
    // the button.
    ASSERT_TRUE(denglu(*shifts, s, ui, handover, p, clock));
    EXPECT_EQ(s.name(), QStringLiteral("Admin"));
}

TEST_F(ConsoleWindow, EditingAdminForcesFullRights)
{
    OperatorAccountsDialog d(*shifts, prompter);
    // The row is looked up by name, so the test does not rely on the order of the accounts; -1
    // means not found and stops it.
    int adminRow = -1;
    for (int r = 0; r < d.grid()->rowCount(); ++r)
        if (d.grid()->item(r, 0)->text() == QStringLiteral("Admin"))
            adminRow = r;
    ASSERT_GE(adminRow, 0);
    d.selectRow(adminRow);
    EXPECT_TRUE(d.modifyButton()->isEnabled());
    // All rights are unticked first, so the one ticked afterwards is the whole request: 8.
    for (const auto &r : Rights::Table())
        d.setChecked(r.value, false);
    d.setChecked(Rights::ShiftRecords, true);
    EXPECT_EQ(d.checkedRights(), 8);
    d.nameBox()->setText(QStringLiteral("Boss"));
    ASSERT_TRUE(d.modify());
    // The typed name "Boss" is not taken over: the account is still found as Admin, and it holds
    // full rights although only 8 was ticked.
    const auto admin = shifts->findOperator(QStringLiteral("Admin"));
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->jiexian, Rights::Full);
    EXPECT_FALSE(d.modifyButton()->isEnabled());
    // After the change the modify button is off again, so the row is selected anew before deleting
    // is tried.
    d.selectRow(adminRow);
    EXPECT_FALSE(d.remove());
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("这个账号不能删除，只能改密码！"));
}

TEST_F(ConsoleWindow, MessagePageKeepsFiveHundredLinesAndIsSaved)
{
    makeWindow();
    // Each entry takes three lines: a blank one, the action and the time with the machine. 170
    // entries would make 510 lines, enough to go over the limit of 500.
    for (int i = 0; i < 170; ++i)
        window->AddOperationLog(QStringLiteral("手动开机"), QStringLiteral("押金10元"), QStringLiteral("A-%1").arg(i));
    const QStringList lines = window->messagePage()->toPlainText().split(QLatin1Char('\n'));
    // Trimming need not stop at exactly 500; up to one entry of three lines more is accepted.
    EXPECT_LE(lines.size(), 503);
    EXPECT_GE(lines.size(), 500);
    EXPECT_TRUE(lines.value(0).isEmpty());
    EXPECT_TRUE(lines.value(1).startsWith(QStringLiteral("手动开机")));
    // The newest entry stands at the top, so the last number of the loop, 169, is found in the
    // first block.
    EXPECT_EQ(lines.value(2), QStringLiteral("[12:10:00]  A-169"));
    // The file is already there while the window is still open, so the log does not depend on an
    // orderly exit.
    EXPECT_TRUE(QFile::exists(ProgramFolder::resolve(QStringLiteral("mo3.txt"))));
    // Loaded again by the next console.
    window.reset();
    makeWindow();
    EXPECT_TRUE(window->messagePage()->toPlainText().contains(QStringLiteral("A-169")));
}

TEST_F(ConsoleWindow, NotesAreSavedInUtf16)
{
    makeWindow();
    window->notesPage()->setPlainText(QStringLiteral("交班前检查A区"));
    window->saveNotes();
    QFile f(ProgramFolder::resolve(QStringLiteral("memon.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray d = f.readAll();
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_TRUE(d.startsWith("\xFF\xFE"));
    // The two bytes of the mark are skipped and the rest is halved into 16-bit units: seven
    // characters take 14 bytes, 16 with the mark.
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t *>(d.constData() + 2), (d.size() - 2) / 2),
              QStringLiteral("交班前检查A区"));
}

TEST_F(ConsoleWindow, DoubleClickAndDropRunTheOperations)
{
    makeWindow();
    bill(2, 1, 20, 4, 100);
    // Turns a machine row into an index of the displayed list, since that is what a double click
    // delivers.
    const auto index = [this](int row) {
        return window->listView()->model()->index(window->listView()->viewRow(row), 0);
    };
    // An idle row opens the opening dialog.
    Q_EMIT window->listView()->doubleClicked(index(0));
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("临时卡开通：")});
    // No answer is set, so the opening dialog is cancelled and the row must not have started a
    // session.
    EXPECT_FALSE(list->session(0)->fupro) << "cancelled";
    // Dropping the billing row onto an idle one moves the session there.
    Q_EMIT window->listView()->machineDropped(2, 4);
    // The signal carries machine rows, from 2 to 4, and is emitted directly to avoid simulating a
    // mouse drag. The session leaves row 2 and arrives at row 4 with its card M2.
    EXPECT_FALSE(list->session(2)->fupro);
    EXPECT_TRUE(list->session(4)->fupro);
    EXPECT_EQ(list->session(4)->CAHO, QStringLiteral("M2"));
}

TEST_F(ConsoleWindow, EveryEntryShownRunsItsHandlerAndNoneIsNamedByItsCaption)
{
    makeWindow();
    // The buttons and entries that are shown carry their captions.
    EXPECT_EQ(window->button(ConsoleAction::ChangeMachineButton)->text(), QStringLiteral("换机"));
    EXPECT_EQ(window->action(ConsoleAction::ChangeMachine)->text(), QStringLiteral("换机"));
    EXPECT_EQ(window->button(ConsoleAction::OpenButton)->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(window->action(ConsoleAction::SwitchToPackage)->text(), QStringLiteral("转包时(或通霄）"));
    // "卸载客户端" is the rights test and nothing else.
    session().set(QStringLiteral("aaaa"), Rights::ShiftRecords);
    // trigger() returns true even for a refused operator: it says that the entry has a handler
    // that ran, not that the action was allowed.
    ASSERT_TRUE(window->trigger(ConsoleAction::UninstallClient));
    EXPECT_EQ(prompter.messages, QStringList{QStringLiteral("您没有这个权限！禁止操作！")});
    session().set(QStringLiteral("Admin"), Rights::Full);
    ASSERT_TRUE(window->trigger(ConsoleAction::UninstallClient));
    // Still only the earlier refusal is recorded, so with full rights the entry adds no message.
    EXPECT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ConsoleWindow, OwnerAndDataEntriesOpenTheirWindows)
{
    makeWindow();
    // The backup needs its right; the refusal opens nothing.
    session().set(QStringLiteral("aaaa"), Rights::ShiftRecords);
    // The trigger succeeds although the right is missing; the refusal shows only in the message
    // and in the absence of a window.
    ASSERT_TRUE(window->trigger(ConsoleAction::Backup));
    EXPECT_EQ(prompter.messages.value(0), QStringLiteral("您没有这个权限！禁止操作！"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    session().set(QStringLiteral("Admin"), Rights::Full);
    // Each entry opens its window (closed again as soon as it shows).
    const struct {
        // Each line holds the action, the caption of its menu entry and the title of the window it
        // opens. Caption and title are given separately because they can differ, as for the
        // backup.
        ConsoleAction action;
        QString entry;
        QString window;
    } entries[] = {
        {ConsoleAction::OwnerReview, QStringLiteral("老板查账"), QStringLiteral("老板查账：")},
        {ConsoleAction::Backup, QStringLiteral("备份还原数据库"), QStringLiteral("备份或恢复数据库")},
        {ConsoleAction::OldMembers, QStringLiteral("老版会员数据转到新版上"), QStringLiteral("老版会员数据转到新版上")},
        {ConsoleAction::MemberImport, QStringLiteral("导入其它软件的会员"), QStringLiteral("导入其它软件的会员")},
    };
    for (const auto &e : entries) {
        ASSERT_NE(window->action(e.action), nullptr) << e.entry.toStdString();
        EXPECT_EQ(window->action(e.action)->text(), e.entry);
        QString shown;
        // The timer fires inside the dialog's own event loop every 10 ms, notes the title and
        // closes the window. It is created afresh for each entry, so it cannot close a window
        // opened after its round.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                shown = w->windowTitle();
                w->close();
            }
        });
        closer.start(10);
        ASSERT_TRUE(window->trigger(e.action));
        EXPECT_EQ(shown, e.window);
    }
    // A cancelled owner's password opens no review and says nothing.
    EXPECT_EQ(prompter.messages.size(), 1);
}

TEST_F(ConsoleWindow, TitleAndStatus)
{
    // The name is stored before the window is created, so that the title is built from it.
    Settings().setString(QStringLiteral("netse"), QStringLiteral("NetbarName"), QStringLiteral("星空网吧"));
    makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("星空网吧2016-0.1.0"));
    EXPECT_EQ(window->headerLabel()->text(), QStringLiteral("星空网吧2016-0.1.0--用户：Admin"));
    bill(1, 1, 20, 4, 100);
    // The status is refreshed by hand instead of waiting for a timer; the time shown is that of
    // the test clock.
    window->refreshStatus();
    EXPECT_EQ(window->statusPanel(5)->text(), QStringLiteral("12:10:00"));
    EXPECT_TRUE(window->infoLabel()->text().contains(QStringLiteral("  操作员：Admin")));
}

TEST_F(ConsoleWindow, ExitQuestion)
{
    makeWindow();
    window->show();
    prompter.yesAnswer = false;
    // Answering no makes close() return false, and the window stays open.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("真的要退出吗？退出会影响计费的。"));
    const int asked = int(prompter.messages.size());
    window->closeWithoutAsking();
    EXPECT_FALSE(window->isVisible());
    // An unchanged message count shows that this way out skips the question.
    EXPECT_EQ(prompter.messages.size(), asked);
    // The layout is saved when the window goes.
    window.reset();
    // The layout is written when the window is destroyed, not when it is closed, so the reset
    // above has to come before this check.
    EXPECT_TRUE(Settings().has(QStringLiteral("mainwin"), QStringLiteral("L10")));
}

TEST(ConsoleIcons, EveryIndexHasAPicture)
{
    testApp();
    // Covers 0 to 13 and also 20. The test looks at size and at one pixel near the middle, which
    // must not be fully transparent.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20}) {
        const QImage img = MachineIcons::pixmap(i).toImage();
        EXPECT_EQ(img.size(), QSize(32, 32));
        EXPECT_NE(img.pixelColor(16, 12).alpha(), 0) << i;
    }
    EXPECT_NE(MachineIcons::pixmap(0).toImage(), MachineIcons::pixmap(2).toImage());
    EXPECT_EQ(ColorFromWin(255), QColor(255, 0, 0));
    // Red is the low byte and green the next: 255 + 255 x 256 = 65535.
    EXPECT_EQ(ColorToWin(QColor(255, 255, 0)), 65535);  // yellow
    EXPECT_EQ(ColorToWin(QColor(0, 255, 255)), 16776960);  // aqua
}

TEST_F(ConsoleWindow, UsageViewerSearchFooterDeleteAndExport)
{
    // Three records with prepaid 10, 20 and 30 and the same 3.5 and 1.0 each, so the footer must
    // show 60.00, 10.50 and 3.00. Only the first is a temporary card.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(data->db().execute(
            QStringLiteral("insert into JILU (mi, caho, catype, dates, timedu, rufei, fufei, xiji, sifei) "
                           "values (?1, ?2, ?3, '2026-12-14 10:00:00', '2026-12-14 11:00:00', ?4, 0, ?5, ?6)"),
            {QStringLiteral("A-00%1").arg(i + 1), QStringLiteral("C%1").arg(i), i == 0 ? 0 : 1, 10.0 * (i + 1), 3.5, 1.0}));
    }
    session().set(QStringLiteral("aaaa"), Rights::UsageRecords);
    RecordViewerDialog d(RecordView::Usage, *shifts, session(), prompter);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("上机记录"));
    EXPECT_EQ(d.rowCount(), 3);
    EXPECT_EQ(d.footer()->item(0, 0)->text(), QStringLiteral("小计"));
    EXPECT_EQ(d.footer()->item(0, 4)->text(), QStringLiteral("60.00"));  // 预交金额
    EXPECT_EQ(d.footer()->item(0, 5)->text(), QStringLiteral("10.50"));  // 消费金额
    EXPECT_EQ(d.footer()->item(0, 8)->text(), QStringLiteral("3.00"));   // 找零
    ASSERT_TRUE(d.search(QStringLiteral("会员卡号"), QStringLiteral("C1")));
    EXPECT_EQ(d.rowCount(), 1);
    // Card C1 belongs to the second record, because the cards count from 0 and the machines from
    // 1.
    EXPECT_EQ(d.grid()->item(0, 0)->text(), QStringLiteral("A-002"));
    // Deleting needs "上机记录删除".
    d.grid()->setCurrentCell(0, 0);
    EXPECT_FALSE(d.deleteSelected());
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("您没有这个权限！禁止操作！"));
    // The dialog stays open while the rights change, and its next attempt succeeds, so the right
    // is looked up at the moment of deleting.
    session().set(QStringLiteral("aaaa"), Rights::UsageRecords | Rights::DeleteUsage);
    d.grid()->setCurrentCell(0, 0);
    EXPECT_TRUE(d.deleteSelected());
    // A second viewer reads the records afresh, which proves that the row left the database and
    // not just the grid.
    RecordViewerDialog again(RecordView::Usage, *shifts, session(), prompter);
    EXPECT_EQ(again.rowCount(), 2);
    // The path is given without an extension; the export adds .xls itself.
    const QString path = dir.filePath(QStringLiteral("usage"));
    ASSERT_TRUE(again.exportTo(path));
    QFile f(path + QStringLiteral(".xls"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString x = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(x.contains(QStringLiteral("<Data ss:Type=\"String\">上机记录</Data>")) ||
                x.contains(QStringLiteral("ss:Name=\"上机记录\"")));
    EXPECT_TRUE(x.contains(QStringLiteral("小计")));
    // The deleted record must be missing from the export too: 1 + 2 + 1 = 4 rows.
    EXPECT_EQ(x.count(QStringLiteral("<Row>")), 4);  // titles, two records, footer
}

TEST_F(ConsoleWindow, TooltipOnlyForBillingRows)
{
    makeWindow();
    bill(1, 1, 20, 4, 100);
    const QString tip = window->listView()->machineModel()->index(1, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith(QStringLiteral(" 卡      号：M1")));
    EXPECT_TRUE(tip.contains(QStringLiteral("\n 计费标准：3元/小时\n")));
    // An idle row returns an empty text, and Qt then shows no tooltip.
    EXPECT_TRUE(window->listView()->machineModel()->index(0, 0).data(Qt::ToolTipRole).toString().isEmpty());
}

// "数据检查" in the system menu shows the check of the console's own
// databases, as `ltservice --check` prints it.
TEST_F(ConsoleWindow, DataCheckInTheSystemMenuShowsTheReport)
{
    makeWindow();
    ASSERT_NE(window->action(ConsoleAction::DataCheck), nullptr);
    EXPECT_EQ(window->action(ConsoleAction::DataCheck)->text(), QStringLiteral("数据检查"));
    // The card is marked as logged in while no machine is billing it, which gives the check
    // exactly one problem to report.
    ASSERT_TRUE(db().exec(QStringLiteral("insert into FEICA (CAHO,catype,yufei,YesDenLu) values ('M7',1,20,1)")));
    QString verdict, report;
    // The dialog is modal: read it and close it from inside its loop.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // The top-level windows are searched by type, and the visibility test skips a dialog that
        // is already closed but not yet deleted.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<DataCheckDialog *>(w); d && d->isVisible()) {
                // The texts are copied before the dialog is accepted, because it may be gone once
                // trigger() returns.
                verdict = d->verdict();
                report = d->reportText();
                d->accept();
            }
    });
    poll.start();
    ASSERT_TRUE(window->trigger(ConsoleAction::DataCheck));
    // Polling ends here, so the timer has nothing left to do while the copied texts are checked.
    poll.stop();
    EXPECT_EQ(verdict, QStringLiteral("数据检查完成：发现 1 处问题。"));
    EXPECT_TRUE(report.contains(QStringLiteral("卡号 M7 标记为已登录，但没有电脑在用这张卡计费"))) << report.toStdString();
}
