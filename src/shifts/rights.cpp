#include "shifts/rights.h"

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

} // namespace Rights
