/*
 * Prints ticket lines to a PDF file or the default printer, with print() choosing the device and
 * printOn() doing the painting and page breaks.
 */
#include "gui/ticketprinter.h"

#include <QApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "service/frontend.h"
#include "service/service.h"

// The setting is read once, here; a later change to it does not reach this object.
TicketPrinter::TicketPrinter()
    : m_pdfFile(Settings().string(QStringLiteral("netse"), QStringLiteral("ticketpdf"), QString())),
      m_font(QApplication::font())
{
}

bool TicketPrinter::printOn(QPrinter &printer, const QStringList &lines) const
{
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    QFont f = m_font;
    f.setPointSize(11);
    painter.setFont(f);
    painter.setPen(Qt::black);
    // Measured for the printer, not the screen: 11 points are about 15 pixels at 96 dpi but 183 at
    // 1200.
    const QFontMetrics fm(f, &printer);
    const int lineHeight = fm.lineSpacing();
    const QRect page = painter.viewport();
    // drawText takes the baseline, so the first line starts one ascent down to be fully visible.
    int y = fm.ascent();
    for (const QString &line : lines) {
        if (y > page.height()) {
            printer.newPage();
            y = fm.ascent();
        }
        painter.drawText(0, y, line);
        y += lineHeight;
    }
    return painter.end();
}

bool TicketPrinter::print(const QStringList &lines, Prompter &prompter) const
{
    // Stays false when there is neither a PDF path nor a default printer, which leads to the
    // message below.
    bool ok = false;
    if (!m_pdfFile.isEmpty()) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_pdfFile);
        ok = printOn(printer, lines);
    } else if (!QPrinterInfo::defaultPrinter().isNull()) {
        QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
        ok = printOn(printer, lines);
    }
    if (!ok)
        prompter.showMessage(failureText(), QStringLiteral("提示："));
    return ok;
}
