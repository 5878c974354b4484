#include "shifts/rights.h"

#include "common/prompter.h"

#include <QHash>

namespace Rights {

const std::vector<Info> &Table()
{
    static const std::vector<Info> table = {
        {SetSystem, QStringLiteral("设置系统")},
        {Members, QStringLiteral("会员管理")},
        {UsageRecords, QStringLiteral("上机记录")},
        {ShiftRecords, QStringLiteral("值班记录")},
        {Rates, QStringLiteral("费率设置")},
        {OwnerReview, QStringLiteral("老板查账")},
        {UninstallClient, QStringLiteral("卸载客户端")},
        {Backup, QStringLiteral("备份还原数据库")},
        {GoodsStock, QStringLiteral("商品进货管理")},
        {GoodsSales, QStringLiteral("商品出售管理")},
        {Operators, QStringLiteral("用户设置")},
        {DeleteUsage, QStringLiteral("上机记录删除")},
        {DeleteShift, QStringLiteral("值班记录删除")},
        {UpgradeClient, QStringLiteral("升级客户端文件")},
    };
    return table;
}

int Combine(const std::vector<int> &values)
{
    int r = 0;
    for (int v : values)
        r |= v;
    return r;
}

QString refusalText()
{
    return QStringLiteral("您没有这个权限！禁止操作！");
}

bool Check(int rights, int value, Prompter &prompter, const QString &refusal)
{
    if (HasAll(rights, value))
        return true;
    prompter.showMessage(refusal);
    return false;
}

int ForTable(GuardedAccess access, const QString &table, const QString &column)
{
    struct Guard {
        int read;   // reading any column
        int write;  // inserting, changing or deleting rows
    };
    // Keys in lower case: statements name tables in any case.
    static const QHash<QString, Guard> guards = {
        // Operator accounts: the accounts dialog ("管理员设置").
        {QStringLiteral("pass"), {0, Operators}},
        {QStringLiteral("datapass"), {0, Operators}},
        // Usage records: the "上机记录" viewer; its only change is "删除".
        {QStringLiteral("jilu"), {UsageRecords, DeleteUsage}},
        // Payments of the shift: the "值班情况" viewer and its "删除".
        {QStringLiteral("addfeijilu"), {ShiftRecords, DeleteShift}},
        {QStringLiteral("walijianbai"), {0, DeleteShift}},
        // Member and printed cards: member management.
        {QStringLiteral("feica"), {0, Members}},
        {QStringLiteral("pricaho"), {0, Members}},
        // Rates, areas, classes, packages and bonuses: "费率设置".
        {QStringLiteral("jifeitble"), {0, Rates}},
        {QStringLiteral("qingyusetname"), {0, Rates}},
        {QStringLiteral("dinfeibaotime"), {0, Rates}},
        {QStringLiteral("feiyangdenji"), {0, Rates}},
        {QStringLiteral("feiyangaddfeiyaofei"), {0, Rates}},
        // Goods and their stock: "商品进货管理".
        {QStringLiteral("sainbin"), {0, GoodsStock}},
        {QStringLiteral("saincatype"), {0, GoodsStock}},
        {QStringLiteral("listsainbin"), {0, GoodsStock}},
        {QStringLiteral("sandan"), {0, GoodsStock}},
        {QStringLiteral("zibiaodanho"), {0, GoodsStock}},
    };
    const QString key = table.toLower();
    const auto it = guards.constFind(key);
    if (it == guards.constEnd())
        return 0;
    if (access != GuardedAccess::Read)
        return it->write;
    // An operator's password (hash) is shown only in the accounts dialog.
    if ((key == QLatin1String("pass") || key == QLatin1String("datapass"))
        && column.compare(QLatin1String("mima"), Qt::CaseInsensitive) == 0)
        return Operators;
    return it->read;
}

} // namespace Rights
