/*
 * Turns a table of values into an XML workbook held in one string and writes it to disk in a
 * single go. WriteSpreadsheetXml builds the sheet row by row: cell decides for each value whether
 * it is a number or text, and escapeXml makes text fit for XML. ColumnSum and XlsFileName stand
 * apart from that path; they work out a total and a file name, and nothing here keeps state
 * between calls.
 */
#include "shifts/spreadsheet.h"

#include "common/helpers.h"

#include <QFile>
#include <QSaveFile>

namespace {

QString escapeXml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        // A character reference keeps the line break even inside an attribute such as the sheet
        // name, where XML readers turn a bare one into a space.
        case '\n': out += QLatin1String("&#10;"); break;
        default:
            // Control characters are not allowed in XML 1.0.
            if (c.unicode() >= 0x20 || c == QLatin1Char('\t'))
                out += c;
        }
    }
    return out;
}

QString cell(const QVariant &v, const QString &style = QString())
{
    const QString s = style.isEmpty() ? QString() : QStringLiteral(" ss:StyleID=\"%1\"").arg(style);
    const int type = v.typeId();
    // Fifteen digits hide binary noise: 0.1 + 0.2 is written as 0.3. Types not named here, such as
    // bool, become text.
    if (type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int)
        return QStringLiteral("<Cell%1><Data ss:Type=\"Number\">%2</Data></Cell>")
            .arg(s, QString::number(v.toDouble(), 'g', 15));
    return QStringLiteral("<Cell%1><Data ss:Type=\"String\">%2</Data></Cell>").arg(s, escapeXml(v.toString()));
}

} // namespace

bool WriteSpreadsheetXml(const QString &path, const QString &sheetName, const QStringList &headers,
                         const std::vector<QVariantList> &rows, const QVariantList &footer, QString *error)
{
    QString x;
    x += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
                       "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                       "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                       "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
                       "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
                       "<Styles><Style ss:ID=\"Default\" ss:Name=\"Normal\"/>"
                       "<Style ss:ID=\"head\"><Font ss:Bold=\"1\"/></Style></Styles>\n");
    // The name is cut to Excel's limit of 31 characters before escaping, so the cut cannot split
    // an entity like &amp;.
    x += QStringLiteral("<Worksheet ss:Name=\"%1\">\n<Table>\n").arg(escapeXml(sheetName.left(31)));
    x += QLatin1String("<Row>");
    for (const QString &h : headers)
        x += cell(h, QStringLiteral("head"));
    x += QLatin1String("</Row>\n");
    for (const auto &row : rows) {
        x += QLatin1String("<Row>");
        for (const QVariant &v : row)
            x += cell(v);
        x += QLatin1String("</Row>\n");
    }
    if (!footer.isEmpty()) {
        x += QLatin1String("<Row>");
        for (const QVariant &v : footer)
            x += cell(v, QStringLiteral("head"));
        x += QLatin1String("</Row>\n");
    }
    x += QLatin1String("</Table>\n</Worksheet>\n</Workbook>\n");

    QSaveFile f(path);
    // QSaveFile replaces the target at commit, so a failed write leaves an earlier file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(x.toUtf8()) < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString XlsFileName(const QString &chosen)
{
    // The dot is not looked for: "reportxls" stays as it is, while "report.xlsx" becomes
    // "report.xlsx.xls".
    return chosen.endsWith(QLatin1String("xls"), Qt::CaseInsensitive) ? chosen : chosen + QStringLiteral(".xls");
}

double ColumnSum(const std::vector<QVariantList> &rows, int column)
{
    double sum = 0;
    for (const auto &r : rows) {
        bool ok = false;
        // A row too short for the column gives an invalid value and is skipped; text that reads as
        // a number, like "12.5", is added.
        const double v = r.value(column).toDouble(&ok);
        if (ok)
            sum += v;
    }
    return RoundCents(sum);
}
