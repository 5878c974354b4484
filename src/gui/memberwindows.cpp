// The member dialog, the member management window with its lazy list,
// the record window and the screen lock.
#include "gui/memberwindows.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/fields.h"
#include "service/frontend.h"

namespace {

// Shows member data in Qt windows and hands the decisions and the storage to a MemberOperations
// object. An action of the management window takes the selected card, asks the service what the
// sub-dialog should show, runs the dialog and passes the typed text back unparsed. When the
// service reports that a change was made, the list model starts again from its first page. The
// model reads pages from the same service and keeps the sort order and search state that decide
// whether more rows may follow. The lock screen stays open until the service accepts a name and
// password.
int g_memberDialogs = 0;

} // namespace

// ------------------------------------------------------------ MemberDialog

MemberDialog::MemberDialog(MemberOperations &members, const MemberDialogData &data, Prompter &prompter,
                           QWidget *parent)
    : QDialog(parent), m_members(members), m_data(data), m_prompter(prompter)
{
    // Paired with the decrement in the destructor, so that openCount() follows the lifetime of the
    // object and not whether it is visible. A plain int is enough because widgets live on the GUI
    // thread only.
    ++g_memberDialogs;
    setWindowTitle(data.title);
    auto *fields = new QFormLayout;
    m_card = new QLineEdit(this);
    m_card->setMaxLength(30);
    m_name = new QLineEdit(this);
    m_money = Fields::moneyEdit(QString(), Fields::Keys::Money, this);
    m_docType = new QComboBox(this);
    m_docType->addItems(data.documentTypes);
    m_points = Fields::moneyEdit(QString(), Fields::Keys::Digits, this);
    m_remark = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_class = new QComboBox(this);
    m_class->addItems(data.classes);
    m_class->setEditable(false);  // typing is blocked
    m_bonus = Fields::moneyEdit(QString(), Fields::Keys::Money, this);
    m_document = new QLineEdit(this);
    m_state = new QComboBox(this);
    m_state->addItems(data.states);
    fields->addRow(QStringLiteral("卡号："), m_card);
    fields->addRow(QStringLiteral("姓名："), m_name);
    fields->addRow(QStringLiteral("金额："), m_money);
    fields->addRow(QStringLiteral("证件类型："), m_docType);
    fields->addRow(QStringLiteral("初始积分："), m_points);
    fields->addRow(QStringLiteral("备注："), m_remark);
    fields->addRow(QStringLiteral("会员密码："), m_password);
    fields->addRow(QStringLiteral("会员类型："), m_class);
    fields->addRow(QStringLiteral("优惠："), m_bonus);
    fields->addRow(QStringLiteral("证件号码："), m_document);
    fields->addRow(QStringLiteral("会员状态："), m_state);
    m_note = new QLabel(QStringLiteral("如果密码不修改请留空"), this);
    m_note->setStyleSheet(QStringLiteral("color: red"));
    m_note->setVisible(data.passwordNote);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_note);
    connect(Fields::addOkCancelRow(layout, this), &QPushButton::clicked, this, &QDialog::accept);
    // The combo boxes must have their items by now: setCurrentIndex() on an empty box would select
    // nothing, and the class, document type and state of the form would be lost.
    setForm(data.form);
    m_card->setReadOnly(data.cardFixed);

    // A fixed card number cannot be edited here, so the service is asked about the card only when
    // the operator may type one.
    if (!data.cardFixed)
        connect(m_card, &QLineEdit::editingFinished, this, [this] {
            MemberForm f = form();
            // Leaving an empty field asks nothing. This also covers the field that the refusal
            // below has just cleared: the operator can leave it again without another question.
            if (f.card.trimmed().isEmpty())
                return;
            // The service works on a copy of the fields. After a refusal the card is emptied and
            // gets the focus back, and the other fields keep what was typed.
            if (!m_members.cardFieldLeft(f, m_prompter)) {
                m_card->clear();
                m_card->setFocus();
                return;
            }
            // Only the bonus and the points are copied back from the form, so other fields that
            // the operator has already filled in are not overwritten.
            m_bonus->setText(f.bonusText);
            m_points->setText(f.pointsText);
        });
    // Leaving the amount field lets the service work out the bonus text from the current form,
    // including the chosen member class. The result replaces whatever the bonus field held.
    connect(m_money, &QLineEdit::editingFinished, this, [this] {
        MemberForm f = form();
        m_members.moneyFieldLeft(f);
        m_bonus->setText(f.bonusText);
    });
}

MemberDialog::~MemberDialog()
{
    // QDialog's destructor hides the window, which takes the focus off a
    // field and emits its editingFinished: its handler would read the fields
    // of a dialog already half destroyed.
    m_card->disconnect(this);
    m_money->disconnect(this);
    --g_memberDialogs;
}

int MemberDialog::openCount()
{
    return g_memberDialogs;
}

// Texts are set as they come, without parsing. An index of -1 leaves a combo box with nothing
// selected.
void MemberDialog::setForm(const MemberForm &f)
{
    m_card->setText(f.card);
    m_name->setText(f.name);
    m_money->setText(f.moneyText);
    m_docType->setCurrentIndex(f.documentType);
    m_points->setText(f.pointsText);
    m_password->setText(f.password);
    m_class->setCurrentIndex(f.classIndex);
    m_bonus->setText(f.bonusText);
    m_document->setText(f.documentNumber);
    m_state->setCurrentIndex(f.state);
}

// Takes a snapshot of the fields, so later typing does not change a form already returned. Amounts
// and points stay text, to be checked by the service, and a combo box without a selection gives
// -1.
MemberForm MemberDialog::form() const
{
    MemberForm f;
    f.card = m_card->text();
    f.name = m_name->text();
    f.moneyText = m_money->text();
    f.documentType = m_docType->currentIndex();
    f.pointsText = m_points->text();
    f.password = m_password->text();
    f.classIndex = m_class->currentIndex();
    f.bonusText = m_bonus->text();
    f.documentNumber = m_document->text();
    f.state = m_state->currentIndex();
    return f;
}

// --------------------------------------------------------- MemberListModel

MemberListModel::MemberListModel(const MemberOperations &members, QObject *parent)
    : QAbstractTableModel(parent), m_members(members)
{
    // Reads the first page at once, so the view has rows as soon as the model is attached. The
    // order comes from the member initializers in the class: column 10, descending.
    reload();
}

// The position of a caption is its column number. data() uses the same numbers, sort() passes them
// on to the service and kLastLoginColumn is one of them (10), so a column that is moved or added
// has to change in each of these places.
QStringList MemberListModel::headers()
{
    return {QStringLiteral("会员卡号"), QStringLiteral("会员类型"), QStringLiteral("姓名"), QStringLiteral("证件类型"),
            QStringLiteral("证件号码"), QStringLiteral("金额"),     QStringLiteral("优惠金额"), QStringLiteral("积分"),
            QStringLiteral("状态"),     QStringLiteral("经办人"),   QStringLiteral("最后上机时间"), QStringLiteral("备注")};
}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and a cell has no children. Qt expects 0 for
    // it.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MemberListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(headers().size());
}

QVariant MemberListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers().size())
        return headers().at(section);
    // Row headers end up here too, and the base class numbers them from 1.
    return QAbstractTableModel::headerData(section, o, role);
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Tfeica3 &m = m_rows[size_t(index.row())];
    // Columns 5 to 7 are the money, the bonus and the points, aligned right so that the digits
    // line up.
    if (role == Qt::TextAlignmentRole && index.column() >= 5 && index.column() <= 7)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0: return m.CAHO;
    case 1: return m_members.classText(m.catype);
    case 2: return m.cName;
    case 3: return MemberOperations::documentTypeText(m.zhentype);
    case 4: return m.ZHENHAO;
    case 5: return MoneyText2(m.yufei);
    case 6: return MoneyText2(m.yaofei);
    case 7: return m.jinfen;
    case 8: return MemberOperations::stateText(m.ICCaNo);
    case 9: return m.jingban;
    // A member without a valid log-in time gets an empty cell instead of a formatted invalid date.
    case 10: return m.ExitDenluTime.isValid() ? DateTimeText(m.ExitDenluTime) : QString();
    case 11: return m.bazu;
    }
    return {};
}

// The view asks this as it scrolls towards the end. A search result is complete as it stands, so
// paging stops while one is shown.
bool MemberListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_searching && m_more;
}

// Appends the next page, with the number of rows already held as the offset. With 450 members the
// reads bring 200, 200 and 50 rows, and the short page ends the paging. With exactly 400 the
// second page is full, so a third read is needed, and its empty answer ends it.
void MemberListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    std::vector<Tfeica3> page;
    // A failed read is treated like the end of the list: the rows already loaded stay, and nothing
    // more is asked until the next reload().
    if (!m_members.memberPage(m_column, m_descending, int(m_rows.size()), kPage, &page) || page.empty()) {
        m_more = false;
        return;
    }
    m_more = int(page.size()) == kPage;
    // The page is read before this call because Qt must be told the exact range first. The last
    // row is inclusive: 200 rows held and 50 new ones give 200 to 249. An empty page would give an
    // invalid range, which is why it returns earlier.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + page.size()) - 1);
    for (Tfeica3 &m : page)
        m_rows.push_back(std::move(m));
    endInsertRows();
}

// Rows in memory are never sorted here, since they may be only the first pages of the list. A new
// order drops them and reads again from the first page in that order.
void MemberListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= MemberOperations::listColumnCount())
        return;
    const bool descending = order == Qt::DescendingOrder;
    // During a search this shortcut does not apply: sorting then leaves the search result and
    // lists the members again, even if column and direction are unchanged.
    if (!m_searching && m_column == column && m_descending == descending)
        return;  // already in this order
    m_column = column;
    m_descending = descending;
    reload();
}

// Ends a search as well, so the list shows members in general again after a change. The reset also
// drops the view's selection, so the operator has to pick a row before the next action.
void MemberListModel::reload()
{
    beginResetModel();
    m_searching = false;
    m_rows.clear();
    m_more = true;
    endResetModel();
    // Must follow endResetModel(), because fetchMore() announces inserted rows of its own and that
    // cannot be nested in a reset. It also relies on the two flags set above, or canFetchMore()
    // would refuse.
    fetchMore(QModelIndex());
}

// Takes over the whole result in one step. The search flag stays set until reload() clears it, and
// keeps fetchMore() from adding ordinary pages below the found rows.
void MemberListModel::showRows(std::vector<Tfeica3> rows)
{
    beginResetModel();
    m_searching = true;
    m_rows = std::move(rows);
    m_more = false;
    endResetModel();
}

// A row out of range gives an empty string, which needSelection() treats as no selection.
QString MemberListModel::cardAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].CAHO : QString();
}

// -------------------------------------------------- MemberManagementWindow

MemberManagementWindow::MemberManagementWindow(MemberOperations &members, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_members(members), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("会员管理"));
    resize(1000, 560);
    auto *tools = new QHBoxLayout;
    auto button = [&](const QString &caption, auto slot) {
        auto *b = new QPushButton(caption, this);
        // Push buttons in a QDialog are auto-default, so without this Enter in the search field
        // would press one of them, such as the one that adds a member.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        tools->addWidget(b);
        return b;
    };
    button(QStringLiteral("添加会员"), [this] { addMember(); });
    button(QStringLiteral("修改会员"), [this] { editMember(); });
    button(QStringLiteral("退卡"), [this] { refund(); });
    button(QStringLiteral("会员充值"), [this] { addMoney(); });
    button(QStringLiteral("积分管理"), [this] { exchangePoints(); });
    button(QStringLiteral("上机记录"), [this] { showRecords(1); });
    button(QStringLiteral("加钱记录"), [this] { showRecords(0); });
    tools->addSpacing(16);
    m_searchBox = new QComboBox(this);
    m_searchBox->addItems(MemberOperations::searchCaptions());
    m_searchEdit = new QLineEdit(this);
    tools->addWidget(m_searchBox);
    tools->addWidget(m_searchEdit);
    button(QStringLiteral("查找"), [this] { search(); });
    tools->addStretch();

    m_model = new MemberListModel(members, this);
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    // selectedCard() relies on whole rows being selected: selectedRows() leaves out a row of which
    // only some cells are selected.
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The list opens as it is stored: the latest log-in first.
    m_view->horizontalHeader()->setSortIndicator(MemberListModel::kLastLoginColumn, Qt::DescendingOrder);
    // Switching sorting on makes the view call sort() at once with the indicator set above. Column
    // and direction match the model's defaults, so sort() returns early and the first page is not
    // read twice. If the defaults and the indicator differed, the list would be loaded again here.
    m_view->setSortingEnabled(true);
    m_view->verticalHeader()->setDefaultSectionSize(22);
    connect(m_view, &QTableView::doubleClicked, this, [this] { addMoney(); });
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(m_view);
}

QString MemberManagementWindow::selectedCard() const
{
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : m_model->cardAt(rows.first().row());
}

// Guards the actions that work on one member. On false the operator has already been told to
// select one, so callers just return.
bool MemberManagementWindow::needSelection(QString *card)
{
    *card = selectedCard();
    if (!card->isEmpty())
        return true;
    m_prompter.showMessage(QStringLiteral("先选择会员，再进行操作！"), QStringLiteral("提示:"));
    return false;
}

// Without dialog data from the service nothing opens. The member is created only after the dialog
// was accepted, and the list is reloaded only if the service reports success.
void MemberManagementWindow::addMember()
{
    const std::optional<MemberDialogData> d = m_members.newMemberDialog(m_prompter);
    if (!d)
        return;
    MemberDialog dialog(m_members, *d, m_prompter, this);
    if (run(dialog) == QDialog::Accepted && m_members.createMember(dialog.form(), MemberOrigin::Management, m_prompter))
        m_model->reload();
}

void MemberManagementWindow::editMember()
{
    QString card;
    if (!needSelection(&card))
        return;
    const std::optional<MemberDialogData> d = m_members.editMemberDialog(card);
    if (!d)
        return;
    MemberDialog dialog(m_members, *d, m_prompter, this);
    // The service gets both the data the dialog was opened with and the fields as they are now.
    if (run(dialog) == QDialog::Accepted && m_members.editMember(*d, dialog.form(), m_prompter))
        m_model->reload();
}

namespace {

// A small dialog: labelled fields and one OK button.
struct SmallDialog : QDialog {
    // Callers add their rows here after construction. The layout is created without a parent and
    // becomes the dialog's own in the constructor, through addLayout().
    QFormLayout *form = new QFormLayout;
    SmallDialog(const QString &title, const QString &okCaption, QWidget *parent) : QDialog(parent)
    {
        setWindowTitle(title);
        auto *layout = new QVBoxLayout(this);
        layout->addLayout(form);
        QPushButton *ok = Fields::addOkCancelRow(layout, this);
        ok->setText(okCaption);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
};

} // namespace

// The proposed amount is only a starting value: the operator may change it, and the text in the
// field at the time of accepting is what gets refunded. No proposal means no dialog.
void MemberManagementWindow::refund()
{
    QString card;
    if (!needSelection(&card))
        return;
    const std::optional<double> proposal = m_members.refundProposal(card);
    if (!proposal)
        return;
    SmallDialog d(QStringLiteral("退卡"), QStringLiteral("退卡"), this);
    auto *cardLabel = new QLabel(card, &d);
    QLineEdit *amount = Fields::moneyEdit(QString(), Fields::Keys::Money, &d);
    // The name lets a dialog runner find the field with findChild(), since SmallDialog offers no
    // accessor for it.
    amount->setObjectName(QStringLiteral("amount"));
    amount->setText(MoneyText(*proposal));
    d.form->addRow(QStringLiteral("卡号："), cardLabel);
    d.form->addRow(QStringLiteral("应该金额："), amount);
    if (run(d) == QDialog::Accepted && m_members.refund(card, amount->text(), m_prompter))
        m_model->reload();
}

void MemberManagementWindow::addMoney()
{
    QString card;
    if (!needSelection(&card))
        return;
    SmallDialog d(QStringLiteral("加钱："), QStringLiteral("确定"), this);
    QLineEdit *amount = Fields::moneyEdit(QString(), Fields::Keys::SignedMoney, &d);
    amount->setObjectName(QStringLiteral("amount"));
    amount->setText(QStringLiteral("0"));
    d.form->addRow(QStringLiteral("加钱账号："), new QLabel(card, &d));
    d.form->addRow(QStringLiteral("加钱金额："), amount);
    // The prefilled 0 is selected, so the first digit typed replaces it instead of being added to
    // it.
    amount->setFocus();
    amount->selectAll();
    if (run(d) == QDialog::Accepted && m_members.addMoney(card, amount->text(), m_prompter))
        m_model->reload();
}

// The operator enters yuan, not points. The offer supplies both: the points are shown as a label,
// and the yuan value fills the field and can be changed before accepting.
void MemberManagementWindow::exchangePoints()
{
    QString card;
    if (!needSelection(&card))
        return;
    const auto offer = m_members.pointsOffer(card);
    if (!offer)
        return;
    SmallDialog d(QStringLiteral("兑换积分："), QStringLiteral("确定"), this);
    QLineEdit *yuan = Fields::moneyEdit(QString(), Fields::Keys::Digits, &d);
    yuan->setObjectName(QStringLiteral("yuan"));
    yuan->setText(QString::number(offer->yuan));
    d.form->addRow(QStringLiteral("共有积分："), new QLabel(QString::number(offer->points) + QStringLiteral("分"), &d));
    auto *row = new QHBoxLayout;
    row->addWidget(yuan);
    row->addWidget(new QLabel(QStringLiteral("元"), &d));
    d.form->addRow(QStringLiteral("可兑换人民币："), row);
    if (run(d) == QDialog::Accepted && m_members.exchangePoints(card, yuan->text(), m_prompter))
        m_model->reload();
}

// The records are read once, before the window opens, and are not refreshed while it is shown.
// Nothing is changed here, so the list keeps its rows and its selection.
void MemberManagementWindow::showRecords(int tab)
{
    QString card;
    if (!needSelection(&card))
        return;
    MemberRecordsWindow w(card, m_members.records(card), tab, this);
    run(w);
}

// The index of the chosen caption tells the service which field to search, so it follows the order
// of searchCaptions(). The result replaces the list until the next reload().
void MemberManagementWindow::search()
{
    m_model->showRows(m_members.search(m_searchBox->currentIndex(), m_searchEdit->text()));
}

// ------------------------------------------------------ MemberRecordsWindow

namespace {

// Builds a read-only table with one row more than the records, for the totals in bold. Ten records
// give eleven rows with the totals in row 10, and no records leave just the totals in row 0. A
// footer shorter than the headers leaves its last cells empty.
QTableWidget *recordTable(const QStringList &headers, const std::vector<QStringList> &rows, const QStringList &footer,
                          QWidget *parent)
{
    auto *t = new QTableWidget(int(rows.size()) + 1, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < rows[size_t(r)].size(); ++c)
            t->setItem(r, c, new QTableWidgetItem(rows[size_t(r)].at(c)));
    for (int c = 0; c < footer.size(); ++c) {
        auto *item = new QTableWidgetItem(footer.at(c));
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
        t->setItem(int(rows.size()), c, item);
    }
    // Comes after the cells are filled, because the widths are measured from their contents.
    t->resizeColumnsToContents();
    return t;
}

} // namespace

MemberRecordsWindow::MemberRecordsWindow(const QString &card, const MemberRecords &records, int tab, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(MemberOperations::recordsTitle(card));
    resize(900, 480);
    std::vector<QStringList> payments;
    for (const MemberPaymentRow &p : records.payments)
        payments.push_back({p.caho, p.dates, MoneyText2(p.xiji), MoneyText2(p.yaofei), MoneyText2(p.fufei), p.mi,
                            p.operatorName, p.bazu});
    // The totals are matched to the columns by position only: sum, bonus and goods stand at 2, 3
    // and 4, under the amounts they add up. A moved column needs its footer entry moved too.
    m_payments = recordTable({QStringLiteral("会员卡号"), QStringLiteral("加钱时间"), QStringLiteral("金额（元）"),
                              QStringLiteral("优惠金额（元）"), QStringLiteral("附加费（元）"), QStringLiteral("计算机名"),
                              QStringLiteral("管理员"), QStringLiteral("备注")},
                             payments,
                             {QStringLiteral("小计"), QString(), MoneyText2(records.paymentSum),
                              MoneyText2(records.paymentBonusSum), MoneyText2(records.paymentGoodsSum)},
                             this);
    std::vector<QStringList> usages;
    for (const MemberUsageRow &u : records.usages)
        usages.push_back({u.mi, u.caho, u.dates, u.timedu, MoneyText(u.rufei), MoneyText2(u.xiji), MoneyText(u.fufei),
                          MoneyText(u.yaofeis), MoneyText(u.sifei), u.cName, u.zhentype, u.ZHENHAO});
    // Here the empty strings in the footer are placeholders that keep each total under its column:
    // the deposit at 4, the charge at 5, nothing at 6, the bonus at 7 and the change at 8.
    m_usages = recordTable({QStringLiteral("电脑"), QStringLiteral("会员卡号"), QStringLiteral("上机时间"),
                            QStringLiteral("下机时间"), QStringLiteral("预交金额"), QStringLiteral("消费金额"),
                            QStringLiteral("附加费"), QStringLiteral("优惠"), QStringLiteral("找零"),
                            QStringLiteral("姓名"), QStringLiteral("证件类型"), QStringLiteral("证件号码")},
                           usages,
                           {QStringLiteral("小计"), QString(), QString(), QString(), MoneyText(records.usageDeposit),
                            MoneyText2(records.usageCharged), QString(), MoneyText(records.usageBonus),
                            MoneyText(records.usageChange)},
                           this);
    auto *tabs = new QTabWidget(this);
    tabs->addTab(m_payments, QStringLiteral("充钱记录"));
    tabs->addTab(m_usages, QStringLiteral("上机记录"));
    // Has to follow addTab(): an index without a page is ignored. The order of the two pages gives
    // the tab numbers that showRecords() passes in.
    tabs->setCurrentIndex(tab);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}

// --------------------------------------------------------------- LockScreen

LockScreen::LockScreen(MemberOperations &members, const QString &operatorName, Prompter &prompter, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_members(members),
      m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("锁定屏幕"));
    // About 71 percent opaque, so what lies behind the window shows through dimly.
    setWindowOpacity(180.0 / 255.0);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("lockPanel"));
    // Without its own background the panel would show the dark fill that paintEvent() draws behind
    // it.
    panel->setAutoFillBackground(true);
    panel->setFixedSize(360, 180);
    auto *title = new QLabel(QStringLiteral("锁定屏幕："), panel);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    title->setFont(big);
    m_name = new QLineEdit(operatorName, panel);
    m_password = new QLineEdit(panel);
    m_password->setEchoMode(QLineEdit::Password);
    auto *ok = new QPushButton(QStringLiteral("确定"), panel);
    connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
    // This is a plain QWidget, without the default button of a QDialog, so Enter in the password
    // field has to be connected by itself.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { confirm(); });
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("用户名："), m_name);
    form->addRow(QStringLiteral("用户密码："), m_password);
    auto *inner = new QVBoxLayout(panel);
    inner->addWidget(title);
    inner->addLayout(form);
    inner->addWidget(ok, 0, Qt::AlignRight);
    auto *outer = new QGridLayout(this);
    outer->addWidget(panel, 0, 0, Qt::AlignCenter);
    m_password->setFocus();
}

// The flag has to be set before close(), because closeEvent() ignores the request while it is
// false. The callback runs after the window has closed. On a refusal the name stays and only the
// password is emptied for another try.
void LockScreen::confirm()
{
    if (m_members.unlock(m_name->text(), m_password->text(), m_prompter)) {
        m_unlocked = true;
        close();
        if (onUnlocked)
            onUnlocked();
        return;
    }
    m_password->clear();
    m_password->setFocus();
}

void LockScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(20, 30, 50));
}

void LockScreen::keyPressEvent(QKeyEvent *e)
{
    // Escape and the like do not leave the lock.
    if (e->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(e);
}

// Close requests from the window system arrive here as well as the close() in confirm(), and they
// are ignored until the unlock has succeeded.
void LockScreen::closeEvent(QCloseEvent *e)
{
    if (m_unlocked)
        e->accept();
    else
        e->ignore();
}
