#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// Options of the ltservice executable.
struct CommandLine {
    QString home;          // --home DIR (empty: folder of the executable)
    bool headless = false; // --headless
    bool help = false;     // --help
    bool version = false;  // --version
    bool setAutoLogin = false;  // --set-autologin NAME (password from stdin)
    QString autoLoginName;
    QString error;         // set when the arguments are not understood
};

CommandLine ParseCommandLine(const QStringList &args);
QString UsageText();
