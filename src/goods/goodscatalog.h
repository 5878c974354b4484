#pragma once
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "goods/categorycodes.h"

class Clock;
class Prompter;
class SqliteDb;

// One stock row (table Sainbin): one stock-in of a quantity of one article at
// one purchase price; sales take their quantities off it.
struct StockRow {
    qint64 id = 0;
    QString bianma;          // category code
    QString cName;           // article name
    QString barcode;
    int cinputsu = 0;        // quantity still in stock
    QString danwei;          // unit
    double cinhaojian = 0;   // purchase unit price
    double danjian = 0;      // retail price
    double bifajian3 = 0;    // wholesale price
    QString bazu;            // remark
    QString cinputdate;      // stock-in time, as stored ("yyyy-mm-dd hh:mm:ss")
    QString zibanwanli;      // operator who entered or last edited it
    double zhoncinpu = 0;    // stock × purchase price of this row
    double zhoncinpu1 = 0;   // running total of stock × purchase price up to this row
};

// The goods window's grid: rows with stock, and the footer sums.
struct StockGrid {
    std::vector<StockRow> rows;
    qint64 totalQuantity = 0;
    double totalAmount = 0;  // sum of zhoncinpu
};

// The boxes of the article dialog "添加商品：" as typed.
struct ArticleInput {
    QString category;        // "商品分类：" (a category code)
    QString name;            // "商品名称："
    QString barcode;         // "商品条形码："
    QString quantity = QStringLiteral("1");   // "进货数量："
    QString purchasePrice = QStringLiteral("0"); // "进货单价："
    QString unit;            // "单位："
    QString wholesalePrice = QStringLiteral("0"); // "批发价："
    QString retailPrice = QStringLiteral("0");    // "市场价："
    QString remark = QStringLiteral("-");     // "备注："
};

enum class ArticleField { Category, Name, Barcode, Quantity, PurchasePrice, Unit, WholesalePrice, RetailPrice, Remark };

// The result of a stock-in or a modification: the row, or the box whose
// value was refused (the cashier has been told why).
struct ArticleResult {
    bool ok = false;
    qint64 id = 0;
    std::optional<ArticleField> badField;
};

// What leaving "商品名称：" fills in from the newest stock-in of that name.
struct ArticlePrefill {
    bool found = false;
    QString barcode;         // the stored one, or a generated one
    QString quantity = QStringLiteral("1");
    QString purchasePrice;
    QString unit;            // "-" when the stored unit is empty
    QString retailPrice;
    std::optional<QString> remark;  // only when stored (not NULL)
};

// The goods catalog: the category tree (Saincatype), the category file
// "saintype.tyd", and the stock rows (Sainbin) with stock-in and changes.
// Every statement binds its values; every change that touches several rows
// is one transaction.
class GoodsCatalog {
public:
    GoodsCatalog(SqliteDb &db, const Clock &clock);

    // --- Categories
    std::vector<CategoryRow> categories(bool *ok = nullptr) const;
    CategoryTree tree() const { return BuildCategoryTree(categories()); }
    // Codes in use: every category code and every code still carried by a
    // stock row.
    QSet<QString> usedCodes() const;
    // The code the next child of `parent` gets; "" when it cannot have one
    // (depth 3, or 999 children).
    QString nextChildCode(const QString &parent) const;
    // " 添加": asks for the name (caption "添加类型：", box "名称：") and adds
    // the category under `parent`. The new code, or nullopt.
    std::optional<QString> addCategory(const QString &parent, Prompter &prompter);
    std::optional<QString> addCategoryNamed(const QString &parent, const QString &name, Prompter &prompter);
    // "删除": asks "确定这个结点及下面的结点吗？" and deletes the category with
    // every category below it. Stock rows keep their codes.
    bool deleteCategory(const QString &code, Prompter &prompter);
    // "分类改名": asks for the new name (caption "重命名", prompt "新名称").
    bool renameCategory(const QString &code, Prompter &prompter);
    // Drag and drop: moves `dragged` under `target`, re-coding it, its
    // children and their stock rows, in one transaction. The moved
    // category's new code, or nullopt (the cashier was told why).
    std::optional<QString> moveCategory(const QString &dragged, const QString &target, Prompter &prompter);

    // "导出" / "导入" of the category file (program folder, GBK text, one
    // "code;name" line per category, code order, root included). An import
    // replaces every category in one transaction; a file that is not GBK
    // text or has a broken line is refused as a whole, with a message.
    bool exportCategories(Prompter &prompter);
    bool importCategories(Prompter &prompter);
    static QString categoryFileName();  // the absolute path of "saintype.tyd"

    // --- Stock rows
    // Rows with stock, of exactly `category` ("" or the root: all rows).
    StockGrid stockGrid(const QString &category = QString()) const;
    std::optional<StockRow> stockRow(qint64 id) const;
    QStringList units() const;                              // table sandan
    QStringList namesInCategory(const QString &category) const; // distinct stocked names
    // Leaving "商品名称：": the newest ordinary row of that name.
    ArticlePrefill prefill(const QString &name) const;
    // "20" + NameToBarcodeDigits(name); when another article already uses
    // that code, the next free number after it.
    QString barcodeFor(const QString &name) const;
    // "添加" confirmed: appends a stock row.
    ArticleResult stockIn(const ArticleInput &input, const QString &operatorName, Prompter &prompter);
    // "修改" confirmed: rewrites the row's article fields (not its category or date).
    ArticleResult modifyStock(qint64 id, const ArticleInput &input, const QString &operatorName, Prompter &prompter);

    // "删除" of the goods window: asks, then sets the row's stock to 0. The
    // row stays (sale lines refer to it; its prices serve name look-ups) and
    // leaves the grid.
    bool writeOffStock(qint64 id, const QString &operatorName, Prompter &prompter);

    SqliteDb &db() const { return m_db; }

private:
    struct CheckedArticle {
        QString name, barcode, unit, remark;
        int quantity = 0;
        double purchasePrice = 0, wholesalePrice = 0, retailPrice = 0;
    };
    ArticleResult check(const ArticleInput &input, std::optional<qint64> modifying, CheckedArticle *out,
                        Prompter &prompter) const;
    // The article name that already uses `barcode` (other than `name`), if any.
    std::optional<QString> barcodeOwner(const QString &barcode, const QString &name,
                                        std::optional<qint64> exceptRow) const;
    bool applyCodeChanges(const std::vector<CodeChange> &changes, QString *error);

    SqliteDb &m_db;
    const Clock &m_clock;
};

// Reads the rows of one stock query into StockRow values.
class SqliteStatement;
StockRow ReadStockRow(const SqliteStatement &st);
