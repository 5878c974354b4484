#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "operations/money.h"
#include "operations/operationscontext.h"
#include "operations/temporarycards.h"
#include "storage/records.h"

class Prompter;

// Member accounts: creating, editing, refunding ("退卡"), adding money
// ("会员充值"), exchanging points ("积分管理"), the search and the record
// views of the member management window, the card reader's new card and
// the console's screen lock. Every function takes plain values (the texts
// as typed) and a Prompter, so the console, the companion service and the
// tests run the same code. Every money change is one transaction with its
// payment record.

// Where a member is created; each writes its own payment record remark and
// shows its own messages.
enum class MemberOrigin {
    Console,     // console tool button "添加会员"
    Management,  // "添加会员" of the member management window
    CardReader,  // a card reader program (data code 350)
    Companion,   // a companion program's "add member"
};

// The fields of the member dialog as typed.
struct MemberForm {
    QString card;
    QString name;
    QString moneyText = QStringLiteral("3");
    int documentType = 0;          // position in MainData::zhentypeList()
    QString pointsText = QStringLiteral("0");
    QString password;
    int classIndex = 0;            // position in MemberOperations::memberClasses()
    QString bonusText = QStringLiteral("0");
    QString documentNumber;
    int state = 0;                 // position in the card states
};

// What the member dialog shows when it opens.
struct MemberDialogData {
    QString title;                 // "添加会员", "修改会员:", "加入会员:"
    MemberForm form;
    bool cardFixed = false;        // the card number cannot be edited
    bool passwordNote = false;     // "如果密码不修改请留空" in red
    QStringList documentTypes;
    QStringList classes;
    QStringList states;
    double shownMoney = 0;         // editing: the balances the dialog was filled with
    double shownBonus = 0;
};

// One row of the record windows.
struct MemberPaymentRow {
    QString caho;
    QString dates;
    double xiji = 0;
    double yaofei = 0;
    double fufei = 0;
    QString mi;
    QString operatorName;
    QString bazu;
};
struct MemberUsageRow {
    QString mi, caho, dates, timedu;
    double rufei = 0, xiji = 0, fufei = 0, yaofeis = 0, sifei = 0;
    QString cName, zhentype, ZHENHAO;
};
struct MemberRecords {
    std::vector<MemberPaymentRow> payments;  // "充钱记录"
    double paymentSum = 0, paymentBonusSum = 0, paymentGoodsSum = 0;
    std::vector<MemberUsageRow> usages;      // "上机记录", newest first
    double usageDeposit = 0, usageCharged = 0, usageBonus = 0, usageChange = 0;
};

class MemberOperations {
public:
    explicit MemberOperations(OperationsContext &ctx);

    // The card classes a member may have: those of the level table whose
    // name does not contain "临时卡", in table order.
    QStringList memberClasses() const;
    // The dialog of a new member; nullopt (after the message) when no level
    // exists.
    std::optional<MemberDialogData> newMemberDialog(Prompter &prompter) const;
    // Leaving "卡号：": false (after the message) when the card exists;
    // otherwise the suggested bonus and points of the chosen class.
    bool cardFieldLeft(MemberForm &form, Prompter &prompter) const;
    // Leaving "金额：": the bonus of the money in the chosen class.
    void moneyFieldLeft(MemberForm &form) const;

    // Creates the member of `form`; its card row and payment record of kind
    // 1 are written together or not at all.
    bool createMember(const MemberForm &form, MemberOrigin origin, Prompter &prompter);

    // The dialog "修改会员:" for member `card`; nullopt when it is gone.
    std::optional<MemberDialogData> editMemberDialog(const QString &card) const;
    // Saves the edited member. An empty password keeps the stored digest.
    // The balances change only when they still are what the dialog showed;
    // the balances of a card billing on a PC are not changed at all.
    bool editMember(const MemberDialogData &shown, const MemberForm &form, Prompter &prompter);

    // "退卡": the amount proposed for member `card` (money + bonus).
    std::optional<double> refundProposal(const QString &card) const;
    // Pays `amountText` back and deletes the card (payment record of kind 5
    // with the negative amount, then the row, together). Refused while the
    // card is billing on a PC.
    bool refund(const QString &card, const QString &amountText, Prompter &prompter);

    // "会员充值": adds money to member `card` (bonus by class, points by
    // `feiset`/`jifen`, a session billing on the card grows as well).
    bool addMoney(const QString &card, const QString &amountText, Prompter &prompter);

    // "积分管理": the points of `card` and the yuan they can buy.
    struct PointsOffer {
        int points = 0;
        int yuan = 0;
    };
    std::optional<PointsOffer> pointsOffer(const QString &card) const;
    // Exchanges 100 points per yuan; the money goes on the card as bonus
    // with a payment record (amount 0, the yuan as bonus).
    bool exchangePoints(const QString &card, const QString &yuanText, Prompter &prompter);

    // "查找": the captions of the searchable columns and their columns.
    static QStringList searchCaptions();
    static QString searchColumn(int index);
    std::vector<Tfeica3> search(int captionIndex, const QString &text);

    // The member list a page at a time, ordered by the stored column of
    // list column `listColumn` (the list's columns in order).
    int memberCount() const;
    bool memberPage(int listColumn, bool descending, int offset, int limit, std::vector<Tfeica3> *out) const;
    static int listColumnCount();

    // "上机记录" / "加钱记录".
    MemberRecords records(const QString &card) const;
    static QString recordsTitle(const QString &card);

    // The dialog "加入会员:" for a card a card reader sent (data code 350)
    // that is not a known card with money (the service toggles those):
    // the card fixed, the reader's default password, the holder's name.
    // nullopt (after the message) for a number no member may have or when
    // no level exists.
    std::optional<MemberDialogData> readerMemberDialog(const QString &card, const QString &name,
                                                       Prompter &prompter) const;

    // "锁定屏幕": true when `password` is the password of `operatorName`.
    bool unlock(const QString &operatorName, const QString &password, Prompter &prompter) const;

    // The list's texts for the stored codes ("未知" for negative ones).
    QString classText(int catype) const;
    QString groupText(int fenzu) const;
    static QString documentTypeText(int zhentype);
    static QString stateText(int ICCaNo);

    // The texts of member input ("" when acceptable).
    static QString cardNumberProblem(const QString &card);

private:
    bool refuseWhileBilling(const QString &card, Prompter &prompter) const;

    OperationsContext &m_ctx;
    MoneyOperations m_money;
    TemporaryCardOperations m_temporary;
};

// Moves the whole balance and bonus of member card `from` onto member card
// `to` (both as just read), with a payment record on each that names the
// other card (the two sum to nothing in the takings), in one transaction.
// The cards must still hold what was read and be in use nowhere, or
// nothing moves. On the data server the move is one card operation: should
// it reach the server only later, it moves exactly the amounts recorded.
// False (nothing moved) with *error for the error log.
bool TransferCardBalance(DataModules &data, const Tfeica3 &from, const Tfeica3 &to, const QString &operatorName,
                         const QString &address, QString *error);
