#include "app/cashierdialogs.h"

#include "app/headlessservice.h"
#include "billing/billingsweep.h"
#include "console/mainwindow.h"
#include "dialogs/consoleinstall.h"
#include "dialogs/dialogoperations.h"
#include "operations/cashieroperations.h"

namespace {
struct CashierDialogs {
    std::unique_ptr<CashierOperations> core;
    std::unique_ptr<DialogOperations> dialogs;  // destroyed first: it unhooks the core's checkout dialog
};
} // namespace

std::shared_ptr<void> InstallCashierDialogs(MainWindow &window, HeadlessService &service, const Clock &clock)
{
    if (!service.machineList() || !service.dataModules() || !service.billingCache())
        return nullptr;
    auto installed = std::make_shared<CashierDialogs>();
    installed->core = std::make_unique<CashierOperations>(*service.machineList(), *service.dataModules(),
                                                          *service.billingCache(), clock);
    installed->core->setOperatorName([&service] {
        return service.billingSweep() ? service.billingSweep()->operatorName() : QString();
    });
    installed->dialogs = std::make_unique<DialogOperations>(*installed->core, *service.dataModules(),
                                                            *service.billingCache(), *service.machineList());
    window.setOperations(installed->dialogs.get());
    InstallDialogs(window, *installed->dialogs, *installed->core, clock);
    return installed;
}
