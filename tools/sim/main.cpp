// ltclient-sim: simulated client agents for demos, end-to-end tests and
// load benchmarks. See --help.
#include "simulator.h"

#include "common/programfolder.h"
#include "common/settings.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>

namespace {

// Upper bound of --count. A larger number is refused, not cut down, so every later step can rely
// on a count from 1 to 5000.
constexpr int kMaxPcs = 5000;
// A longer --duration is quietly lowered to this: 7200 becomes 3600.
constexpr int kMaxDurationSec = 3600;

// Returns the exit status 2, so main can print and leave in one statement. It is used for option
// errors, before the Simulator exists.
int fail(const QString &text)
{
    std::fprintf(stderr, "ltclient-sim: %s\n", qPrintable(text));
    return 2;
}

// Nothing is resolved here. Apart from the name localhost, in any case, only a literal address can
// pass. Another host name gives a null QHostAddress and counts as remote, even if it would resolve
// to 127.0.0.1.
bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

} // namespace

// Runs in a fixed order: declare the options, choose the program folder, read the settings,
// overlay the command line on them, then start the simulator. Each refused option returns 2 before
// anything is connected.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ltclient-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LT_VERSION));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulates client agents against an ltservice client listener.\n"
        "Actions (--do, repeatable, or one per line on stdin with --stdin); PC is a name or 1-based index:\n"
        "  login PC CARD PASSWORD [IC] | checkout PC | overnight PC | away PC PASSWORD | call PC TEXT\n"
        "  passwd PC CARD OLD NEW | settings PC | session PC | adminleft PC | ack PC | state PC CODE\n"
        "  hello PC | raw PC CODE TEXT | expect PC CODE [TIMEOUT_MS] | wait MS | quit\n"
        "  upgrade PC | faiji PC TARGET | freepcs PC   (client file service, port files of the settings)"));
    p.addHelpOption();
    p.addVersionOption();
    // An option with a value name takes a value, and its last argument is the default that value()
    // returns when it is not given. Options without a value name are flags, read with isSet().
    // Where the fallback comes from the settings there is no default here, and isSet() decides
    // whether to override.
    const QCommandLineOption server({"s", "server"}, "Server HOST:PORT (default 127.0.0.1 and tcpcom of the settings).", "host:port");
    const QCommandLineOption count({"n", "count"}, "Number of PCs (1..5000).", "N", "1");
    const QCommandLineOption prefix("prefix", "Machine name prefix.", "text", "A-");
    const QCommandLineOption first("first", "Number of the first PC.", "N", "1");
    const QCommandLineOption digits("digits", "Digits of the machine number.", "N", "2");
    const QCommandLineOption state("state", "Client state code sent with hellos.", "code", "1");
    const QCommandLineOption hello("hello-text", "Hello text A;B;version;selftest;system.", "text",
                                   "sim;ltclient-sim;1.0;3;Linux");
    const QCommandLineOption mac("mac", "MAC of the first PC (six bytes, e.g. 00-1A-2B-3C-4D-5E); the next PCs count up.",
                                 "address");
    const QCommandLineOption interval("hello-interval", "Milliseconds between hellos of one PC.", "ms", "5000");
    const QCommandLineOption reconnect("reconnect", "Connect again this many milliseconds after a connection ends (0: never).",
                                       "ms", "0");
    const QCommandLineOption home("home", "Program folder whose lterv.ini gives port and markers.", "dir");
    const QCommandLineOption markerA("marker-a", "Marker A (default from the settings).", "word");
    const QCommandLineOption markerB("marker-b", "Marker B (default from the settings).", "word");
    const QCommandLineOption ack("ack-warnings", "Answer low-balance warnings (300) with 202.");
    const QCommandLineOption quiet({"q", "quiet"}, "Do not print received records.");
    const QCommandLineOption duration("duration", "Run for this many seconds (max 3600).", "s", "0");
    const QCommandLineOption action("do", "An action (repeatable).", "action");
    const QCommandLineOption fromStdin("stdin", "Read actions from standard input.");
    const QCommandLineOption rate("rate", "Load mode: member logins per second.", "n", "0");
    const QCommandLineOption cards("cards", "Load mode cards PREFIX:FIRST:COUNT.", "range");
    const QCommandLineOption password("password", "Load mode card password.", "text");
    const QCommandLineOption checkoutAfter("checkout-after", "Load mode: check out this long after a login (0: never).", "ms", "1000");
    const QCommandLineOption allowRemote("allow-remote", "Allow a server that is not on loopback.");
    const QCommandLineOption bind("bind", "IPv4 address the first PC connects from (e.g. 127.0.0.2); the next PCs count up.",
                                  "address");
    const QCommandLineOption pcServices("pc-services",
                                        "Serve the PC side of machine control: forced-restart listener, screen service "
                                        "and process lists (ports from the settings).");
    const QCommandLineOption screenSize("screen-size", "Size of the simulated screen.", "WxH", "800x600");
    p.addOptions({server, count, prefix, first, digits, state, hello, mac, interval, reconnect, home, markerA, markerB, ack, quiet,
                  duration, action, fromStdin, rate, cards, password, checkoutAfter, allowRemote, bind, pcServices,
                  screenSize});
    // --help names the settings file the ports and markers come from, so
    // the folder of --home is known before the text is printed.
    if (p.parse(QCoreApplication::arguments()) && p.isSet(home))
        ProgramFolder::set(p.value(home));
    p.setApplicationDescription(p.applicationDescription()
                                + QStringLiteral("\nSettings file (ports, markers): %1").arg(Settings::fileName(Settings::File::Main)));
    // Unlike parse() above, process() acts on what it finds: it prints and ends the program for
    // --help, --version and malformed options. The description must therefore be complete by now.
    p.process(app);

    if (p.isSet(home))
        ProgramFolder::set(p.value(home));
    // Settings and markers are read only after the folder is set, because --home decides which
    // lterv.ini they come from. The values taken here are defaults that the options below may
    // replace.
    Settings settings;
    Simulator::Config c;
    c.markers = AgentMarkers::fromSettings();
    c.port = settings.tcpPort();
    c.filesPort = settings.port("files");
    if (p.isSet(server)) {
        const QString v = p.value(server);
        const qsizetype colon = v.lastIndexOf(QLatin1Char(':'));
        c.host = colon > 0 ? v.left(colon) : v;
        if (colon > 0)
            c.port = quint16(v.mid(colon + 1).toUInt());
    }
    // Comes after --server has been applied, so it judges the host that will really be used, the
    // default included.
    if (!isLoopback(c.host) && !p.isSet(allowRemote))
        return fail(QStringLiteral("server %1 is not on loopback (use --allow-remote)").arg(c.host));
    // toInt() gives 0 for text that is not a number, so the lower bound also catches a mistyped
    // count. The address arithmetic for --bind needs at least 1 here.
    c.count = p.value(count).toInt();
    if (c.count < 1 || c.count > kMaxPcs)
        return fail(QStringLiteral("--count must be 1..%1").arg(kMaxPcs));
    c.prefix = p.value(prefix);
    c.first = p.value(first).toInt();
    c.digits = std::clamp(p.value(digits).toInt(), 1, 9);
    c.state = p.value(state).toInt();
    c.helloText = p.value(hello);
    if (p.isSet(mac)) {
        // Checks the form only: six pairs of hex digits with a dash or colon between them. The
        // text is passed on as typed.
        static const QRegularExpression sixBytes(QStringLiteral("^[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}$"));
        if (!sixBytes.match(p.value(mac)).hasMatch())
            return fail(QStringLiteral("--mac must be six hex bytes such as 00-1A-2B-3C-4D-5E"));
        c.mac = p.value(mac);
    }
    if (p.isSet(bind)) {
        // Each PC its own address, all of them on loopback unless allowed.
        const QHostAddress first(p.value(bind));
        bool v4 = false;
        const quint32 start = first.toIPv4Address(&v4);
        const quint32 last = start + quint32(c.count - 1);
        if (!v4 || last < start)
            return fail(QStringLiteral("--bind must be an IPv4 address such as 127.0.0.2"));
        if (!p.isSet(allowRemote) && (!first.isLoopback() || !QHostAddress(last).isLoopback()))
            return fail(QStringLiteral("--bind %1 with %2 PCs leaves loopback (use --allow-remote)").arg(p.value(bind)).arg(c.count));
        c.bind = first;
    }
    // The floor of 50 ms also covers 0, negative numbers and text that is not a number, so a PC
    // cannot be told to send hellos without pause.
    c.helloIntervalMs = std::max(50, p.value(interval).toInt());
    c.reconnectMs = std::max(0, p.value(reconnect).toInt());
    // Each marker is replaced on its own; one that is not given keeps its value from the settings.
    if (p.isSet(markerA))
        c.markers.a = p.value(markerA);
    if (p.isSet(markerB))
        c.markers.b = p.value(markerB);
    c.ackWarnings = p.isSet(ack);
    c.quiet = p.isSet(quiet);
    c.durationSec = std::clamp(p.value(duration).toInt(), 0, kMaxDurationSec);
    c.script = p.values(action);
    c.scriptFromStdin = p.isSet(fromStdin);
    // Any rate above 0 switches to load mode. Text that is not a number reads as 0 and leaves it
    // off.
    c.loginRate = std::clamp(p.value(rate).toDouble(), 0.0, 1000.0);
    if (c.loginRate > 0) {
        // M:1001:50 gives the prefix M, first card 1001 and 50 cards. If --cards is missing,
        // splitting the empty text gives one part, so the size test reports that as well.
        const QStringList range = p.value(cards).split(QLatin1Char(':'));
        if (range.size() != 3)
            return fail(QStringLiteral("--rate needs --cards PREFIX:FIRST:COUNT"));
        c.cardPrefix = range[0];
        c.cardFirst = range[1].toInt();
        c.cardCount = range[2].toInt();
        c.cardPassword = p.value(password);
        c.checkoutAfterMs = p.value(checkoutAfter).toInt();
        // Load mode suppresses the printing of records whether or not --quiet was given, and gets
        // a run time of 30 seconds if none was set.
        c.quiet = true;
        if (c.durationSec <= 0)
            c.durationSec = 30;
    }

    if (p.isSet(pcServices)) {
        c.pcServices = true;
        // A reference into the config, so the assignments below fill c.services in place. They
        // must stay ahead of the construction of the Simulator from c.
        SimPcServices::Options &o = c.services;
        o.serverHost = c.host;
        o.proclistPort = settings.port("proclist");
        o.filesPort = c.filesPort;
        o.screenPort = settings.port("screen");
        o.restartPort = settings.port("forcedrestart");
        o.restartMarker = settings.restartMarker();
        static const QRegularExpression wxh(QStringLiteral("^(\\d+)x(\\d+)$"));
        // --screen-size is looked at only with --pc-services. 800x600 yields 800 and 600;
        // well-formed but extreme sizes are clamped, so 5000x10 becomes 3840x16.
        const QRegularExpressionMatch m = wxh.match(p.value(screenSize));
        if (!m.hasMatch())
            return fail(QStringLiteral("--screen-size must be WIDTHxHEIGHT"));
        o.screen.width = std::clamp(m.captured(1).toInt(), 16, 3840);
        o.screen.height = std::clamp(m.captured(2).toInt(), 16, 2160);
    }

    Simulator sim(c);
    // app.exit() makes exec() return the simulator's exit code, which becomes the status of the
    // process. The captured references hold because both objects live in main until exec() has
    // returned.
    QObject::connect(&sim, &Simulator::finished, &app, [&app, &sim] { app.exit(sim.exitCode()); });
    sim.start();
    return app.exec();
}
