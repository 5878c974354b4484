/*
 * Draws the machine state pictures in code and converts colours between Qt and the Windows integer
 * form. A request for a pixmap goes through a cache; on a miss the index is turned into a set of
 * colours and a badge character, and the picture is painted from them. Icons are put together from
 * the same cached pixmaps. The cache keeps an entry for each index and size asked for and is never
 * emptied. Since it holds pixmaps and has no lock, it belongs to the GUI thread.
 */
#include "gui/machineicons.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace {

struct Look {
    QColor screen;   // colour of the monitor's screen
    QColor badge;    // small badge at the lower right (invalid: none)
    QChar mark;      // character on the badge
};

Look lookFor(int index)
{
    switch (index) {
    case 0: return {QColor(60, 60, 60), QColor(), QChar()};                     // off
    case 1: return {QColor(40, 90, 200), QColor(230, 180, 30), QChar(0x9501)};  // locked: 锁
    case 2: return {QColor(30, 170, 60), QColor(255, 255, 255), QChar(0xFFE5)}; // billing: ￥
    case 3: return {QColor(30, 150, 150), QColor(255, 255, 255), QChar('3')};
    case 4: return {QColor(230, 190, 20), QColor(255, 255, 255), QChar(0x5305)}; // package: 包
    case 5: return {QColor(230, 120, 20), QColor(255, 255, 255), QChar('?')};    // unconfirmed
    case 6: return {QColor(150, 40, 160), QColor(255, 255, 255), QChar(0x7BA1)}; // admin out: 管
    case 7: return {QColor(30, 130, 110), QColor(255, 255, 255), QChar('7')};
    case 8: return {QColor(30, 110, 130), QColor(255, 255, 255), QChar('8')};
    case 13: return {QColor(120, 120, 120), QColor(200, 30, 30), QChar('!')};
    case 20: return {QColor(30, 150, 150), QColor(255, 255, 255), QChar('S')};
    default: return {QColor(110, 110, 140), QColor(), QChar()};
    }
}

QPixmap draw(int index, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are in a 32-unit square: at size 16 a unit is half a pixel, at size 24
    // three quarters.
    p.scale(size / 32.0, size / 32.0);
    const Look look = lookFor(index);
    // Monitor frame and screen.
    p.setPen(QPen(QColor(50, 50, 50), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawRoundedRect(QRectF(2, 3, 28, 20), 2, 2);
    p.setBrush(look.screen);
    p.drawRect(QRectF(4.5, 5.5, 23, 15));
    if (index != 0) {
        // A light reflection so an active screen reads as "on".
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 70));
        QPainterPath gloss;
        gloss.moveTo(5, 6);
        gloss.lineTo(18, 6);
        gloss.lineTo(9, 20);
        gloss.lineTo(5, 20);
        gloss.closeSubpath();
        p.drawPath(gloss);
    }
    // Stand.
    p.setPen(QPen(QColor(50, 50, 50), 1));
    p.setBrush(QColor(170, 170, 175));
    p.drawRect(QRectF(13, 23, 6, 4));
    p.drawRoundedRect(QRectF(8, 27, 16, 3), 1, 1);
    // Painted after the monitor and stand because the circle, 17 to 31 across and 14 to 28 down,
    // overlaps both.
    if (look.badge.isValid()) {
        p.setBrush(look.badge);
        p.setPen(QPen(look.screen.darker(150), 1));
        p.drawEllipse(QRectF(17, 14, 14, 14));
        QFont f = QApplication::font();
        // A pixel size follows the painter's scale and not the screen's DPI, so the character
        // keeps its proportion to the circle at every size.
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(look.screen.darker(130));
        p.drawText(QRectF(17, 14, 14, 14), Qt::AlignCenter, QString(look.mark));
    }
    if (index == 0) {
        // A power symbol on the dark screen.
        p.setPen(QPen(QColor(150, 150, 150), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 120 and spanning 300 degrees ends at 60, which leaves a gap at the top for the vertical
        // stroke at x = 16.
        p.drawArc(QRectF(11, 8, 10, 10), 120 * 16, 300 * 16);
        p.drawLine(QPointF(16, 7), QPointF(16, 12));
    }
    return pm;
}

} // namespace

namespace MachineIcons {

QPixmap pixmap(int index, int size)
{
    static QHash<quint64, QPixmap> cache;
    // Index in the upper 32 bits, size in the lower: index 2 at size 16 gives 0x0000000200000010.
    // Going through quint32 stops a negative number from spilling ones into the other half.
    const quint64 key = (quint64(quint32(index)) << 32) | quint32(size);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, draw(index, size));
    return *it;
}

QIcon icon(int index)
{
    // Several sizes let QIcon pick a match instead of rescaling; 24 is the icon size the machine
    // list sets.
    QIcon i;
    i.addPixmap(pixmap(index, 32));
    i.addPixmap(pixmap(index, 16));
    i.addPixmap(pixmap(index, 24));
    return i;
}

} // namespace MachineIcons

QColor ColorFromWin(int value)
{
    // The top bit makes the int negative. -16777203 is 0xFF00000D, whose low byte is 13, so it
    // takes the highlight colour; other negative values fall back to the palette's base colour.
    if (value < 0) {
        // System colours: 0x80000000 | COLOR_xxx; 13 is the highlight colour.
        if ((value & 0xFF) == 13)
            return QApplication::palette().color(QPalette::Highlight);
        return QApplication::palette().color(QPalette::Base);
    }
    // Red sits in the lowest byte: 255 is pure red, 65535 (0x00FFFF) is yellow.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int ColorToWin(const QColor &c)
{
    // Alpha is dropped and the result is never negative, so a system colour that was read and is
    // written back becomes the fixed RGB value it had at that moment.
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}
