#pragma once
#include "service/dataserverlink.h"
#include "service/frontend.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class Service;

// "修改数据库服务器：": where the shared card data lives. Address, user
// name and password, port and database, the "远程数据库方式" box, and
// "测试连接", which tries the values typed and says what failed (host
// unreachable, password refused, tables missing). The password is typed
// hidden and stored enciphered by the caller (DataServerConfig::save).
class DataServerDialog : public QDialog {
public:
    DataServerDialog(const DataServerConfig &config, bool remote, QWidget *parent = nullptr);

    DataServerConfig config() const;
    bool remote() const;
    // Runs the connection test on the values typed; the text shown.
    QString testConnection();

    QLineEdit *addressEdit() const { return m_address; }
    QLineEdit *userEdit() const { return m_user; }
    QLineEdit *passwordEdit() const { return m_password; }
    QSpinBox *portBox() const { return m_port; }
    QCheckBox *remoteBox() const { return m_remote; }
    QPushButton *testButton() const { return m_test; }
    QLabel *resultLabel() const { return m_result; }

private:
    DataServerConfig m_base;
    QLineEdit *m_address;
    QSpinBox *m_port;
    QLineEdit *m_database;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QCheckBox *m_remote;
    QPushButton *m_test;
    QLabel *m_result;
};

// Opens the dialog on the stored values (why, when given, in its result
// line). On "保存(&Y)" the address, port, database, user, enciphered
// password and the "远程数据库方式" box (netse/netprin) are written and
// true is returned.
bool EditDataServerSettings(QWidget *parent, const QString &why = QString());

// The start-up log-in's way to the operators on the data server: connects
// through the service's link, and after a failed try opens the dialog.
class ConsoleDataServerUi final : public DataServerUi {
public:
    explicit ConsoleDataServerUi(Service &service, QWidget *parent = nullptr) : m_service(service), m_parent(parent) {}
    bool connect(QString *why) override;
    bool askDataServer(const QString &why) override;

private:
    Service &m_service;
    QWidget *m_parent;
};
