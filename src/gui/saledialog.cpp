#include "gui/saledialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/fields.h"

#include "service/frontend.h"

ArticlePicker::ArticlePicker(GoodsSales &sales, QWidget *parent) : QDialog(parent), m_sales(sales)
{
    setObjectName(QStringLiteral("ArticlePicker"));
    setWindowTitle(QStringLiteral("卖商品"));
    auto *layout = new QVBoxLayout(this);
    auto *model = new TextTableModel({QStringLiteral("商品名称"), QStringLiteral("剩余数量"), QStringLiteral("零售单价")},
                                     this);
    model->setNumericColumns({1, 2});
    std::vector<TextTableModel::Row> rows;
    const std::vector<PickerRow> stock = sales.pickerRows();
    rows.reserve(stock.size());
    for (const PickerRow &r : stock)
        rows.push_back({r.id, {r.cName, QString::number(r.cinputsu), MoneyText2(r.danjian)}});
    model->setRows(std::move(rows));
    m_grid = new FooterGrid(model);
    m_grid->footer()->hide();
    m_grid->setColumnWidths(0, {80, 80});
    layout->addWidget(m_grid, 1);
    auto *form = new QFormLayout;
    m_name = new QLineEdit;
    m_name->setMaxLength(GoodsInput::kMaxNameLength + 2);
    form->addRow(QStringLiteral("商品名称："), m_name);
    m_quantity = new QSpinBox;
    m_quantity->setRange(1, GoodsInput::kMaxQuantity);
    m_quantity->setValue(1);
    form->addRow(QStringLiteral("数量："), m_quantity);
    layout->addLayout(form);
    m_ok = Fields::addOkCancelRow(layout, this);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // A scanner ends the code with Enter: the pick goes through at once.
    connect(m_name, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(m_grid->view(), &QTableView::clicked, this, [this](const QModelIndex &i) { rowClicked(i.row()); });
    connect(m_grid->view(), &QTableView::doubleClicked, this, [this](const QModelIndex &i) {
        rowClicked(i.row());
        accept();
    });
    resize(420, 480);
    m_name->setFocus();
}

void ArticlePicker::rowClicked(int row)
{
    const TextTableModel *model = m_grid->model();
    if (row < 0 || row >= model->rowCount())
        return;
    m_row = model->idAt(row);
    m_grid->view()->selectRow(row);
    const QString name = model->cell(row, 0);
    m_name->setText(name);
    m_quantity->setMaximum(std::max(1, m_sales.articleStock(name)));
}

PickRequest ArticlePicker::request() const
{
    return {m_name->text().trimmed(), m_quantity->value(), m_row};
}

SaleDialog::SaleDialog(GoodsSales &sales, SaleOrder &order, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_sales(sales), m_order(order), m_prompter(prompter)
{
    setObjectName(order.kind == SaleKind::Machine ? QStringLiteral("MachineSaleDialog")
                                                  : QStringLiteral("CounterSaleDialog"));
    setWindowTitle(QStringLiteral("出售商品"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    m_orderLabel = new QLabel(order.danHo);
    m_orderLabel->setObjectName(QStringLiteral("orderNumber"));
    m_orderLabel->setStyleSheet(QStringLiteral("QLabel { color: red; font-weight: bold; }"));
    top->addWidget(m_orderLabel);
    top->addStretch();
    m_money = new QLabel;
    m_money->setObjectName(QStringLiteral("money"));
    top->addWidget(m_money);
    layout->addLayout(top);
    auto *model = new TextTableModel({QStringLiteral("商品名称"), QStringLiteral("单位"), QStringLiteral("零售单价"),
                                      QStringLiteral("数量"), QStringLiteral("总金额"), QStringLiteral("售货员")},
                                     this);
    model->setNumericColumns({2, 3, 4});
    m_grid = new FooterGrid(model);
    m_grid->setFooterColor(Qt::yellow);
    m_grid->setFooterText(0, QStringLiteral("小计"));
    m_grid->setColumnWidths(0, {50, 70, 50, 90, 80});
    layout->addWidget(m_grid, 1);
    m_status = new QLabel(order.status);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    auto addButton = [&](const QString &caption, auto slot) {
        auto *b = new QPushButton(caption);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        m_buttons << b;
        return b;
    };
    QPushButton *choose = addButton(QStringLiteral("选择商品"), &SaleDialog::choose);
    choose->setDefault(true);
    addButton(QStringLiteral("删除"), &SaleDialog::removeSelected)->setAutoDefault(false);
    buttons->addStretch();
    addButton(QStringLiteral("确定"), [this] {
        m_order.confirmed = true;
        accept();
    })->setAutoDefault(false);
    layout->addLayout(buttons);
    connect(m_grid->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { button(QStringLiteral("删除"))->setEnabled(m_grid->selectedId() != 0); });
    reload();
    resize(560, 400);
    choose->setFocus();
}

QPushButton *SaleDialog::button(const QString &caption) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

void SaleDialog::reload()
{
    std::vector<TextTableModel::Row> rows;
    double total = 0;
    for (const SaleLine &l : m_sales.orderLines(m_order.danHo)) {
        rows.push_back({l.id,
                        {l.cName, l.danwei, MoneyText2(l.danjian), QString::number(l.cinputsu), MoneyText2(l.saofei),
                         l.zibanwanli}});
        total += l.saofei;
    }
    m_grid->model()->setRows(std::move(rows));
    m_grid->setFooterText(4, QStringLiteral("￥") + MoneyText2(total));
    m_money->setText(m_sales.availableText(m_order));
    m_status->setText(m_order.status);
    button(QStringLiteral("删除"))->setEnabled(false);
}

void SaleDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_noticeShown)
        return;
    m_noticeShown = true;
    // Told once the dialog is on the screen.
    QTimer::singleShot(0, this, [this] {
        if (const auto notice = m_sales.openingNotice(m_order))
            m_prompter.showMessage(*notice, QStringLiteral("提示："));
    });
}

void SaleDialog::choose()
{
    ArticlePicker picker(m_sales, this);
    if (m_run(picker) != QDialog::Accepted)
        return;
    const PickRequest request = picker.request();
    if (request.text.isEmpty())
        return;
    m_sales.pick(m_order, request, m_prompter);
    reload();
}

void SaleDialog::removeSelected()
{
    const qint64 id = m_grid->selectedId();
    if (id && m_sales.removeLine(m_order, id, m_prompter))
        reload();
}

void SaleDialog::settle()
{
    if (m_finished)
        return;
    m_finished = true;
    m_sales.finish(m_order);
}

void SaleDialog::done(int result)
{
    settle();
    QDialog::done(result);
}

namespace {

// Runs the sale dialog of an opened order and settles it, however it closed.
bool runSale(GoodsSales &sales, std::optional<SaleOrder> order, Prompter &prompter, QWidget *parent,
             const DialogRunner &run)
{
    if (!order)
        return false;
    SaleDialog dialog(sales, *order, prompter, parent);
    dialog.setDialogRunner(run);
    run(dialog);
    dialog.settle();
    return true;
}

} // namespace

bool RunMachineSale(GoodsSales &sales, TLlves *session, const QString &operatorName, Prompter &prompter,
                    QWidget *parent, const DialogRunner &run)
{
    return runSale(sales, sales.beginMachineSale(session, operatorName, prompter), prompter, parent, run);
}

bool RunCounterSale(GoodsSales &sales, const QString &operatorName, Prompter &prompter, QWidget *parent,
                    const DialogRunner &run)
{
    return runSale(sales, sales.beginCounterSale(operatorName, prompter), prompter, parent, run);
}
