#pragma once
#include "service/frontend.h"

#include <QDialog>

class CardData;
class Prompter;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// "老版会员数据转到新版上": converts the member cards of an older version's
// card database file.
class OldCardsDialog : public QDialog {
    Q_OBJECT
public:
    OldCardsDialog(CardData &cards, const QString &operatorName, Prompter &prompter, QWidget *parent = nullptr);

    QLineEdit *pathEdit() const { return m_path; }
    QPushButton *browseButton() const { return m_browse; }
    QPushButton *startButton() const { return m_start; }
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *progressBar() const { return m_progress; }
    const ImportOutcome &outcome() const { return m_outcome; }

    // "开始转换": a path of four characters or fewer does nothing.
    void start();

private:
    void browse();

    CardData &m_cards;
    QString m_operator;
    Prompter &m_prompter;
    QLineEdit *m_path;
    QPushButton *m_browse;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_start;
    ImportOutcome m_outcome;
};

// The import of another billing product's member export: the file is read
// and shown first (members and refused lines); "开始导入" writes.
class MemberImportDialog : public QDialog {
    Q_OBJECT
public:
    MemberImportDialog(CardData &cards, const QString &operatorName, Prompter &prompter, QWidget *parent = nullptr);

    // Reads `path` and shows the preview (nothing is written).
    void preview(const QString &path);
    // Stores the previewed members.
    void import();

    QLineEdit *pathEdit() const { return m_path; }
    QLineEdit *passwordEdit() const { return m_password; }
    QCheckBox *activationBox() const { return m_activation; }
    QTableWidget *previewTable() const { return m_table; }
    QPlainTextEdit *problemsView() const { return m_problems; }
    QLabel *helpLabel() const { return m_help; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *importButton() const { return m_import; }
    const MemberExport &members() const { return m_members; }
    const ImportOutcome &outcome() const { return m_outcome; }

private:
    void browse();

    CardData &m_cards;
    QString m_operator;
    Prompter &m_prompter;
    QLabel *m_help;
    QLineEdit *m_path;
    QLineEdit *m_password;
    QCheckBox *m_activation;
    QTableWidget *m_table;
    QPlainTextEdit *m_problems;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_import;
    MemberExport m_members;
    ImportOutcome m_outcome;
};
