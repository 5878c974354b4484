/*
 * Shows the figures of a session being closed and the goods sold with it, and takes the charged
 * amount and the change from the cashier. The constructor fills the whole window from one
 * CheckoutDialogData; after that only the change field's colour follows the input. The confirm
 * button closes the dialog once decision() can read both amounts, and RunCheckoutDialog calls it
 * again after closing to hand them to its caller.
 */
#include "gui/checkoutdialog.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "gui/fields.h"

namespace {
// The default QColor is invalid and means that the label keeps its normal text colour.
QLabel *valueLabel(const QString &text, const QColor &colour = QColor())
{
    auto *l = new QLabel(text);
    if (colour.isValid())
        Fields::setTextColor(l, colour);
    return l;
}

QTableWidgetItem *item(const QString &text)
{
    auto *i = new QTableWidgetItem(text);
    // Clears only the edit flag, so the cell can still be selected.
    i->setFlags(i->flags() & ~Qt::ItemIsEditable);
    return i;
}
} // namespace

CheckoutDialog::CheckoutDialog(const CheckoutDialogData &data, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CheckoutDialog"));
    setWindowTitle(QStringLiteral("下机结账："));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QFormLayout;
    auto *card = valueLabel(data.cardNumber);
    QFont bf = card->font();
    bf.setBold(true);
    // Two points above the label's own size, for example 9 becomes 11.
    bf.setPointSize(bf.pointSize() + 2);
    card->setFont(bf);
    top->addRow(QStringLiteral("结账账号："), card);
    layout->addLayout(top);

    auto *details = new QGroupBox(QStringLiteral("详细信息"));
    auto *grid = new QGridLayout(details);
    grid->addWidget(new QLabel(QStringLiteral("押金：")), 0, 0);
    grid->addWidget(valueLabel(MoneyText2(data.yufei) + QStringLiteral("元")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("优惠金额：")), 0, 2);
    grid->addWidget(valueLabel(MoneyText2(data.yaofeis) + QStringLiteral("元")), 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("开始时间：")), 1, 0);
    grid->addWidget(valueLabel(DateTimeText(data.statime)), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("消费金额：")), 1, 2);
    grid->addWidget(valueLabel(MoneyText2(data.xifei) + QStringLiteral("元"), Qt::blue), 1, 3);
    layout->addWidget(details);

    auto *goodsBox = new QGroupBox(QStringLiteral("附加费明细："));
    auto *gl = new QVBoxLayout(goodsBox);
    m_goods = new QTableWidget(0, 5);
    m_goods->setHorizontalHeaderLabels({QStringLiteral("商品名称"), QStringLiteral("单位"), QStringLiteral("零售单价"),
                                        QStringLiteral("数量"), QStringLiteral("总金额")});
    m_goods->verticalHeader()->hide();
    m_goods->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (const GoodsLine &g : data.goods) {
        // The count before the insert is the index of the new row.
        const int r = m_goods->rowCount();
        m_goods->insertRow(r);
        m_goods->setItem(r, 0, item(g.cName));
        m_goods->setItem(r, 1, item(g.danwei));
        m_goods->setItem(r, 2, item(MoneyText2(g.danjian)));
        m_goods->setItem(r, 3, item(QString::number(g.cinputsu)));
        m_goods->setItem(r, 4, item(MoneyText2(g.saofei)));
    }
    // The yellow footer: "小计" and the sum.
    const int footer = m_goods->rowCount();
    // Comes after the goods: with three lines in rows 0 to 2 the footer is row 3.
    m_goods->insertRow(footer);
    for (int c = 0; c < 5; ++c) {
        // The middle cells are empty but need items too, as the yellow background is set on items.
        // The sum is taken from the data, not added up from the rows.
        QTableWidgetItem *i = item(c == 0 ? QStringLiteral("小计")
                                   : c == 4 ? QStringLiteral("￥") + MoneyText2(data.goodsTotal) + QStringLiteral("元")
                                            : QString());
        i->setBackground(Qt::yellow);
        m_goods->setItem(footer, c, i);
    }
    gl->addWidget(m_goods);
    // The grid is built even without goods and only hidden, so goodsGrid() always has a table to
    // return.
    goodsBox->setVisible(data.hasGoods);
    layout->addWidget(goodsBox, 1);

    auto *bottom = new QHBoxLayout;
    auto *chargedLabel = new QLabel(QStringLiteral("实收费用："));
    Fields::setTextColor(chargedLabel, Qt::red);
    // Whether the cashier may change the charge is decided by the data; the change field below
    // takes money keys in either case.
    m_charged = Fields::moneyEdit(MoneyText2(data.proposed.charged), data.chargedEditable ? Fields::Keys::Money
                                                                                        : Fields::Keys::None);
    m_charged->setObjectName(QStringLiteral("charged"));
    Fields::setTextColor(m_charged, Qt::red);
    m_change = Fields::moneyEdit(MoneyText2(data.proposed.change), Fields::Keys::Money);
    m_change->setObjectName(QStringLiteral("change"));
    bottom->addWidget(chargedLabel);
    bottom->addWidget(m_charged);
    bottom->addWidget(new QLabel(QStringLiteral("找零：")));
    bottom->addWidget(m_change);
    layout->addLayout(bottom);
    connect(m_change, &QLineEdit::textChanged, this, &CheckoutDialog::colourChange);
    // The first text was set before the signal was connected, so the starting colour is set by
    // hand.
    colourChange();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = new QPushButton(QStringLiteral("下机收费(&Y)"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("取消(&N)"));
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    // When an amount cannot be read the dialog stays open with the typed text, so it can be
    // corrected.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (decision())
            accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The goods grid needs the taller window.
    resize(460, data.hasGoods ? 425 : 265);
    // Focus starts on the confirm button rather than in an amount field, so the keyboard can
    // accept the proposed amounts at once.
    m_ok->setFocus();
}

QColor CheckoutDialog::changeColor() const
{
    return m_change->palette().color(QPalette::Text);
}

void CheckoutDialog::colourChange()
{
    double v = 0;
    Fields::parseAmount(m_change->text(), &v);
    // Zero counts as not negative: -0.5 is red, 0 and 3 are blue.
    Fields::setTextColor(m_change, v < 0 ? Qt::red : Qt::blue);
}

std::optional<CheckoutDecision> CheckoutDialog::decision() const
{
    CheckoutDecision d;
    // One unreadable amount is enough to return nothing; a half-filled decision never gets out.
    if (!Fields::parseAmount(m_charged->text(), &d.charged) || !Fields::parseAmount(m_change->text(), &d.change))
        return std::nullopt;
    return d;
}

std::optional<CheckoutDecision> RunCheckoutDialog(const CheckoutDialogData &data, QWidget *parent)
{
    CheckoutDialog d(data, parent);
    // Cancelling or closing the window returns nullopt, so the caller gets amounts only after a
    // confirmation. They are read while the dialog still exists.
    if (d.exec() != QDialog::Accepted)
        return std::nullopt;
    return d.decision();
}
