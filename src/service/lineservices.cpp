/*
 * Runs the file service and the companion service and ties them to the machine operations. start()
 * fills a backend with folders and callbacks, through which the file service reaches machines and
 * upgrades, then opens each port from the settings. stop() drops both services, after which
 * start() can build them again.
 */
#include "service/lineservices.h"

#include "billing/machinelist.h"
#include "clientlink/fileservice.h"
#include "clientlink/upgradelist.h"
#include "common/errorlog.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"
#include "service/companionservice.h"
#include "service/service.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A package bigger than this is not loaded (it is kept in memory).
constexpr qint64 kMaxAdvertBytes = 64 * 1024 * 1024;

// Returns an empty array when no file is named, it cannot be opened or it is over the limit.
QByteArray loadAdvert()
{
    const QString name = Settings().string("files", "advertfile").trimmed();
    if (name.isEmpty())
        return {};
    QFile f(ProgramFolder::resolve(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    if (f.size() > kMaxAdvertBytes) {
        WriteErrorLog(QStringLiteral("clientfiles: advertisement package too large: ") + name);
        return {};
    }
    return f.readAll();
}

} // namespace

LineServices::LineServices(Service &service, QObject *parent) : QObject(parent), m_service(service) {}

LineServices::~LineServices() { stop(); }

void LineServices::start()
{
    // m_files stays set even when its port did not open, so a second start() does nothing until
    // stop() has run.
    if (m_files)
        return;
    m_advert = loadAdvert();
    FileServiceBackend b;
    b.programFolder = ProgramFolder::path();
    b.upgradeFolder = UpgradeList::folder();
    b.pluginFolder = ProgramFolder::resolve(QStringLiteral("Plugin"));
    b.upgradeDone = [](const QString &mi) { UpgradeList::markDone(mi); };
    // Hands out the copy read above; a changed file counts only after stop() and another start().
    b.advertisement = [this] { return m_advert; };
    b.idleMachines = [this] { return m_service.operations().machines().idleMachines(); };
    b.changeMachine = [this](const QString &peer, const QString &source, const QString &target) -> QString {
        // A PC moves only its own session: the request must come from the
        // address the source machine's agent registered.
        const TLlves *s = m_service.machines().find(source);
        if (s && !s->address().trimmed().isEmpty() && s->address().trimmed() != peer)
            return QStringLiteral("换机错误，只能从本机换机！");
        return m_service.operations().machines().OnWanjixing(source, target);
    };
    m_files = std::make_unique<FileService>(std::move(b));
    const quint16 port = Settings().port("files");
    if (!m_files->listen(port))
        WriteErrorLog(QStringLiteral("clientfiles: port %1 cannot be opened").arg(port));

    m_companion = std::make_unique<CompanionService>(m_service);
    if (!m_companion->start(Settings().port("companion"))) {
        // Dropped on failure, so companionService() returns null while the service is off.
        m_companion.reset();
        m_service.prompter().showMessage(CompanionService::portBusyText(), QStringLiteral("提示："));
    }
}

void LineServices::stop()
{
    m_companion.reset();
    m_files.reset();
}
