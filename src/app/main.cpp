#include "app/commandline.h"
#include "app/headlessservice.h"
#include "common/errorlog.h"
#include "common/programfolder.h"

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

int runHeadless(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installQuitOnSignals(app);
    HeadlessService service;
    if (!service.start()) {
        std::fprintf(stderr, "ltservice: %s\n", qPrintable(service.errorText()));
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
    if (cl.headless)
        return runHeadless(argc, argv);
    std::fprintf(stderr, "ltservice: the console is not built yet; use --headless\n");
    return 2;
}
