#include "app/headlessservice.h"

#include "common/errorlog.h"
#include "common/clock.h"
#include "common/settings.h"
#include "storage/datamodules.h"

HeadlessService::HeadlessService(QObject *parent) : QObject(parent) {}

HeadlessService::~HeadlessService() { stop(); }

bool HeadlessService::start()
{
    // The databases come first: a file that cannot be used stops the start
    // before anything bills on it.
    if (!m_clock)
        m_clock = std::make_unique<SystemClock>();
    m_data = std::make_unique<DataModules>(*m_clock);
    QString dbError;
    if (!m_data->open(&dbError)) {
        m_error = dbError;
        m_data.reset();
        return false;
    }
    Settings settings;
    Q_UNUSED(settings.tcpPort());
    return true;
}

void HeadlessService::stop()
{
    if (m_data)
        m_data->close();
}
