#pragma once
#include "service/frontend.h"

#include <QDialog>
#include <QLabel>
#include <map>

class CardData;
class Clock;
class Prompter;
class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class SqliteDb;

// "老板查账：" — the owner's password. The review opens only for the
// password of the owner account, checked against its stored hash.
class OwnerPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit OwnerPasswordDialog(QWidget *parent = nullptr);
    QLineEdit *passwordEdit() const { return m_password; }
    QString password() const;

private:
    QLineEdit *m_password;
};

// Shows the password dialog; true when it was confirmed with the owner's
// password. A wrong password shows "您没有这个权限！禁止操作！"; "取消"
// does nothing.
bool askOwnerPassword(CardData &cards, Prompter &prompter, QWidget *parent = nullptr);

// The picture of the phone client's download page; a click opens the page.
class QrCodeLabel : public QLabel {
    Q_OBJECT
public:
    explicit QrCodeLabel(QWidget *parent = nullptr);
    void setUrl(const QString &url);
    QString url() const { return m_url; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_url;
};

// "老板查账：" — the owner's review: a period, an operator, one of four
// reports in a striped table, the takings of the period as a chart, and
// the export of the table.
class ReviewWindow : public QDialog {
    Q_OBJECT
public:
    ReviewWindow(SqliteDb &db, CardData &cards, const Clock &clock, Prompter &prompter, QWidget *parent = nullptr);

    // Computes the selected report (nothing when none is selected) and the chart.
    void runQuery();
    // Writes the shown table as a spreadsheet (the "导出XLS" format).
    bool exportTable(const QString &path, QString *error = nullptr);

    QDateTimeEdit *fromEdit() const { return m_from; }
    QDateTimeEdit *toEdit() const { return m_to; }
    QRadioButton *periodButton(ReviewPeriod p) const { return m_periods.at(p); }
    QComboBox *operatorBox() const { return m_operators; }
    QListWidget *reportList() const { return m_reports; }
    QPushButton *queryButton() const { return m_query; }
    QPushButton *exportButton() const { return m_export; }
    QTableWidget *table() const { return m_table; }
    QChartView *chartView() const { return m_chart; }
    QrCodeLabel *qrCode() const { return m_qr; }
    const ReviewReport &report() const { return m_report; }
    const TakingsSeries &takings() const { return m_takings; }
    ReviewFilter currentFilter() const;

    // The setting holding the download page of the phone client.
    static constexpr const char *kUrlSection = "review";
    static constexpr const char *kUrlKey = "phoneurl";
    // Odd rows of the result (BGR F9F4F4).
    static QColor stripeColour() { return QColor(0xF4, 0xF4, 0xF9); }

private:
    void showReport();
    void showChart();
    void chooseExportFile();

    SqliteDb &m_db;
    CardData &m_cards;
    const Clock &m_clock;
    Prompter &m_prompter;
    QDateTimeEdit *m_from;
    QDateTimeEdit *m_to;
    std::map<ReviewPeriod, QRadioButton *> m_periods;
    QComboBox *m_operators;
    QPushButton *m_query;
    QListWidget *m_reports;
    QTableWidget *m_table;
    QChartView *m_chart;
    QrCodeLabel *m_qr;
    QLabel *m_chartNote;
    QPushButton *m_export;
    ReviewReport m_report;
    TakingsSeries m_takings;
};
