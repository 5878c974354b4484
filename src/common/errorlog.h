#pragma once
#include <QString>

// Appends "yyyy-mm-dd hh:mm:ss:" + text to "errer.txt" in the program folder
// (UTF-16LE with BOM), keeping at most 501 lines. Callers pass the operation
// prefix themselves ("DataModule1.UpdateTLlve" + message). Never throws.
void WriteErrorLog(const QString &text);

// Also writes every entry to standard error ("ltservice: " + text), for a
// service whose standard error is its log (the journal under systemd).
// With `severityPrefix` each line starts with "<3>", which the journal
// reads as the error level.
void SetErrorLogEcho(bool on, bool severityPrefix = false);
