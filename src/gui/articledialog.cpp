/*
 * Shows one form for two jobs: taking goods into stock, or changing a stock row that already
 * exists. Both constructors run the same widget setup, and whether m_row holds an id decides later
 * which catalog call confirm() makes. The boxes are passed on as plain text; the catalog judges
 * them and answers with a row id or the field at fault, which is mapped back to a box for the
 * cursor. Leaving the name box can fill the others, but only for a new stock-in.
 */
#include "gui/articledialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/fields.h"

#include "service/frontend.h"
#include "gui/categorydialog.h"

ArticleDialog::ArticleDialog(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter,
                             const QString &category, const QString &categoryName, QWidget *parent)
    : QDialog(parent), m_catalog(catalog), m_operator(operatorName), m_prompter(prompter)
{
    build(category, categoryName);
}

// Passing row.id to m_row switches the dialog to changing: nameLeft() then does nothing and
// confirm() calls modifyStock(). build() must run first because it creates the boxes filled here.
ArticleDialog::ArticleDialog(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter,
                             const StockRow &row, const QString &category, const QString &categoryName,
                             QWidget *parent)
    : QDialog(parent), m_catalog(catalog), m_operator(operatorName), m_prompter(prompter), m_row(row.id)
{
    build(category, categoryName);
    // Both are locked, since the browse button would otherwise still reach setCategory() and
    // change the box.
    m_category->setEnabled(false);
    m_browse->setEnabled(false);
    m_name->setEditText(row.cName);
    m_barcode->setText(row.barcode);
    m_quantity->setText(QString::number(row.cinputsu));
    m_purchase->setText(MoneyText(row.cinhaojian));
    m_unit->setEditText(row.danwei);
    m_wholesale->setText(MoneyText(row.bifajian3));
    m_retail->setText(MoneyText(row.danjian));
    m_remark->setText(row.bazu);
}

void ArticleDialog::build(const QString &category, const QString &categoryName)
{
    setObjectName(QStringLiteral("ArticleDialog"));
    setWindowTitle(QStringLiteral("添加商品："));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *categoryRow = new QHBoxLayout;
    m_category = new QComboBox;
    m_category->setMinimumWidth(180);
    m_browse = new QPushButton(QStringLiteral("浏览..."));
    // Push buttons in a QDialog are auto-default, so Return in a field could open the category
    // picker.
    m_browse->setAutoDefault(false);
    categoryRow->addWidget(m_category, 1);
    categoryRow->addWidget(m_browse);
    form->addRow(QStringLiteral("商品分类："), categoryRow);
    m_name = new QComboBox;
    m_name->setEditable(true);
    // Return must not add typed text to the list, which holds the names the catalog gave for the
    // category.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    m_name->lineEdit()->setMaxLength(GoodsInput::kMaxNameLength + 1);
    form->addRow(QStringLiteral("商品名称："), m_name);
    auto edit = [&](const QString &label, const QString &text, int maxLength) {
        auto *e = new QLineEdit(text);
        e->setMaxLength(maxLength);
        form->addRow(label, e);
        return e;
    };
    // One character more than fits, so a long paste is refused with a
    // message instead of being cut without a word.
    m_barcode = edit(QStringLiteral("商品条形码："), QString(), GoodsInput::kMaxBarcodeLength + 1);
    m_quantity = edit(QStringLiteral("进货数量："), QStringLiteral("1"), 10);
    m_purchase = edit(QStringLiteral("进货单价："), QStringLiteral("0"), 14);
    m_unit = new QComboBox;
    m_unit->setEditable(true);
    m_unit->setInsertPolicy(QComboBox::NoInsert);
    m_unit->addItems(m_catalog.units());
    // Adding items to an empty combo box selects the first one; clearing the text keeps that unit
    // from being entered unnoticed.
    m_unit->setEditText(QString());
    form->addRow(QStringLiteral("单位："), m_unit);
    m_wholesale = edit(QStringLiteral("批发价："), QStringLiteral("0"), 14);
    m_retail = edit(QStringLiteral("市场价："), QStringLiteral("0"), 14);
    m_remark = edit(QStringLiteral("备注："), QStringLiteral("-"), GoodsInput::kMaxRemarkLength + 1);
    layout->addLayout(form);
    m_ok = Fields::addOkCancelRow(layout, this);
    connect(m_ok, &QPushButton::clicked, this, &ArticleDialog::confirm);
    connect(m_browse, &QPushButton::clicked, this, &ArticleDialog::browse);
    connect(m_name->lineEdit(), &QLineEdit::editingFinished, this, &ArticleDialog::nameLeft);
    // Comes after m_name exists, because setCategory() also refills the list of names.
    setCategory(category, categoryName);
    m_name->setFocus();
}

ArticleDialog::~ArticleDialog()
{
    // QDialog's destructor hides the window and takes the focus off the name
    // box, whose handler must not run on a half-destroyed dialog.
    m_name->lineEdit()->disconnect(this);
}

// The code travels as item data and the label is only for reading: name "A" with code "01" shows
// as "A（01）" and input() returns "01". An empty code leaves the box without an item, so input()
// then yields an empty category, and the name list stays as it was.
void ArticleDialog::setCategory(const QString &code, const QString &name)
{
    m_category->clear();
    if (code.isEmpty())
        return;
    m_category->addItem(name.isEmpty() ? code : name + QStringLiteral("（") + code + QStringLiteral("）"), code);
    // clear() and addItems() both change the edit text, so what the user typed is kept aside and
    // put back.
    const QString typed = m_name->currentText();
    m_name->clear();
    m_name->addItems(m_catalog.namesInCategory(code));
    m_name->setEditText(typed);
}

// The category has no line edit and gives nullptr; confirm() deals with it before calling here.
QLineEdit *ArticleDialog::field(ArticleField f) const
{
    switch (f) {
    case ArticleField::Name: return m_name->lineEdit();
    case ArticleField::Barcode: return m_barcode;
    case ArticleField::Quantity: return m_quantity;
    case ArticleField::PurchasePrice: return m_purchase;
    case ArticleField::Unit: return m_unit->lineEdit();
    case ArticleField::WholesalePrice: return m_wholesale;
    case ArticleField::RetailPrice: return m_retail;
    case ArticleField::Remark: return m_remark;
    case ArticleField::Category: break;
    }
    return nullptr;
}

void ArticleDialog::nameLeft()
{
    const QString name = m_name->currentText().trimmed();
    if (m_row || name.isEmpty())
        return;
    const ArticlePrefill p = m_catalog.prefill(name);
    if (p.found) {
        m_barcode->setText(p.barcode);
        m_quantity->setText(p.quantity);
        m_purchase->setText(p.purchasePrice);
        m_unit->setEditText(p.unit);
        m_retail->setText(p.retailPrice);
        // Without a remark in the prefill, the text in the box stays.
        if (p.remark)
            m_remark->setText(*p.remark);
    }
    // For a name that was not found, only a blank bar code box is filled; a code already typed or
    // scanned is kept.
    if (m_barcode->text().trimmed().isEmpty())
        m_barcode->setText(p.barcode);
}

void ArticleDialog::browse()
{
    CategoryDialog picker(m_catalog, CategoryDialog::Mode::Picker, m_prompter, this);
    if (!m_category->currentData().toString().isEmpty())
        picker.tree()->selectCode(m_category->currentData().toString());
    // The empty check matters because setCategory() would clear the present category when given an
    // empty code.
    if (m_run(picker) == QDialog::Accepted && !picker.selectedCode().isEmpty())
        setCategory(picker.selectedCode(), picker.selectedName());
}

ArticleInput ArticleDialog::input() const
{
    ArticleInput in;
    in.category = m_category->currentData().toString();
    in.name = m_name->currentText();
    in.barcode = m_barcode->text();
    in.quantity = m_quantity->text();
    in.purchasePrice = m_purchase->text();
    in.unit = m_unit->currentText();
    in.wholesalePrice = m_wholesale->text();
    in.retailPrice = m_retail->text();
    in.remark = m_remark->text();
    return in;
}

void ArticleDialog::confirm()
{
    const ArticleResult r = m_row ? m_catalog.modifyStock(*m_row, input(), m_operator, m_prompter)
                                  : m_catalog.stockIn(input(), m_operator, m_prompter);
    if (r.ok) {
        // Stored before accept() so that writtenId() is already valid when the dialog closes.
        m_written = r.id;
        accept();
        return;
    }
    if (r.badField == ArticleField::Category) {
        m_browse->setFocus();
    } else if (r.badField) {
        QLineEdit *e = field(*r.badField);
        e->setFocus();
        e->selectAll();
    }
}
