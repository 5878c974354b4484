#pragma once
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// Qt's own texts (the standard buttons 确定, 取消, 是, 否; the file, print
// and colour dialogs) in the café's language. The setting `ui`/`qttexts`
// names the language (default `zh_CN`; `en` keeps Qt's built-in English);
// the catalogue is "qtbase_<language>.qm" from Qt's translations folder, or
// from "translations" beside the executable where a Windows installation
// keeps it. The program's own texts are Chinese already and do not go
// through it.
namespace QtTexts {

// The setting's value, or the default when it is empty.
QString language();
// Folders searched for the catalogue, in order.
QStringList searchFolders();
// Installs the catalogue of language() into `app` and returns the installed
// translator (a child of `app`). Returns nullptr when the language is
// English, and also when the catalogue is missing, unreadable or the
// language name is malformed: then the program runs with Qt's English texts
// and one line goes to the error log.
QTranslator *install(QCoreApplication &app);

} // namespace QtTexts
