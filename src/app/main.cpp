#include "app/commandline.h"
#include "service/dataservercommands.h"
#include "service/headlessservice.h"
#include "common/errorlog.h"
#include "common/clock.h"
#include "common/programfolder.h"
#include "billing/billingsweep.h"
#include "shifts/login.h"
#include "shifts/shiftstore.h"
#include "storage/datamodules.h"

#ifdef LT_HAVE_CONSOLE
#include "gui/consolestart.h"
#endif
#ifdef LT_HAVE_CASHIER_DIALOGS
#include "app/cashierdialogs.h"
#endif

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop through a self-pipe, so the service
// shuts down on the main thread like any other event.
void installQuitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// The operator of a headless run: the automatic log-in settings (name and
// password) must match an operator, or the service does not run.
bool headlessOperatorLogin(HeadlessService &service)
{
    DataModules *data = service.dataModules();
    if (!data)
        return false;
    ShiftStore store(*data);
    OperatorSession session;
    SystemClock clock;
    const QString error = HeadlessLogin(store, session, clock);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ltservice: %s\n", qPrintable(error));
        return false;
    }
    if (BillingSweep *sweep = service.billingSweep())
        sweep->setOperatorName(session.name());
    std::fprintf(stderr, "ltservice: operator %s logged in\n", qPrintable(session.name()));
    return true;
}

// --set-autologin NAME: the password comes from the first line of standard
// input, never from the command line.
int setAutoLogin(int argc, char **argv, const QString &name)
{
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    const QString password = in.readLine();
    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "ltservice: %s\n", qPrintable(error));
        return 1;
    }
    ShiftStore store(data);
    error = SetAutoLogin(store, name, password);
    data.close();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ltservice: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("automatic log-in set for %s\n", qPrintable(name));
    return 0;
}

int runHeadless(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installQuitOnSignals(app);
    HeadlessService service;
    if (!service.start()) {
        std::fprintf(stderr, "ltservice: %s\n", qPrintable(service.errorText()));
        return 1;
    }
    if (!headlessOperatorLogin(service)) {
        service.stop();
        return 1;
    }
    int rc = app.exec();
    service.stop();
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (!cl.error.isEmpty()) {
        std::fprintf(stderr, "ltservice: %s\n\n%s", qPrintable(cl.error), qPrintable(UsageText()));
        return 2;
    }
    if (cl.help) {
        std::fputs(qPrintable(UsageText()), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("ltservice %s\n", LT_VERSION);
        return 0;
    }
    if (!cl.home.isEmpty())
        ProgramFolder::set(cl.home);
    if (cl.setAutoLogin)
        return setAutoLogin(argc, argv, cl.autoLoginName);
    if (cl.initDataServer || cl.moveCardsToDataServer) {
        QCoreApplication app(argc, argv);
        return cl.initDataServer ? InitDataServerCommand(cl.dataServerAdmin, stdin, stdout, stderr)
                                 : MoveCardsToDataServerCommand(stdout, stderr);
    }
    if (cl.headless)
        return runHeadless(argc, argv);
#if defined(LT_HAVE_CONSOLE) && defined(LT_HAVE_CASHIER_DIALOGS)
    return RunConsole(argc, argv, QStringLiteral(LT_VERSION), InstallCashierDialogs);
#elif defined(LT_HAVE_CONSOLE)
    return RunConsole(argc, argv, QStringLiteral(LT_VERSION));
#else
    std::fprintf(stderr, "ltservice: this build has no console; use --headless\n");
    return 2;
#endif
}
