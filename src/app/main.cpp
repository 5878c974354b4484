#include "app/checkcommand.h"
#include "app/commandline.h"
#include "common/errorlogecho.h"
#include "common/programfolder.h"
#include "common/qttexts.h"
#include "service/dataservercommands.h"
#include "service/dataserverlink.h"
#include "service/instance.h"
#include "service/service.h"
#include "shifts/login.h"

#ifdef LT_HAVE_CONSOLE
#include "gui/consoleprompter.h"
#include "gui/dataserverdialog.h"
#include "gui/mainwindow.h"
#include "gui/shiftdialogs.h"
#include <QApplication>
#endif

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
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

void printError(const QString &text)
{
    std::fprintf(stderr, "ltservice: %s\n", qPrintable(text));
}

// --set-autologin NAME: the password comes from the first line of standard
// input, never from the command line.
int setAutoLogin(int argc, char **argv, const QString &name)
{
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    const QString password = in.readLine();
    if (const QString problem = ProgramFolderProblem(); !problem.isEmpty()) {
        printError(problem);
        return 1;
    }
    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        printError(error);
        return 1;
    }
    ShiftStore store(data);
    error = SetAutoLogin(store, name, password);
    data.close();
    if (!error.isEmpty()) {
        printError(error);
        return 1;
    }
    std::printf("automatic log-in set for %s\n", qPrintable(name));
    return 0;
}

// --control LINE: the copy running on this program folder runs the machine
// command and answers with its reply lines.
int sendControlLine(int argc, char **argv, const QString &line)
{
    QCoreApplication app(argc, argv);
    QByteArray reply;
    if (!SingleInstance::send(InstanceMessages::MachineCommand, line.toUtf8(), &reply, 10000)) {
        printError(QStringLiteral("no copy answers on this program folder"));
        return 1;
    }
    const QString text = QString::fromUtf8(reply);
    std::printf("%s\n", text.toUtf8().constData());
    return text.startsWith(QLatin1String("OK")) ? 0 : 1;
}

// True when standard error is the systemd journal's stream: the journal
// names it in JOURNAL_STREAM ("device:inode").
bool stderrIsJournal()
{
    const QList<QByteArray> parts = qgetenv("JOURNAL_STREAM").split(':');
    struct stat st = {};
    if (parts.size() != 2 || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return parts[0].toULongLong() == quint64(st.st_dev) && parts[1].toULongLong() == quint64(st.st_ino);
}

// The service alone: the stored automatic log-in names the operator.
int runHeadless(int argc, char **argv, bool logToStderr)
{
    QCoreApplication app(argc, argv);
    QtTexts::install(app);
    installQuitOnSignals(app);
    if (logToStderr)
        SetErrorLogEcho(true, stderrIsJournal());
    // A folder this user cannot write (or whose settings it cannot read)
    // stops the start before anything in it is touched.
    if (const QString problem = ProgramFolderProblem(); !problem.isEmpty()) {
        printError(problem);
        return 1;
    }
    Service service;
    if (!service.claimProgramFolder()) {
        printError(Service::alreadyRunningText());
        return 1;
    }
    if (!service.start()) {
        printError(service.errorText());
        return 1;
    }
    // Without a window nobody can correct the data server's address: the
    // desk does not start without it.
    if (QString why; !service.connectDataServer(&why)) {
        printError(DataServerLink::startFailureText() + QLatin1Char(' ') + why);
        service.stop();
        return 1;
    }
    const QString error = service.loginWithStoredOperator();
    if (!error.isEmpty()) {
        printError(error);
        service.stop();
        return 1;
    }
    QObject::connect(&service, &Service::closeRequested, &app, &QCoreApplication::quit);
    service.startBilling();
    service.startNetwork();
    if (!service.listenLocal())
        printError(QStringLiteral("the local message socket is not available"));
    // Printed once everything listens: whoever waits for this line (a
    // supervisor, a test) may talk to the service straight away.
    std::fprintf(stderr, "ltservice: operator %s logged in\n", qPrintable(service.operatorSession().name()));
    const int rc = app.exec();
    service.stop();
    return rc;
}

#ifdef LT_HAVE_CONSOLE
// The service with its console: relaunch under the fixed name, the
// single-instance rule, the databases, the operator log-in, the window; at
// the window's first show billing starts, one second later the network.
int runConsole(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ltservice"));
    // Before the first box: even "already running" answers in Chinese.
    QtTexts::install(app);
    if (RelaunchUnderFixedName())
        return 0;
    ConsolePrompter prompter;
    if (const QString problem = ProgramFolderProblem(); !problem.isEmpty()) {
        printError(problem);
        prompter.showMessage(problem);
        return 1;
    }
    Service service;
    if (!service.claimProgramFolder()) {
        printError(Service::alreadyRunningText());
        prompter.showMessage(Service::alreadyRunningText());
        // The cashier wanted the console: the running one comes forward.
        SingleInstance::send(InstanceMessages::ShowConsole, {});
        return 1;
    }
    // What the service tells the cashier opens a message box.
    service.setPrompter(&prompter);
    if (!service.start()) {
        prompter.showMessage(service.errorText());
        return 1;
    }
    for (const QString &notice : service.data().startupNotices())
        prompter.showMessage(notice);

    DialogLoginUi loginUi;
    DialogHandoverUi handoverUi(service.shifts(), prompter);
    ConsoleDataServerUi dataServerUi(service);
    if (!denglu(service.shifts(), service.operatorSession(), loginUi, handoverUi, prompter, service.clock(),
                &dataServerUi)) {
        service.stop();
        return 0;
    }
    service.operatorChanged();

    int rc = 0;
    {
        MainWindow window(service, QStringLiteral(LT_VERSION));
        prompter.setOwner(&window);
        QObject::connect(&service, &Service::closeRequested, &window, &MainWindow::closeWithoutAsking);
        QObject::connect(&window, &MainWindow::firstShown, &service, &Service::startBilling);
        QObject::connect(&window, &MainWindow::deferredStart, &service, [&service] {
            service.startNetwork();
            WriteInstallPath();
        });
        service.listenLocal();
        window.show();
        rc = app.exec();
        service.setPrompter(nullptr);
    }
    service.stop();
    return rc;
}
#endif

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
    if (!cl.home.isEmpty())
        ProgramFolder::set(cl.home);
    if (cl.help) {
        std::fputs(UsageText().toUtf8().constData(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("ltservice %s\n", LT_VERSION);
        return 0;
    }
    if (cl.setAutoLogin)
        return setAutoLogin(argc, argv, cl.autoLoginName);
    if (cl.initDataServer || cl.moveCardsToDataServer) {
        QCoreApplication app(argc, argv);
        return cl.initDataServer ? InitDataServerCommand(cl.dataServerAdmin, stdin, stdout, stderr)
                                 : MoveCardsToDataServerCommand(stdout, stderr);
    }
    if (cl.check)
        return RunCheckCommand(argc, argv, cl.repair);
    if (cl.control)
        return sendControlLine(argc, argv, cl.controlLine);
    if (cl.headless)
        return runHeadless(argc, argv, cl.logToStderr);
#ifdef LT_HAVE_CONSOLE
    return runConsole(argc, argv);
#else
    std::fprintf(stderr, "ltservice: this build has no console; use --headless\n");
    return 2;
#endif
}
