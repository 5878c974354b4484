/*
 * Decides whether an operator may carry out an action and edits the operator accounts, telling the
 * user about refusals through the prompter. Rights are tested either against the bits the session
 * holds or, for an elevation, against a second account read from the store, which leaves the
 * session as it is. The account functions apply the rules for names and reserved accounts and
 * leave the writing to ShiftStore.
 */
#include "shifts/operatorsession.h"

#include "common/prompter.h"
#include "shifts/rights.h"

namespace {
const QString kNoRight = Rights::refusalText();
}

bool OperatorSession::CheckRight(int value, Prompter &prompter) const
{
    return Rights::Check(m_rights, value, prompter);
}

// An unknown name, a blank name and a wrong password give the same result, so the message does not
// tell which one was wrong. Every bit of right must be held: with right 3 and jiexian 1, 1 & 3 is
// 1, not 3, and the result is NoRight.
ElevationResult CheckElevation(ShiftStore &store, int right, const QString &name, const QString &password)
{
    const auto row = store.findOperator(name);
    if (!row || name.trimmed().isEmpty() || !store.passwordMatches(*row, password))
        return ElevationResult::WrongCredentials;
    return Rights::HasAll(row->jiexian, right) ? ElevationResult::Granted : ElevationResult::NoRight;
}

bool ReportElevation(ElevationResult result, Prompter &prompter)
{
    switch (result) {
    case ElevationResult::Granted: return true;
    case ElevationResult::WrongCredentials: prompter.showMessage(QStringLiteral("用户名或密码不对！")); return false;
    case ElevationResult::NoRight: prompter.showMessage(kNoRight); return false;
    }
    // Reached only by a value outside the enum, which counts as a refusal.
    return false;
}

namespace OperatorAccounts {

bool IsReserved(const QString &name)
{
    return name == OperatorNames::Owner || name == OperatorNames::Admin;
}

bool Add(ShiftStore &store, const OperatorRow &row, const QString &password, Prompter &prompter)
{
    if (row.name.trimmed().isEmpty()) {
        prompter.showMessage(QStringLiteral("用户名不能为空！"));
        return false;
    }
    // The lookup trims the name, so "Bob " collides with an existing "Bob".
    if (store.findOperator(row.name)) {
        prompter.showMessage(QStringLiteral("这个用户名已经有了！"));
        return false;
    }
    OperatorRow r = row;
    // cljiexian starts equal to jiexian, whatever the caller's row holds.
    r.cljiexian = r.jiexian;
    if (!store.addOperator(r, password)) {
        prompter.showMessage(QStringLiteral("添加失败：") + store.lastError());
        return false;
    }
    return true;
}

bool Modify(ShiftStore &store, const QString &selectedName, OperatorRow row, const std::optional<QString> &password,
            Prompter &prompter)
{
    // The reserved accounts keep their names and always get full rights.
    if (IsReserved(selectedName)) {
        // The row was passed by value, so these overrides do not reach the caller's copy; bazu and
        // the password are still taken as given.
        row.name = selectedName;
        row.jiexian = Rights::Full;
    }
    if (!store.updateOperator(selectedName, row, password)) {
        prompter.showMessage(QStringLiteral("修改失败：") + store.lastError());
        return false;
    }
    return true;
}

bool Remove(ShiftStore &store, const QString &name, Prompter &prompter)
{
    if (IsReserved(name)) {
        prompter.showMessage(QStringLiteral("这个账号不能删除，只能改密码！"));
        return false;
    }
    return store.deleteOperator(name);
}

bool ChangeOwnPassword(ShiftStore &store, const QString &name, const QString &oldPassword,
                       const QString &newPassword, Prompter &prompter)
{
    const auto row = store.findOperator(name);
    if (!row || !store.passwordMatches(*row, oldPassword)) {
        prompter.showMessage(QStringLiteral("旧密码不对，不能修改！"));
        return false;
    }
    if (!store.setPassword(name, newPassword.trimmed())) {
        prompter.showMessage(QStringLiteral("修改失败：") + store.lastError());
        return false;
    }
    prompter.showMessage(QStringLiteral("密码修改成功"));
    return true;
}

} // namespace OperatorAccounts
