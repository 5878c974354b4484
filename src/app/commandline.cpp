/*
 * Turns the argument list into a set of options and builds the help text. Parsing only records
 * what was asked: it applies no folder, prints nothing and does not exit, and a problem is left as
 * text in the error field for the caller to test first. The help text ends with the program folder
 * and settings files in force at the moment it is built, so a folder given with --home shows there
 * only once the caller has set it.
 */
#include "app/commandline.h"

#include "common/installation.h"
#include "common/programfolder.h"
#include "common/settings.h"

CommandLine ParseCommandLine(const QStringList &args)
{
    // Index 0 is the program name. Options may come in any order, and a repeated one overwrites
    // the earlier value: "--home a --home b" leaves b.
    CommandLine cl;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the argument after the current option as its value, whatever it looks like:
        // "--home --headless" sets the folder to "--headless" and leaves headless off. As the last
        // argument an option has no value to take, and the target stays unchanged.
        auto takeValue = [&](QString &out) {
            if (i + 1 >= args.size()) {
                cl.error = QStringLiteral("%1 needs a value").arg(a);
                return;
            }
            // Moves the loop's own index, so the value is not read as an option in the next round.
            // The reference a stays bound to the option itself.
            out = args.at(++i);
        };
        // Only --home also has a joined form. The 7 there is the length of "--home=", so
        // "--home=/srv/lt" gives "/srv/lt", and a bare "--home=" gives an empty folder without an
        // error.
        if (a == QLatin1String("--home"))
            takeValue(cl.home);
        else if (a.startsWith(QLatin1String("--home=")))
            cl.home = a.mid(7);
        else if (a == QLatin1String("--headless"))
            cl.headless = true;
        else if (a == QLatin1String("--help") || a == QLatin1String("-h"))
            cl.help = true;
        else if (a == QLatin1String("--version"))
            cl.version = true;
        else if (a == QLatin1String("--log-to-stderr"))
            cl.logToStderr = true;
        else if (a == QLatin1String("--check"))
            cl.check = true;
        else if (a == QLatin1String("--repair"))
            cl.repair = true;
        else if (a == QLatin1String("--control")) {
            // The flag is set before the value is looked for, so after a missing value it is true
            // together with an error; the flag alone does not prove that a line was given.
            cl.control = true;
            // The whole machine command has to be one argument. Typed without quotes, "--control
            // restart A-01" takes "restart" as the line and then stops at A-01 as an unknown
            // option.
            takeValue(cl.controlLine);
        } else if (a == QLatin1String("--set-autologin")) {
            // As with --control, the flag can be true with an empty name when the value is
            // missing.
            cl.setAutoLogin = true;
            takeValue(cl.autoLoginName);
        } else if (a == QLatin1String("--init-data-server"))
            cl.initDataServer = true;
        else if (a == QLatin1String("--admin"))
            takeValue(cl.dataServerAdmin);
        else if (a == QLatin1String("--move-cards-to-data-server"))
            cl.moveCardsToDataServer = true;
        else
            cl.error = QStringLiteral("unknown option: %1").arg(a);
        // Stops at the first problem, so its message is the one reported and a later argument
        // cannot replace it.
        if (!cl.error.isEmpty())
            break;
    }
    // Tested after the loop because --repair may stand before --check. An error found earlier
    // keeps its own message.
    if (cl.error.isEmpty() && cl.repair && !cl.check)
        cl.error = QStringLiteral("--repair goes with --check");
    // Options read before an error stay set: "--help --bogus" returns with help true and the error
    // filled.
    return cl;
}

namespace {

// Which folder and settings files a run with these options would use.
QString ProgramFolderText()
{
    QString origin;
    // There is no default branch, so an origin added later without a case here would print empty
    // brackets after the folder.
    switch (ProgramFolder::origin()) {
    case ProgramFolder::Origin::CommandLine:
        origin = QStringLiteral("from --home");
        break;
    case ProgramFolder::Origin::UserDataFolder:
        origin = QStringLiteral("the user's data folder: the program is installed");
        break;
    case ProgramFolder::Origin::ExecutableFolder:
        origin = QStringLiteral("the folder of the executable");
        break;
    }
    // All four texts go into a single arg call, which fills the places in one pass. With chained
    // calls, a folder name that contains "%2" would itself be taken for a place to fill.
    return QStringLiteral("\n"
                          "Program folder:\n"
                          "  %1 (%2)\n"
                          "\n"
                          "Settings files:\n"
                          "  %3\n"
                          "  %4\n"
                          "  (every key is described in settings.md: /usr/share/doc/ltservice/ when\n"
                          "  installed, docs/ in the sources)\n")
        .arg(ProgramFolder::path(), origin, Settings::fileName(Settings::File::Main),
             Settings::fileName(Settings::File::Code));
}

} // namespace

QString UsageText()
{
    // Kept in step with ParseCommandLine by hand: a new option needs a branch there and its lines
    // here. This part does not go through arg, so a percent sign in it would be printed as it
    // stands.
    return QStringLiteral(
        "Usage: ltservice [--home DIR] [--headless [--log-to-stderr]]\n"
        "  or:  ltservice [--home DIR] --check [--repair]\n"
        "  or:  ltservice [--home DIR] --control LINE\n"
        "  or:  ltservice [--home DIR] --set-autologin NAME\n"
        "  or:  ltservice [--home DIR] --init-data-server [--admin NAME]\n"
        "  or:  ltservice [--home DIR] --move-cards-to-data-server\n"
        "  or:  ltservice [--home DIR] --help | --version\n"
        "\n"
        "Cashier-side server of an internet cafe.\n"
        "\n"
        "  --home DIR            program folder (settings, feidat/, gf/, logs);\n"
        "                        default: the folder of the executable, or, when the\n"
        "                        program is installed (a package), the user's data\n"
        "                        folder ~/.local/share/ltservice\n"
        "  --headless            run every service without a window; stops on SIGTERM/SIGINT\n"
        "  --log-to-stderr       with --headless: write every error log line to standard\n"
        "                        error as well (the journal of a system service)\n"
        "  --set-autologin NAME  store the automatic operator log-in for NAME; the\n"
        "                        password is read from the first line of standard input\n"
        "  --init-data-server [--admin NAME]\n"
        "                        create the shared card tables, the desk role and the desk\n"
        "                        user of the settings on the data server (PostgreSQL),\n"
        "                        connecting as NAME (default postgres); its password is read\n"
        "                        from the first line of standard input; running it again\n"
        "                        changes nothing\n"
        "  --move-cards-to-data-server\n"
        "                        move the local cards, operators and card batches to the\n"
        "                        data server in one transaction (refused when it holds\n"
        "                        any of the cards already, or while ltservice runs on\n"
        "                        the program folder); prints the counts\n"
        "  --check               check both databases; lists every broken rule, exit\n"
        "                        status 0 when all hold, 1 otherwise; changes nothing\n"
        "  --check --repair      the same, then releases the log-in marks of cards that\n"
        "                        no billing session uses (after listing them)\n"
        "  --control LINE        give a machine command to the copy running on the\n"
        "                        program folder and print its reply; exit status 0\n"
        "                        when the reply is OK, 1 otherwise. LINE is a word and\n"
        "                        its machine names, e.g. \"restart A-01 A-02\",\n"
        "                        \"forced-restart A-01\", \"unlock-all\", \"wake A-01\",\n"
        "                        \"message A-01 A-02 -- text\", \"shutdown-idle\", \"status\"\n"
        "  --version             print the version and exit\n"
        "  --help                print this text and exit\n")
        + ProgramFolderText();
}
