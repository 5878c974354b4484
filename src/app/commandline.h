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
    bool initDataServer = false;   // --init-data-server [--admin NAME] (password from stdin)
    QString dataServerAdmin = QStringLiteral("postgres");
    bool moveCardsToDataServer = false;  // --move-cards-to-data-server
    bool check = false;    // --check: report broken invariants of both databases
    bool repair = false;   // --repair (with --check): release orphaned card marks
    bool control = false;  // --control LINE: a machine command to the running copy
    QString controlLine;
    bool logToStderr = false;  // --log-to-stderr: error log lines to stderr as well
    QString error;         // set when the arguments are not understood
};

CommandLine ParseCommandLine(const QStringList &args);
// The options, then the program folder in use and its settings files (the
// program folder must be set, from --home, before).
QString UsageText();
