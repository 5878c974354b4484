/*
 * Carries out console actions by asking for values in a dialog and passing them to the core
 * operations. Most actions first fix the list of machines through selection(), then open a dialog
 * through run(), and do no work unless it is accepted. A modal dialog lets billing go on
 * meanwhile, so actions on a running session remember its serial beforehand and hand it to the
 * core with the request. The boolean results tell whether something was done, except for
 * openRateDialog.
 */
#include "gui/dialogoperations.h"

#include <QDialog>

#include "service/frontend.h"
#include "service/service.h"
#include "gui/addmoneydialog.h"
#include "gui/changemachinedialog.h"
#include "gui/checkoutdialog.h"
#include "gui/fields.h"
#include "gui/openingdialog.h"
#include "gui/packagedialogs.h"
#include "gui/ratedialog.h"
#include "gui/smalldialogs.h"
#include "gui/temporarycarddialog.h"

DialogOperations::DialogOperations(CashierOperations &ops, DataModules &data, BillingCache &cache,
                                   MachineList &machines)
    : m_ops(ops), m_data(data), m_cache(cache), m_machines(machines)
{
    // Checkout calls back into this class for its dialog. Without acceptance it gets nullopt in
    // place of a decision.
    m_ops.checkout().setCheckoutDialog([this](const CheckoutDialogData &d) -> std::optional<CheckoutDecision> {
        CheckoutDialog dialog(d, m_parent);
        if (run(dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog.decision();
    });
}

// The callback set in the constructor captures this, so it must be cleared before the object goes;
// m_ops has to be still alive here.
DialogOperations::~DialogOperations()
{
    m_ops.checkout().setCheckoutDialog({});
}

// A replacement runner must return QDialog codes, as callers compare the result with
// QDialog::Accepted.
int DialogOperations::run(QDialog &d)
{
    return m_run ? m_run(d) : d.exec();
}

// With A, B and C selected, "b" gives b, A, C: the named machine leads and B is not added again,
// since names compare without case. "D" gives only D, because acting on an unselected machine must
// not touch the selection. An empty name gives the whole selection, which may be empty.
QStringList DialogOperations::selection(const QString &mi) const
{
    QStringList out;
    if (!mi.isEmpty())
        out << mi;
    const QStringList selected = m_selected ? m_selected() : QStringList();
    if (mi.isEmpty() || selected.contains(mi, Qt::CaseInsensitive))
        for (const QString &s : selected)
            if (!out.contains(s, Qt::CaseInsensitive))
                out << s;
    return out;
}

// ------------------------------------------------------------ opening

bool DialogOperations::openMachine(const QString &mi, Prompter &p)
{
    // Taken once and used for both preparing and opening, so a selection changed while the dialog
    // is up does not alter which machines are opened.
    const QStringList selected = selection(mi);
    const std::optional<OpeningDialogData> data = m_ops.opening().prepareOpening(selected, p);
    if (!data)
        return false;
    OpeningDialog d(*data, m_ops, m_cache.FcatypeList(), p, m_parent);
    if (run(d) != QDialog::Accepted)
        return false;
    const OpeningResult r = m_ops.opening().openMachines(selected, d.values(), p);
    // One opened machine is enough for true, even if others in the list failed.
    return !r.opened.isEmpty();
}

bool DialogOperations::issueTemporaryCard(Prompter &p)
{
    TemporaryCardDialog d(m_ops.cards().prepareTemporaryCard(), m_parent);
    if (run(d) != QDialog::Accepted)
        return false;
    const TemporaryCardValues values = d.values();
    const TemporaryCardResult r = m_ops.cards().issueTemporaryCard(values, p);
    // Printing follows only a successful issue. The lines from the result are preferred; if there
    // are none, the ticket is built from the dialog's values. The return value does not depend on
    // the printing.
    if (r.issued && values.printTicket)
        m_printer.print(r.ticketLines.isEmpty() ? m_ops.cards().temporaryCardTicket(values) : r.ticketLines, p);
    return r.issued;
}

bool DialogOperations::activateMember(Prompter &p)
{
    Q_UNUSED(p);
    FieldsDialog d(QStringLiteral("激活会员卡："), {{QStringLiteral("输入要激活的会员卡："), QString()}},
                   QStringLiteral("确定"), m_parent);
    // A card number of only spaces counts as no input.
    if (run(d) != QDialog::Accepted || d.text(0).trimmed().isEmpty())
        return false;
    return m_ops.cards().activateCard(d.text(0).trimmed());
}

bool DialogOperations::openMember(Prompter &p)
{
    Q_UNUSED(p);
    FieldsDialog d(QStringLiteral("开通会员："),
                   {{QStringLiteral("输入账号："), QString()},
                    {QStringLiteral("输入密码："), QString(), FieldsDialog::Field::Password}},
                   QStringLiteral("确定"), m_parent);
    if (run(d) != QDialog::Accepted)
        return false;
    const QStringList selected = selection(QString());
    // The first selected machine is used for the log-in; with no selection an empty name is passed
    // on.
    return m_ops.cards().memberLoginFromConsole(selected.isEmpty() ? QString() : selected.first(), d.text(0).trimmed(),
                                        d.text(1).trimmed());
}

// ------------------------------------------------------------ money

bool DialogOperations::addMoney(const QString &mi, Prompter &p)
{
    const QStringList selected = selection(mi);
    // The plan decides which of three ways is taken: one amount for several machines, a package
    // extension, or the card dialog after the switch.
    const AddMoneyPlan plan = m_ops.money().planAddMoney(selected);
    switch (plan.path) {
    case AddMoneyPath::SeveralMachines: {
        FieldsDialog d(QStringLiteral("多台同时加钱："),
                       {{QStringLiteral("请输入金额："), QStringLiteral("3"), FieldsDialog::Field::Money}},
                       QStringLiteral("确定"), m_parent);
        double amount = 0;
        // The text is parsed only after acceptance. Unreadable input and an amount of zero both
        // end without a booking.
        if (run(d) != QDialog::Accepted || !Fields::parseAmount(d.text(0), &amount) || amount == 0)
            return false;
        return m_ops.money().addMoneyToMachines(selected, amount, p) > 0;
    }
    case AddMoneyPath::PackageExtension:
        // find() may give null if the machine is not in the list; extendPackage checks for that.
        return extendPackage(m_machines.find(plan.boundMachine), p);
    case AddMoneyPath::CardDialog:
        break;
    }
    // The session is looked up only when the plan names a machine, and the dialog is told whether
    // its catype is 0.
    const TLlves *bound = plan.boundMachine.isEmpty() ? nullptr : m_machines.find(plan.boundMachine);
    AddMoneyDialog d(m_ops, plan, bound && bound->catype == 0, m_parent);
    if (run(d) != QDialog::Accepted)
        return false;
    return m_ops.money().confirmAddMoneyDialog(d.cardText(), d.amountText(), d.bonusText(), p);
}

// Returns the dialog itself rather than a copy of the choice, so callers read choice() and
// chosenPackage() while they hold the pointer. A non-null result guarantees that both are set.
std::unique_ptr<SwitchPackageDialog> DialogOperations::askSwitchPackage(const TLlves &s, Prompter &p)
{
    // The time and the rate grid are fetched once and captured by value, so packages are priced
    // for the same moment however long the dialog stays open, and the lambda remains valid after
    // this function returns.
    const QDateTime now = m_ops.clock().now();
    const BillingCache::Grid grid = m_cache.gridFor(SessionArea(s), SessionRateClass(s));
    auto d = std::make_unique<SwitchPackageDialog>(
        SwitchDialogText(s), m_cache.packagesOfArea(SessionArea(s)),
        [now, grid](const Tdinfeibaotime &pkg) { return PickPackageForSwitch(pkg, now, grid.parsed); }, p, m_parent);
    if (run(*d) != QDialog::Accepted || !d->choice() || !d->chosenPackage())
        return nullptr;
    return d;
}

PackageContext DialogOperations::packageContext() const
{
    // Built anew for each operation, so an announcer or log set later is picked up.
    PackageContext ctx = m_ops.money().packageContext(m_announcer);
    ctx.operationLog = m_operationLog;  // the console's operation log
    return ctx;
}

bool DialogOperations::extendPackage(TLlves *s, Prompter &p)
{
    if (!s)
        return false;
    // The dialog lets other things happen: the extension applies only to
    // the session it was opened for.
    const quint64 serial = s->serial();
    const std::unique_ptr<SwitchPackageDialog> d = askSwitchPackage(*s, p);
    if (!d)
        return false;
    // The serial goes along so that the core can tell whether s still holds the session the user
    // saw.
    return ExtendPackage(*s, d->choice()->deposit, d->choice()->minutes, p, packageContext(), serial);
}

bool DialogOperations::switchToPackage(const QString &mi, Prompter &p)
{
    TLlves *s = m_machines.find(mi);
    // The eligibility check comes before the dialog, so the user is not asked to choose a package
    // for a machine that cannot switch.
    if (CanSwitchToPackage(s, p) != SwitchResult::Switched || !s)
        return false;
    // Read before the dialog opens; read afterwards, it would match whatever session is there by
    // then.
    const quint64 serial = s->serial();
    const std::unique_ptr<SwitchPackageDialog> d = askSwitchPackage(*s, p);
    if (!d)
        return false;
    return SwitchToPackage(*s, *d->choice(), d->chosenPackage()->qingcName, p, packageContext(), serial)
           == SwitchResult::Switched;
}

// ------------------------------------------------------------ checkout, change machine

bool DialogOperations::checkout(const QString &mi, Prompter &p)
{
    const CheckoutSummary r = m_ops.checkout().checkoutMachines(selection(mi), p);
    // True as soon as one machine was checked out, even if others were not.
    return !r.checkedOut.isEmpty();
}

bool DialogOperations::changeMachine(const QString &from, const QString &to, Prompter &p)
{
    // Dragging one row onto another.
    return m_ops.machines().dragChangeMachine(from, to, p);
}

bool DialogOperations::changeMachineDialog(Prompter &p)
{
    const QStringList selected = selection(QString());
    // Only the first selected machine is moved. With none selected the dialog still opens, but
    // accepting it changes nothing.
    const QString source = selected.isEmpty() ? QString() : selected.first();
    const TLlves *sourceSession = m_machines.find(source);
    // Stays empty when the source has no entry in the machine list, which keeps that case apart
    // from a real serial.
    const std::optional<quint64> serial = sourceSession ? std::optional<quint64>(sourceSession->serial()) : std::nullopt;
    ChangeMachineDialog d(m_ops.machines().billingMachines(), m_ops.machines().idleMachines(), source, m_parent);
    if (run(d) != QDialog::Accepted || source.isEmpty())
        return false;
    return m_ops.machines().changeMachine(source, d.target(), serial, &p);
}

// ------------------------------------------------------------ windows

bool DialogOperations::openRateDialog(Prompter &p)
{
    Settings settings;
    TfeiluSetForm1 d(m_data.db(), m_machines, p, m_ops.clock().now().date(), m_parent);
    d.jifenEdit()->setText(settings.string(QStringLiteral("feiset"), QStringLiteral("jifen")));
    run(d);
    // Written however the dialog was closed, since the result of run() is not looked at here.
    settings.setString(QStringLiteral("feiset"), QStringLiteral("jifen"), d.jifenEdit()->text().trimmed());
    // The reload of cache and machines is tied to the dialog's own edit flag, so closing it
    // without rate changes leaves them alone.
    if (d.feiedited)
        Areas::ReloadAfterRateChange(m_data.db(), m_cache, m_machines);
    return true;
}
