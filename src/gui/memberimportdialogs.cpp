/*
 * Two dialogs bring member data into a CardData store: one converts an old card database straight
 * from its path, the other first parses a text export into a preview and then imports the parsed
 * rows. Both do the work synchronously inside a button handler, with a callback that moves the
 * progress bar. The result is kept in m_outcome and reported through the prompter, and the dialog
 * accepts itself only on success; after a failure it stays open for another try. In the second
 * dialog, preview() must have filled m_members with at least one member before import() does
 * anything.
 */
#include "gui/memberimportdialogs.h"

#include "service/frontend.h"
#include "service/service.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Keeps the bar moving without repainting for every row.
ImportProgress barProgress(QProgressBar *bar)
{
    // The lambda holds a bare pointer, so the bar must outlive the operation that calls it. The
    // maximum is kept at 1 or more because a range of 0 to 0 turns a QProgressBar into a busy
    // indicator: done 0 of total 0 is shown as 0 of 1.
    return [bar](int done, int total) {
        bar->setMaximum(std::max(total, 1));
        bar->setValue(done);
        // The running job blocks the event loop, so pending events are pumped here to let the bar
        // repaint. User input is held back until later, which keeps a click from closing the
        // dialog or starting a second run in the middle of the job.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
}

// The foot of both dialogs: a status line, a progress bar and the buttons
// on the right.
void addFoot(QVBoxLayout *layout, QLabel *status, QProgressBar *progress, std::initializer_list<QPushButton *> buttons)
{
    layout->addWidget(status);
    // A new bar has a value below its minimum and counts as not started; 0 makes it begin as an
    // empty bar.
    progress->setValue(0);
    layout->addWidget(progress);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton *b : buttons)
        row->addWidget(b);
    layout->addLayout(row);
}

} // namespace

// ------------------------------------------------------------ old card database

OldCardsDialog::OldCardsDialog(CardData &cards, const QString &operatorName, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_cards(cards), m_operator(operatorName), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("老版会员数据转到新版上"));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("老数据库路径：")));
    m_path = new QLineEdit(QDir::toNativeSeparators(defaultOldCardDatabase()));
    m_path->setObjectName(QStringLiteral("oldDatabasePath"));
    row->addWidget(m_path, 1);
    m_browse = new QPushButton(QStringLiteral("浏览. . . "));
    row->addWidget(m_browse);
    layout->addLayout(row);
    m_status = new QLabel(QStringLiteral("转换："));
    m_progress = new QProgressBar;
    m_start = new QPushButton(QStringLiteral("开始转换"));
    addFoot(layout, m_status, m_progress, {m_start});
    connect(m_browse, &QPushButton::clicked, this, &OldCardsDialog::browse);
    connect(m_start, &QPushButton::clicked, this, &OldCardsDialog::start);
    resize(520, 150);
}

void OldCardsDialog::browse()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), m_path->text());
    // Cancelling the file picker returns an empty string, and the path already entered is then
    // kept.
    if (!chosen.isEmpty())
        m_path->setText(QDir::toNativeSeparators(chosen));
}

void OldCardsDialog::start()
{
    QString path = m_path->text().trimmed();
    // A path of four characters or fewer after trimming is ignored without a message: ".mdb" stops
    // here, "a.mdb" goes on.
    if (path.size() <= 4)
        return;
    // The field shows native separators, so they are turned back here: "D:\old\a.mdb" becomes
    // "D:/old/a.mdb".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    m_start->setEnabled(false);
    m_status->setText(QStringLiteral("正在转换会员数据......."));
    m_outcome = convertOldCardDatabase(m_cards, path, m_operator, barProgress(m_progress));
    // On failure the label and button return to their idle state before the message appears, so
    // the path can be corrected and the conversion started again.
    if (!m_outcome.ok) {
        m_status->setText(QStringLiteral("转换："));
        m_start->setEnabled(true);
        m_prompter.showMessage(m_outcome.message, QStringLiteral("提示："));
        return;
    }
    m_prompter.showMessage(m_outcome.message, QStringLiteral("提示："));
    accept();
}

// ------------------------------------------------------------ member export

MemberImportDialog::MemberImportDialog(CardData &cards, const QString &operatorName, Prompter &prompter,
                                       QWidget *parent)
    : QDialog(parent), m_cards(cards), m_operator(operatorName), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("导入其它软件的会员"));
    auto *layout = new QVBoxLayout(this);
    m_help = new QLabel(memberExportHelpText());
    m_help->setWordWrap(true);
    m_help->setObjectName(QStringLiteral("importHelp"));
    layout->addWidget(m_help);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("会员文件：")));
    m_path = new QLineEdit;
    // The path can change only through browse() and preview(), so the file shown is the one
    // m_members was read from.
    m_path->setReadOnly(true);
    row->addWidget(m_path, 1);
    auto *browse = new QPushButton(QStringLiteral("浏览. . ."));
    row->addWidget(browse);
    layout->addLayout(row);
    auto *options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("初始密码：")));
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    options->addWidget(m_password);
    m_activation = new QCheckBox(QStringLiteral("需要激活才能登录上机"));
    m_activation->setChecked(true);
    options->addWidget(m_activation);
    options->addStretch();
    layout->addLayout(options);
    m_table = new QTableWidget(0, 4);
    m_table->setHorizontalHeaderLabels({QStringLiteral("行"), QStringLiteral("卡号"), QStringLiteral("姓名"),
                                        QStringLiteral("余额(元)")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAlternatingRowColors(true);
    layout->addWidget(m_table, 2);
    layout->addWidget(new QLabel(QStringLiteral("不导入的行：")));
    m_problems = new QPlainTextEdit;
    m_problems->setReadOnly(true);
    m_problems->setMaximumHeight(110);
    layout->addWidget(m_problems, 1);
    m_status = new QLabel;
    m_progress = new QProgressBar;
    m_import = new QPushButton(QStringLiteral("开始导入"));
    // Stays disabled until a preview finds at least one member to import.
    m_import->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("关闭"));
    addFoot(layout, m_status, m_progress, {m_import, close});
    connect(browse, &QPushButton::clicked, this, &MemberImportDialog::browse);
    connect(m_import, &QPushButton::clicked, this, &MemberImportDialog::import);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(620, 620);
}

void MemberImportDialog::browse()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.txt"));
    if (!chosen.isEmpty())
        preview(chosen);
}

void MemberImportDialog::preview(const QString &path)
{
    m_path->setText(QDir::toNativeSeparators(path));
    m_members = readMemberExport(path);
    // The previous file's rows and problems are cleared before the result is checked, so an
    // unreadable file doesn't leave another file's members on display.
    m_table->setRowCount(0);
    m_problems->clear();
    m_progress->setValue(0);
    if (!m_members.ok) {
        m_status->setText(m_members.error);
        m_import->setEnabled(false);
        m_prompter.showMessage(m_members.error, QStringLiteral("提示："));
        return;
    }
    // The rows must exist before the cells are filled, since setItem() doesn't add rows. The table
    // takes ownership of each item.
    m_table->setRowCount(int(m_members.members.size()));
    for (int r = 0; r < int(m_members.members.size()); ++r) {
        const ExportedMember &m = m_members.members[size_t(r)];
        const QStringList cells = {QString::number(m.line), m.cardNumber, m.holder, MoneyText2(m.balance)};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    QStringList lines;
    for (const ExportProblem &p : m_members.problems)
        lines << QStringLiteral("第%1行：%2    %3").arg(p.line).arg(p.reason, p.text);
    m_problems->setPlainText(lines.join(QLatin1Char('\n')));
    double total = 0;
    for (const ExportedMember &m : m_members.members)
        total += m.balance;
    m_status->setText(QStringLiteral("文件编码 %1：可导入 %2 个会员，余额合计 %3 元；%4 行不导入。")
                          .arg(m_members.encoding)
                          .arg(m_members.members.size())
                          .arg(MoneyText2(total))
                          .arg(m_members.problems.size()));
    // A file can be read successfully and still hold only rejected lines; the button then stays
    // disabled while the problems are listed.
    m_import->setEnabled(!m_members.members.empty());
}

void MemberImportDialog::import()
{
    if (!m_members.ok || m_members.members.empty())
        return;
    // The options are read at the moment of the click, so changes made after the preview count.
    // The password is passed on exactly as typed, even when empty.
    MemberImportOptions options;
    options.password = m_password->text();
    options.needsActivation = m_activation->isChecked();
    options.operatorName = m_operator;
    m_import->setEnabled(false);
    // Imports the members parsed by preview() without reading the file again, so the import
    // matches the table even if the file has changed since.
    m_outcome = importExportedMembers(m_cards, m_members, options, barProgress(m_progress));
    m_status->setText(m_outcome.ok ? QStringLiteral("导入完成") : QStringLiteral("导入失败"));
    m_prompter.showMessage(m_outcome.message, QStringLiteral("提示："));
    // The button is enabled again only after a failure; a retry uses the same parsed members with
    // the options as they then stand.
    if (m_outcome.ok)
        accept();
    else
        m_import->setEnabled(true);
}
