#pragma once
#include <QDialog>

#include <optional>

#include "service/frontend.h"
#include "gui/goodsgrid.h"

class Prompter;
class QComboBox;
class QLineEdit;
class QPushButton;

// "添加商品：": one stock-in, or the changes to one stock row. Leaving
// "商品名称：" fills the other boxes from the newest stock-in of that name and
// generates a bar code when there is none. "确定" writes through the catalog;
// a refused value puts the cursor back into its box.
class ArticleDialog : public QDialog {
    Q_OBJECT
public:
    // Stock-in into `category` (code and name); an empty code leaves the
    // category to "浏览...".
    ArticleDialog(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter, const QString &category,
                  const QString &categoryName, QWidget *parent = nullptr);
    // Changes to stock row `row`; the category box shows the tree's selection
    // (or nothing) and cannot be changed.
    ArticleDialog(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter, const StockRow &row,
                  const QString &category, const QString &categoryName, QWidget *parent = nullptr);
    ~ArticleDialog() override;

    // The dialog "浏览..." opens (tests answer it).
    void setDialogRunner(DialogRunner run) { m_run = std::move(run); }

    ArticleInput input() const;
    QLineEdit *field(ArticleField f) const;
    QComboBox *categoryBox() const { return m_category; }
    QComboBox *nameBox() const { return m_name; }
    QComboBox *unitBox() const { return m_unit; }
    QPushButton *browseButton() const { return m_browse; }
    QPushButton *okButton() const { return m_ok; }
    qint64 writtenId() const { return m_written; }

    // Leaving "商品名称：" (stock-in only).
    void nameLeft();
    void browse();
    void confirm();

private:
    void build(const QString &category, const QString &categoryName);
    void setCategory(const QString &code, const QString &name);

    GoodsCatalog &m_catalog;
    QString m_operator;
    Prompter &m_prompter;
    std::optional<qint64> m_row;
    DialogRunner m_run = ExecDialog;
    QComboBox *m_category = nullptr;
    QPushButton *m_browse = nullptr;
    QComboBox *m_name = nullptr;
    QLineEdit *m_barcode = nullptr;
    QLineEdit *m_quantity = nullptr;
    QLineEdit *m_purchase = nullptr;
    QComboBox *m_unit = nullptr;
    QLineEdit *m_wholesale = nullptr;
    QLineEdit *m_retail = nullptr;
    QLineEdit *m_remark = nullptr;
    QPushButton *m_ok = nullptr;
    qint64 m_written = 0;
};
