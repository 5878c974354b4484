#pragma once
#include <QByteArray>
#include <QString>

class Prompter;

// The cashier operations the console starts from the machine list, its
// menus and the companion messages. Each is a core operation; until one is
// installed the console says so through the prompter instead of acting.
class ConsoleOperations {
public:
    virtual ~ConsoleOperations() = default;
    virtual bool openMachine(const QString &, Prompter &p) { return missing(p, QStringLiteral("上机")); }
    virtual bool checkout(const QString &, Prompter &p) { return missing(p, QStringLiteral("结账")); }
    virtual bool addMoney(const QString &, Prompter &p) { return missing(p, QStringLiteral("加钱")); }
    // Moves the running session of `from` to the idle machine `to`.
    virtual bool changeMachine(const QString &, const QString &, Prompter &p)
    {
        return missing(p, QStringLiteral("换机"));
    }
    virtual bool switchToPackage(const QString &, Prompter &p) { return missing(p, QStringLiteral("转包时(或通霄）")); }
    virtual bool sellGoods(const QString &, Prompter &p) { return missing(p, QStringLiteral("该机要买商品")); }
    virtual bool deleteMachine(const QString &, Prompter &p) { return missing(p, QStringLiteral("删除电脑")); }
    virtual bool openMember(Prompter &p) { return missing(p, QStringLiteral("开通会员")); }
    virtual bool uninstallClient(const QString &, Prompter &p) { return missing(p, QStringLiteral("卸载客户端")); }
    virtual bool upgradeClient(const QString &, Prompter &p) { return missing(p, QStringLiteral("升级客户端文件")); }
    virtual bool sendMessage(const QString &, Prompter &p) { return missing(p, QStringLiteral("发送消息")); }
    // Opens one of the console's other windows by its menu caption
    // ("会员管理", "费率设置", "商品进货管理", ...).
    virtual bool openWindow(const QString &caption, Prompter &p) { return missing(p, caption); }
    // The member card swipe of a companion program (message 350).
    virtual void memberSwipe(const QString &name, const QString &cardNumber, Prompter &p)
    {
        Q_UNUSED(name);
        Q_UNUSED(cardNumber);
        missing(p, QStringLiteral("刷卡"));
    }
    // Requests 701 (add a member) and 702 (clear a card's used amounts) of
    // a companion program; returns the 577-byte record to send back.
    virtual QByteArray companionRequest(quint32 code, const QByteArray &record)
    {
        Q_UNUSED(code);
        return record;
    }

    // The text shown for an operation that is not available in this build.
    static QString missingText(const QString &name)
    {
        return QStringLiteral("“%1”功能在这个版本中还不能使用。").arg(name);
    }

protected:
    static bool missing(Prompter &p, const QString &name);
};
