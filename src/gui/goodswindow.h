#pragma once
#include <QDialog>

#include "gui/goodsgrid.h"

class CategoryTreeView;
class FooterGrid;
class GoodsCatalog;
class Prompter;
class QLabel;
class QPushButton;

// "商品管理": the category tree on the left, the stock rows with stock of the
// selected category (all of them for the root) on the right with their
// totals, and "添加", "修改", "删除", "商品分类", "退出".
class GoodsWindow : public QDialog {
    Q_OBJECT
public:
    GoodsWindow(GoodsCatalog &catalog, const QString &operatorName, Prompter &prompter, QWidget *parent = nullptr);

    // The dialogs the window opens (tests answer them).
    void setDialogRunner(DialogRunner run) { m_run = std::move(run); }

    CategoryTreeView *tree() const { return m_tree; }
    FooterGrid *grid() const { return m_grid; }
    QLabel *statusCode() const { return m_statusCode; }
    QPushButton *button(const QString &caption) const;
    QString shownCategory() const { return m_shown; }

    // A click on a category node: shows its rows (not again for the node shown).
    void showCategory(const QString &code);
    void reloadGrid();
    void addStock();
    void modifyStock();
    void writeOff();
    void editCategories();

private:
    void updateButtons();

    GoodsCatalog &m_catalog;
    QString m_operator;
    Prompter &m_prompter;
    DialogRunner m_run = ExecDialog;
    CategoryTreeView *m_tree;
    FooterGrid *m_grid;
    QLabel *m_statusCode;
    QList<QPushButton *> m_buttons;
    QString m_shown;
    bool m_loaded = false;
};
