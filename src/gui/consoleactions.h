#pragma once
#include <QString>

// Every tool button and menu entry of the console, by what it does. A
// button and a menu entry that run the same function are separate values,
// because a selection enables them differently. Captions are for display
// only; nothing looks an entry up by its caption.
enum class ConsoleAction {
    // Tool buttons, in bar order.
    OpenButton,            // "开通(F2)"
    CheckoutButton,        // "结账(F3)"
    ChangeMachineButton,   // "换机"
    AddMoneyButton,        // "加钱(F8)"
    MembersButton,         // "会员管理"
    UsageRecordsButton,    // "上机记录"
    ShiftRecordsButton,    // "值班情况"
    HandoverButton,        // "交班"
    SettingsButton,        // "系统设置"
    TemporaryCardButton,   // "开临时卡"
    ActivateMemberButton,  // "激活会员"
    CounterSaleButton,     // "出售商品"
    // Menu "系统".
    Settings,              // "系统设置"
    ListColors,            // "设置主界面字体颜色"
    OperatorAccounts,      // "管理员设置"
    OwnPassword,           // "管理员修改密码"
    Rates,                 // "费率设置"
    Backup,                // "备份还原数据库"
    OldMembers,            // "老版会员数据转到新版上"
    MemberImport,          // "导入其它软件的会员"
    DataCheck,             // "数据检查"
    DataServer,            // "修改数据库服务器"
    Quit,                  // "退出系统"
    // Menu "记录".
    ShiftRecords,          // "本班上机记录"
    HandoverRecords,       // "交班记录"
    UsageRecords,          // "上机记录"
    OwnerReview,           // "老板查账"
    // Menu "商品".
    GoodsStock,            // "商品进货管理"
    GoodsSales,            // "商品出售管理"
    CounterSale,           // "出售商品"
    // Menu "会员".
    Members,               // "会员管理"
    // The machine menu.
    OpenMachine,           // "上机"
    AddMoney,              // "加钱"
    Checkout,              // "结账"
    ChangeMachine,         // "换机"
    SwitchToPackage,       // "转包时(或通霄）"
    SellGoods,             // "该机要买商品"
    OpenMember,            // "开通会员"
    Handover,              // "交班"
    SendMessage,           // "发送消息"
    UninstallClient,       // "卸载客户端"
    UpgradeClient,         // "升级客户端文件"
    DeleteMachine,         // "删除电脑"
    Properties,            // "属性"
    // The machine menu's commands to the PCs.
    RestartMachine,        // "重新启动"
    ShutdownSelected,      // "关闭选择的客户机" (submenu "关机")
    ShutdownIdle,          // "关闭未计时的客户机" (submenu "关机")
    ShutdownAll,           // "全部关闭客户机" (submenu "关机")
    ForcedRestart,         // "暴力重启"
    WakeMachine,           // "远程开机"
    ViewDesktop,           // "查看桌面"
    Processes,             // "进程管理"
    // Menu "客户端".
    ClientMessage,         // "向客户端发送消息"
    ClientRestart,         // "重启动"
    ClientShutdown,        // "关机"
    ClientForcedRestart,   // "暴力重启"
    ClientWake,            // "远程开机"
    UnlockAll,             // "解锁所有电脑" (checkable: the mode)
    ClientDelete,          // "删除计算机"
    Placeholders,          // "虚似计算机"
    ClientUpgrade,         // "升级客户端文件"
    ClientScreen,          // "抓图"
    ClientRemoteControl,   // "远程控制"
    ClientProcesses,       // "进程管理"
    // Members and printed cards.
    AddMemberButton,       // "添加会员"
    LockScreenButton,      // "锁定屏幕"
    PrintCards,            // menu "会员": "打印上机卡"
};

// The caption shown for an action.
QString ConsoleActionCaption(ConsoleAction action);
