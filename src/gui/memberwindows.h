#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QWidget>

#include <functional>
#include <vector>

#include "service/service.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTableWidget;
class Prompter;

// The member dialog ("添加会员", "修改会员:", "加入会员:").
class MemberDialog : public QDialog {
public:
    MemberDialog(MemberOperations &members, const MemberDialogData &data, Prompter &prompter,
                 QWidget *parent = nullptr);
    ~MemberDialog() override;
    // How many member dialogs exist (a card reader opens none while one does).
    static int openCount();
    MemberForm form() const;
    const MemberDialogData &data() const { return m_data; }

    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *moneyEdit() const { return m_money; }
    QLineEdit *bonusEdit() const { return m_bonus; }
    QLineEdit *pointsEdit() const { return m_points; }
    QLineEdit *passwordEdit() const { return m_password; }
    QLineEdit *documentEdit() const { return m_document; }
    QComboBox *classBox() const { return m_class; }
    QComboBox *stateBox() const { return m_state; }
    QLabel *passwordNote() const { return m_note; }

private:
    void setForm(const MemberForm &f);

    MemberOperations &m_members;
    MemberDialogData m_data;
    Prompter &m_prompter;
    QLineEdit *m_card, *m_name, *m_money, *m_points, *m_remark, *m_password, *m_bonus, *m_document;
    QComboBox *m_docType, *m_class, *m_state;
    QLabel *m_note;
};

// The member list, loaded a page at a time so that 100,000 members open at
// once; sorting asks the database for the order.
class MemberListModel : public QAbstractTableModel {
public:
    explicit MemberListModel(const MemberOperations &members, QObject *parent = nullptr);
    static constexpr int kPage = 200;
    // "最后上机时间": the list opens with the latest log-in first.
    static constexpr int kLastLoginColumn = 10;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    void sort(int column, Qt::SortOrder order) override;

    // Every member in the current order (the list after a change).
    void reload();
    // Only these rows (a search result).
    void showRows(std::vector<Tfeica3> rows);
    QString cardAt(int row) const;
    static QStringList headers();

private:
    const MemberOperations &m_members;
    std::vector<Tfeica3> m_rows;
    // Another page may follow: the last one read was full. Counting 100,000
    // rows first would cost the opening more than the page itself.
    bool m_more = false;
    bool m_searching = false;
    int m_column = kLastLoginColumn;
    bool m_descending = true;
};

// "会员管理".
class MemberManagementWindow : public QDialog {
public:
    MemberManagementWindow(MemberOperations &members, Prompter &prompter, QWidget *parent = nullptr);

    // Runs a sub-dialog; the default is exec(). Tests answer instead.
    void setDialogRunner(std::function<int(QDialog &)> runner) { m_runner = std::move(runner); }

    void addMember();
    void editMember();
    void refund();
    void addMoney();
    void exchangePoints();
    void showRecords(int tab);  // 0 "充钱记录", 1 "上机记录"
    void search();

    QTableView *view() const { return m_view; }
    MemberListModel *model() const { return m_model; }
    QComboBox *searchBox() const { return m_searchBox; }
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QString selectedCard() const;

private:
    int run(QDialog &d) { return m_runner ? m_runner(d) : d.exec(); }
    bool needSelection(QString *card);

    MemberOperations &m_members;
    Prompter &m_prompter;
    QTableView *m_view;
    MemberListModel *m_model;
    QComboBox *m_searchBox;
    QLineEdit *m_searchEdit;
    std::function<int(QDialog &)> m_runner;
};

// "会员-<card> 加钱记录及上机记录:".
class MemberRecordsWindow : public QDialog {
public:
    MemberRecordsWindow(const QString &card, const MemberRecords &records, int tab, QWidget *parent = nullptr);
    QTableWidget *paymentsTable() const { return m_payments; }
    QTableWidget *usagesTable() const { return m_usages; }

private:
    QTableWidget *m_payments, *m_usages;
};

// "锁定屏幕": covers the screen until the operator's password is typed.
class LockScreen : public QWidget {
public:
    LockScreen(MemberOperations &members, const QString &operatorName, Prompter &prompter, QWidget *parent = nullptr);
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *passwordEdit() const { return m_password; }
    void confirm();  // "确定"
    bool isUnlocked() const { return m_unlocked; }
    std::function<void()> onUnlocked;

protected:
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    MemberOperations &m_members;
    Prompter &m_prompter;
    QLineEdit *m_name, *m_password;
    bool m_unlocked = false;
};
