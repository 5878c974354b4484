/*
 * Lets the user edit, test and save the connection to the data server. The dialog itself stores
 * nothing: config() builds the values from the widgets, testConnection() tries exactly those, and
 * EditDataServerSettings writes them after the dialog is accepted. ConsoleDataServerUi offers the
 * same editing to the log-in, along with a connect that goes through the service.
 */
#include "gui/dataserverdialog.h"

#include "service/service.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

DataServerDialog::DataServerDialog(const DataServerConfig &config, bool remote, QWidget *parent)
    : QDialog(parent), m_base(config)
{
    setWindowTitle(QStringLiteral("修改数据库服务器："));
    auto *form = new QFormLayout;
    m_address = new QLineEdit(config.host, this);
    m_port = new QSpinBox(this);
    m_port->setRange(1, 65535);
    // The spin box clamps to its range, so a stored port of 0 is shown as 1, and config() then
    // returns 1.
    m_port->setValue(config.port);
    m_database = new QLineEdit(config.database, this);
    // An empty stored user is replaced in the field, so accepting the dialog untouched saves the
    // replacement.
    m_user = new QLineEdit(config.user.isEmpty() ? QStringLiteral("UseName") : config.user, this);
    m_password = new QLineEdit(config.password, this);
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("数据库IP地址："), m_address);
    form->addRow(QStringLiteral("端口："), m_port);
    form->addRow(QStringLiteral("数据库名："), m_database);
    form->addRow(QStringLiteral("用户名："), m_user);
    form->addRow(QStringLiteral("密码："), m_password);
    m_remote = new QCheckBox(QStringLiteral("远程数据库方式"), this);
    m_remote->setChecked(remote);
    m_test = new QPushButton(QStringLiteral("测试连接"), this);
    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(QStringLiteral("保存(&Y)"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消(&N)"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_remote);
    layout->addWidget(m_test);
    layout->addWidget(m_result);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

DataServerConfig DataServerDialog::config() const
{
    // Starts from the configuration passed in, so settings without a field in this dialog keep
    // their values.
    DataServerConfig c = m_base;
    c.host = m_address->text().trimmed();
    // A blank or all-space address falls back to a fixed default, so the host is never empty.
    if (c.host.isEmpty())
        c.host = QStringLiteral("192.168.1.23");
    c.port = m_port->value();
    c.database = m_database->text().trimmed();
    c.user = m_user->text().trimmed();
    // Unlike the other text fields the password is not trimmed, because spaces may belong to it.
    c.password = m_password->text();
    return c;
}

bool DataServerDialog::remote() const
{
    return m_remote->isChecked();
}

QString DataServerDialog::testConnection()
{
    m_result->setText(QStringLiteral("正在连接……"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the label and cursor update before the blocking test. User input is held back, so a
    // second click cannot start another test from inside this one.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Bounded by the connection time-out of the settings.
    const QString problem = DataServerLink::testConnection(config());
    QApplication::restoreOverrideCursor();
    // An empty string from the link means success; other text is the problem to show.
    const QString text = problem.isEmpty() ? QStringLiteral("连接成功，会员卡数据表都在。") : problem;
    m_result->setText(text);
    return text;
}

bool EditDataServerSettings(QWidget *parent, const QString &why)
{
    Settings settings;
    const bool remote = settings.boolean(QStringLiteral("netse"), QStringLiteral("netprin"));
    DataServerDialog d(DataServerConfig::fromSettings(), remote, parent);
    // The result label carries the reason for opening until a connection test overwrites it.
    if (!why.isEmpty())
        d.resultLabel()->setText(why);
    // Cancelling leaves the stored settings as they were.
    if (d.exec() != QDialog::Accepted)
        return false;
    d.config().save();
    settings.setBoolean(QStringLiteral("netse"), QStringLiteral("netprin"), d.remote());
    return true;
}

bool ConsoleDataServerUi::connect(QString *why)
{
    // The connect call blocks, so the wait cursor is set around it; each override must be matched
    // by one restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = m_service.connectDataServer(why);
    QApplication::restoreOverrideCursor();
    return ok;
}

bool ConsoleDataServerUi::askDataServer(const QString &why)
{
    return EditDataServerSettings(m_parent, why);
}
