#pragma once
#include <QString>
#include <vector>

#include "storage/guardedsql.h"

class Prompter;

// Operator rights: a bit set held in PASS.jiexian. The accounts dialog
// lists exactly these fourteen rights, in this order.
namespace Rights {
inline constexpr int SetSystem = 1;        // "设置系统"
inline constexpr int Members = 2;          // "会员管理"
inline constexpr int UsageRecords = 4;     // "上机记录"
inline constexpr int ShiftRecords = 8;     // "值班记录"
inline constexpr int Rates = 16;           // "费率设置"
inline constexpr int OwnerReview = 32;     // "老板查账"
inline constexpr int UninstallClient = 64; // "卸载客户端"
inline constexpr int Backup = 128;         // "备份还原数据库"
inline constexpr int GoodsStock = 256;     // "商品进货管理"
inline constexpr int GoodsSales = 512;     // "商品出售管理"
inline constexpr int Operators = 1024;     // "用户设置"
inline constexpr int DeleteUsage = 2048;   // "上机记录删除"
inline constexpr int DeleteShift = 4096;   // "值班记录删除"
inline constexpr int UpgradeClient = 8192; // "升级客户端文件"

// The 25 low bits: given to the reserved accounts whenever they are edited.
inline constexpr int Full = 33554431;
// Seeded into a new database: bits 0..30 except the "卸载客户端" bit.
inline constexpr int Seed = 2147483583;

struct Info {
    int value;
    QString caption;
};
// The fourteen rights in dialog order.
const std::vector<Info> &Table();

// True when every bit of value is in rights.
inline bool HasAll(int rights, int value) { return (rights & value) == value; }
// OR of the values of the given captions' rights; used by the accounts dialog.
int Combine(const std::vector<int> &values);

// "您没有这个权限！禁止操作！"
QString refusalText();
// The one rights test of every guarded action, whoever asks for it: the
// console for its operator on duty, the companion service for the operator
// a companion logged in as. True when every bit of `value` is in `rights`;
// otherwise shows `refusal` and returns false.
bool Check(int rights, int value, Prompter &prompter, const QString &refusal = refusalText());

// The right a statement from another desk needs to touch a table the
// console guards (0: none): reading or changing the records behind a
// guarded viewer or dialog needs the right of that viewer or dialog, so a
// statement cannot do what the operator may not do at the desk.
int ForTable(GuardedAccess access, const QString &table, const QString &column);
} // namespace Rights

// Names with a special meaning to the operator logic.
namespace OperatorNames {
inline const QString Owner = QStringLiteral("老板账号");
inline const QString Admin = QStringLiteral("Admin");
inline const QString Hidden = QStringLiteral("moqing");  // never listed
} // namespace OperatorNames
