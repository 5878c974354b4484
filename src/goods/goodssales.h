#pragma once
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

#include "goods/goodscatalog.h"

class Clock;
class DataModules;
class Prompter;
class SqliteDb;
class TLlves;

// The goods total of an order: the sum of price × quantity of its sale lines
// (0 for no order, "" or "-"). On an error it logs
// "DataModule1.GetmaiSanbin:" with the message and gives 0.
double GetmaiSanbin(SqliteDb &db, const QString &danHo);

// One sale line (table ListSainbin).
struct SaleLine {
    qint64 id = 0;
    qint64 stockId = 0;      // SainbinID: the stock row the quantity came from
    QString danHo;
    QString cName;
    QString danwei;
    QString barcode;
    QString bianma;
    double danjian = 0;      // selling price
    double cinhaojian = 0;   // purchase price
    int cinputsu = 0;        // quantity sold
    double saofei = 0;       // danjian × cinputsu
    QDateTime cinputdate;
    QString zibanwanli;      // operator
};

// A row of the article picker "卖商品".
struct PickerRow {
    qint64 id = 0;
    QString cName;
    QString barcode;
    int cinputsu = 0;        // "剩余数量"
    double danjian = 0;      // "零售单价"
};

enum class SaleKind { Machine, Counter };

// The state of one sale dialog "出售商品".
struct SaleOrder {
    SaleKind kind = SaleKind::Counter;
    QString danHo;               // order number
    QString operatorName;        // written into every line and the money record
    QPointer<TLlves> session;    // machine sale: the session buying
    QString status = QStringLiteral("该商品");  // the status label under the grid
    bool confirmed = false;      // "确定" closed the dialog
};

// "选择商品" confirmed in the picker.
struct PickRequest {
    QString text;                       // "商品名称：": a name or a bar code
    int quantity = 1;                   // "数量："
    std::optional<qint64> selectedRow;  // the stock row selected in the picker grid
};

enum class PickOutcome {
    Ignored,         // empty text
    Added,
    NotFound,        // "这个编号的商品没有了！！"
    SoldOut,         // "这个编号的商品没有了！！"
    NotEnoughStock,  // more than the stock left
    NotEnoughMoney,  // a machine with money prepaid cannot pay it
    SessionEnded,    // the machine's session ended while the dialog was open
    BadQuantity,
    Failed,          // not written (the cashier was told)
};

struct PickResult {
    PickOutcome outcome = PickOutcome::Ignored;
    std::vector<qint64> lineIds;  // the lines written, one per stock row used
};

// An article as found by bar code or name: its stock rows, oldest first.
struct FoundArticle {
    QString name;
    QString unit;
    std::vector<StockRow> rows;
    int stock = 0;               // the sum over its rows
};

// Goods sales at the counter ("出售商品") and to a machine's session
// ("该机要买商品"), removal of lines, and the sales report.
//
// Each pick writes its sale lines and takes their quantities off the stock
// rows they record in one transaction; a machine sale also stores the
// session's new surcharge in it, and a counter sale keeps its money record
// (kind 4, the order total as goods amount) equal to the order total in it,
// writing the record with the first line and deleting it with the last.
// A crash at any moment therefore leaves lines, stock and money agreeing.
class GoodsSales {
public:
    GoodsSales(DataModules &data, const Clock &clock);

    double orderTotal(const QString &danHo) const;

    // "该机要买商品": gives the session an order number when it has none
    // (stored with its row) and opens the order. nullopt (the cashier told
    // why) without a billing session.
    std::optional<SaleOrder> beginMachineSale(TLlves *session, const QString &operatorName, Prompter &prompter);
    // "出售商品": a new order number, nothing available on account.
    std::optional<SaleOrder> beginCounterSale(const QString &operatorName, Prompter &prompter);

    std::vector<SaleLine> orderLines(const QString &danHo) const;
    // Money the customer at the machine still has: prepaid minus charged
    // (goods included); 0 at the counter.
    double availableMoney(const SaleOrder &order) const;
    // "剩余金额：" + money + "元" for a machine, "" at the counter.
    QString availableText(const SaleOrder &order) const;
    // The notice shown when a machine's dialog opens and its money is
    // already used up: "剩余钱不够买商品，请充值！！".
    std::optional<QString> openingNotice(const SaleOrder &order) const;
    // The machine's session is still the one the order was opened for.
    bool stillSameSession(const SaleOrder &order) const;

    // The picker grid: every stock row.
    std::vector<PickerRow> pickerRows() const;
    // Stock of the article named `name` over all its rows.
    int articleStock(const QString &name) const;
    // By bar code (as read, then without a scanner's leading "0"), then by
    // name; nullopt when nothing matches.
    std::optional<FoundArticle> findArticle(const QString &typed) const;

    // "选择商品" confirmed.
    PickResult pick(SaleOrder &order, const PickRequest &request, Prompter &prompter);
    // "删除" in the sale dialog: the quantity goes back to the stock row the
    // line records and the line is deleted.
    bool removeLine(SaleOrder &order, qint64 lineId, Prompter &prompter);
    // The dialog closed: a machine's surcharge is set to the order total and
    // its charge recomputed (when it is still the same session).
    void finish(SaleOrder &order);

    // --- Report "商品出售情况："
    // Up to `limit` lines, newest first, older than line `beforeId` (0: from
    // the newest).
    std::vector<SaleLine> reportPage(qint64 beforeId, int limit) const;
    qint64 reportCount() const;
    double reportTotal() const;
    // The footer total a slice at a time (lines with afterId < ID <= upToId),
    // so that a window over a million lines can show its first page at once
    // and add the total up while the cashier already reads.
    double reportTotalBetween(qint64 afterId, qint64 upToId) const;
    qint64 lastLineId() const;
    // "删除" in the report: deletes the line; the stock is not returned. A
    // line of a machine that is still billing is refused (its surcharge
    // must keep matching its order).
    bool deleteReportLine(qint64 lineId, Prompter &prompter);

private:
    struct Allocation {
        StockRow row;
        int quantity = 0;
    };
    bool writeLines(SaleOrder &order, const FoundArticle &article, const std::vector<Allocation> &parts,
                    std::vector<qint64> *ids, double *total, QString *error);
    bool settleOrder(SaleOrder &order, double *total, QString *error);
    void applySurcharge(SaleOrder &order, double total);
    std::optional<FoundArticle> articleBy(const char *column, const QString &value) const;
    std::optional<SaleLine> line(qint64 id) const;

    DataModules &m_data;
    SqliteDb &m_db;
    const Clock &m_clock;
};

// The money record of a counter sale: card "商品", machine "-", kind 4.
inline const QString kCounterSaleCard = QStringLiteral("商品");
