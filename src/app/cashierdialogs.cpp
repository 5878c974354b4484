/*
 * Wires the cashier side of the console together and hands it back as one owning object. The core
 * works on the service's session lifecycle, link and voice are plugged into it where the service
 * has them, and the dialog layer is built on top and given to the window. Control then runs from
 * window to dialogs to core, and from there to the PCs and the voice.
 */
#include "app/cashierdialogs.h"

#include "service/headlessservice.h"
#include "billing/billingsweep.h"
#include "gui/mainwindow.h"
#include "gui/consoleinstall.h"
#include "gui/dialogoperations.h"
#include "operations/announcervoice.h"
#include "operations/cashieroperations.h"
#include "operations/clientserverlink.h"
#include "clientlink/clientserver.h"

namespace {
struct CashierDialogs {
    // The core's link to the PCs and its voice; declared first so they
    // outlive the core that points at them.
    std::unique_ptr<ClientServerLink> link;
    std::unique_ptr<AnnouncerVoice> voice;
    std::unique_ptr<CashierOperations> core;
    std::unique_ptr<DialogOperations> dialogs;  // destroyed first: it unhooks the core's checkout dialog
};
} // namespace

std::shared_ptr<void> InstallCashierDialogs(MainWindow &window, HeadlessService &service, const Clock &clock)
{
    // Checked before anything is built, so a null result means the window was left untouched.
    if (!service.machineList() || !service.dataModules() || !service.billingCache() || !service.sessionLifecycle())
        return nullptr;
    auto installed = std::make_shared<CashierDialogs>();
    installed->core = std::make_unique<CashierOperations>(*service.sessionLifecycle());
    // Asked for at each call and not stored, so a change of operator is seen; the name is empty
    // while there is no billing sweep. The service is held by reference and must outlive the core.
    installed->core->setOperatorName([&service] {
        return service.billingSweep() ? service.billingSweep()->operatorName() : QString();
    });
    // Without a client server the core gets no link.
    if (service.clientServer()) {
        installed->link = std::make_unique<ClientServerLink>(*service.clientServer(), *service.machineList());
        installed->core->setLink(installed->link.get());
        ClientServer *server = service.clientServer();
        installed->link->onMemberLogin = [server](const QString &mi, const QString &card, const QString &password) {
            return server->LoginFromConsole(mi, card, password);
        };
    }
    if (service.voiceAnnouncer()) {
        installed->voice = std::make_unique<AnnouncerVoice>(*service.voiceAnnouncer());
        installed->core->setVoice(installed->voice.get());
    }
    // Built after link and voice are set, so the core is fully equipped before the window can
    // reach it.
    installed->dialogs = std::make_unique<DialogOperations>(*installed->core, *service.dataModules(),
                                                            *service.billingCache(), *service.machineList());
    window.setOperations(installed->dialogs.get());
    InstallDialogs(window, *installed->dialogs, *installed->core, clock);
    return installed;
}
