#pragma once
#include <memory>

class Clock;
class HeadlessService;
class MainWindow;

// The cashier operations of the console: the core operations over the
// service's machine list, databases and caches, carried out with the
// cashier dialogs, installed into the console window. The returned object
// owns them and must live as long as the window.
std::shared_ptr<void> InstallCashierDialogs(MainWindow &window, HeadlessService &service, const Clock &clock);
