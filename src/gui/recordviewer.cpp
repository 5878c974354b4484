#include "gui/recordviewer.h"

#include "service/frontend.h"
#include "service/service.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString cellText(const QVariant &v, bool money)
{
    if (money) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok ? MoneyText2(d) : v.toString();
    }
    return v.toString();
}

} // namespace

RecordViewerDialog::RecordViewerDialog(RecordView view, ShiftStore &store, OperatorSession &session,
                                       Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_view(view), m_store(store), m_session(session), m_prompter(prompter)
{
    auto *buttons = new QHBoxLayout;
    auto addButton = [this, buttons](const QString &caption, std::function<void()> run) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(caption);
        connect(b, &QPushButton::clicked, this, std::move(run));
        buttons->addWidget(b);
        return b;
    };
    RecordFilter newest;
    RecordFilter all;
    all.newestFirst = false;
    switch (view) {
    case RecordView::Usage:
        setWindowTitle(QStringLiteral("上机记录"));
        setObjectName(QStringLiteral("TjiluForm1"));
        m_titles = {QStringLiteral("电脑"), QStringLiteral("会员卡号"), QStringLiteral("上机时间"), QStringLiteral("下机时间"),
                    QStringLiteral("预交金额"), QStringLiteral("消费金额"), QStringLiteral("附加费"), QStringLiteral("优惠"),
                    QStringLiteral("找零"), QStringLiteral("姓名"), QStringLiteral("证件类型"), QStringLiteral("证件号码")};
        m_sumColumns = {4, 5, 8};
        addButton(QStringLiteral("全部记录"), [this, all] { runQuery(all); });
        addButton(QStringLiteral("普通卡记录"), [this] { RecordFilter f; f.catype = 0; runQuery(f); });
        addButton(QStringLiteral("会员卡记录"), [this] { RecordFilter f; f.catype = 1; runQuery(f); });
        break;
    case RecordView::OpenShift:
        setWindowTitle(QStringLiteral("本班会员加钱及临时卡结账记录："));
        setObjectName(QStringLiteral("TAddcahofeitableForm1"));
        m_titles = {QStringLiteral("会员卡号"), QStringLiteral("加钱时间"), QStringLiteral("金额（元）"),
                    QStringLiteral("优惠金额（元）"), QStringLiteral("附加费（元）"), QStringLiteral("计算机名"),
                    QStringLiteral("管理员"), QStringLiteral("备注")};
        m_sumColumns = {2, 3, 4};
        addButton(QStringLiteral("全部记录"), [this, newest] { runQuery(newest); });
        addButton(QStringLiteral("临时卡记录"), [this] { RecordFilter f; f.catype = 0; runQuery(f); });
        addButton(QStringLiteral("加钱记录"), [this] { RecordFilter f; f.catype = 1; runQuery(f); });
        break;
    case RecordView::Handovers:
        setWindowTitle(QStringLiteral("收银员交班情况"));
        setObjectName(QStringLiteral("TwanjiaoForm1"));
        m_titles = {QStringLiteral("收银员"), QStringLiteral("交下一班"), QStringLiteral("上交金额"), QStringLiteral("留存金额"),
                    QStringLiteral("交班时间"), QStringLiteral("备注")};
        m_sumColumns = {2, 3};
        {
            auto *show = new QToolButton(this);
            show->setText(QStringLiteral("显示"));
            show->setPopupMode(QToolButton::InstantPopup);
            auto *menu = new QMenu(show);
            menu->addAction(QStringLiteral("全部管理员"), this, [this, all] { runQuery(all); });
            for (const auto &op : store.operators().value_or(std::vector<OperatorRow>{})) {
                if (op.name == OperatorNames::Hidden)
                    continue;
                const QString name = op.name;
                menu->addAction(name, this, [this, name] {
                    RecordFilter f;
                    f.newestFirst = false;
                    f.operatorName = name;
                    runQuery(f);
                });
            }
            show->setMenu(menu);
            buttons->addWidget(show);
        }
        break;
    }
    addButton(QStringLiteral("删除"), [this] { deleteSelected(); });
    if (view != RecordView::Handovers) {
        m_searchColumn = new QComboBox(this);
        for (int i = 0; i < m_titles.size(); ++i)
            m_searchColumn->addItem(m_titles[i]);
        m_searchText = new QLineEdit(this);
        m_searchText->setPlaceholderText(QStringLiteral("查找内容"));
        buttons->addWidget(m_searchColumn);
        buttons->addWidget(m_searchText);
        addButton(QStringLiteral("查找"), [this] { search(m_searchColumn->currentText(), m_searchText->text()); });
    }
    addButton(QStringLiteral("导出XLS"), [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出XLS"), QString(),
                                                          QStringLiteral("*.xls"));
        if (!path.isEmpty())
            exportTo(path);
    });
    if (view == RecordView::OpenShift)
        addButton(QStringLiteral("商品信息"), [this] { toggleGoodsPanel(); });
    buttons->addStretch();
    addButton(QStringLiteral("退出"), [this] { close(); });

    m_grid = new QTableWidget(this);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    m_grid->setAlternatingRowColors(true);
    m_footer = new QTableWidget(1, int(m_titles.size()), this);
    m_footer->horizontalHeader()->hide();
    m_footer->verticalHeader()->hide();
    m_footer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_footer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_footer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_footer->setFixedHeight(m_footer->verticalHeader()->defaultSectionSize() + 4);
    m_footer->setStyleSheet(QStringLiteral("QTableWidget { background: #eef2f8; font-weight: bold; }"));
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { syncFooterWidths(); });
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, m_footer->horizontalScrollBar(),
            &QScrollBar::setValue);
    connect(m_grid, &QTableWidget::cellClicked, this, [this](int row, int) { selectRecord(row); });

    auto *main = new QVBoxLayout;
    main->addLayout(buttons);
    main->addWidget(m_grid);
    main->addWidget(m_footer);
    auto *outer = new QHBoxLayout(this);
    outer->addLayout(main, 1);
    if (view == RecordView::OpenShift) {
        m_goods = new QWidget(this);
        auto *gl = new QVBoxLayout(m_goods);
        gl->addWidget(new QLabel(QStringLiteral("该号购买商品信息"), m_goods));
        auto *goodsGrid = new QTableWidget(0, 3, m_goods);
        goodsGrid->setHorizontalHeaderLabels({QStringLiteral("商品名称"), QStringLiteral("数量"), QStringLiteral("总金额（元）")});
        goodsGrid->verticalHeader()->hide();
        gl->addWidget(goodsGrid);
        m_goodsFooter = new QTableWidget(1, 3, m_goods);
        m_goodsFooter->horizontalHeader()->hide();
        m_goodsFooter->verticalHeader()->hide();
        m_goodsFooter->setFixedHeight(m_goodsFooter->verticalHeader()->defaultSectionSize() + 4);
        gl->addWidget(m_goodsFooter);
        m_goods->setFixedWidth(1125 - 893);
        m_goods->hide();
        outer->addWidget(m_goods);
    }
    resize(893, 520);
    runQuery(view == RecordView::Handovers || view == RecordView::Usage || view == RecordView::OpenShift ? newest : all);
}

int RecordViewerDialog::rowCount() const
{
    return int(m_table.rows.size());
}

bool RecordViewerDialog::runQuery(const RecordFilter &filter)
{
    const auto t = m_store.records(m_view, filter);
    if (!t)
        return false;
    m_table = *t;
    fill();
    return true;
}

bool RecordViewerDialog::search(const QString &columnTitle, const QString &value)
{
    const int i = m_titles.indexOf(columnTitle);
    if (i < 0)
        return false;
    RecordFilter f;
    f.newestFirst = false;
    f.column = m_table.columns.value(i);
    if (f.column.isEmpty()) {
        // The column list is known even before the first query returned rows.
        const auto probe = m_store.records(m_view, RecordFilter{});
        if (!probe)
            return false;
        f.column = probe->columns.value(i);
    }
    f.value = value;
    return runQuery(f);
}

void RecordViewerDialog::fill()
{
    m_grid->clear();
    m_grid->setColumnCount(int(m_titles.size()));
    m_grid->setHorizontalHeaderLabels(m_titles);
    m_grid->setRowCount(int(m_table.rows.size()));
    for (int r = 0; r < int(m_table.rows.size()); ++r) {
        const QVariantList &row = m_table.rows[size_t(r)];
        for (int c = 0; c < int(m_titles.size()); ++c) {
            const bool money = m_sumColumns.contains(c);
            auto *item = new QTableWidgetItem(cellText(row.value(c), money));
            if (money)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_grid->setItem(r, c, item);
        }
    }
    m_footer->setColumnCount(int(m_titles.size()));
    for (int c = 0; c < int(m_titles.size()); ++c) {
        QString text;
        if (c == 0)
            text = QStringLiteral("小计");
        else if (m_sumColumns.contains(c))
            text = MoneyText2(ColumnSum(m_table.rows, c));
        auto *item = new QTableWidgetItem(text);
        if (c > 0)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_footer->setItem(0, c, item);
    }
    m_grid->resizeColumnsToContents();
    for (int c = 0; c < m_grid->columnCount(); ++c)
        m_grid->setColumnWidth(c, std::max(m_grid->columnWidth(c), 80));
    syncFooterWidths();
}

void RecordViewerDialog::syncFooterWidths()
{
    for (int c = 0; c < m_grid->columnCount() && c < m_footer->columnCount(); ++c)
        m_footer->setColumnWidth(c, m_grid->columnWidth(c));
}

bool RecordViewerDialog::deleteSelected()
{
    if (m_view == RecordView::Usage && !m_session.CheckRight(Rights::DeleteUsage, m_prompter))
        return false;
    if (m_view == RecordView::OpenShift && !m_session.CheckRight(Rights::DeleteShift, m_prompter))
        return false;
    const int row = m_grid->currentRow();
    if (row < 0 || row >= int(m_table.ids.size()))
        return false;
    // A failed delete shows no message; the row simply stays in the grid.
    if (!m_store.deleteRecord(m_view, m_table.ids[size_t(row)]))
        return false;
    m_table.rows.erase(m_table.rows.begin() + row);
    m_table.ids.erase(m_table.ids.begin() + row);
    fill();
    return true;
}

bool RecordViewerDialog::exportTo(const QString &path)
{
    QVariantList footer;
    for (int c = 0; c < int(m_titles.size()); ++c) {
        if (c == 0)
            footer << QStringLiteral("小计");
        else if (m_sumColumns.contains(c))
            footer << ColumnSum(m_table.rows, c);
        else
            footer << QString();
    }
    std::vector<QVariantList> rows;
    for (const auto &r : m_table.rows)
        rows.push_back(r.mid(0, int(m_titles.size())));
    QString error;
    if (!WriteSpreadsheetXml(XlsFileName(path), windowTitle(), m_titles, rows, footer, &error)) {
        m_prompter.showMessage(QStringLiteral("导出失败：") + error);
        return false;
    }
    return true;
}

void RecordViewerDialog::selectRecord(int row)
{
    if (m_view != RecordView::OpenShift || row < 0 || row >= int(m_table.rows.size()) || !m_goodsFooter)
        return;
    const int danHoColumn = int(m_table.columns.indexOf(QStringLiteral("DanHo")));
    const QString danHo = m_table.rows[size_t(row)].value(danHoColumn).toString().trimmed();
    if (danHo.size() > 5)
        m_goodsFooter->setItem(0, 2, new QTableWidgetItem(QStringLiteral("￥") + MoneyText2(m_store.orderGoodsTotal(danHo))));
}

void RecordViewerDialog::toggleGoodsPanel()
{
    if (!m_goods)
        return;
    const bool show = !m_goods->isVisible();
    m_goods->setVisible(show);
    resize(show ? 1125 : 893, height());
}
