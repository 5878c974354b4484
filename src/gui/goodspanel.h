#pragma once
#include <QPointer>
#include <QWidget>

class FooterGrid;
class GoodsSales;
class QLabel;
class QPushButton;
class TLlves;

// The console's goods side panel: the order of the selected machine's
// session (its lines and total) and the button that starts a sale to it.
class GoodsSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit GoodsSidePanel(GoodsSales &sales, QWidget *parent = nullptr);

    // The machine selected in the list (nullptr: none).
    void setSession(TLlves *session);
    void refresh();

    QLabel *titleLabel() const { return m_title; }
    FooterGrid *grid() const { return m_grid; }
    QPushButton *sellButton() const { return m_sell; }

Q_SIGNALS:
    // "该机要买商品" for the shown machine.
    void sellRequested(const QString &mi);

private:
    GoodsSales &m_sales;
    QPointer<TLlves> m_session;
    QLabel *m_title;
    FooterGrid *m_grid;
    QPushButton *m_sell;
};
