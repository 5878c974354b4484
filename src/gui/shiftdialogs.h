/*
 * Declares the console's dialogs for logging in, authorising a single action, handing over a
 * shift, and maintaining operator accounts and passwords. DialogLoginUi and DialogHandoverUi adapt
 * two of them to the service interfaces LoginUi and HandoverUi, so service code can ask for an
 * answer without knowing about widgets. Dialogs that read or change accounts take a ShiftStore and
 * a Prompter by reference, and both must outlive the dialog. The public accessors hand out the
 * live widgets, so a caller can fill in or read a dialog without the user.
 */
#pragma once
#include "service/frontend.h"
#include "service/service.h"

#include <QDialog>

// Forward declarations are enough because the widgets appear here just as pointers. A source file
// that calls through one of the accessors has to include the matching Qt header itself.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class Prompter;

// "登录:" (TdenluForm1): the start-up log-in dialog.
class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(const QStringList &names, const QString &preselected, QWidget *parent = nullptr);
    // Returned by value, so the caller can keep the answer after the dialog has been destroyed.
    LoginAnswer answer() const;
    QComboBox *nameBox() const { return m_name; }
    QLineEdit *passwordBox() const { return m_password; }
    QCheckBox *autoBox() const { return m_auto; }
    QPushButton *loginButton() const { return m_login; }

private:
    QComboBox *m_name;
    QLineEdit *m_password;
    QCheckBox *m_auto;
    QPushButton *m_login;
};

// The console's LoginUi: runs LoginDialog modally.
class DialogLoginUi : public LoginUi {
public:
    // Stores the pointer without taking ownership: the class has no destructor that would delete
    // it, so the widget must still exist when it is used as a parent.
    explicit DialogLoginUi(QWidget *parent = nullptr) : m_parent(parent) {}
    // An empty optional means there is no answer, which keeps that case apart from an answer whose
    // fields are blank. Callers must test it before reading the value.
    std::optional<LoginAnswer> askLogin(const QStringList &names, const QString &preselected) override;

private:
    QWidget *m_parent;
};

// "管理员登录：" (TdengluForm1): another account authorises one action.
class ElevationDialog : public QDialog {
    Q_OBJECT
public:
    explicit ElevationDialog(QWidget *parent = nullptr);
    QString name() const;
    QString password() const;
    QLineEdit *nameBox() const { return m_name; }
    QLineEdit *passwordBox() const { return m_password; }

private:
    QLineEdit *m_name;
    QLineEdit *m_password;
};
// Runs the elevation dialog for `right`; true when an entitled account
// confirmed (messages shown through the prompter).
bool RunElevation(ShiftStore &store, int right, Prompter &prompter, QWidget *parent);

// "交班" (TjiaobanForm1): summary, linked amounts, successor and password.
class HandoverDialog : public QDialog {
    Q_OBJECT
public:
    HandoverDialog(ShiftStore &store, Prompter &prompter, const ShiftSummary &summary,
                   const std::vector<OperatorRow> &successors, QWidget *parent = nullptr);
    ~HandoverDialog() override;
    HandoverInput input() const;

    QTableWidget *summaryTable() const { return m_summary; }
    QLineEdit *handedInBox() const { return m_handedIn; }
    QLineEdit *keptBox() const { return m_kept; }
    QLineEdit *depositsBox() const { return m_deposits; }
    QComboBox *successorBox() const { return m_successor; }
    QLineEdit *passwordBox() const { return m_password; }
    QPushButton *okButton() const { return m_ok; }
    // The password check run when the box is left and before confirming:
    // on a mismatch "密码不对，不能交班！", the box is cleared and focused.
    bool checkPassword();

private:
    // Both boxes are passed in, so the same method can serve a pair of amounts in either
    // direction.
    void linkAmounts(QLineEdit *changed, QLineEdit *other);

    // Held as references: the dialog owns neither object and cannot be pointed at another one
    // later.
    ShiftStore &m_store;
    Prompter &m_prompter;
    // Held by value, so the rows stay valid even if the list given to the constructor goes away
    // while the dialog is open.
    std::vector<OperatorRow> m_successors;
    // A binary double, so sums can be off in the last digits: 0.1 + 0.2 is not exactly 0.3. Round
    // amounts before comparing them with it.
    double m_total;
    QTableWidget *m_summary;
    QLineEdit *m_handedIn, *m_kept, *m_deposits, *m_remark, *m_password;
    QComboBox *m_successor;
    QCheckBox *m_print;
    QPushButton *m_ok;
};

class DialogHandoverUi : public HandoverUi {
public:
    // Only stores its arguments. No widget is created here, so the object can be built well before
    // a handover; the store and the prompter have to live as long as it does.
    DialogHandoverUi(ShiftStore &store, Prompter &prompter, QWidget *parent = nullptr)
        : m_store(store), m_prompter(prompter), m_parent(parent) {}
    std::optional<HandoverInput> askHandover(const ShiftSummary &summary,
                                             const std::vector<OperatorRow> &successors) override;

private:
    ShiftStore &m_store;
    Prompter &m_prompter;
    QWidget *m_parent;
};

// "用户设置：" (TUseNameSetForm1): the operator accounts.
class OperatorAccountsDialog : public QDialog {
    Q_OBJECT
public:
    OperatorAccountsDialog(ShiftStore &store, Prompter &prompter, QWidget *parent = nullptr);
    void reload();
    void selectRow(int row);
    void setChecked(int rightValue, bool on);
    int checkedRights() const;
    // This and the next two methods are public and report their outcome as a bool, so an account
    // operation can be run directly, without a button click.
    bool add();
    bool modify();
    bool remove();

    QTableWidget *grid() const { return m_grid; }
    QLineEdit *nameBox() const { return m_name; }
    QLineEdit *passwordBox() const { return m_password; }
    QLineEdit *remarkBox() const { return m_remark; }
    QListWidget *rightsList() const { return m_rights; }
    QPushButton *modifyButton() const { return m_modify; }
    QPushButton *deleteButton() const { return m_delete; }

private:
    ShiftStore &m_store;
    Prompter &m_prompter;
    // A copy in memory that does not follow the store by itself: it is only as fresh as the last
    // time it was filled.
    std::vector<OperatorRow> m_rows;
    // Kept as text and not as a row number, so it does not come to mean another entry when rows
    // are added or reordered.
    QString m_selected;
    QTableWidget *m_grid;
    QLineEdit *m_name, *m_password, *m_remark;
    QListWidget *m_rights;
    QPushButton *m_add, *m_modify, *m_delete;
};

// "管理员修改密码" (TUseNameRePassForm1).
class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    ChangePasswordDialog(ShiftStore &store, Prompter &prompter, const QString &operatorName, QWidget *parent = nullptr);
    bool confirm();
    QLineEdit *oldBox() const { return m_old; }
    QLineEdit *newBox() const { return m_new; }
    QLineEdit *againBox() const { return m_again; }

protected:
    // Qt calls this just for objects on which the dialog was installed as an event filter.
    // Returning true stops the event there; returning false lets the watched object handle it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ShiftStore &m_store;
    Prompter &m_prompter;
    QLineEdit *m_name, *m_old, *m_new, *m_again;
    QPushButton *m_ok;
};
