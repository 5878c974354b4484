/*
 * Shows the goods categories as a tree and lets the user add, delete, rename, import and export
 * them, and in picker mode drag them. The tree holds only a display copy: an edit goes to the
 * catalog, and when that reports a result the dialog rebuilds the tree from it. Codes stored in
 * the nodes, not items or row positions, carry the selection across a rebuild. A change of the
 * current node runs updateButtons, which sets the buttons and menu entries by the node's depth,
 * parent and children.
 */
#include "gui/categorydialog.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "service/frontend.h"

namespace {
// Column 0 keeps the category code under this role, so the visible text can be just the name.
constexpr int kCodeRole = Qt::UserRole;
}

CategoryTreeView::CategoryTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMovesEnabled(false);
}

void CategoryTreeView::setMovesEnabled(bool on)
{
    setDragEnabled(on);
    setAcceptDrops(on);
    // Drag events of a scroll area arrive at its viewport, so its flag is switched together with
    // the view's.
    viewport()->setAcceptDrops(on);
    setDropIndicatorShown(on);
    setDragDropMode(on ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

// A null item gives an empty code, which callers take as "no node".
QString CategoryTreeView::codeOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kCodeRole).toString() : QString();
}

void CategoryTreeView::load(const CategoryTree &tree)
{
    // Must be read before clear(), which deletes the current item.
    const QString keep = currentCode();
    clear();
    std::vector<QTreeWidgetItem *> items(tree.nodes.size(), nullptr);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const CategoryNode &n = tree.nodes[i];
        // A parent index below 0 makes a top-level node. Any other must point to an earlier entry:
        // parents -1, 0, 1 build a chain of three, while a later index would still find nullptr in
        // items.
        auto *item = n.parent < 0 ? new QTreeWidgetItem(this) : new QTreeWidgetItem(items[size_t(n.parent)]);
        item->setText(0, n.name);
        item->setData(0, kCodeRole, n.code);
        item->setToolTip(0, n.code);
        items[i] = item;
    }
    if (!items.empty())
        items[0]->setExpanded(true);
    // The result is ignored: when the code is gone, reload() picks a node.
    if (!keep.isEmpty())
        selectCode(keep);
}

QString CategoryTreeView::currentCode() const
{
    return codeOf(currentItem());
}

QTreeWidgetItem *CategoryTreeView::itemFor(const QString &code) const
{
    // The iterator wants a non-const tree, hence the cast; the walk changes nothing.
    for (QTreeWidgetItemIterator it(const_cast<CategoryTreeView *>(this)); *it; ++it)
        if (codeOf(*it) == code)
            return *it;
    return nullptr;
}

// An unknown code returns false and leaves the current node as it was.
bool CategoryTreeView::selectCode(const QString &code)
{
    QTreeWidgetItem *item = itemFor(code);
    if (!item)
        return false;
    for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

// A drop on empty space or on the node itself does nothing. The signal carries codes, not items,
// since the dialog's handler may reload the tree and delete both items before the emit returns.
void CategoryTreeView::dropOnto(QTreeWidgetItem *dragged, QTreeWidgetItem *target)
{
    if (dragged && target && dragged != target)
        Q_EMIT moveRequested(codeOf(dragged), codeOf(target));
}

namespace {
// Only this tree's own nodes are dropped on it: what is dragged is always the
// current node.
bool ownDrag(const QTreeWidget *tree, const QDropEvent *event)
{
    // Qt reports a null source when the drag has no source widget in this application; the event
    // must still carry the model's own item format.
    return (event->source() == tree || event->source() == nullptr)
        && event->mimeData()->hasFormat(tree->model()->mimeTypes().value(0));
}
} // namespace

void CategoryTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    if (ownDrag(this, event) && itemAt(event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CategoryTreeView::dropEvent(QDropEvent *event)
{
    if (!ownDrag(this, event)) {
        event->ignore();
        return;
    }
    // The catalog decides and re-codes; the tree is rebuilt from it.
    event->setDropAction(Qt::IgnoreAction);
    // The ignore action set just above tells the drag source that nothing moved, so Qt does not
    // remove the dragged row itself.
    event->accept();
    // Kept as the last step, because the reload it can cause deletes both items.
    dropOnto(currentItem(), itemAt(event->position().toPoint()));
}

CategoryDialog::CategoryDialog(GoodsCatalog &catalog, Mode mode, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_catalog(catalog), m_prompter(prompter)
{
    setObjectName(QStringLiteral("CategoryDialog"));
    setWindowTitle(QStringLiteral("商品分类"));
    auto *layout = new QHBoxLayout(this);
    m_tree = new CategoryTreeView;
    m_tree->setMovesEnabled(mode == Mode::Picker);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_tree, 1);
    auto *side = new QVBoxLayout;
    m_menu = new QMenu(this);
    // The button and its menu entry share one slot. The entry's object name is the trimmed
    // caption, by which updateButtons finds it: " 添加" on the button is "添加" in the menu.
    auto addButton = [&](const QString &caption, auto slot, bool inMenu) {
        auto *b = new QPushButton(caption);
        // Otherwise a focused button would take over Enter from the default button set below.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        side->addWidget(b);
        m_buttons << b;
        if (inMenu) {
            QAction *a = m_menu->addAction(caption.trimmed(), this, slot);
            a->setObjectName(caption.trimmed());
        }
        return b;
    };
    addButton(QStringLiteral(" 添加"), &CategoryDialog::add, true);
    addButton(QStringLiteral("删除"), &CategoryDialog::remove, true);
    addButton(QStringLiteral("分类改名"), &CategoryDialog::rename, true);
    addButton(QStringLiteral("导入"), [this] {
        if (m_catalog.importCategories(m_prompter))
            reload();
    }, false);
    addButton(QStringLiteral("导出"), [this] { m_catalog.exportCategories(m_prompter); }, false);
    side->addStretch();
    QPushButton *ok = addButton(QStringLiteral("确定(&Y)"), &QDialog::accept, false);
    ok->setDefault(true);
    addButton(QStringLiteral("取消(&N)"), &QDialog::reject, false);
    layout->addLayout(side);

    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CategoryDialog::updateButtons);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (item && item->childCount() == 0)
            accept();
    });
    // The menu's slots act on the current node, so the node under the mouse becomes current first.
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        if (QTreeWidgetItem *item = m_tree->itemAt(p)) {
            m_tree->setCurrentItem(item);
            m_menu->popup(m_tree->viewport()->mapToGlobal(p));
        }
    });
    // A move can change the code, so the returned one is selected, not the dragged one.
    connect(m_tree, &CategoryTreeView::moveRequested, this, [this](const QString &dragged, const QString &target) {
        if (const auto moved = m_catalog.moveCategory(dragged, target, m_prompter))
            reload(*moved);
    });
    // Comes after the buttons exist, as updateButtons looks them up without a null check.
    reload();
    resize(420, 360);
}

// Compares the whole caption, including the leading space and "(&Y)"; captions here and in
// updateButtons must stay identical.
QPushButton *CategoryDialog::button(const QString &caption) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == caption)
            return b;
    return nullptr;
}

QString CategoryDialog::selectedName() const
{
    return m_tree->currentItem() ? m_tree->currentItem()->text(0) : QString();
}

void CategoryDialog::reload(const QString &code)
{
    const CategoryTree tree = m_catalog.tree();
    m_tree->load(tree);
    // A new tree selects its last node; a given code wins.
    if (code.isEmpty() || !m_tree->selectCode(code)) {
        // Reached with no code or an unknown one; a selection that load() restored is left alone.
        if (m_tree->currentItem() == nullptr && !tree.nodes.empty())
            m_tree->selectCode(tree.nodes.back().code);
    }
    // Called directly too, since an empty tree selects nothing that would signal a change.
    updateButtons();
}

void CategoryDialog::updateButtons()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    const QString code = CategoryTreeView::codeOf(item);
    const bool root = item && !item->parent();
    auto enable = [this](const QString &caption, bool on) {
        button(caption)->setEnabled(on);
        for (QAction *a : m_menu->actions())
            if (a->objectName() == caption.trimmed())
                a->setEnabled(on);
    };
    // Without a current node all four are disabled. The root can take sub-categories but cannot be
    // deleted or renamed.
    enable(QStringLiteral(" 添加"), item && CategoryCodes::depth(code) < CategoryCodes::kMaxDepth);
    enable(QStringLiteral("删除"), item && !root);
    enable(QStringLiteral("分类改名"), item && !root);
    enable(QStringLiteral("确定(&Y)"), item && item->childCount() == 0);
}

void CategoryDialog::add()
{
    const QString parent = m_tree->currentCode();
    if (parent.isEmpty())
        return;
    if (const auto code = m_catalog.addCategory(parent, m_prompter))
        reload(*code);
}

void CategoryDialog::remove()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    if (!item || !item->parent())
        return;
    // Read before the reload deletes the items; the parent becomes the selection once its child is
    // gone.
    const QString parent = CategoryTreeView::codeOf(item->parent());
    if (m_catalog.deleteCategory(CategoryTreeView::codeOf(item), m_prompter))
        reload(parent);
}

void CategoryDialog::rename()
{
    const QString code = m_tree->currentCode();
    // Relies on updateButtons to disable renaming for the root and when no node is current.
    if (m_catalog.renameCategory(code, m_prompter))
        reload(code);
}
