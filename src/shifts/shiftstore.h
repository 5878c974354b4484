#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

class CardData;
class DataModules;
class SqliteDb;

// One row of PASS (operators, in the card database).
struct OperatorRow {
    qint64 id = 0;
    QString name;
    QString mima;  // stored value: a password hash, "-" (no password) or an old plain value
    int jiexian = 0;
    int cljiexian = 0;
    int JIANXIAN = 0;
    QString bazu = QStringLiteral("-");
};

// One row of walijianbai (shift hand-overs, in the main database).
struct HandoverRow {
    qint64 id = 0;
    QString wali;
    double sanjiao = 0;
    double yaochen = 0;
    double jiaoNextw = 0;
    QString dates;
};

// Takings of the open shift (records with yestongjied = 0).
struct ShiftTotals {
    double newMembers = 0;   // jitype 1, xiji
    double topUps = 0;       // jitype 2, xiji
    double topUpBonus = 0;   // jitype 2, yaofei
    double refunds = 0;      // jitype 5, xiji
    double goods = 0;        // jitype 4, fufei
    double tempCards = 0;    // jitype 0, xiji
    double tempDeposits = 0; // TLlve rows billing a temporary card: yufei - yaofeis
};

// The tables the record viewers show.
enum class RecordView { Usage, OpenShift, Handovers };

// A viewer query: optional card type filter, optional "column = value"
// search (the column must be one of the view's columns), sort order.
struct RecordFilter {
    std::optional<int> catype;
    QString column;
    QString value;
    std::optional<QString> operatorName; // hand-over viewer: one operator
    bool newestFirst = true;
};

struct RecordTable {
    QStringList columns;               // column names as in the table
    std::vector<qint64> ids;           // ID of every row
    std::vector<QVariantList> rows;
};

// Operator, shift and record access for the operator and shift logic. Every
// statement binds its values. Operator passwords are stored as libsodium
// password hashes; "-" still means "no password", and a plain value left by
// an old database is accepted once and replaced by its hash.
class ShiftStore {
public:
    // Both database files (PASS in the card database, the records and
    // walijianbai in the main database); passwords go through the card store.
    explicit ShiftStore(DataModules &data);

    // --- operators
    // All PASS rows in table order; nullopt when the query fails.
    std::optional<std::vector<OperatorRow>> operators() const;
    std::optional<OperatorRow> findOperator(const QString &name) const;
    // Checks a typed password against the row (trimmed; empty typed text and
    // a stored "-" or empty value mean "no password").
    bool passwordMatches(const OperatorRow &row, const QString &typed);
    bool addOperator(const OperatorRow &row, const QString &password);
    // Updates name, rights and remark of oldName; the password only when given.
    bool updateOperator(const QString &oldName, const OperatorRow &row, const std::optional<QString> &password);
    bool deleteOperator(const QString &name);
    bool setPassword(const QString &name, const QString &password);

    // --- shifts
    std::optional<HandoverRow> lastHandover() const;
    // The operator on duty: wali of the newest hand-over, "Admin" when none.
    QString onDutyOperator() const;
    ShiftTotals openShiftTotals() const;
    // Writes the hand-over row and marks every record counted, as one
    // transaction. False (nothing written) on any failure.
    bool recordHandover(const HandoverRow &row);

    // --- record viewers
    std::optional<RecordTable> records(RecordView view, const RecordFilter &filter) const;
    bool deleteRecord(RecordView view, qint64 id);
    // Goods total of an order number: the sum of its sale lines.
    double orderGoodsTotal(const QString &danHo) const;

    QString lastError() const { return m_error; }

    // The stored form of a password: "-" for empty, else a password hash.
    static QString hashPassword(const QString &password);
    static bool isHash(const QString &stored);

private:
    SqliteDb *m_main;
    CardData *m_cards;
    mutable QString m_error;
};
