#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

class Prompter;
class QPrinter;

// Prints a ticket (the lines of a temporary card's ticket) as plain text
// lines in black, in the console's font at size 11. The default printer is
// used unless a PDF file was asked for (setting netse/ticketpdf, or
// setPdfFile). When printing cannot start the cashier is told
// "没有安装打印机，不能打印！！".
class TicketPrinter {
public:
    TicketPrinter();
    // Prints to this PDF file instead of the default printer ("" = printer).
    void setPdfFile(const QString &path) { m_pdfFile = path; }
    QString pdfFile() const { return m_pdfFile; }
    void setFont(const QFont &font) { m_font = font; }

    // True when the ticket was printed; on failure the message is shown.
    bool print(const QStringList &lines, Prompter &prompter) const;
    // Paints onto a printer that is already set up; false when it cannot start.
    bool printOn(QPrinter &printer, const QStringList &lines) const;

    static QString failureText() { return QStringLiteral("没有安装打印机，不能打印！！"); }

private:
    QString m_pdfFile;
    QFont m_font;
};
