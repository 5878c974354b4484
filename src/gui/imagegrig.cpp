/*
 * Draws and edits a week of hourly prices as a grid of seven day rows by 24 hour columns, painted
 * with the mouse. A slot number, day times 24 plus hour, links the cell array, the geometry and
 * the stored list. Pressing and dragging change cells one at a time; releasing over a cell packs
 * the prices and three extra values into a compressed hex string and emits it. setFeiHexStr
 * reverses this, filling the cells from such a string. FeditText holds the price that the mouse
 * paints.
 */
#include "gui/imagegrig.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "service/frontend.h"

namespace {
const QColor kHourHeader(0xEA, 0xE8, 0xE3); // colour value 14936042 (BGR)
// UTF-8 bytes, converted with fromUtf8 when drawn; day row 1 uses index 0.
const char *const kDayNumerals[] = {"一", "二", "三", "四", "五", "六", "七"};

// Reduces a price text to a small integer for choosing a colour. Without a point it is the whole
// number, so "3" gives 3. With a point it is the tenths, cut to two leading digits: "0.5" gives 5,
// "3.5" gives 35, and "12.5" becomes 125 and then 12.
int colourKey(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok)
        return 0;
    if (!text.contains(QLatin1Char('.')))
        return int(v);
    int key = int(v * 10);
    if (key > 10)
        key = QString::number(key).left(2).toInt();
    return key;
}
} // namespace

QColor GridCellColor(const QString &priceText)
{
    const int key = colourKey(priceText);
    // Covers text that is not a number, zero, and decimals such as "0.05" whose tenths truncate to
    // 0.
    if (key == 0)
        return Qt::white;
    if (key < 1 || key > 100)
        return Qt::yellow;
    // The last digit picks the colour, so keys ten apart share one: "3.5" (35) gets the same lime
    // as "0.5" (5).
    switch (key % 10) {
    case 2: return QColor(0xFF, 0x00, 0x00);  // red
    case 3: return QColor(0x00, 0x00, 0xFF);  // blue
    case 4: return QColor(0x00, 0x80, 0x00);  // green
    case 5: return QColor(0x00, 0xFF, 0x00);  // lime
    case 6: return QColor(0x00, 0xFF, 0xFF);  // aqua
    case 7: return QColor(0x80, 0x00, 0x00);  // maroon
    case 8: return QColor(0x80, 0x80, 0x00);  // olive
    case 9: return QColor(0x80, 0x00, 0x80);  // purple
    case 0: return QColor(0xFF, 0x00, 0xFF);  // fuchsia
    default: return QColor(0xFF, 0xFF, 0x00); // 1: yellow
    }
}

TImageGrig::TImageGrig(QWidget *parent) : QWidget(parent), FeditText(QStringLiteral("3"))
{
    setObjectName(QStringLiteral("TImageGrig"));
    setFixedSize(781, 242);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    for (Cell &c : m_cells)
        c.price = 3.0;
}

// The order matters to fillAll: starfei, smfei, hutime, then the price. Each pointer may be null,
// in which case fillAll keeps the current value.
void TImageGrig::setEdits(QLineEdit *e1, QLineEdit *e2, QLineEdit *e3, QLineEdit *e4)
{
    m_edit[0] = e1;
    m_edit[1] = e2;
    m_edit[2] = e3;
    m_edit[3] = e4;
}

// Row 0 is the hour header, hence the + 1: slot 25 lies in row 2, hour 1.
QRect TImageGrig::cellRect(int slot) const
{
    const int row = slot / 24 + 1;
    const int hour = slot % 24;
    return QRect(kLabelWidth + hour * kCell, row * kCell, kCell, kCell);
}

QRect TImageGrig::labelRect(int row) const
{
    return QRect(0, row * kCell, kLabelWidth, kCell);
}

// The inverse of cellRect, with -1 for the header, the labels and points beyond the grid.
int TImageGrig::slotAt(const QPoint &p) const
{
    // Tested before dividing, because integer division rounds towards zero and would turn a point
    // just left of the grid into hour 0.
    if (p.x() < kLabelWidth || p.y() < kCell)
        return -1;
    const int hour = (p.x() - kLabelWidth) / kCell;
    const int row = p.y() / kCell;
    if (hour < 0 || hour >= 24 || row < 1 || row > 7)
        return -1;
    return (row - 1) * 24 + hour;
}

int TImageGrig::rowAt(const QPoint &p) const
{
    const int row = p.y() / kCell;
    return row >= 0 && row <= 7 ? row : -1;
}

int TImageGrig::clear()
{
    for (Cell &c : m_cells) {
        c.text.clear();
        c.colour = Qt::white;
        c.set = false;
    }
    update();
    return 1;
}

// Sets one cell and schedules only its rectangle for repainting. The slot is not range-checked, so
// callers must pass a valid one. Text that does not parse is kept for display but stored as price
// 0.
void TImageGrig::paintCell(int slot, const QString &text, bool byMouse)
{
    Cell &c = m_cells[size_t(slot)];
    double v = 0;
    c.price = ParseGridNumber(text, &v) ? v : 0;
    c.text = text;
    c.colour = GridCellColor(text);
    // White text also marks a cell as painted by hand, which mouseMoveEvent tests.
    c.textColour = byMouse ? Qt::white : Qt::black;
    c.set = true;
    update(cellRect(slot));
}

void TImageGrig::buildAndStore()
{
    m_lines.clear();
    for (const Cell &c : m_cells)
        m_lines << GridNumberText(c.price);
    // The three extra values go last, after one price per slot; setFeiHexStr finds them by
    // counting back from the end.
    m_lines << starfei << smfei << hutime;
    m_hex = CompressHexTostr(m_lines);
    Q_EMIT OnImageGrigEv(this, m_hex);
}

void TImageGrig::fillAll()
{
    if (m_edit[0])
        starfei = m_edit[0]->text().trimmed();
    if (m_edit[1])
        smfei = m_edit[1]->text().trimmed();
    if (m_edit[2])
        hutime = m_edit[2]->text().trimmed();
    const QString price = m_edit[3] ? m_edit[3]->text().trimmed() : FeditText;
    for (int slot = 0; slot < kSlotsPerWeek; ++slot)
        paintCell(slot, price, true);
    // Runs once after the loop, so filling the week emits one stored string instead of one per
    // cell.
    buildAndStore();
    Q_EMIT OnImageGrigfei(this, starfei, smfei, hutime);
}

void TImageGrig::Defaultjifei()
{
    starfei = QStringLiteral("1");
    smfei = QStringLiteral("1");
    hutime = QStringLiteral("0");
    FeditText = QStringLiteral("3");
    for (int slot = 0; slot < kSlotsPerWeek; ++slot)
        paintCell(slot, QStringLiteral("3"), false);
    buildAndStore();
    Q_EMIT OnImageGrigfei(this, starfei, smfei, hutime);
}

void TImageGrig::setFeiHexStr(const QString &hex)
{
    m_hex = hex;
    QStringList lines;
    // If decoding fails, the cells and the three values stay as they were.
    if (!DesCompressHexTostr(hex, &lines))
        return;
    if (lines.size() >= 4) {
        // The last three lines are not prices: a list of 10 lines fills slots 0 to 6 and leaves
        // the other cells alone. Surplus prices are ignored.
        const int n = std::min(kSlotsPerWeek, int(lines.size()) - 3);
        for (int slot = 0; slot < n; ++slot)
            paintCell(slot, lines.at(slot).trimmed(), false);
    }
    // Exactly three lines update only the extra values. Loading emits OnImageGrigfei but not
    // OnImageGrigEv, since nothing new was stored.
    if (lines.size() >= 3) {
        const int count = int(lines.size());
        starfei = lines.at(count - 3);
        smfei = lines.at(count - 2);
        hutime = lines.at(count - 1);
        m_lines = lines;
        Q_EMIT OnImageGrigfei(this, starfei, smfei, hutime);
    }
}

void TImageGrig::mousePressEvent(QMouseEvent *e)
{
    m_pressed = true;
    m_boldRow = rowAt(e->position().toPoint());
    // Taking the focus makes the edit boxes hand over their values first.
    setFocus(Qt::MouseFocusReason);
    const int slot = slotAt(e->position().toPoint());
    if (slot >= 0)
        paintCell(slot, FeditText, true);
    // Repaints everything, because the bold label lies outside the rectangle that paintCell
    // refreshes.
    update();
}

void TImageGrig::mouseMoveEvent(QMouseEvent *e)
{
    // Mouse tracking delivers moves without a button held, and those must not paint.
    if (!m_pressed)
        return;
    const int slot = slotAt(e->position().toPoint());
    // Skips cells already painted by hand with this price, so moving within one cell causes no
    // repeated work. A loaded cell with the same price has black text and is still painted.
    if (slot >= 0 && (!m_cells[size_t(slot)].set || m_cells[size_t(slot)].text != FeditText
                      || m_cells[size_t(slot)].textColour != Qt::white))
        paintCell(slot, FeditText, true);
}

void TImageGrig::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint p = e->position().toPoint();
    m_pressed = false;
    // A drag is stored once, at its end; a release on the corner label applies the edit boxes to
    // the whole week.
    if (slotAt(p) >= 0) {
        buildAndStore();
    } else if (labelRect(0).contains(p)) {
        fillAll();
    }
}

void TImageGrig::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QFont normal = font();
    QFont bold = normal;
    bold.setBold(true);
    p.setPen(Qt::gray);
    // Row 0: "全选" and the hour numbers.
    p.setFont(m_boldRow == 0 ? bold : normal);
    p.setPen(Qt::black);
    p.drawText(labelRect(0), Qt::AlignCenter, QStringLiteral("全选"));
    p.setFont(normal);
    for (int h = 0; h < 24; ++h) {
        const QRect r(kLabelWidth + h * kCell, 0, kCell, kCell);
        p.fillRect(r, kHourHeader);
        p.drawText(r, Qt::AlignCenter, QString::number(h));
    }
    for (int row = 1; row <= 7; ++row) {
        p.setFont(m_boldRow == row ? bold : normal);
        p.drawText(labelRect(row), Qt::AlignCenter, QStringLiteral("星期") + QString::fromUtf8(kDayNumerals[row - 1]));
    }
    p.setFont(normal);
    for (int slot = 0; slot < kSlotsPerWeek; ++slot) {
        const Cell &c = m_cells[size_t(slot)];
        const QRect r = cellRect(slot);
        p.fillRect(r, c.colour);
        if (!c.text.isEmpty()) {
            p.setPen(c.textColour);
            p.drawText(r, Qt::AlignCenter, c.text);
        }
    }
    // The lines come last so that the cell fills do not cover them; eight rows need nine
    // horizontal lines, and 24 hours need 25 vertical ones plus the left border.
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    for (int row = 0; row <= 8; ++row)
        p.drawLine(0, row * kCell, width() - 1, row * kCell);
    p.drawLine(0, 0, 0, 8 * kCell);
    for (int h = 0; h <= 24; ++h)
        p.drawLine(kLabelWidth + h * kCell, 0, kLabelWidth + h * kCell, 8 * kCell);
}
