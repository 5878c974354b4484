/*
 * Collects deposit, package, card class and customer details for opening machines on a temporary
 * card, and gives them out through values(). Picking a billing entry leads to onChoice(), which
 * asks the operations for a package and fills deposit, minutes and end time from the answer. In a
 * package with free times, minutes and end time follow each other through two handlers, and
 * m_syncing stops the write of one from setting off the other. The operations and the prompter are
 * kept by reference and must outlive the dialog.
 */
#include "gui/openingdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "service/service.h"
#include "gui/fields.h"

namespace {
// Section and key of the stored default deposit. The constructor reads it and the "设为默认预付押金"
// button writes it, so both must use the same pair.
const QString kMemyes = QStringLiteral("memyes");
const QString kDefaultDeposit = QStringLiteral("kandeaufmemy");
} // namespace

OpeningDialog::OpeningDialog(const OpeningDialogData &data, const CashierOperations &ops,
                             const QStringList &cardClasses, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_data(data), m_ops(ops), m_prompter(prompter)
{
    setObjectName(QStringLiteral("OpeningDialog"));
    setWindowTitle(QStringLiteral("临时卡开通："));
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(QStringLiteral("开通电脑：") + data.mi + QStringLiteral("    区域：") + data.area);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    layout->addWidget(title);

    auto *form = new QFormLayout;
    m_card = new QLineEdit(data.cardNumber);
    m_card->setReadOnly(true);
    form->addRow(QStringLiteral("临时卡号："), m_card);

    m_class = new QComboBox;
    QStringList classes = cardClasses;
    // A combo box that is not editable can select only an entry it holds, so the card's own class
    // is put in front when the list lacks it.
    if (!classes.contains(data.cardClass))
        classes.prepend(data.cardClass);
    m_class->addItems(classes);
    m_class->setCurrentText(data.cardClass);
    form->addRow(QStringLiteral("会员类型："), m_class);

    m_choice = new QComboBox;
    m_choice->setObjectName(QStringLiteral("choice"));
    m_choice->addItems(data.choiceEntries);
    form->addRow(QStringLiteral("计费类型："), m_choice);

    auto *depositRow = new QHBoxLayout;
    m_deposit = Fields::moneyEdit(QStringLiteral("3"));
    m_deposit->setObjectName(QStringLiteral("deposit"));
    // Lets eventFilter() notice when the deposit field loses focus.
    m_deposit->installEventFilter(this);
    depositRow->addWidget(m_deposit, 1);
    depositRow->addWidget(new QLabel(QStringLiteral("元")));
    m_openEnded = new QCheckBox(QStringLiteral("不定时上机"));
    // Open-ended use sets the deposit to 0, so the box is offered only where onDepositLeft()
    // accepts a zero.
    m_openEnded->setVisible(data.Yesrezo);
    depositRow->addWidget(m_openEnded);
    auto *setDefault = new QPushButton(QStringLiteral("设为默认预付押金"));
    depositRow->addWidget(setDefault);
    form->addRow(QStringLiteral("预付押金："), depositRow);

    m_minutesLabel = new QLabel(QStringLiteral("包时时间："));
    auto *minutesRow = new QHBoxLayout;
    m_minutes = new QSpinBox;
    m_minutes->setRange(0, 100000);
    m_minutes->setSuffix(QStringLiteral(" 分钟"));
    minutesRow->addWidget(m_minutes, 1);
    m_endLabel = new QLabel(QStringLiteral("结束时间："));
    minutesRow->addWidget(m_endLabel);
    m_endTime = new QDateTimeEdit;
    m_endTime->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    minutesRow->addWidget(m_endTime, 1);
    form->addRow(m_minutesLabel, minutesRow);

    m_name = new QLineEdit;
    form->addRow(QStringLiteral("姓名："), m_name);
    m_docType = new QComboBox;
    m_docType->addItems(MainData::zhentypeList());
    form->addRow(QStringLiteral("证件类型："), m_docType);
    m_document = new QLineEdit;
    form->addRow(QStringLiteral("证件号码："), m_document);
    m_price = new QLabel;
    form->addRow(QStringLiteral("计费标准："), m_price);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("开通"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    // Enter can trigger the default button while the cursor is still in the deposit field, with no
    // focus loss, so the zero check is repeated before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        onDepositLeft();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The activated signal reports choices by the user and not setCurrentIndex(). That is why
    // chooseEntry() calls onChoice() itself, and why onChoice() can go back to entry 0 without
    // running again.
    connect(m_choice, &QComboBox::activated, this, &OpeningDialog::onChoice);
    connect(m_minutes, &QSpinBox::valueChanged, this, &OpeningDialog::onMinutesEdited);
    connect(m_endTime, &QDateTimeEdit::dateTimeChanged, this, &OpeningDialog::onEndTimeEdited);
    connect(m_openEnded, &QCheckBox::toggled, this, &OpeningDialog::onOpenEnded);
    connect(setDefault, &QPushButton::clicked, this, [this] {
        Settings().setString(kMemyes, kDefaultDeposit, m_deposit->text().trimmed(), Settings::File::Code);
    });
    connect(m_class, &QComboBox::currentTextChanged, this, &OpeningDialog::updatePriceLabel);

    showPackageFields(false, false);
    // The deposit text before the default is filled in is what "不定时上机"
    // and a refused 0 put back.
    m_rememberedDeposit = m_deposit->text();
    m_deposit->setText(Settings().string(kMemyes, kDefaultDeposit, Settings::File::Code));
    updatePriceLabel();
}

// Runs on each showing, so the first keystroke replaces the suggested deposit.
void OpeningDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    m_deposit->setFocus();
    m_deposit->selectAll();
}

// Looks up the rate for the current hour of the week. The label therefore shows the price at its
// last update and does not follow the clock; a slot the grid does not hold gives "-".
void OpeningDialog::updatePriceLabel()
{
    const RateGrid grid = RateGrid::parse(m_data.rateGrid);
    const int slot = HourOfWeekSlot(m_ops.clock().now());
    const QString price = grid.slotValid(slot) ? GridNumberText(grid.price[size_t(slot)]) : QStringLiteral("-");
    m_price->setText(price + QStringLiteral("元/小时  (") + m_data.area + QStringLiteral(" / ") + m_data.cardClass
                     + QStringLiteral(")"));
}

void OpeningDialog::showPackageFields(bool show, bool editable)
{
    m_minutesLabel->setVisible(show);
    m_minutes->setVisible(show);
    m_endLabel->setVisible(show);
    m_endTime->setVisible(show);
    m_minutes->setReadOnly(!editable);
    m_endTime->setReadOnly(!editable);
}

void OpeningDialog::chooseEntry(int index)
{
    m_choice->setCurrentIndex(index);
    onChoice(index);
}

// Clears the package state before asking, so that an hourly or refused entry inherits no flags or
// locks from the package chosen before it.
void OpeningDialog::onChoice(int index)
{
    m_packageChosen = false;
    m_freePackage = false;
    m_deposit->setReadOnly(false);
    m_openEnded->setEnabled(true);
    const std::optional<PackageChoice> choice = m_ops.opening().openingChoice(m_data, index);
    if (!choice) {
        showPackageFields(false, false);
        return;
    }
    if (choice->refused) {
        if (!choice->message.isEmpty())
            m_prompter.showMessage(choice->message, QStringLiteral("提示:"));
        m_choice->setCurrentIndex(0);
        showPackageFields(false, false);
        return;
    }
    // Entry 1 is the package with free times, and only when ziyaodinfei is set. It alone leaves
    // deposit, minutes and end time open to editing; other packages show them read-only.
    m_freePackage = m_data.ziyaodinfei && index == 1;
    m_packageChosen = true;
    // Unchecking runs onOpenEnded(false), which writes the remembered deposit into the field. It
    // must come before the package deposit is filled in, or it would overwrite it.
    m_openEnded->setChecked(false);
    m_openEnded->setEnabled(m_freePackage);
    // Both fields signal on program changes too, so the guard covers the whole fill. With 90
    // minutes at 20:00 the end time becomes 21:30, and neither handler recalculates the other
    // field.
    m_syncing = true;
    m_deposit->setText(MoneyText(choice->deposit));
    m_minutes->setValue(choice->minutes);
    m_endTime->setDateTime(m_ops.clock().now().addSecs(qint64(choice->minutes) * 60));
    m_syncing = false;
    m_deposit->setReadOnly(!m_freePackage);
    showPackageFields(true, m_freePackage);
    if (!choice->message.isEmpty())
        m_prompter.showMessage(choice->message, QStringLiteral("提示:"));
}

// Moves the end time to the current time plus the typed minutes, counted from the moment of the
// edit and not from when the package was chosen.
void OpeningDialog::onMinutesEdited(int minutes)
{
    if (m_syncing || !m_freePackage)
        return;
    m_syncing = true;
    m_endTime->setDateTime(m_ops.clock().now().addSecs(qint64(minutes) * 60));
    m_syncing = false;
}

// The reverse of onMinutesEdited(). The spin box limits the result to its range of 0 to 100000.
void OpeningDialog::onEndTimeEdited()
{
    if (m_syncing || !m_freePackage)
        return;
    m_syncing = true;
    m_minutes->setValue(FreePackageMinutesUntil(m_ops.clock().now(), m_endTime->dateTime()));
    m_syncing = false;
}

// Text that does not parse as an amount is left alone. Where zero is not allowed, entering "0"
// brings a message and puts the remembered text back.
void OpeningDialog::onDepositLeft()
{
    double v = 0;
    if (!Fields::parseAmount(m_deposit->text(), &v))
        return;
    if (v == 0 && !m_data.Yesrezo) {
        m_prompter.showMessage(QStringLiteral("系统禁止押金为0"), QStringLiteral("提示:"));
        m_deposit->setText(m_rememberedDeposit);
    }
}

// Checking the box with "20" in the field stores "20" and shows "0"; unchecking brings "20" back.
void OpeningDialog::onOpenEnded(bool on)
{
    if (on) {
        m_rememberedDeposit = m_deposit->text();
        m_deposit->setText(QStringLiteral("0"));
    } else {
        m_deposit->setText(m_rememberedDeposit);
    }
}

// The event is passed on in either case, so the line edit still does its own focus handling.
bool OpeningDialog::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_deposit && e->type() == QEvent::FocusOut)
        onDepositLeft();
    return QDialog::eventFilter(o, e);
}

OpeningValues OpeningDialog::values() const
{
    OpeningValues v;
    Fields::parseAmount(m_deposit->text(), &v.deposit);
    v.packageChosen = m_packageChosen;
    // The hidden spin box can still hold the minutes of an earlier package, so they count only
    // while a package is chosen.
    v.packageMinutes = m_packageChosen ? m_minutes->value() : 0;
    v.name = m_name->text().trimmed();
    // The document type is handed over as its position in MainData::zhentypeList(), so the order
    // of that list matters.
    v.zhentype = m_docType->currentIndex();
    v.zhenhao = m_document->text().trimmed();
    v.cardClass = m_class->currentText();
    return v;
}
