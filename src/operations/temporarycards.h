#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "operations/operationscontext.h"
#include "storage/records.h"

class Prompter;

// Temporary cards ("开临时卡"), card activation and the member log-in from
// the console.

struct TemporaryCardDialogData {
    QString cardNumber;           // drawn number, editable
    QString password;             // the default four-digit password
    QString amount = QStringLiteral("3");
    bool needsActivation = false; // "需要激活才能登录上机", remembered
    QStringList documentTypes;    // the seven identity document types
};

struct TemporaryCardValues {
    QString cardNumber;
    QString password;
    QString amountText;           // as typed
    QString name;
    int zhentype = 0;
    QString zhenhao;
    bool needsActivation = false;
    bool printTicket = false;
};

struct TemporaryCardResult {
    bool issued = false;
    QStringList ticketLines;      // filled when a ticket was asked for
};

// A row of the tab "未用临时卡".
struct UnusedTemporaryCard {
    QString caho;
    double yufei = 0;
    int ICCaNo = 0;
    QString stateText;            // "正常", "禁用", "挂失", "作废", "未知"
};

class TemporaryCardOperations {
public:
    explicit TemporaryCardOperations(OperationsContext &ctx) : m_ctx(ctx) {}

    TemporaryCardDialogData prepareTemporaryCard();
    // A number no card has (at most 1001 draws).
    QString drawTemporaryCardNumber();
    TemporaryCardResult issueTemporaryCard(const TemporaryCardValues &values, Prompter &prompter);
    // The ticket of a temporary card ("xiaoprint.txt" or the built-in one).
    QStringList temporaryCardTicket(const TemporaryCardValues &values) const;
    // "激活会员": state 0 for the card; false when no card changed.
    bool activateCard(const QString &caho);
    // Toggles a member card between active and disabled (quick command "/y",
    // card reader program); shows the result.
    bool toggleCardActivation(const Tfeica3 &card, bool quiet, Prompter &prompter);
    std::vector<UnusedTemporaryCard> unusedTemporaryCards();
    // False when no temporary card of that number changed.
    bool setTemporaryCardState(const QString &caho, int state);
    // Asks "真的要删除吗？删除不可恢复！" first; false when nothing was deleted.
    bool deleteTemporaryCard(const QString &caho, Prompter &prompter);
    // "开通会员": the log-in of a member at `mi` ("A-010" when empty).
    bool memberLoginFromConsole(const QString &mi, const QString &card, const QString &password);

private:
    OperationsContext &m_ctx;
};

// The state text of a card ("正常", "禁用", "挂失", "作废"; "未知" otherwise).
QString CardStateText(int ICCaNo);
