#pragma once

// Also writes every error log entry (WriteErrorLog) to standard error
// ("ltservice: " + text), for a service whose standard error is its log (the
// journal under systemd). With `severityPrefix` each line starts with "<3>",
// which the journal reads as the error level.
void SetErrorLogEcho(bool on, bool severityPrefix = false);
// True while entries are echoed: whoever prints a line and logs it too
// leaves the printing to the echo.
bool ErrorLogEchoes();
