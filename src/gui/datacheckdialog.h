#pragma once
#include <QDialog>

#include <functional>

#include "service/service.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// "数据检查": the consistency report of both databases, as `ltservice
// --check` prints it, with a verdict on top and a button to check again.
// The check itself is passed in (the console runs the service's check on
// its open databases).
class DataCheckDialog : public QDialog {
    Q_OBJECT
public:
    using Runner = std::function<CheckReport()>;
    explicit DataCheckDialog(Runner runner, QWidget *parent = nullptr);

    // Runs the check and shows its report.
    void recheck();
    QString verdict() const;
    QString reportText() const;

private:
    Runner m_runner;
    QLabel *m_verdict = nullptr;
    QPlainTextEdit *m_report = nullptr;
    QPushButton *m_again = nullptr;
};
