/*
 * Joins the cashier operations to a console window that already exists. InstallDialogs gives
 * DialogOperations and CashierOperations callbacks into the window for parent, selection,
 * operation log and status text, then adds buttons, a tab, the command panel and a key filter that
 * call back into those operations. Buttons are looked up by caption, which doubles as their object
 * name. The callbacks hold the window, ops, core and clock by reference, so these must stay alive
 * as long as events can reach the installed parts.
 */
#include "gui/consoleinstall.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

#include "billing/machinelist.h"
#include "common/clock.h"
#include "gui/mainwindow.h"
#include "gui/dialogoperations.h"
#include "gui/quickcommandpanel.h"
#include "gui/unusedcardspage.h"
#include "operations/cashieroperations.h"
#include "operations/quickcommand.h"

namespace {
// The caption must equal the object name exactly, including the trailing space in "换机 ". Without a
// match the result is null, so callers test it.
QToolButton *toolButton(MainWindow &window, const QString &caption)
{
    return window.findChild<QToolButton *>(caption);
}

// Does nothing when the window has no "buttons" widget with a box layout. With five items in the
// bar the new button goes in at index 4, just before the last one; an empty bar gives max(0, -1) =
// 0.
void addToolButton(MainWindow &window, const QString &caption, std::function<void()> run)
{
    QWidget *bar = window.findChild<QWidget *>(QStringLiteral("buttons"));
    auto *layout = bar ? qobject_cast<QBoxLayout *>(bar->layout()) : nullptr;
    if (!layout)
        return;
    auto *b = new QToolButton(bar);
    b->setText(caption);
    b->setObjectName(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // With the window as context object, Qt drops the connection when the window is destroyed.
    QObject::connect(b, &QToolButton::clicked, &window, std::move(run));
    // Before the trailing stretch of the bar.
    layout->insertWidget(std::max(0, layout->count() - 1), b);
}
} // namespace

InstalledDialogs InstallDialogs(MainWindow &window, DialogOperations &ops, CashierOperations &core, const Clock &clock)
{
    InstalledDialogs installed;
    MachineList &machines = core.machineList();
    ops.setParentWidget(&window);
    ops.setSelectionSource([&window, &machines] {
        QStringList names;
        // A row outside 0 to count() - 1 is skipped, so there may be fewer names than selected
        // rows.
        for (int row : window.listView()->selectedSourceRows())
            if (row >= 0 && row < machines.count())
                names << machines.text(row, 0);
        return names;
    });
    ops.setOperationLog([&window](const QString &op, const QString &detail, const QString &mi) {
        window.AddOperationLog(op, detail, mi);
    });
    core.setMessageLog([&window](const QString &title, const QString &detail, const QString &mi) {
        window.AddOperationLog(title, detail, mi);
    });
    core.setStatusLine([&window](const QString &text) {
        if (QLabel *l = window.statusPanel(4))
            l->setText(text);
    });

    installed.unusedCards = new UnusedCardsPage(core, window.prompter());
    UnusedCardsPage *unused = installed.unusedCards;
    addToolButton(window, QStringLiteral("开临时卡"), [&window, &ops, unused] {
        if (ops.issueTemporaryCard(window.activePrompter()))
            unused->refresh();
    });
    addToolButton(window, QStringLiteral("激活会员"), [&window, &ops, unused] {
        if (ops.activateMember(window.activePrompter()))
            unused->refresh();
    });
    // "换机" asks with its own dialog (the menu entry clicks the same button).
    if (QToolButton *change = toolButton(window, QStringLiteral("换机 "))) {
        // Removes the window's own handlers for this click; otherwise one click would start both
        // the earlier action and the dialog.
        QObject::disconnect(change, &QToolButton::clicked, &window, nullptr);
        QObject::connect(change, &QToolButton::clicked, &window,
                         [&window, &ops] { ops.changeMachineDialog(window.activePrompter()); });
    }

    window.leftTabs()->addTab(installed.unusedCards, QStringLiteral("未用临时卡"));

    installed.commandPanel = new QuickCommandPanel([&window, &core](const QString &text) {
        QuickCommand command(core);
        return command.run(text, window.activePrompter());
    });
    installed.commandPanel->setMachineSelector([&window, &machines](const QString &mi) {
        const int row = machines.findRow(mi);
        if (row < 0)
            return;
        // findRow counts rows of the machine list, the view counts its own, so selectRow needs the
        // translated row while onMachineSelected takes the untranslated one.
        const int view = window.listView()->viewRow(row);
        window.listView()->clearSelection();
        window.listView()->selectRow(view);
        window.onMachineSelected(row);
    });
    if (auto *central = window.centralWidget(); central && qobject_cast<QBoxLayout *>(central->layout()))
        qobject_cast<QBoxLayout *>(central->layout())->addWidget(installed.commandPanel);

    installed.keyFilter = new ConsoleKeyFilter(&window, installed.commandPanel, [&clock] { return clock.tickMs(); }, &window);
    installed.keyFilter->setCardSwipe([&window, &ops](const QString &card) {
        ops.memberSwipe(QStringLiteral("-"), card, window.activePrompter());
    });
    // The button "开通(F2)" stands for all three keys: if it has a shortcut, the filter gets no
    // function keys, so one press cannot act twice.
    const bool windowHasShortcuts = toolButton(window, QStringLiteral("开通(F2)"))
                                    && !toolButton(window, QStringLiteral("开通(F2)"))->shortcut().isEmpty();
    if (!windowHasShortcuts) {
        installed.keyFilter->setFunctionKeys([&window](ConsoleKeyAction action) {
            // An action other than OpenMachines and Checkout ends at the add-money button, so a
            // new ConsoleKeyAction needs its own case here.
            const QString caption = action == ConsoleKeyAction::OpenMachines ? QStringLiteral("开通(F2)")
                                    : action == ConsoleKeyAction::Checkout   ? QStringLiteral("结账(F3)")
                                                                             : QStringLiteral("加钱(F8)");
            if (QToolButton *b = toolButton(window, caption))
                b->click();
        });
    }
    qApp->installEventFilter(installed.keyFilter);
    return installed;
}
