#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "billing/rategrid.h"
#include "billing/records.h"

class Announcer;
class BillingCache;
class Prompter;
class SessionLifecycle;
class TLlves;

// Time packages: the choice of a package when a temporary card is opened,
// the switch of a running session to a package, the extension of a package
// session and the customer's own overnight request. Each returns the values
// and texts the dialogs and client replies need.

// The waiting cost: the hourly charge from `now` to `start` on the grid,
// rounded up to whole yuan. -1 when the grid cannot be used.
double WaitingCost(const RateGrid &grid, const QDateTime &now, const QDateTime &start);

// The entries of the "计费类型：" choice when opening a temporary card:
// "按临时卡计费", "自由设定定额费率" (when offered), then the area's packages
// in price order (price "元上" minutes "分钟:" padded to width 18, t1 "--" t2,
// and " " + name for kind 4).
QStringList OpeningChoiceEntries(const std::vector<Tdinfeibaotime> &areaPackages, bool offerFreePackage);
// The free package offered at opening: 5 yuan for 200 minutes.
Tdinfeibaotime FreePackage(const QDateTime &now);
// The free package after the cashier typed its minutes: price = deposit,
// t1 = now, t2 = now + minutes.
Tdinfeibaotime FreePackageForMinutes(double deposit, int minutes, const QDateTime &now);
// Minutes of the free package when the cashier picks an end time.
int FreePackageMinutesUntil(const QDateTime &now, const QDateTime &end);

struct PackageChoice {
    bool refused = false;   // the window has passed today: back to "按临时卡计费"
    double deposit = 0;     // price to collect (waiting cost included)
    int minutes = 0;        // package minutes from now (waiting included)
    double waitingCost = 0;
    int waitingMinutes = 0;
    QString message;        // to show with the caption "提示:", empty for none
};
// A package chosen when a temporary card is opened at `now` on `grid`.
PackageChoice ChoosePackageForOpening(const Tdinfeibaotime &pkg, const QDateTime &now, const RateGrid &grid);
// A package clicked in the switch dialog at `now` (P and M of the switch).
PackageChoice PickPackageForSwitch(const Tdinfeibaotime &pkg, const QDateTime &now, const RateGrid &grid);

// The header text of the switch dialog "计费转换到包时：".
QString SwitchDialogText(const TLlves &s);
// The row texts of a package in the switch dialog: "区域", "包时金额",
// "包时时间（分钟）", "包时时间段" (t1 "----" t2), "包时名称".
QStringList SwitchDialogRow(const Tdinfeibaotime &pkg);

// What a package operation needs around it.
struct PackageContext {
    SessionLifecycle *lifecycle = nullptr;  // the change itself
    const BillingCache *cache = nullptr;    // bonuses
    Announcer *announcer = nullptr;
    int adioCheck = 0;
    int jifen = 1;                          // yuan per point of a member's top-up
    QString operatorName;                   // written into a payment record
    // The console's operation log: (operation, detail, machine).
    std::function<void(const QString &, const QString &, const QString &)> operationLog;
};

enum class SwitchResult { Idle, AlreadyPackage, Cancelled, Switched, Failed, Changed };
// Checks whether a session may be switched (shows the refusal messages).
SwitchResult CanSwitchToPackage(const TLlves *s, Prompter &prompter);
// The cashier's switch of a running hourly session to a package with
// price/minutes from PickPackageForSwitch. When the remaining money is below
// the price the prompter asks for the missing amount (caption "加钱："); a
// cancelled or zero amount abandons the switch. The money paid in and the
// switch are stored together or not at all. `serial` is the session's
// serial from before the package dialog: a session that changed meanwhile
// is left alone (Changed, with a message).
SwitchResult SwitchToPackage(TLlves &s, const PackageChoice &pick, const QString &packageName, Prompter &prompter,
                             const PackageContext &ctx, std::optional<quint64> serial = std::nullopt);
// A cashier's top-up of a package session with a package of price/minutes;
// the failure and changed messages go to the prompter.
bool ExtendPackage(TLlves &s, double price, int minutes, Prompter &prompter, const PackageContext &ctx,
                   std::optional<quint64> serial = std::nullopt);

// The customer's overnight request; returns the reply text (code 128), or
// an empty text when the machine has no session. A session already on the
// overnight package is told so and charged nothing.
QString CustomerOvernightRequest(TLlves *s, const PackageContext &ctx);
