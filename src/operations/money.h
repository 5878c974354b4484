#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "billing/packages.h"
#include "operations/operationscontext.h"

class Announcer;
class Prompter;
class TLlves;

// Adding money ("加钱(F8)") to running sessions and to cards.

enum class AddMoneyPath {
    SeveralMachines,   // ask one amount for all selected temporary sessions
    PackageExtension,  // the selected session runs a package: the package dialog (billing's ExtendPackage)
    CardDialog,        // the dialog "为会员增加会费："
};
struct AddMoneyPlan {
    AddMoneyPath path = AddMoneyPath::CardDialog;
    QString boundMachine;         // CardDialog: the billing session the dialog is opened for ("" none)
    QString cardNumber;           // its card number
    QString cardClass;            // its class (bonus look-up while tied to a temporary session)
};

// The holder shown under the card field of the top-up dialog.
struct CardIdentity {
    bool found = false;
    QString cardClass;
    QString nameLabel;            // "姓名：" + cName, or ""
    QString documentLabel;        // "证件号码：" + ZhenHao, or "没找到身份信息!!"
};

class MoneyOperations {
public:
    explicit MoneyOperations(OperationsContext &ctx) : m_ctx(ctx) {}

    AddMoneyPlan planAddMoney(const QStringList &selected) const;
    // "多台同时加钱：": every selected billing temporary session gets the
    // amount (no bonus, no announcement). Returns the number topped up.
    int addMoneyToMachines(const QStringList &selected, double amount, Prompter &prompter);
    // What billing's package functions (ExtendPackage for the
    // PackageExtension path, SwitchToPackage) need: the lifecycle, the
    // caches, the voice bits, the operator and the message page.
    PackageContext packageContext(Announcer *announcer = nullptr) const;
    // The OK of "为会员增加会费：" with the field texts as typed.
    bool confirmAddMoneyDialog(const QString &cardText, const QString &amountText, const QString &bonusText,
                               Prompter &prompter);
    // Up to ten card numbers containing `text`.
    QStringList searchCards(const QString &text);
    CardIdentity cardIdentity(const QString &caho);
    double bonusFor(const QString &cardClass, double amount) const;
    // Why a top-up asked from outside the desk (a companion program on this
    // computer, a second desk) by an operator holding `rights` may not run;
    // "" when it may. The cashier at the desk may type any bonus; a request
    // from outside may give at most what the bonus table gives for the
    // card's class and this amount, never a negative one, and moves less
    // than 5000 yuan at a time.
    QString outsideTopUpRefusal(const QString &card, double amount, double bonus, int rights) const;

    // Adds money to card `card` or to the temporary session using it.
    bool Addfeigong(const QString &card, double bonus, double amount, Prompter &prompter);
    // Adds money to member card `card` with the points given and the
    // payment record's machine and remark (the member management's
    // "会员充值"); a member session billing on the card grows as well.
    bool topUpMember(const QString &card, double bonus, double amount, int points, const QString &machine,
                     const QString &remark, Prompter &prompter);
    // Adds money to a running temporary session; no payment record (its
    // money is booked at its checkout).
    bool ListCahoAddfei(TLlves *session, bool announce, double bonus, double amount, Prompter &prompter);

private:
    bool topUpCard(TopUp t, TLlves *member, const OperationsSettings &settings, Prompter &prompter);

    OperationsContext &m_ctx;
};
