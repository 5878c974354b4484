#pragma once
#include <QString>

// Appends "yyyy-mm-dd hh:mm:ss:" + text to "errer.txt" in the program folder
// (UTF-16LE with BOM), keeping at most 501 lines. Callers pass the operation
// prefix themselves ("DataModule1.UpdateTLlve" + message). Never throws.
void WriteErrorLog(const QString &text);
