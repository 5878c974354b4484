#pragma once
#include "shifts/shiftstore.h"

#include <QDateTime>
#include <QString>
#include <vector>

class Prompter;

// An entry of the in-memory operator list built at log-in.
struct OperatorEntry {
    OperatorRow row;
    bool loggedIn = false;
    QDateTime loginTime;
};

// Who is at the console: the current operator's name (written into every
// money record) and rights. Changed only by the log-in and a hand-over.
class OperatorSession {
public:
    QString name() const { return m_name; }
    int rights() const { return m_rights; }
    bool loggedIn() const { return m_loggedIn; }
    void set(const QString &name, int rights)
    {
        m_name = name;
        m_rights = rights;
        m_loggedIn = true;
    }

    // True when every bit of value is held; otherwise shows
    // "您没有这个权限！禁止操作！" and returns false.
    bool CheckRight(int value, Prompter &prompter) const;

    std::vector<OperatorEntry> operatorList;

private:
    QString m_name;
    int m_rights = 0;
    bool m_loggedIn = false;
};

// The elevation check behind "系统设置", "管理员设置" and "会员管理": another
// account authorises one action. The current operator does not change.
enum class ElevationResult { Granted, WrongCredentials, NoRight };
ElevationResult CheckElevation(ShiftStore &store, int right, const QString &name, const QString &password);
// Shows the matching message for a refusal ("用户名或密码不对！" or the
// rights refusal). Returns true when granted.
bool ReportElevation(ElevationResult result, Prompter &prompter);

// Operator-account edits of the accounts dialog. Return false after showing
// the reason when refused.
namespace OperatorAccounts {
bool IsReserved(const QString &name);  // "老板账号" and "Admin"
bool Add(ShiftStore &store, const OperatorRow &row, const QString &password, Prompter &prompter);
// password nullopt keeps the stored one.
bool Modify(ShiftStore &store, const QString &selectedName, OperatorRow row, const std::optional<QString> &password,
            Prompter &prompter);
bool Remove(ShiftStore &store, const QString &name, Prompter &prompter);
// The change-own-password dialog's action.
bool ChangeOwnPassword(ShiftStore &store, const QString &name, const QString &oldPassword,
                       const QString &newPassword, Prompter &prompter);
} // namespace OperatorAccounts
