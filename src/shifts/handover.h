#pragma once
#include "shifts/shiftstore.h"

#include <QString>
#include <optional>
#include <vector>

class Clock;
class Prompter;
class OperatorSession;

// One line of the hand-over summary ("项目", "明细").
struct SummaryLine {
    QString item;
    QString detail;
    bool red = false;  // the temporary-card deposits line
};

// The shift summary shown by the hand-over dialog: thirteen lines, the
// shift total (what the outgoing operator must account for) and the
// temporary-card deposits still running.
struct ShiftSummary {
    std::vector<SummaryLine> lines;
    double total = 0;
    double deposits = 0;
};
ShiftSummary BuildShiftSummary(const ShiftStore &store, const Clock &clock);

// Amount text "0.00 元".
QString SummaryAmount(double yuan);

// The linked amount boxes: when one of "上交金额" and "留存金额" changes,
// the other becomes total - min(entered, total). An empty or unreadable
// entry counts as 0.
QString LinkedAmountText(double total, const QString &entered);
// Keeps only digits and "." (what the amount boxes accept).
bool IsAmountText(const QString &text);

// What the cashier typed into the hand-over dialog.
struct HandoverInput {
    QString successor;
    QString password;
    QString handedIn;  // "上交金额"
    QString kept;      // "留存金额"
    QString deposits;  // "押金交下一班"
    QString remark;    // not stored
    bool print = false;
};

// The hand-over dialog, implemented by the console and scripted by tests.
class HandoverUi {
public:
    virtual ~HandoverUi() = default;
    // nullopt when cancelled.
    virtual std::optional<HandoverInput> askHandover(const ShiftSummary &summary,
                                                     const std::vector<OperatorRow> &successors) = 0;
};

// Everyone who may take over: every operator except the owner account.
std::vector<OperatorRow> Successors(const ShiftStore &store);

// Records a confirmed hand-over: refuses a hand-over to oneself and a wrong
// successor password, writes the walijianbai row and marks all records
// counted (one transaction), makes the successor the current operator.
bool RecordJiaoban(ShiftStore &store, OperatorSession &session, const HandoverInput &input, Prompter &prompter,
                   const Clock &clock);

// The whole hand-over: summary, dialog, recording. False when cancelled or
// refused.
bool Jiaoban(ShiftStore &store, OperatorSession &session, HandoverUi &ui, Prompter &prompter, const Clock &clock);
