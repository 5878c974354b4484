#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "gui/ticketprinter.h"

class Announcer;
class BillingCache;
class CashierOperations;
class DataModules;
class MachineList;
class Prompter;
class QDialog;
struct PackageContext;
class SwitchPackageDialog;
class TLlves;

// The console's operations carried out with this library's dialogs: the
// dialog collects the values, the core operation does the work. Every
// action that applies to "the selected machines" takes them from the
// selection source (the machine list view), with the machine the console
// names first.
class DialogOperations {
public:
    DialogOperations(CashierOperations &ops, DataModules &data, BillingCache &cache, MachineList &machines);
    ~DialogOperations();

    void setParentWidget(QWidget *parent) { m_parent = parent; }
    void setSelectionSource(std::function<QStringList()> selected) { m_selected = std::move(selected); }
    // Runs a modal dialog; tests replace it to fill the fields and answer.
    void setDialogRunner(std::function<int(QDialog &)> run) { m_run = std::move(run); }
    // Billing's package operations: announcer and the console's operation log.
    void setAnnouncer(Announcer *announcer) { m_announcer = announcer; }
    void setOperationLog(std::function<void(const QString &, const QString &, const QString &)> log)
    {
        m_operationLog = std::move(log);
    }
    TicketPrinter &ticketPrinter() { return m_printer; }
    CashierOperations &operations() { return m_ops; }

    bool openMachine(const QString &mi, Prompter &p);               // "开通(F2)", "上机"
    bool checkout(const QString &mi, Prompter &p);                  // "结账(F3)", "结账"
    bool addMoney(const QString &mi, Prompter &p);                  // "加钱(F8)", "加钱"
    // Dragging the row of `from` onto the row of `to`.
    bool changeMachine(const QString &from, const QString &to, Prompter &p);
    bool switchToPackage(const QString &mi, Prompter &p);           // "转包时(或通霄）"
    bool openMember(Prompter &p);                                   // "开通会员"
    bool issueTemporaryCard(Prompter &p);      // "开临时卡"
    bool activateMember(Prompter &p);          // "激活会员"
    bool changeMachineDialog(Prompter &p);     // "换机"
    bool openRateDialog(Prompter &p);          // "费率设置"

    // The selected machines with `mi` first (just `mi` when it is not selected).
    QStringList selection(const QString &mi) const;

    // Runs a dialog the way the tests chose (exec() by default); the
    // console's other windows go through it too.
    int run(QDialog &d);

private:
    bool extendPackage(TLlves *s, Prompter &p);
    // "计费转换到包时：" for session `s`: the packages of its area, priced for
    // a switch at this moment. nullptr unless confirmed with a package clicked.
    std::unique_ptr<SwitchPackageDialog> askSwitchPackage(const TLlves &s, Prompter &p);
    // Billing's package context of the core, with this console's operation log.
    PackageContext packageContext() const;

    CashierOperations &m_ops;
    DataModules &m_data;
    BillingCache &m_cache;
    MachineList &m_machines;
    QPointer<QWidget> m_parent;
    std::function<QStringList()> m_selected;
    std::function<int(QDialog &)> m_run;
    Announcer *m_announcer = nullptr;
    std::function<void(const QString &, const QString &, const QString &)> m_operationLog;
    TicketPrinter m_printer;
};
