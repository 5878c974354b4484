/*
 * Checks the owner's password and provides a window that queries takings by report, period and
 * operator, draws them as a chart and exports them. Period buttons, report list and query button
 * lead to runQuery(), which stores its results in m_report and m_takings; showReport() and
 * showChart() draw from those. The export uses the stored report as well, so it matches the table
 * even if the conditions were edited since. The password check is a separate step that the window
 * does not run itself. Database, cards, clock and prompter are held by reference and must outlive
 * the window.
 */
#include "gui/ownerreview.h"

#include "service/frontend.h"
#include "service/service.h"
#include "gui/qrcodeimage.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>

// ------------------------------------------------------------ password

OwnerPasswordDialog::OwnerPasswordDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("老板查账："));
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("请输入密码：")));
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setObjectName(QStringLiteral("ownerPassword"));
    row->addWidget(m_password, 1);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_password->setFocus();
}

QString OwnerPasswordDialog::password() const
{
    return m_password->text();
}

// Gives one attempt per call. Cancelling returns false silently, while a wrong password also shows
// a message.
bool askOwnerPassword(CardData &cards, Prompter &prompter, QWidget *parent)
{
    OwnerPasswordDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (verifyOwnerPassword(cards, dialog.password()))
        return true;
    prompter.showMessage(QStringLiteral("您没有这个权限！禁止操作！"), QStringLiteral("提示："));
    return false;
}

// ------------------------------------------------------------ QR code

QrCodeLabel::QrCodeLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setObjectName(QStringLiteral("phoneQrCode"));
}

void QrCodeLabel::setUrl(const QString &url)
{
    m_url = url.trimmed();
    const QImage image = qrCodeImage(m_url, 3);
    // A null image means there is no code to show, and a hint takes its place. A label holds
    // either a picture or a text, so the text has to be set after the empty pixmap. Cursor and
    // tooltip are reset too, since an earlier call may have set them for a working code.
    if (image.isNull()) {
        setPixmap({});
        setText(QStringLiteral("（系统设置里没有填手机端下载地址）"));
        setCursor(Qt::ArrowCursor);
        setToolTip({});
        return;
    }
    setPixmap(QPixmap::fromImage(image));
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_url);
}

// A left click opens the address in the system browser; fromUserInput() also accepts one typed
// without a scheme.
void QrCodeLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_url.isEmpty())
        QDesktopServices::openUrl(QUrl::fromUserInput(m_url));
    QLabel::mousePressEvent(event);
}

// ------------------------------------------------------------ window

ReviewWindow::ReviewWindow(SqliteDb &db, CardData &cards, const Clock &clock, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_db(db), m_cards(cards), m_clock(clock), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("老板查账："));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(980, 720);
    auto *layout = new QVBoxLayout(this);

    // 选择查询条件
    auto *conditions = new QGroupBox(QStringLiteral("选择查询条件"));
    auto *grid = new QGridLayout(conditions);
    // The clock is read once so that both default ends of the range come from the same moment.
    const QDateTime now = m_clock.now();
    m_from = new QDateTimeEdit(reviewDefaultFrom(now));
    m_to = new QDateTimeEdit(reviewDefaultTo(now));
    for (QDateTimeEdit *e : {m_from, m_to}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    grid->addWidget(new QLabel(QStringLiteral("从：")), 0, 0);
    grid->addWidget(m_from, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("到")), 0, 2);
    grid->addWidget(m_to, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("时间段")), 1, 0);
    auto *radios = new QHBoxLayout;
    // The group makes the buttons exclusive, so currentFilter() can take the one that is checked.
    auto *group = new QButtonGroup(this);
    const std::pair<ReviewPeriod, const char *> periods[] = {
        {ReviewPeriod::Custom, "按自定义时间查"}, {ReviewPeriod::Today, "按今天查"},  {ReviewPeriod::ThisWeek, "本周"},
        {ReviewPeriod::ThisMonth, "本月"},        {ReviewPeriod::ThisYear, "本年"},
    };
    for (const auto &[period, caption] : periods) {
        auto *b = new QRadioButton(QString::fromUtf8(caption));
        group->addButton(b);
        radios->addWidget(b);
        m_periods[period] = b;
    }
    // Checked before the signals are connected. Otherwise this would start a query while the
    // report list, table and chart do not exist yet.
    m_periods[ReviewPeriod::Custom]->setChecked(true);
    // A switch of period toggles two buttons, one off and one on; reacting only to "on" gives a
    // single query. Clicking the button already checked toggles nothing, and edited dates do not
    // start a query either, so the query button serves those cases.
    for (const auto &[period, b] : m_periods)
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                runQuery();
        });
    radios->addStretch();
    grid->addLayout(radios, 1, 1, 1, 3);
    m_operators = new QComboBox;
    m_operators->setEditable(false);  // choosing only
    m_operators->addItems(reviewOperatorNames(m_cards, m_db));
    grid->addWidget(m_operators, 0, 4);
    m_query = new QPushButton(QStringLiteral("查询"));
    connect(m_query, &QPushButton::clicked, this, &ReviewWindow::runQuery);
    grid->addWidget(m_query, 1, 4);
    grid->setColumnStretch(5, 1);
    layout->addWidget(conditions);

    auto *body = new QHBoxLayout;
    // 项目 and the phone client's picture.
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("项目")));
    m_reports = new QListWidget;
    m_reports->setObjectName(QStringLiteral("reviewReports"));
    // Rows are added in the order of reviewReportKinds(), because runQuery() uses the row number
    // as an index into that list. Sorting or filtering the widget would break the match.
    for (ReviewReportKind kind : reviewReportKinds())
        m_reports->addItem(reviewReportName(kind));
    m_reports->setFixedWidth(150);
    connect(m_reports, &QListWidget::currentRowChanged, this, [this](int) { runQuery(); });
    left->addWidget(m_reports, 1);
    m_qr = new QrCodeLabel;
    m_qr->setUrl(Settings().string(QString::fromLatin1(kUrlSection), QString::fromLatin1(kUrlKey)));
    m_qr->setFixedWidth(150);
    m_qr->setWordWrap(true);
    left->addWidget(m_qr);
    auto *note = new QLabel(QStringLiteral("扫描二维码下载手机或平板端直接用手机查账"));
    note->setWordWrap(true);
    note->setFixedWidth(150);
    left->addWidget(note);
    body->addLayout(left);

    auto *right = new QVBoxLayout;
    // The three columns match the fixed column loop in showReport().
    m_table = new QTableWidget(0, 3);
    m_table->setObjectName(QStringLiteral("reviewTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    QPalette pal = m_table->palette();
    pal.setColor(QPalette::AlternateBase, stripeColour());
    // White is set along with the stripe colour so that the two row colours fit together under any
    // system palette.
    pal.setColor(QPalette::Base, Qt::white);
    m_table->setPalette(pal);
    m_table->verticalHeader()->setVisible(false);
    // Row height follows the font: a text height of 16 pixels gives rows of 24.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    right->addWidget(m_table, 3);
    m_chartNote = new QLabel;
    right->addWidget(m_chartNote);
    m_chart = new QChartView;
    m_chart->setObjectName(QStringLiteral("takingsChart"));
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumHeight(240);
    right->addWidget(m_chart, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_export = new QPushButton(QStringLiteral("导出XLS"));
    connect(m_export, &QPushButton::clicked, this, &ReviewWindow::chooseExportFile);
    buttons->addWidget(m_export);
    auto *close = new QPushButton(QStringLiteral("关闭"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    right->addLayout(buttons);
    body->addLayout(right, 1);
    layout->addLayout(body, 1);
}

// The dates of both fields are passed along for each period, and reviewRange() works out the range
// from them, the period and the clock.
ReviewFilter ReviewWindow::currentFilter() const
{
    ReviewPeriod period = ReviewPeriod::Custom;
    for (const auto &[p, button] : m_periods)
        if (button->isChecked())
            period = p;
    ReviewFilter f;
    f.range = reviewRange(period, m_clock.now(), m_from->dateTime(), m_to->dateTime());
    f.operatorName = m_operators->currentText();
    return f;
}

void ReviewWindow::runQuery()
{
    const int row = m_reports->currentRow();
    // The current row is -1 while no report is selected, and a query then leaves the table and
    // chart as they are.
    if (row < 0 || row >= int(reviewReportKinds().size()))
        return;
    // One filter serves both calls below, so the table and the chart cover the same range and
    // operator.
    const ReviewFilter filter = currentFilter();
    m_report = runReviewReport(m_db, reviewReportKinds()[size_t(row)], filter);
    // The last argument tells takingsSeries() whether "按今天查" is chosen, the period that
    // showChart() titles by hour.
    m_takings = takingsSeries(m_db, filter, periodButton(ReviewPeriod::Today)->isChecked());
    showReport();
    showChart();
    // The message comes last, when the table and chart already show the new result behind it.
    if (!m_report.ok)
        m_prompter.showMessage(m_report.error, QStringLiteral("提示："));
}

void ReviewWindow::showReport()
{
    m_table->clearContents();
    m_table->setHorizontalHeaderLabels(m_report.headers);
    // Entry r of the texts belongs to m_report.rows[r], which supplies the flag for bold totals.
    const std::vector<QStringList> texts = m_report.texts();
    m_table->setRowCount(int(texts.size()));
    for (int r = 0; r < int(texts.size()); ++r) {
        for (int c = 0; c < 3; ++c) {
            // For a row with fewer than three texts, value() gives an empty string where plain
            // indexing would go out of bounds.
            auto *item = new QTableWidgetItem(texts[size_t(r)].value(c));
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
            if (m_report.rows[size_t(r)].total) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            m_table->setItem(r, c, item);
        }
    }
}

void ReviewWindow::showChart()
{
    auto *chart = new QChart;
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    const bool byHour = m_takings.byHour;
    const auto &points = m_takings.points;
    // Starting both ends at 0 keeps the zero line on the axis. Amounts of 120 and -30 give a range
    // from -30 to 120.
    double low = 0;
    double high = 0;
    double sum = 0;
    for (const TakingsPoint &p : points) {
        low = std::min(low, p.amount);
        high = std::max(high, p.amount);
        sum += p.amount;
    }
    chart->setTitle(byHour ? QStringLiteral("今天每小时的收费（元）") : QStringLiteral("每天的收费（元）"));
    auto *values = new QValueAxis;
    // With no points, or all of them zero, both ends are 0 and the axis would have no height, so
    // it runs from 0 to 1 instead.
    values->setRange(low, high > low ? high : low + 1);
    values->applyNiceNumbers();
    values->setLabelFormat(QStringLiteral("%.0f"));
    // Bars serve up to 31 points, enough for the days of a month or the hours of a day. An empty
    // series also lands here, so the other branch can use front() and back() without a check.
    if (points.size() <= 31) {
        auto *set = new QBarSet(QStringLiteral("收费"));
        set->setColor(QColor(0x2f, 0x6d, 0xb5));
        QStringList labels;
        for (const TakingsPoint &p : points) {
            *set << p.amount;
            labels << p.label();
        }
        auto *series = new QBarSeries;
        series->append(set);
        // Series and axes must belong to the chart before attachAxis() can join them, hence the
        // order of add and attach in both branches.
        chart->addSeries(series);
        auto *categories = new QBarCategoryAxis;
        categories->append(labels);
        chart->addAxis(categories, Qt::AlignBottom);
        series->attachAxis(categories);
        chart->addAxis(values, Qt::AlignLeft);
        series->attachAxis(values);
    } else {
        // Many days: a line over a date axis keeps the labels readable.
        auto *series = new QLineSeries;
        series->setColor(QColor(0x2f, 0x6d, 0xb5));
        // Each day is placed at its noon, in milliseconds since the epoch, which is the unit the
        // date axis works in.
        for (const TakingsPoint &p : points)
            series->append(double(QDateTime(p.day, QTime(12, 0)).toMSecsSinceEpoch()), p.amount);
        chart->addSeries(series);
        auto *days = new QDateTimeAxis;
        // The year is shown only when the range crosses into another one, as from December to
        // January.
        days->setFormat(points.front().day.year() == points.back().day.year() ? QStringLiteral("MM-dd")
                                                                                : QStringLiteral("yyyy-MM-dd"));
        // This branch starts at 32 points, so the cap of 12 sets the number of ticks.
        days->setTickCount(std::min<int>(int(points.size()), 12));
        chart->addAxis(days, Qt::AlignBottom);
        series->attachAxis(days);
        chart->addAxis(values, Qt::AlignLeft);
        series->attachAxis(values);
    }
    // setChart() takes ownership of the new chart but hands the previous one back to the caller.
    // It is deleted only after the view has let go of it; without this each query would leak a
    // chart.
    QChart *old = m_chart->chart();
    m_chart->setChart(chart);
    delete old;
    // The sum comes from the chart's points and not from the total row of the table.
    m_chartNote->setText(QStringLiteral("本时间段收费合计：%1 元").arg(MoneyText2(sum)));
}

// Writes the values of the last query, not the display texts. A closing total row is split off as
// the footer: four entries and a total become four rows and one footer. The rows are a local copy,
// so the stored report stays whole for the next export.
bool ReviewWindow::exportTable(const QString &path, QString *error)
{
    std::vector<QVariantList> rows = m_report.values();
    QVariantList footer;
    if (!rows.empty() && !m_report.rows.empty() && m_report.rows.back().total) {
        footer = rows.back();
        rows.pop_back();
    }
    // The sheet is named after the selected report, with the window's name as fallback when none
    // is current.
    const QString sheet = m_reports->currentItem() ? m_reports->currentItem()->text() : QStringLiteral("老板查账");
    return WriteSpreadsheetXml(path, sheet, m_report.headers, rows, footer, error);
}

void ReviewWindow::chooseExportFile()
{
    // A report without headers has no table to write, so the file dialog is not opened.
    if (m_report.headers.isEmpty())
        return;
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出XLS"), QString(),
                                                        QStringLiteral("*.xls|*.xls").section(QLatin1Char('|'), 0, 0));
    // An empty name means the file dialog was cancelled.
    if (chosen.isEmpty())
        return;
    QString error;
    if (!exportTable(XlsFileName(chosen), &error))
        m_prompter.showMessage(QStringLiteral("导出失败：") + error, QStringLiteral("提示："));
}
