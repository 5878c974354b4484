#pragma once
#include <QString>

#include <functional>
#include <memory>

class Clock;
class HeadlessService;
class MainWindow;

// Puts the cashier operations into the console window once it exists (the
// program passes one when it is built with the cashier dialogs) and returns
// whatever must live as long as the window. It calls MainWindow::setOperations.
using OperationsInstaller = std::function<std::shared_ptr<void>(MainWindow &, HeadlessService &, const Clock &)>;

// The start of the program with its console: relaunch under the fixed name,
// the single-instance rule, the data modules and services, the operator
// log-in, the console window and the local message socket. Returns the exit
// code of the process.
int RunConsole(int argc, char **argv, const QString &version, const OperationsInstaller &install = {});
