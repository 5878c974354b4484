#include "gui/machinedetails.h"

#include "billing/llves.h"
#include "common/helpers.h"

namespace MachineDetails {

QString statusText(int icon)
{
    switch (icon) {
    case 0: return QStringLiteral(" 该机没有开机");
    case 1: return QStringLiteral(" 该机正锁屏，可以开通上机.");
    case 2: return QStringLiteral(" 该要正在计费");
    default: return QString();
    }
}

QString detailsText(const TLlves &s, int icon)
{
    QString t = statusText(icon) + QStringLiteral("\n\n") + QStringLiteral(" 卡        号：") + s.CAHO;
    auto item = [&t](const QString &text) { t += QStringLiteral("\n") + text + QStringLiteral("\n"); };
    item(QStringLiteral(" 预付金额：") + MoneyText(s.yufei) + QStringLiteral("元"));
    item(QStringLiteral(" 优惠金额：") + MoneyText(s.yaofeis) + QStringLiteral("元"));
    item(QStringLiteral(" 计费标准：") + MoneyText(s.gamefei) + QStringLiteral("元/小时"));
    item(QStringLiteral(" 卡  类  型：") + s.cfeiName);
    item(QStringLiteral(" 所在区域：") + s.qingyuName);
    item(QStringLiteral(" 起始金额：") + MoneyText2(s.StartMey) + QStringLiteral("元"));
    item(QStringLiteral(" 收费单位：") + MoneyText2(s.SmMey) + QStringLiteral("元（最小收费单位）"));
    if (s.useWajipass.size() > 2)
        t += QStringLiteral("\n 该机挂机");
    item(QStringLiteral(" 网卡地址：") + s.NeMaxAdd);
    item(QStringLiteral(" IP  地 址：") + s.IPadd);
    item(QStringLiteral(" 客端版本：") + s.ClientVer);
    item(QStringLiteral("：") + QString::number(icon));
    return t;
}

QString toolTip(const TLlves &s)
{
    if (!s.fupro)
        return QString();
    QStringList lines;
    lines << QStringLiteral(" 卡      号：") + s.CAHO << QStringLiteral(" 预付金额：") + MoneyText(s.yufei) + QStringLiteral("元")
          << QStringLiteral(" 优惠金额：") + MoneyText(s.yaofeis) + QStringLiteral("元")
          << QStringLiteral(" 计费标准：") + MoneyText(s.gamefei) + QStringLiteral("元/小时")
          << QStringLiteral(" 已使用费：") + MoneyText2(s.Usfei) + QStringLiteral("元")
          << QStringLiteral(" 卡  类 型：") + s.cfeiName << QStringLiteral(" 所在区域：") + s.qingyuName
          << QStringLiteral(" 起始金额：") + MoneyText(s.StartMey) + QStringLiteral("元");
    QString unit = QStringLiteral(" 收费单位：") + MoneyText(s.SmMey) + QStringLiteral("元（最小收费单位）");
    if (s.useWajipass.size() > 2)
        unit += QStringLiteral(" 该机挂机");  // no line of its own
    lines << unit << QStringLiteral(" 客端版本：") + s.ClientVer << QStringLiteral(" 网卡地址：") + s.NeMaxAdd
          << QStringLiteral(" IP  地 址：") + s.IPadd;
    return lines.join(QLatin1Char('\n'));
}

QSet<QString> selectionActions()
{
    return {QStringLiteral("转包时(或通霄）"), QStringLiteral("开通会员"), QStringLiteral("交班"), QStringLiteral("加钱"),
            QStringLiteral("结账"), QStringLiteral("换机"), QStringLiteral("上机"), QStringLiteral("删除电脑"),
            QStringLiteral("该机要买商品"), QStringLiteral("开通(F2)"), QStringLiteral("结账(F3)"),
            QStringLiteral("换机 "), QStringLiteral("加钱(F8)")};
}

// Buttons and menu entries share some captions; the "换机" button is
// named "换机 " here so that the two can be told apart.
QSet<QString> enabledActions(int icon, int jifeitype)
{
    switch (icon) {
    case 0:
    case 1:
        return {QStringLiteral("开通会员"), QStringLiteral("交班"), QStringLiteral("上机"), QStringLiteral("删除电脑"),
                QStringLiteral("开通(F2)")};
    case 2:
        return {QStringLiteral("转包时(或通霄）"), QStringLiteral("结账"), QStringLiteral("换机"), QStringLiteral("加钱"),
                QStringLiteral("该机要买商品"), QStringLiteral("换机 "), QStringLiteral("结账(F3)")};
    case 4:
        return {QStringLiteral("加钱"), QStringLiteral("结账"), QStringLiteral("换机"), QStringLiteral("换机 "),
                QStringLiteral("结账(F3)"), QStringLiteral("加钱(F8)")};
    case 5: {
        QSet<QString> s{QStringLiteral("结账"), QStringLiteral("换机"), QStringLiteral("加钱"), QStringLiteral("换机 "),
                        QStringLiteral("结账(F3)")};
        if (jifeitype == 2)
            s << QStringLiteral("该机要买商品") << QStringLiteral("转包时(或通霄）");
        return s;
    }
    default:
        return {};
    }
}

} // namespace MachineDetails
