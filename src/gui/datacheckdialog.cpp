/*
 * Shows the result of a check that the caller supplies as a function. The constructor builds the
 * widgets and runs the first check at once; the again button repeats it through recheck(), which
 * replaces headline and details together. The runner is called directly from the dialog, so a slow
 * check holds up the window until it returns.
 */
#include "gui/datacheckdialog.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

DataCheckDialog::DataCheckDialog(Runner runner, QWidget *parent) : QDialog(parent), m_runner(std::move(runner))
{
    setWindowTitle(QStringLiteral("数据检查"));
    m_verdict = new QLabel(this);
    QFont big = m_verdict->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    m_verdict->setFont(big);
    m_report = new QPlainTextEdit(this);
    m_report->setReadOnly(true);
    m_report->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_again = new QPushButton(QStringLiteral("重新检查"), this);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_again);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_verdict);
    layout->addWidget(m_report, 1);
    layout->addLayout(buttons);
    resize(760, 460);
    connect(m_again, &QPushButton::clicked, this, &DataCheckDialog::recheck);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because recheck() writes into m_verdict and m_report.
    recheck();
}

void DataCheckDialog::recheck()
{
    const CheckReport report = m_runner ? m_runner() : CheckReport{};
    // lines() must give at least one line, even for the default report used without a runner,
    // since takeLast() needs a non-empty list. From "a", "b", "c" the headline is "c" and the text
    // box gets "a" and "b".
    QStringList lines = report.lines();
    // The verdict is the headline; the report keeps the details.
    const QString verdictLine = lines.takeLast();
    m_verdict->setText(verdictLine);
    m_verdict->setStyleSheet(report.ok() ? QStringLiteral("color: #1a7f37;") : QStringLiteral("color: #c62828;"));
    m_report->setPlainText(lines.join(QLatin1Char('\n')));
}

QString DataCheckDialog::verdict() const { return m_verdict->text(); }

QString DataCheckDialog::reportText() const { return m_report->toPlainText(); }
