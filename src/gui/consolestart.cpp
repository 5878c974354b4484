/*
 * Runs the console process from start to exit code. The service starts first, then the operator
 * logs in, and only then is the main window built from a context of pointers to locals of
 * RunConsole. Those locals are declared before the window, so they outlive it. Messages from other
 * instances arrive through InstanceServer and are passed to the window's operations.
 */
#include "gui/consolestart.h"

#include "service/headlessservice.h"
#include "billing/billingsweep.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "gui/consoleprompter.h"
#include "gui/instance.h"
#include "gui/mainwindow.h"
#include "gui/operations.h"
#include "gui/shiftdialogs.h"
#include "shifts/login.h"
#include "shifts/operatorsession.h"
#include "shifts/shiftstore.h"
#include "storage/datamodules.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int RunConsole(int argc, char **argv, const QString &version, const OperationsInstaller &install)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ltservice"));
    // Comes before the instance check, so a process that only relaunches leaves without trying to
    // acquire the single instance.
    if (RelaunchUnderFixedName())
        return 0;
    SingleInstance instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "ltservice: %s\n", "已经运行了！不能重复运行。");
        QMessageBox::information(nullptr, QStringLiteral("提示："), QStringLiteral("已经运行了！不能重复运行。"));
        return 0;
    }

    // Data modules and services first, exactly as the headless program runs
    // them, but what the client link tells the cashier opens a message box.
    ConsolePrompter prompter;
    HeadlessService service;
    // Has to be set before start(), so that the network waits for startNetwork() below, which is
    // wired up only after the log-in.
    service.setDeferNetwork(true);
    service.setPrompter(&prompter);
    if (!service.start()) {
        QMessageBox::critical(nullptr, QStringLiteral("提示："), service.errorText());
        return 1;
    }
    DataModules *data = service.dataModules();
    for (const QString &notice : data->startupNotices())
        prompter.showMessage(notice);

    SystemClock clock;
    ShiftStore shifts(*data);
    OperatorSession session;
    DialogLoginUi loginUi;
    DialogHandoverUi handoverUi(shifts, prompter);
    // A log-in that does not succeed ends with code 0, unlike the failed start above, which gives
    // 1. The service is already running here and must be stopped.
    if (!denglu(shifts, session, loginUi, handoverUi, prompter, clock)) {
        service.stop();
        return 0;
    }
    // The sweep may be null, and the operator's name is known only after the log-in.
    if (BillingSweep *sweep = service.billingSweep())
        sweep->setOperatorName(session.name());

    ConsoleOperations operations;
    ConsoleContext ctx;
    ctx.clock = &clock;
    ctx.machines = service.machineList();
    ctx.sweep = service.billingSweep();
    ctx.shifts = &shifts;
    ctx.session = &session;
    ctx.operations = &operations;
    ctx.version = version;
    // One second after the first show: the beacon and the client listener,
    // then the record of where this program is installed.
    ctx.onDeferredStart = [&service] {
        service.startNetwork();
        WriteInstallPath();
    };
    int rc = 0;
    {
        // The inner block destroys the window before service.stop(). Locals go in reverse order:
        // the server first, then what the installer returned, then the window both of them refer
        // to.
        MainWindow window(ctx);
        prompter.setOwner(&window);
        std::shared_ptr<void> installed;
        if (install)
            installed = install(window, service, clock);
        InstanceServer server;
        QObject::connect(&server, &InstanceServer::closeRequested, &window, &MainWindow::closeWithoutAsking);
        QObject::connect(&server, &InstanceServer::memberSwiped, &window,
                         [&](const QString &name, const QString &card) {
                             window.operations().memberSwipe(name, card, window.activePrompter());
                         });
        server.setCompanionHandler([&window](quint32 code, const QByteArray &record) {
            return window.operations().companionRequest(code, record);
        });
        // A failed listen is only logged; the console runs on without messages from other
        // instances.
        if (!server.listen())
            WriteErrorLog(QStringLiteral("mainForm.FormCreate:local message socket not available"));
        window.show();
        rc = app.exec();
    }
    service.stop();
    return rc;
}
