/*
 * Builds two dialogs for timed packages. One fills a form from an optional existing package and
 * reads a new record back out of its fields; the other lists packages and lets a callback judge
 * the one that is clicked. In the list dialog a table row and a package share one index, so a
 * click leads from row to package to the callback's answer, which is kept for the caller to read.
 */
#include "gui/packagedialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "service/service.h"
#include "gui/fields.h"

namespace {
// The field ends up a child of the returned wrapper, so callers keep their own pointer to it. The
// wrapper has no parent yet and must be added to a dialog's layout, whose widget then owns it.
QWidget *withUnit(QWidget *field, const QString &unit)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(field, 1);
    l->addWidget(new QLabel(unit));
    return w;
}

// "确定" accepts `dialog`, "取消" rejects it.
QDialogButtonBox *okCancelButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
} // namespace

PackageEditDialog::PackageEditDialog(const std::optional<Tdinfeibaotime> &initial, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PackageEditDialog"));
    setWindowTitle(QStringLiteral("添加或修改包时时间："));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_price = Fields::moneyEdit(initial ? MoneyText(initial->yufei) : QStringLiteral("3"));
    form->addRow(QStringLiteral("包时金额："), withUnit(m_price, QStringLiteral("元")));
    m_minutes = Fields::moneyEdit(initial ? QString::number(initial->baoUstime) : QStringLiteral("60"));
    form->addRow(QStringLiteral("包时时间："), withUnit(m_minutes, QStringLiteral("分钟")));
    m_t1 = new QTimeEdit(initial ? initial->t1 : QTime(0, 0, 0));
    m_t1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    form->addRow(QStringLiteral("起始时间："), m_t1);
    m_t2 = new QTimeEdit(initial ? initial->t2 : QTime(23, 59, 59));
    m_t2->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    form->addRow(QStringLiteral("结束时间："), m_t2);
    m_name = new QComboBox;
    m_name->addItems(RateTables::packageKindNames());
    // When editing, the stored name decides the kind. A name that is not in the list gives -1, and
    // then the stored number is used, held within 0 to 4: 7 selects entry 4 and -2 selects entry
    // 0. Without an initial package the box stays on its first entry.
    if (initial) {
        const int i = RateTables::packageKindNames().indexOf(initial->qingcName);
        m_name->setCurrentIndex(i >= 0 ? i : std::clamp(initial->yestongxiaoed, 0, 4));
    }
    form->addRow(QStringLiteral("包时名称："), m_name);
    layout->addLayout(form);
    auto *hint = new QLabel(QStringLiteral("       通霄时间在这里您可以设置通霄时间段，早市时间段也在这里设置。包时名称如“通霄”、早市等"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addWidget(okCancelButtons(this));
}

Tdinfeibaotime PackageEditDialog::package() const
{
    Tdinfeibaotime p;
    Fields::parseAmount(m_price->text(), &p.yufei);
    double minutes = 0;
    Fields::parseAmount(m_minutes->text(), &minutes);
    // The conversion drops a fraction, so 90.5 gives 90 minutes.
    p.baoUstime = int(minutes);
    p.t1 = m_t1->time();
    p.t2 = m_t2->time();
    // Name and index come from the same entry, so either one can restore the selection when the
    // package is edited again.
    p.qingcName = m_name->currentText();
    p.yestongxiaoed = m_name->currentIndex();
    p.usbaotimed = true;
    p.bazu = QStringLiteral("-");
    return p;
}

SwitchPackageDialog::SwitchPackageDialog(const QString &headerText, const std::vector<Tdinfeibaotime> &packages,
                                         Picker pick, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_packages(packages), m_pick(std::move(pick)), m_prompter(prompter)
{
    setObjectName(QStringLiteral("SwitchPackageDialog"));
    setWindowTitle(QStringLiteral("计费转换到包时："));
    auto *layout = new QVBoxLayout(this);
    m_header = new QLabel(headerText);
    m_header->setWordWrap(true);
    layout->addWidget(m_header);
    m_table = new QTableWidget(0, 5);
    m_table->setHorizontalHeaderLabels({QStringLiteral("区域"), QStringLiteral("包时金额"),
                                        QStringLiteral("包时时间（分钟）"), QStringLiteral("包时时间段"),
                                        QStringLiteral("包时名称")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows are added in vector order and sorting stays off, because clickPackage uses the row
    // number as an index into m_packages.
    for (const Tdinfeibaotime &p : m_packages) {
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        const QStringList texts = SwitchDialogRow(p);
        for (int c = 0; c < texts.size() && c < 5; ++c)
            m_table->setItem(r, c, new QTableWidgetItem(texts.at(c)));
    }
    // This is a highlight alone: choice() stays empty until a click goes through clickPackage.
    if (m_table->rowCount() > 0)
        m_table->selectRow(0);
    layout->addWidget(m_table, 1);
    m_choiceLabel = new QLabel(QStringLiteral("将该卡转换成包时："));
    layout->addWidget(m_choiceLabel);
    layout->addWidget(okCancelButtons(this));
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { clickPackage(row); });
    resize(620, 360);
}

void SwitchPackageDialog::clickPackage(int row)
{
    if (row < 0 || row >= int(m_packages.size()))
        return;
    m_table->selectRow(row);
    const PackageChoice c = m_pick(m_packages[size_t(row)]);
    // A message does not by itself mean refusal; it is shown in both cases, and the refused flag
    // decides whether the choice stands.
    if (!c.message.isEmpty())
        m_prompter.showMessage(c.message, QStringLiteral("提示:"));
    // A refusal also drops an earlier choice. m_choice and m_row change together, so choice() and
    // chosenPackage() are either both set or both empty.
    if (c.refused) {
        m_choice.reset();
        m_row = -1;
        return;
    }
    m_choice = c;
    m_row = row;
    m_choiceLabel->setText(QStringLiteral("将该卡转换成包时：") + m_packages[size_t(row)].qingcName + QStringLiteral("  ")
                           + MoneyText(c.deposit) + QStringLiteral("元  ") + QString::number(c.minutes)
                           + QStringLiteral("分钟"));
}

// Points into the dialog's own copy of the packages, so the result must not be used after the
// dialog is destroyed.
const Tdinfeibaotime *SwitchPackageDialog::chosenPackage() const
{
    return m_row >= 0 ? &m_packages[size_t(m_row)] : nullptr;
}
