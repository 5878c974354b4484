#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

// The "导出XLS" export: an XML Spreadsheet 2003 workbook (one sheet), which
// spreadsheet programs open under the ".xls" name. Numbers are written as
// numbers, everything else as text; the footer row (may be empty) is bold.
bool WriteSpreadsheetXml(const QString &path, const QString &sheetName, const QStringList &headers,
                         const std::vector<QVariantList> &rows, const QVariantList &footer, QString *error = nullptr);

// ".xls" is appended when the chosen name does not end in "xls" (any case).
QString XlsFileName(const QString &chosen);

// Sum of one column of a record table (non-numbers count as 0), rounded to cents.
double ColumnSum(const std::vector<QVariantList> &rows, int column);
