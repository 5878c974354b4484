/*
 * Holds the dialogs around cashier accounts: logging in, proving a right with another account,
 * handing a shift over, managing operators and changing a password. The dialogs gather and
 * pre-check input, while password checks and account changes go through ShiftStore,
 * CheckElevation() and OperatorAccounts, with messages shown by a Prompter. The log-in and
 * hand-over wrappers run their dialog modally and return its input, or nothing when it was
 * cancelled. The accounts dialog instead works on the store directly and reads its list again
 * after a successful change.
 */
#include "gui/shiftdialogs.h"

#include "service/frontend.h"
#include "service/service.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
QLineEdit *passwordEdit()
{
    auto *e = new QLineEdit;
    e->setEchoMode(QLineEdit::Password);
    return e;
}
} // namespace

// --------------------------------------------------------------- log-in

LoginDialog::LoginDialog(const QStringList &names, const QString &preselected, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("登录:"));
    setObjectName(QStringLiteral("TdenluForm1"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    m_name = new QComboBox;
    // An editable box accepts a name that is not in the list, and setCurrentText() can then show a
    // preselected name that is missing from it.
    m_name->setEditable(true);
    m_name->addItems(names);
    m_name->setCurrentText(preselected);
    m_password = passwordEdit();
    m_auto = new QCheckBox(QStringLiteral("自动登录（自动登录免去换班)"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("登录账号："), m_name);
    form->addRow(QStringLiteral("密码："), m_password);
    form->addRow(QString(), m_auto);
    auto *buttons = new QDialogButtonBox;
    m_login = buttons->addButton(QStringLiteral("登录"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    m_login->setDefault(true);  // Enter in the password box presses "登录"
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *title = new QLabel(QStringLiteral("收银员登录"));
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: #1d4f91;"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The name is usually filled in already, so typing starts at the password.
    m_password->setFocus();
}

// Hands over the texts as typed, without trimming or checking them. The values stand in the order
// of name, password and automatic log-in that LoginAnswer expects.
LoginAnswer LoginDialog::answer() const
{
    return {m_name->currentText(), m_password->text(), m_auto->isChecked()};
}

// The password is not checked here; the caller gets the answer and judges it. Cancelling or
// closing the dialog gives nullopt, which differs from an answer with empty texts.
std::optional<LoginAnswer> DialogLoginUi::askLogin(const QStringList &names, const QString &preselected)
{
    LoginDialog d(names, preselected, m_parent);
    if (d.exec() != QDialog::Accepted)
        return std::nullopt;
    return d.answer();
}

// ------------------------------------------------------------ elevation

ElevationDialog::ElevationDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("管理员登录："));
    m_name = new QLineEdit;
    m_password = passwordEdit();
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("管理员账号："), m_name);
    form->addRow(QStringLiteral("密码："), m_password);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("你可以用有权限的账号去登录来修改系统设置")));
    layout->addWidget(buttons);
}

// The name loses spaces at both ends, but the password is passed on exactly as typed, since spaces
// may belong to it.
QString ElevationDialog::name() const { return m_name->text().trimmed(); }
QString ElevationDialog::password() const { return m_password->text(); }

// Asks for an account and has it checked for the given right. Cancelling returns false without a
// message; otherwise ReportElevation() turns the result of the check into the return value and has
// the prompter for reporting it.
bool RunElevation(ShiftStore &store, int right, Prompter &prompter, QWidget *parent)
{
    ElevationDialog d(parent);
    if (d.exec() != QDialog::Accepted)
        return false;
    return ReportElevation(CheckElevation(store, right, d.name(), d.password()), prompter);
}

// ------------------------------------------------------------- hand-over

HandoverDialog::~HandoverDialog()
{
    // QDialog's destructor hides the window and takes the focus off the
    // fields, whose handlers must not run on a half-destroyed dialog.
    for (QLineEdit *e : {m_handedIn, m_kept, m_deposits, m_password})
        e->disconnect(this);
}

// Fills the summary table and the input boxes from the shift's figures. The amount boxes get their
// first texts before their signals are connected, so no handler runs during the set-up. The
// successor box is filled in the order of m_successors, because checkPassword() uses its index to
// find the operator.
HandoverDialog::HandoverDialog(ShiftStore &store, Prompter &prompter, const ShiftSummary &summary,
                               const std::vector<OperatorRow> &successors, QWidget *parent)
    : QDialog(parent), m_store(store), m_prompter(prompter), m_successors(successors), m_total(summary.total)
{
    setWindowTitle(QStringLiteral("交班"));
    setObjectName(QStringLiteral("TjiaobanForm1"));
    m_summary = new QTableWidget(int(summary.lines.size()), 2);
    m_summary->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("明细")});
    m_summary->verticalHeader()->hide();
    m_summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->setSelectionMode(QAbstractItemView::NoSelection);
    m_summary->horizontalHeader()->setStretchLastSection(true);
    m_summary->setColumnWidth(0, 130);
    for (int r = 0; r < int(summary.lines.size()); ++r) {
        const SummaryLine &line = summary.lines[size_t(r)];
        for (int c = 0; c < 2; ++c) {
            auto *item = new QTableWidgetItem(c == 0 ? line.item : line.detail);
            // Rows count from 0, so the second, fourth and so on are shaded.
            if (r % 2 == 1)
                item->setBackground(QColor(0xF4, 0xF4, 0xF9));  // BGR F9F4F4
            if (line.red)
                item->setForeground(Qt::red);
            m_summary->setItem(r, c, item);
        }
    }
    // The height of the rows plus the header, with 4 pixels to spare, lets the whole summary show
    // without scrolling.
    m_summary->setMinimumHeight(m_summary->verticalHeader()->length() + m_summary->horizontalHeader()->height() + 4);

    // Limits typing to digits and dots, so a minus sign cannot be entered. The star also accepts
    // an empty box; without that, editingFinished would not be emitted for one and the handler
    // that puts "0" in would not run.
    auto *amount = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), this);
    // The pair starts out adding up to the total: everything handed in, nothing kept.
    m_handedIn = new QLineEdit(MoneyText(summary.total));
    m_kept = new QLineEdit(QStringLiteral("0"));
    m_deposits = new QLineEdit(MoneyText(summary.deposits));
    m_remark = new QLineEdit;
    for (QLineEdit *e : {m_handedIn, m_kept, m_deposits})
        e->setValidator(amount);
    m_remark->setValidator(amount);
    m_successor = new QComboBox;
    for (const auto &s : m_successors)
        m_successor->addItem(s.name);
    m_password = passwordEdit();
    m_print = new QCheckBox(QStringLiteral("打印交班情况"));

    // textChanged also fires when setText() changes a box, so one edit calls both handlers in
    // turn; linkAmounts() is written to let that exchange die out.
    connect(m_handedIn, &QLineEdit::textChanged, this, [this] { linkAmounts(m_handedIn, m_kept); });
    connect(m_kept, &QLineEdit::textChanged, this, [this] { linkAmounts(m_kept, m_handedIn); });
    for (QLineEdit *e : {m_handedIn, m_kept, m_deposits}) {
        // Runs when the box is left or Enter is pressed, not while typing, so the user can empty a
        // box and type a new amount without a "0" getting in the way.
        connect(e, &QLineEdit::editingFinished, this, [e] {
            if (e->text().trimmed().isEmpty())
                e->setText(QStringLiteral("0"));
        });
    }
    // This is emitted on Enter and when the box loses the focus. The condition skips the check
    // when the box has no focus and the dialog is no longer visible, as can be the case while it
    // closes.
    connect(m_password, &QLineEdit::editingFinished, this, [this] {
        if (m_password->hasFocus() || isVisible())
            checkPassword();
    });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("上交金额："), m_handedIn);
    form->addRow(QStringLiteral("留存金额："), m_kept);
    form->addRow(QStringLiteral("押金交下一班："), m_deposits);
    form->addRow(QStringLiteral("备注："), m_remark);
    form->addRow(QStringLiteral("接班人："), m_successor);
    form->addRow(QStringLiteral("接班人密码："), m_password);
    form->addRow(QString(), m_print);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("确定(&Y)"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消(&N)"), QDialogButtonBox::RejectRole);
    m_ok->setAutoDefault(false);
    // The password is checked again here because another successor may have been chosen since it
    // was typed. The dialog stays open until the two match.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (checkPassword())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *right = new QVBoxLayout;
    right->addLayout(form);
    right->addStretch();
    right->addWidget(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_summary, 3);
    layout->addLayout(right, 2);
    resize(760, 440);
}

// Keeps the handed-in and kept amounts in line with the shift total: changed is the box that was
// edited, other the one that follows. Texts are compared as numbers, because comparing them as
// strings would rewrite a box that already holds the right amount in another spelling.
void HandoverDialog::linkAmounts(QLineEdit *changed, QLineEdit *other)
{
    // A box is only rewritten when its value changes, so the pair settles
    // after one exchange and a half-typed "12." stays as typed.
    auto rewrite = [](QLineEdit *box, const QString &text) {
        // Text that is no number, such as an empty box, leaves ok false and is replaced. With
        // "12." in the box and "12" as the new text both read as 12, so nothing is set, no signal
        // follows and the cursor stays put.
        bool ok = false;
        const double current = box->text().toDouble(&ok);
        if (!ok || RoundCents(current) != text.toDouble())
            box->setText(text);
    };
    // Setting the other box calls this method again with the roles swapped. By then the edited box
    // agrees with the result, so the second call changes nothing.
    rewrite(other, LinkedAmountText(m_total, changed->text()));
    // An entry above the total comes back as the total.
    bool ok = false;
    if (changed->text().toDouble(&ok) > m_total && ok)
        rewrite(changed, MoneyText(m_total));
}

// Tests the typed password against the successor chosen in the box. With no successors the index
// is -1, so the test fails before m_successors is read. A failure empties the box and puts the
// cursor back in it for another try.
bool HandoverDialog::checkPassword()
{
    const int i = m_successor->currentIndex();
    if (i >= 0 && i < int(m_successors.size()) && m_store.passwordMatches(m_successors[size_t(i)], m_password->text()))
        return true;
    m_prompter.showMessage(QStringLiteral("密码不对，不能交班！"));
    m_password->clear();
    m_password->setFocus();
    return false;
}

// Amounts are returned as the text in the boxes, so turning them into numbers is left to the
// receiver.
HandoverInput HandoverDialog::input() const
{
    HandoverInput in;
    in.successor = m_successor->currentText();
    in.password = m_password->text();
    in.handedIn = m_handedIn->text();
    in.kept = m_kept->text();
    in.deposits = m_deposits->text();
    in.remark = m_remark->text();
    in.print = m_print->isChecked();
    return in;
}

// An accepted dialog has already matched the successor's password, since its "确定" goes through
// checkPassword(). The input is copied out before the dialog is destroyed on return.
std::optional<HandoverInput> DialogHandoverUi::askHandover(const ShiftSummary &summary,
                                                          const std::vector<OperatorRow> &successors)
{
    HandoverDialog d(m_store, m_prompter, summary, successors, m_parent);
    if (d.exec() != QDialog::Accepted)
        return std::nullopt;
    return d.input();
}

// ------------------------------------------------------- operator accounts

OperatorAccountsDialog::OperatorAccountsDialog(ShiftStore &store, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_store(store), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("用户设置："));
    setObjectName(QStringLiteral("TUseNameSetForm1"));
    m_grid = new QTableWidget(0, 2);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("用户名"), QStringLiteral("备注")});
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    connect(m_grid, &QTableWidget::cellClicked, this, [this](int row, int) { selectRow(row); });

    m_name = new QLineEdit;
    m_password = passwordEdit();
    m_password->setPlaceholderText(QStringLiteral("不改密码请留空"));
    m_remark = new QLineEdit;
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户名："), m_name);
    form->addRow(QStringLiteral("密码："), m_password);
    form->addRow(QStringLiteral("备注："), m_remark);

    auto *rightsBox = new QGroupBox(QStringLiteral("用户权限"));
    auto *rl = new QVBoxLayout(rightsBox);
    rl->addWidget(new QLabel(QStringLiteral("权限名称")));
    m_rights = new QListWidget;
    // Builds one tick box per entry of the rights table. The right's value is kept as user data,
    // and the methods that set or read ticks go by it instead of by row or caption.
    for (const auto &r : Rights::Table()) {
        auto *item = new QListWidgetItem(r.caption, m_rights);
        item->setData(Qt::UserRole, r.value);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    rl->addWidget(m_rights);

    m_add = new QPushButton(QStringLiteral("添加"));
    m_modify = new QPushButton(QStringLiteral("修改"));
    m_delete = new QPushButton(QStringLiteral("删除"));
    // Both buttons need a chosen account, so they stay off until selectRow() has run.
    m_modify->setEnabled(false);
    m_delete->setEnabled(false);
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    connect(m_modify, &QPushButton::clicked, this, [this] { modify(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { remove(); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_modify);
    buttons->addWidget(m_delete);

    auto *left = new QVBoxLayout;
    left->addWidget(m_grid);
    left->addLayout(form);
    left->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addWidget(rightsBox, 2);
    resize(640, 460);
    // Comes last because it fills m_grid, which has to exist by then.
    reload();
}

// Reads the operators again and rebuilds the grid. Row i of the grid shows m_rows[i], and
// selectRow() relies on that, so the grid must not be sorted or filtered on its own.
void OperatorAccountsDialog::reload()
{
    // A failed read gives no value and is shown as an empty list.
    m_rows = m_store.operators().value_or(std::vector<OperatorRow>{});
    m_grid->setRowCount(int(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        m_grid->setItem(i, 0, new QTableWidgetItem(m_rows[size_t(i)].name));
        m_grid->setItem(i, 1, new QTableWidgetItem(m_rows[size_t(i)].bazu));
    }
}

// Loads an account into the form for editing and makes it the target of modify() and remove(). A
// row outside m_rows is ignored and leaves the form and the earlier choice as they were.
void OperatorAccountsDialog::selectRow(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // The reference points into m_rows, which reload() replaces, so it must not be kept beyond
    // this method.
    const OperatorRow &r = m_rows[size_t(row)];
    m_grid->selectRow(row);
    // The name is remembered apart from the name box, because the box may be edited to rename the
    // account while the store still knows it by the old name.
    m_selected = r.name;
    m_name->setText(r.name);
    m_password->clear();  // only a hash is stored; an empty box keeps it
    m_remark->setText(r.bazu);
    m_modify->setEnabled(true);
    m_delete->setEnabled(true);
    for (int i = 0; i < m_rights->count(); ++i) {
        const int v = m_rights->item(i)->data(Qt::UserRole).toInt();
        m_rights->item(i)->setCheckState(Rights::HasAll(r.jiexian, v) ? Qt::Checked : Qt::Unchecked);
    }
}

// Finds the tick box by the right's value; a value that is not in the list changes nothing.
void OperatorAccountsDialog::setChecked(int rightValue, bool on)
{
    for (int i = 0; i < m_rights->count(); ++i)
        if (m_rights->item(i)->data(Qt::UserRole).toInt() == rightValue)
            m_rights->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Joins the ticked values with OR, so bits shared by two entries count once: ticked values of 1, 2
// and 3 would give 3, not 6.
int OperatorAccountsDialog::checkedRights() const
{
    int r = 0;
    for (int i = 0; i < m_rights->count(); ++i)
        if (m_rights->item(i)->checkState() == Qt::Checked)
            r |= m_rights->item(i)->data(Qt::UserRole).toInt();
    return r;
}

// Creates an account from the form; the chosen row plays no part in it. If OperatorAccounts::Add()
// refuses, the form keeps its contents, so the entry can be corrected and tried again.
bool OperatorAccountsDialog::add()
{
    OperatorRow row;
    row.name = m_name->text().trimmed();
    row.bazu = m_remark->text().trimmed();
    row.jiexian = checkedRights();
    const bool ok = OperatorAccounts::Add(m_store, row, m_password->text(), m_prompter);
    if (ok)
        reload();
    return ok;
}

// Writes the form over the account chosen last. Name, remark and rights are taken from the form as
// a whole, so the ticks loaded by selectRow() are written back even when just the remark was
// edited.
bool OperatorAccountsDialog::modify()
{
    if (m_selected.isEmpty())
        return false;
    OperatorRow row;
    row.name = m_name->text().trimmed();
    row.bazu = m_remark->text().trimmed();
    row.jiexian = checkedRights();
    const QString typed = m_password->text().trimmed();
    // Tells three cases apart: an empty box leaves this without a value, so the password is kept;
    // "-" passes an empty string; other text is the new password. Spaces at both ends are dropped
    // first, so a box holding just spaces counts as empty.
    std::optional<QString> password;
    if (!typed.isEmpty())
        password = typed == QLatin1String("-") ? QString() : typed;
    // m_selected says which account to change and row what it shall become, so a different name in
    // row is a rename.
    const bool ok = OperatorAccounts::Modify(m_store, m_selected, row, password, m_prompter);
    // Switched off after a refusal as well; a click on a row turns it on again.
    m_modify->setEnabled(false);
    if (ok)
        reload();
    return ok;
}

// Deletes the account chosen last, by its remembered name and not by the text in the name box. If
// OperatorAccounts::Remove() returns false, the form and the choice stay as they are.
bool OperatorAccountsDialog::remove()
{
    if (m_selected.isEmpty())
        return false;
    if (!OperatorAccounts::Remove(m_store, m_selected, m_prompter))
        return false;
    // Emptying m_selected and switching both buttons off drops the choice, so the name of the
    // deleted account cannot be used again before another row is clicked.
    m_name->clear();
    m_password->clear();
    m_selected.clear();
    m_modify->setEnabled(false);
    m_delete->setEnabled(false);
    reload();
    return true;
}

// --------------------------------------------------------- own password

ChangePasswordDialog::ChangePasswordDialog(ShiftStore &store, Prompter &prompter, const QString &operatorName,
                                           QWidget *parent)
    : QDialog(parent), m_store(store), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("管理员修改密码"));
    m_name = new QLineEdit(operatorName);
    m_old = passwordEdit();
    m_new = passwordEdit();
    m_again = passwordEdit();
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户名："), m_name);
    form->addRow(QStringLiteral("旧密码："), m_old);
    form->addRow(QStringLiteral("新密码："), m_new);
    form->addRow(QStringLiteral("再输入一次新密码："), m_again);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // The filter lets eventFilter() compare the new passwords as soon as the focus reaches "确定".
    m_ok->installEventFilter(this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (confirm())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Warns about differing new passwords when "确定" receives the focus, and sends the cursor back to
// the first of the two boxes. The event is not swallowed: it goes on to the base class, so the
// button still handles its focus change.
bool ChangePasswordDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ok && event->type() == QEvent::FocusIn && m_new->text() != m_again->text()) {
        m_prompter.showMessage(QStringLiteral("新密码两次输入的不相同"));
        m_new->setFocus();
    }
    return QDialog::eventFilter(watched, event);
}

// Returns true when the password was changed, and the dialog closes on that alone; after a refusal
// it stays open with the entries in place.
bool ChangePasswordDialog::confirm()
{
    // The comparison is repeated because Enter in a text box can press the default button without
    // moving the focus, and then eventFilter() has seen nothing.
    if (m_new->text() != m_again->text()) {
        m_prompter.showMessage(QStringLiteral("新密码两次输入的不相同"));
        m_new->setFocus();
        return false;
    }
    // The old password goes along with the new one, so the check of the old one lies with
    // ChangeOwnPassword(). The name is trimmed, while the passwords are passed as typed.
    return OperatorAccounts::ChangeOwnPassword(m_store, m_name->text().trimmed(), m_old->text(), m_new->text(),
                                               m_prompter);
}
