#include "app/headlessservice.h"

#include "common/errorlog.h"
#include "common/settings.h"

HeadlessService::HeadlessService(QObject *parent) : QObject(parent) {}

HeadlessService::~HeadlessService() { stop(); }

bool HeadlessService::start()
{
    Settings settings;
    Q_UNUSED(settings.tcpPort());
    return true;
}

void HeadlessService::stop() {}
