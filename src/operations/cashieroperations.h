#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "billing/billingsettings.h"
#include "billing/packages.h"
#include "billing/records.h"
#include "billing/sessionlifecycle.h"
#include "operations/operationsports.h"
#include "storage/llvedata.h"
#include "storage/records.h"

class BillingCache;
class Clock;
class DataModules;
class MachineList;
class Prompter;
class SessionLifecycle;
class TLlves;

// The settings the cashier operations read: those billing reads as well,
// and their own. Loaded from the settings files at the start of every
// operation, so a change in the settings dialog applies at once.
struct OperationsSettings : BillingSettings {
    bool Yesrezo = true;         // netse/Yesrezo: a deposit of 0 is allowed
    bool autoliscaho = false;    // netse/autoliscaho: drawn card numbers start with "-"
    bool yesRen = false;         // netse/yesRen: the charged amount at checkout is fixed
    QString NetbarName;          // netse/NetbarName: café name on tickets
    bool yesdenglusan = false;   // ltcode.ini memyes/yesdenglusan: new temporary cards need activation
    static OperationsSettings load();
};

// --- Opening machines ("开通(F2)") ---

// What the opening dialog "临时卡开通：" shows.
struct OpeningDialogData {
    QString mi;                   // first selected machine
    QString cardNumber;           // its temporary card number (read-only)
    QString area;                 // the machine's area ("默认区域" when none)
    QString cardClass;            // the machine's class, "临时卡" when it has none
    bool Yesrezo = true;          // a deposit of 0 allowed (shows the free-time option)
    bool ziyaodinfei = true;      // the free package is offered
    QStringList rateGrid;         // the grid of the area and class
    QStringList choiceEntries;    // "计费类型：" entries (OpeningChoiceEntries)
    std::vector<Tdinfeibaotime> packages; // the area's packages, in entry order
};

// The values of the dialog on OK.
struct OpeningValues {
    double deposit = 0;           // "预付押金："
    int packageMinutes = 0;       // minutes of the chosen package
    bool packageChosen = false;   // a time package was chosen
    QString name;                 // holder name
    int zhentype = 0;             // identity document type position
    QString zhenhao;              // document number
    QString cardClass = QStringLiteral("临时卡");
};

struct OpeningResult {
    QStringList opened;           // machines opened, in list order
    QStringList skipped;          // selected machines already billing
    QStringList failed;           // machines whose row could not be saved
    double bonus = 0;             // bonus of the last opened machine
};

// --- Temporary cards ("开临时卡") ---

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

// --- Adding money ("加钱(F8)") ---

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

// --- Checkout ("结账(F3)") ---

struct CheckoutAmounts {
    double charged = 0;           // "实收费用："
    double change = 0;            // "找零："
};

struct GoodsLine {
    QString cName;
    QString danwei;
    double danjian = 0;
    int cinputsu = 0;
    double saofei = 0;
};

// Everything the dialog "下机结账：" shows.
struct CheckoutDialogData {
    QString mi;
    QString cardNumber;           // "结账账号："
    double yufei = 0;             // "押金："
    double yaofeis = 0;           // "优惠金额："
    QDateTime statime;            // "开始时间："
    double xifei = 0;             // "消费金额："
    bool hasGoods = false;        // fufei > 0: the goods grid is shown
    std::vector<GoodsLine> goods;
    double goodsTotal = 0;        // the footer "￥<total>元"
    CheckoutAmounts proposed;
    bool chargedEditable = true;  // false when yesRen is on
};

// The cashier's answer: "下机收费(&Y)" with the two amounts.
struct CheckoutDecision {
    double charged = 0;
    double change = 0;
};

struct CheckoutSummary {
    QStringList checkedOut;
    QStringList failed;           // records could not be written: still billing
    bool stopped = false;         // the cashier said No to a package checkout
};

// The cashier's money and machine operations on the machine list: opening
// machines and temporary cards, adding money, checkout and changing
// machines. Each takes plain values and a Prompter; the console builds its
// dialogs on the returned data, the quick command line, the companion
// requests and the client link call the same functions.
//
// Money moves are atomic: a top-up (card update, session save, payment
// record) and every checkout commit together in one transaction or not at
// all; on a failure the session is left as it was and the cashier is told.
class CashierOperations {
public:
    explicit CashierOperations(SessionLifecycle &lifecycle);

    void setLink(MachineLink *link) { m_link = link; }
    void setVoice(OperationsVoice *voice) { m_voice = voice; }
    void setOperatorName(std::function<QString()> f) { m_operatorName = std::move(f); }
    QString operatorName() const;
    // The console's message page: title, detail, machine.
    using MessageLog = std::function<void(const QString &title, const QString &detail, const QString &mi)>;
    void setMessageLog(MessageLog log) { m_messageLog = std::move(log); }
    // The console's status line ("<machine>手动下机结账了").
    void setStatusLine(std::function<void(const QString &)> f) { m_statusLine = std::move(f); }
    // Shows the checkout dialog; nullopt when the cashier cancelled. Without
    // one the proposed amounts are taken (headless use).
    using CheckoutDialog = std::function<std::optional<CheckoutDecision>(const CheckoutDialogData &)>;
    void setCheckoutDialog(CheckoutDialog dialog) { m_checkoutDialog = std::move(dialog); }

    SessionLifecycle &lifecycle() { return m_lifecycle; }
    MachineLink *link() const { return m_link; }
    OperationsVoice *voice() const { return m_voice; }
    MachineList &machineList() { return m_list; }
    DataModules &data() { return m_data; }
    const Clock &clock() const { return m_clock; }

    // The billing session whose card number equals `card`, ignoring case.
    TLlves *findBillingSessionByCard(const QString &card) const;

    // --- Opening machines and temporary cards ---
    // Steps before the dialog: refuses an empty selection or a billing first
    // machine (with the messages), else returns what the dialog shows.
    std::optional<OpeningDialogData> prepareOpening(const QStringList &selected, Prompter &prompter);
    // The package choice of the dialog's entry `entryIndex` (0 hourly, then
    // the free package when offered, then the area's packages).
    std::optional<PackageChoice> openingChoice(const OpeningDialogData &dialog, int entryIndex) const;
    // Opens every selected machine that is not billing, in list order.
    OpeningResult openMachines(const QStringList &selected, const OpeningValues &values, Prompter &prompter);
    // The machine's name, or a drawn number when a billing session uses it.
    QString temporaryCardNumberFor(const QString &mi);

    TemporaryCardDialogData prepareTemporaryCard();
    // A number no card has (at most 1001 draws).
    QString drawTemporaryCardNumber();
    TemporaryCardResult issueTemporaryCard(const TemporaryCardValues &values, Prompter &prompter);
    // The ticket of a temporary card ("xiaoprint.txt" or the built-in one).
    QStringList temporaryCardTicket(const TemporaryCardValues &values) const;
    // "激活会员": state 0 for the card.
    bool activateCard(const QString &caho);
    // Toggles a member card between active and disabled (quick command "/y",
    // card reader program); shows the result.
    bool toggleCardActivation(const Tfeica3 &card, bool quiet, Prompter &prompter);
    std::vector<UnusedTemporaryCard> unusedTemporaryCards();
    bool setTemporaryCardState(const QString &caho, int state);
    // Asks "真的要删除吗？删除不可恢复！" first.
    bool deleteTemporaryCard(const QString &caho, Prompter &prompter);
    // "开通会员": the log-in of a member at `mi` ("A-010" when empty).
    bool memberLoginFromConsole(const QString &mi, const QString &card, const QString &password);

    // --- Adding money ---
    AddMoneyPlan planAddMoney(const QStringList &selected) const;
    // "多台同时加钱：": every selected billing temporary session gets the
    // amount (no bonus, no announcement). Returns the number topped up.
    int addMoneyToMachines(const QStringList &selected, double amount, Prompter &prompter);
    // What billing's package functions (ExtendPackage for the
    // PackageExtension path, SwitchToPackage) need: the store, the caches,
    // the voice bits and the message page of these operations.
    PackageContext packageContext(Announcer *announcer = nullptr) const;
    // The OK of "为会员增加会费：" with the field texts as typed.
    bool confirmAddMoneyDialog(const QString &cardText, const QString &amountText, const QString &bonusText,
                               Prompter &prompter);
    // Up to ten card numbers containing `text`.
    QStringList searchCards(const QString &text);
    CardIdentity cardIdentity(const QString &caho);
    double bonusFor(const QString &cardClass, double amount) const;

    // Adds money to card `card` or to the temporary session using it.
    bool Addfeigong(const QString &card, double bonus, double amount, Prompter &prompter);
    // Adds money to a running session; no payment record (the money of a
    // temporary session is booked at its checkout).
    bool ListCahoAddfei(TLlves *session, bool announce, double bonus, double amount, Prompter &prompter);

    // --- Checkout ---
    static CheckoutAmounts InitialCheckoutAmounts(double D, double X, double Y);
    CheckoutDialogData checkoutDialogData(TLlves *session);
    // Checks out every selected billing machine in list order.
    CheckoutSummary checkoutMachines(const QStringList &selected, Prompter &prompter);
    // Member checkout: the charge is taken off the card. `serial`: the
    // session the caller asked about, when a person was asked first.
    bool feiyangExit(TLlves *session, Prompter &prompter, std::optional<quint64> serial = std::nullopt);

    // --- Changing machines ---
    // Moves the session of row `sourceRow` to row `targetRow` (and the
    // target's session to the source row). With serials, both must still
    // be the sessions the caller saw; the prompter hears why not.
    bool moveSession(int sourceRow, int targetRow, std::optional<quint64> sourceSerial = std::nullopt,
                     std::optional<quint64> targetSerial = std::nullopt, Prompter *prompter = nullptr);
    // "换机" dialog lists.
    QStringList billingMachines() const;
    QStringList idleMachines() const;
    // "换机" confirmed: moves the selected machine's session to `targetName`,
    // which must still be idle. `sourceSerial`: the selected session's
    // serial from before the dialog.
    bool changeMachine(const QString &selectedMi, const QString &targetName,
                       std::optional<quint64> sourceSerial = std::nullopt, Prompter *prompter = nullptr);
    // Dragging row `sourceMi` onto `targetMi`: asks, then moves on Yes.
    bool dragChangeMachine(const QString &sourceMi, const QString &targetMi, Prompter &prompter);
    // The customer's change request (OnWanjixing); returns the reply text.
    QString OnWanjixing(const QString &sourceMi, const QString &targetMi);

    // The text shown when a money operation could not be written.
    static QString moneyFailureText();
    // The text shown when a session changed while a person was asked.
    static QString sessionChangedText(const QString &mi);

private:
    void messageLog(const QString &title, const QString &detail, const QString &mi) const;
    void machinesChanged(const QStringList &mis) const;
    std::vector<int> rowsInListOrder(const QStringList &selected) const;
    bool openOne(TLlves *s, const QString &card, const OpeningValues &values, double bonus,
                 const OperationsSettings &settings);
    // Ends session s through the lifecycle; tells the cashier when it could
    // not (nothing written) or when the session changed meanwhile.
    bool endSession(TLlves *s, const SessionEnd &how, Prompter &prompter);
    bool checkoutMember(TLlves *s, quint64 serial, const OperationsSettings &settings, Prompter &prompter);
    bool checkoutPackage(TLlves *s, quint64 serial, const OperationsSettings &settings, Prompter &prompter);
    bool checkoutTemporary(TLlves *s, quint64 serial, const CheckoutDecision &decision,
                           const OperationsSettings &settings, Prompter &prompter);
    bool topUpCard(const QString &card, TLlves *member, double bonus, double amount,
                   const OperationsSettings &settings, Prompter &prompter);

    SessionLifecycle &m_lifecycle;
    MachineList &m_list;
    DataModules &m_data;
    const BillingCache &m_cache;
    const Clock &m_clock;
    MachineLink *m_link = nullptr;
    OperationsVoice *m_voice = nullptr;
    std::function<QString()> m_operatorName;
    MessageLog m_messageLog;
    std::function<void(const QString &)> m_statusLine;
    CheckoutDialog m_checkoutDialog;
};

// The state text of a card ("正常", "禁用", "挂失", "作废"; "未知" otherwise).
QString CardStateText(int ICCaNo);
