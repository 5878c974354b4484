#pragma once
#include "service/dataserverlink.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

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
