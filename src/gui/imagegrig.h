#pragma once
#include <QColor>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <array>

class QLineEdit;

// The colour of a price cell, chosen from its text: the key is the integer
// part of the value, or of value x 10 when the text has a "." (cut to its
// first two digits above 10); 0 white, then by the key's last digit:
// 1 yellow, 2 red, 3 blue, 4 green, 5 lime, 6 aqua, 7 maroon, 8 olive,
// 9 purple, 0 fuchsia; keys above 100 (or below 0) yellow.
QColor GridCellColor(const QString &priceText);

// The rate grid editor: 8 rows of 30-pixel cells. Row 0 holds "全选" and
// the hour numbers 0..23, rows 1..7 the days "星期一".."星期七" with one
// price cell per hour (Monday 0..23 first: the line order of the grid
// text). The mouse paints the paint value into the cells it touches; every
// stroke that ends on a cell stores the whole grid (OnImageGrigEv). A
// release on "全选" fills every cell with edit box 4 and takes the three
// parameters from edit boxes 1..3.
class TImageGrig : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 30;
    static constexpr int kLabelWidth = 60;

    explicit TImageGrig(QWidget *parent = nullptr);

    // The dialog's edit boxes: starting amount, unit, ignore time, price per hour.
    void setEdits(QLineEdit *e1, QLineEdit *e2, QLineEdit *e3, QLineEdit *e4);

    // Paints every hour cell white; returns 1.
    int clear();
    // 3 yuan at every hour, parameters 1, 1, 0; stores the grid at once.
    void Defaultjifei();
    // Loads a stored grid (does not fire OnImageGrigEv).
    void setFeiHexStr(const QString &hex);
    QString feiHexStr() const { return m_hex; }
    // The lines last built (168 prices, starfei, smfei, hutime).
    QStringList FfeiList() const { return m_lines; }

    // The paint value and the parameters.
    QString FeditText;
    QString Defaultfei = QStringLiteral("3");
    QString starfei = QStringLiteral("1");
    QString smfei = QStringLiteral("1");
    QString hutime = QStringLiteral("0");

    // Cell look-ups (slot 0..167).
    double cellPrice(int slot) const { return m_cells[size_t(slot)].price; }
    QString cellText(int slot) const { return m_cells[size_t(slot)].text; }
    bool cellSet(int slot) const { return m_cells[size_t(slot)].set; }
    QColor cellColor(int slot) const { return m_cells[size_t(slot)].colour; }
    QRect cellRect(int slot) const;
    // Row label rectangle: row 0 "全选", rows 1..7 the days.
    QRect labelRect(int row) const;
    int boldRow() const { return m_boldRow; }

    // The cell under a point, -1 when none.
    int slotAt(const QPoint &p) const;


Q_SIGNALS:
    void OnImageGrigEv(TImageGrig *sender, const QString &feiHexStr);
    void OnImageGrigfei(TImageGrig *sender, const QString &starfei, const QString &smfei, const QString &hutime);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    struct Cell {
        double price = 3.0;
        QString text;
        QColor colour = Qt::white;
        QColor textColour = Qt::black;
        bool set = false;
    };
    void paintCell(int slot, const QString &text, bool byMouse);
    void buildAndStore();
    void fillAll();
    int rowAt(const QPoint &p) const;

    std::array<Cell, 168> m_cells;
    QStringList m_lines;
    QString m_hex;
    bool m_pressed = false;
    int m_boldRow = -1;
    QLineEdit *m_edit[4] = {nullptr, nullptr, nullptr, nullptr};
};
