/*
 * Turns a session and its icon number into the texts shown for a machine row, and into the sets of
 * console actions that fit that row. Nothing is stored between calls: each result depends on the
 * arguments alone. The session supplies the figures and names, while the icon number picks the
 * status line and the enabled actions. A caller is expected to combine enabledActions with
 * selectionActions, switching off whatever is in the second set but not in the first.
 */
#include "gui/machinedetails.h"

#include "service/frontend.h"

namespace MachineDetails {

QString statusText(int icon)
{
    switch (icon) {
    case 0: return QStringLiteral(" 该机没有开机");
    case 1: return QStringLiteral(" 该机正锁屏，可以开通上机.");
    case 2: return QStringLiteral(" 该要正在计费");
    // Icons above 2 have no wording of their own; the null string adds nothing when detailsText
    // concatenates it.
    default: return QString();
    }
}

QString detailsText(const TLlves &s, int icon)
{
    QString t = statusText(icon) + QStringLiteral("\n\n") + QStringLiteral(" 卡        号：") + s.CAHO;
    // The line break on both sides leaves a blank line between two neighbouring items.
    auto item = [&t](const QString &text) { t += QStringLiteral("\n") + text + QStringLiteral("\n"); };
    item(QStringLiteral(" 预付金额：") + MoneyText(s.yufei) + QStringLiteral("元"));
    item(QStringLiteral(" 优惠金额：") + MoneyText(s.yaofeis) + QStringLiteral("元"));
    item(QStringLiteral(" 计费标准：") + MoneyText(s.gamefei) + QStringLiteral("元/小时"));
    item(QStringLiteral(" 卡  类  型：") + s.cfeiName);
    item(QStringLiteral(" 所在区域：") + s.qingyuName);
    item(QStringLiteral(" 起始金额：") + MoneyText2(s.StartMey) + QStringLiteral("元"));
    item(QStringLiteral(" 收费单位：") + MoneyText2(s.SmMey) + QStringLiteral("元（最小收费单位）"));
    // Up to two characters count as not set. The remark skips the lambda, so it has no line break
    // after it and the next item follows on the very next line instead of after a blank one.
    if (s.useWajipass.size() > 2)
        t += QStringLiteral("\n 该机挂机");
    item(QStringLiteral(" 网卡地址：") + s.macAddress());
    item(QStringLiteral(" IP  地 址：") + s.address());
    item(QStringLiteral(" 客端版本：") + s.clientVersion());
    item(QStringLiteral("：") + QString::number(icon));
    return t;
}

QString toolTip(const TLlves &s)
{
    // The table model hands this null string on for the tooltip role, so idle rows show no
    // tooltip.
    if (!s.fupro)
        return QString();
    QStringList lines;
    lines << QStringLiteral(" 卡      号：") + s.CAHO << QStringLiteral(" 预付金额：") + MoneyText(s.yufei) + QStringLiteral("元")
          << QStringLiteral(" 优惠金额：") + MoneyText(s.yaofeis) + QStringLiteral("元")
          << QStringLiteral(" 计费标准：") + MoneyText(s.gamefei) + QStringLiteral("元/小时")
          << QStringLiteral(" 已使用费：") + MoneyText2(s.Usfei) + QStringLiteral("元")
          << QStringLiteral(" 卡  类 型：") + s.cfeiName << QStringLiteral(" 所在区域：") + s.qingyuName
          << QStringLiteral(" 起始金额：") + MoneyText(s.StartMey) + QStringLiteral("元");
    // Built apart from the list because the remark below has to join this line before the lines
    // are put together.
    QString unit = QStringLiteral(" 收费单位：") + MoneyText(s.SmMey) + QStringLiteral("元（最小收费单位）");
    if (s.useWajipass.size() > 2)
        unit += QStringLiteral(" 该机挂机");  // no line of its own
    lines << unit << QStringLiteral(" 客端版本：") + s.clientVersion() << QStringLiteral(" 网卡地址：") + s.macAddress()
          << QStringLiteral(" IP  地 址：") + s.address();
    return lines.join(QLatin1Char('\n'));
}

// The "加钱(F8)" button is not among them: a member's running session is
// the one topped up most often, and selecting its row must not grey out
// the button (or F8) that tops it up.
std::set<ConsoleAction> selectionActions()
{
    using A = ConsoleAction;
    return {A::SwitchToPackage, A::OpenMember, A::Handover, A::AddMoney, A::Checkout, A::ChangeMachine,
            A::OpenMachine, A::DeleteMachine, A::SellGoods, A::OpenButton, A::CheckoutButton,
            A::ChangeMachineButton};
}

bool runsWithoutSelection(ConsoleAction action)
{
    using A = ConsoleAction;
    // An action not named here runs without a selection, so a new one that needs a selected row
    // must be added to the false cases.
    switch (action) {
    case A::Checkout:
    case A::CheckoutButton:
    case A::SendMessage:
    case A::DeleteMachine:
        return false;
    default:
        return true;
    }
}

std::set<ConsoleAction> enabledActions(int icon, int jifeitype)
{
    using A = ConsoleAction;
    switch (icon) {
    case 0:
    case 1:
        return {A::OpenMember, A::Handover, A::OpenMachine, A::DeleteMachine, A::OpenButton};
    case 2:
        return {A::SwitchToPackage, A::Checkout, A::ChangeMachine, A::AddMoney, A::SellGoods,
                A::ChangeMachineButton, A::CheckoutButton};
    case 4:
        return {A::AddMoney, A::Checkout, A::ChangeMachine, A::ChangeMachineButton, A::CheckoutButton,
                A::AddMoneyButton};
    // The one icon where jifeitype matters: with 2 the two inserts make the set the same as for
    // icon 2, with other values selling goods and the package switch stay out.
    case 5: {
        std::set<ConsoleAction> s{A::Checkout, A::ChangeMachine, A::AddMoney, A::ChangeMachineButton,
                                  A::CheckoutButton};
        if (jifeitype == 2) {
            s.insert(A::SellGoods);
            s.insert(A::SwitchToPackage);
        }
        return s;
    }
    // Icons without a case, such as 3 or 6, enable nothing.
    default:
        return {};
    }
}

} // namespace MachineDetails
