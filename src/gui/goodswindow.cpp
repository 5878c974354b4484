/*
 * Runs the stock window: choosing a category in the tree fills the grid, and the buttons act on
 * the selected row or category. The catalogue is the source of truth, so successful changes are
 * followed by reloadGrid, which reads the shown category afresh. m_shown and m_loaded together
 * prevent a needless reload when the same category is chosen again. Child dialogs go through
 * m_run, so a replacement runner can answer them without a modal loop.
 */
#include "gui/goodswindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "gui/articledialog.h"
#include "gui/categorydialog.h"

namespace {
QString yuan(double v)
{
    return QStringLiteral("￥") + MoneyText2(v);
}
} // namespace

GoodsWindow::GoodsWindow(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_catalog(catalog), m_operator(operatorName), m_prompter(prompter)
{
    setObjectName(QStringLiteral("GoodsWindow"));
    setWindowTitle(QStringLiteral("商品管理"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto *layout = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    // Creates a button, wires it to its slot and records it in m_buttons, where button() later
    // finds it by caption.
    auto addButton = [&](const QString &caption, auto slot) {
        auto *b = new QPushButton(caption);
        // In a dialog, push buttons are auto-default, and Enter could otherwise trigger one of
        // them.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        m_buttons << b;
    };
    addButton(QStringLiteral("添加"), &GoodsWindow::addStock);
    addButton(QStringLiteral("修改"), &GoodsWindow::modifyStock);
    addButton(QStringLiteral("删除"), &GoodsWindow::writeOff);
    addButton(QStringLiteral("商品分类"), &GoodsWindow::editCategories);
    addButton(QStringLiteral("退出"), &QDialog::close);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto *split = new QSplitter;
    m_tree = new CategoryTreeView;
    split->addWidget(m_tree);
    auto *model = new TextTableModel({QStringLiteral("商品名称"), QStringLiteral("条型码"), QStringLiteral("进货数量"),
                                      QStringLiteral("单位"), QStringLiteral("单价"), QStringLiteral("进货总金额"),
                                      QStringLiteral("进货累计"), QStringLiteral("零售价"), QStringLiteral("批发价"),
                                      QStringLiteral("备注"), QStringLiteral("入库时间")},
                                     this);
    model->setNumericColumns({2, 4, 5, 6, 7, 8});
    m_grid = new FooterGrid(model);
    m_grid->setFooterText(0, QStringLiteral("小计"));
    // The -1 matches no column, so nothing stretches and the eleven widths map one to one onto the
    // eleven headers.
    m_grid->setColumnWidths(-1, {120, 110, 70, 45, 70, 85, 85, 70, 70, 90, 140});
    split->addWidget(m_grid);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 760});
    layout->addWidget(split, 1);
    auto *status = new QStatusBar;
    m_statusCode = new QLabel;
    m_statusCode->setMinimumWidth(160);
    status->addWidget(m_statusCode);
    layout->addWidget(status);

    // Connected before the tree is loaded, so that selecting the first node below already fills
    // the grid through showCategory.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { showCategory(CategoryTreeView::codeOf(item)); });
    // The selection model exists only once the view has its model, which FooterGrid's constructor
    // has set by now.
    connect(m_grid->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GoodsWindow::updateButtons);
    connect(m_grid->view(), &QTableView::doubleClicked, this, &GoodsWindow::modifyStock);
    m_tree->load(m_catalog.tree());
    if (m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    updateButtons();
    resize(980, 520);
}

// Matches the caption exactly and returns nullptr otherwise. updateButtons dereferences the
// result, so a caption changed in the constructor must be changed there too.
QPushButton *GoodsWindow::button(const QString &caption) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

void GoodsWindow::showCategory(const QString &code)
{
    m_statusCode->setText(code);
    // m_shown starts empty, so without m_loaded a first category with an empty code would look as
    // if it were already shown.
    if (m_loaded && code == m_shown)
        return;
    m_shown = code;
    reloadGrid();
}

void GoodsWindow::reloadGrid()
{
    m_loaded = true;
    const StockGrid g = m_catalog.stockGrid(m_shown);
    std::vector<TextTableModel::Row> rows;
    rows.reserve(g.rows.size());
    // The cell order must follow the header order in the constructor; the numeric columns and the
    // footer columns 2 and 5 depend on it as well.
    for (const StockRow &r : g.rows)
        rows.push_back({r.id,
                        {r.cName, r.barcode, QString::number(r.cinputsu), r.danwei, yuan(r.cinhaojian),
                         yuan(r.zhoncinpu), yuan(r.zhoncinpu1), yuan(r.danjian), yuan(r.bifajian3), r.bazu,
                         r.cinputdate}});
    m_grid->model()->setRows(std::move(rows));
    m_grid->setFooterText(2, QString::number(g.totalQuantity));
    m_grid->setFooterText(5, yuan(g.totalAmount));
    // The model reset drops the selection without emitting selectionChanged, so the buttons have
    // to be updated by hand.
    updateButtons();
}

void GoodsWindow::updateButtons()
{
    const qint64 id = m_grid->selectedId();
    // Editing and deleting need a selected row whose first cell, the name, is not empty.
    const bool named = id && !m_grid->model()->cell(m_grid->model()->rowOf(id), 0).isEmpty();
    button(QStringLiteral("修改"))->setEnabled(named);
    button(QStringLiteral("删除"))->setEnabled(named);
}

void GoodsWindow::addStock()
{
    const QString code = m_tree->currentCode();
    if (code.isEmpty()) {
        m_prompter.showMessage(QStringLiteral("请选择商品分类再添加."), QStringLiteral("提示："));
        return;
    }
    ArticleDialog d(m_catalog, m_operator, m_prompter, code, m_tree->currentItem()->text(0), this);
    d.setDialogRunner(m_run);
    if (m_run(d) == QDialog::Accepted) {
        // The new row is unknown to the model until the reload, so selecting comes second. If the
        // row is not in the shown category, selectId does nothing.
        reloadGrid();
        m_grid->selectId(d.writtenId());
    }
}

void GoodsWindow::modifyStock()
{
    const qint64 id = m_grid->selectedId();
    // Reads the row again from the catalogue instead of using the grid's formatted texts. With
    // nothing selected, or the row gone meanwhile, the method ends quietly.
    const std::optional<StockRow> row = id ? m_catalog.stockRow(id) : std::nullopt;
    if (!row)
        return;
    QTreeWidgetItem *item = m_tree->currentItem();
    ArticleDialog d(m_catalog, m_operator, m_prompter, *row, CategoryTreeView::codeOf(item),
                    item ? item->text(0) : QString(), this);
    d.setDialogRunner(m_run);
    if (m_run(d) == QDialog::Accepted) {
        reloadGrid();
        m_grid->selectId(id);
    }
}

void GoodsWindow::writeOff()
{
    const qint64 id = m_grid->selectedId();
    // The grid is reloaded only if writeOffStock reports success; otherwise rows and selection
    // stay.
    if (id && m_catalog.writeOffStock(id, m_operator, m_prompter))
        reloadGrid();
}

void GoodsWindow::editCategories()
{
    CategoryDialog d(m_catalog, CategoryDialog::Mode::Edit, m_prompter, this);
    m_run(d);
    // Noted before load() rebuilds the tree, then selected again by code. If that code no longer
    // exists, the first top-level node is taken.
    const QString keep = m_tree->currentCode();
    m_tree->load(m_catalog.tree());
    if (!m_tree->selectCode(keep) && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    // Needed even though selecting a node calls showCategory, which returns early when the code
    // equals m_shown.
    reloadGrid();
}
