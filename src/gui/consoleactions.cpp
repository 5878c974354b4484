/*
 * Turns a console action into the Chinese caption shown on its button or menu entry. The whole
 * mapping is one switch that keeps no state, so a caption can be reworded here without touching
 * the code that runs the action.
 */
#include "gui/consoleactions.h"

QString ConsoleActionCaption(ConsoleAction action)
{
    using A = ConsoleAction;
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // action has no caption.
    switch (action) {
    // The key in brackets is plain text, as in the captions with F3 and F8; nothing here binds the
    // key, so the text has to be kept in step with the real shortcut.
    case A::OpenButton: return QStringLiteral("开通(F2)");
    case A::CheckoutButton: return QStringLiteral("结账(F3)");
    case A::ChangeMachineButton: return QStringLiteral("换机");
    case A::AddMoneyButton: return QStringLiteral("加钱(F8)");
    case A::MembersButton: return QStringLiteral("会员管理");
    case A::UsageRecordsButton: return QStringLiteral("上机记录");
    case A::ShiftRecordsButton: return QStringLiteral("值班情况");
    case A::HandoverButton: return QStringLiteral("交班");
    case A::SettingsButton: return QStringLiteral("系统设置");
    case A::TemporaryCardButton: return QStringLiteral("开临时卡");
    case A::ActivateMemberButton: return QStringLiteral("激活会员");
    case A::CounterSaleButton: return QStringLiteral("出售商品");
    // Same text as SettingsButton. Several captions occur twice, so a caption cannot be turned
    // back into one action.
    case A::Settings: return QStringLiteral("系统设置");
    case A::ListColors: return QStringLiteral("设置主界面字体颜色");
    case A::OperatorAccounts: return QStringLiteral("管理员设置");
    case A::OwnPassword: return QStringLiteral("管理员修改密码");
    case A::Rates: return QStringLiteral("费率设置");
    case A::Backup: return QStringLiteral("备份还原数据库");
    case A::OldMembers: return QStringLiteral("老版会员数据转到新版上");
    case A::MemberImport: return QStringLiteral("导入其它软件的会员");
    case A::DataCheck: return QStringLiteral("数据检查");
    case A::DataServer: return QStringLiteral("修改数据库服务器");
    case A::Quit: return QStringLiteral("退出系统");
    // Differs from ShiftRecordsButton, which reads "值班情况"; a button and a menu entry with similar
    // names need not share a text.
    case A::ShiftRecords: return QStringLiteral("本班上机记录");
    case A::HandoverRecords: return QStringLiteral("交班记录");
    case A::UsageRecords: return QStringLiteral("上机记录");
    case A::OwnerReview: return QStringLiteral("老板查账");
    case A::GoodsStock: return QStringLiteral("商品进货管理");
    case A::GoodsSales: return QStringLiteral("商品出售管理");
    case A::CounterSale: return QStringLiteral("出售商品");
    case A::Members: return QStringLiteral("会员管理");
    case A::OpenMachine: return QStringLiteral("上机");
    // The menu entry has no key in its caption, unlike AddMoneyButton with "加钱(F8)"; OpenMachine
    // and Checkout differ from their buttons in the same way.
    case A::AddMoney: return QStringLiteral("加钱");
    case A::Checkout: return QStringLiteral("结账");
    case A::ChangeMachine: return QStringLiteral("换机");
    case A::SwitchToPackage: return QStringLiteral("转包时(或通霄）");
    case A::SellGoods: return QStringLiteral("该机要买商品");
    case A::OpenMember: return QStringLiteral("开通会员");
    case A::Handover: return QStringLiteral("交班");
    case A::SendMessage: return QStringLiteral("发送消息");
    case A::UninstallClient: return QStringLiteral("卸载客户端");
    case A::UpgradeClient: return QStringLiteral("升级客户端文件");
    case A::DeleteMachine: return QStringLiteral("删除电脑");
    case A::Properties: return QStringLiteral("属性");
    case A::RestartMachine: return QStringLiteral("重新启动");
    // This caption and the next two spell out which PCs are meant: the selected ones, those not
    // being timed, or all of them.
    case A::ShutdownSelected: return QStringLiteral("关闭选择的客户机");
    case A::ShutdownIdle: return QStringLiteral("关闭未计时的客户机");
    case A::ShutdownAll: return QStringLiteral("全部关闭客户机");
    case A::ForcedRestart: return QStringLiteral("暴力重启");
    case A::WakeMachine: return QStringLiteral("远程开机");
    case A::ViewDesktop: return QStringLiteral("查看桌面");
    case A::Processes: return QStringLiteral("进程管理");
    case A::ClientMessage: return QStringLiteral("向客户端发送消息");
    // The client menu has its own wording for some commands: "重启动" here, "重新启动" for
    // RestartMachine.
    case A::ClientRestart: return QStringLiteral("重启动");
    case A::ClientShutdown: return QStringLiteral("关机");
    case A::ClientForcedRestart: return QStringLiteral("暴力重启");
    case A::ClientWake: return QStringLiteral("远程开机");
    case A::UnlockAll: return QStringLiteral("解锁所有电脑");
    case A::ClientDelete: return QStringLiteral("删除计算机");
    case A::Placeholders: return QStringLiteral("虚似计算机");
    case A::ClientUpgrade: return QStringLiteral("升级客户端文件");
    case A::ClientScreen: return QStringLiteral("抓图");
    case A::ClientRemoteControl: return QStringLiteral("远程控制");
    case A::ClientProcesses: return QStringLiteral("进程管理");
    case A::AddMemberButton: return QStringLiteral("添加会员");
    case A::LockScreenButton: return QStringLiteral("锁定屏幕");
    case A::PrintCards: return QStringLiteral("打印上机卡");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the caller then
    // gets an empty caption.
    return QString();
}
