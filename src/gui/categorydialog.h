#pragma once
#include <QDialog>
#include <QTreeWidget>

#include "service/frontend.h"
#include "gui/goodsgrid.h"

class GoodsCatalog;
class Prompter;
class QMenu;
class QPushButton;

// The category tree of the goods window and of the category dialog: one
// node per category, its code kept with the node. Dropping a node onto
// another asks for a move (moveRequested); the tree never moves nodes itself,
// it is rebuilt from the catalog afterwards.
class CategoryTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CategoryTreeView(QWidget *parent = nullptr);
    // Rebuilds the nodes; keeps the selection when its code still exists.
    void load(const CategoryTree &tree);
    QString currentCode() const;
    bool selectCode(const QString &code);
    QTreeWidgetItem *itemFor(const QString &code) const;
    static QString codeOf(const QTreeWidgetItem *item);
    void setMovesEnabled(bool on);

    // What a drop of `dragged` at `target` does (also the test's entry).
    void dropOnto(QTreeWidgetItem *dragged, QTreeWidgetItem *target);

Q_SIGNALS:
    void moveRequested(const QString &dragged, const QString &target);

protected:
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

// "商品分类": the category tree with " 添加", "删除", "分类改名", "导入",
// "导出", "确定(&Y)" and "取消(&N)". Opened for editing from the goods
// window, or as the picker of the article dialog's "浏览..." (where nodes can
// also be dragged onto other nodes). Only a category without sub-categories
// can be picked.
class CategoryDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Edit, Picker };
    CategoryDialog(GoodsCatalog &catalog, Mode mode, Prompter &prompter, QWidget *parent = nullptr);

    QString selectedCode() const { return m_tree->currentCode(); }
    QString selectedName() const;
    CategoryTreeView *tree() const { return m_tree; }
    QPushButton *button(const QString &caption) const;
    QMenu *contextMenu() const { return m_menu; }
    // Rebuilds the tree from the catalog, selecting `code` when given.
    void reload(const QString &code = QString());

private:
    void updateButtons();
    void add();
    void remove();
    void rename();

    GoodsCatalog &m_catalog;
    Prompter &m_prompter;
    CategoryTreeView *m_tree;
    QMenu *m_menu;
    QList<QPushButton *> m_buttons;
};
