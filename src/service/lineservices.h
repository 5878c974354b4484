#pragma once
#include <QByteArray>
#include <QObject>

#include <memory>

class CompanionService;
class FileService;
class Service;

// The line services the service runs besides the client listener: the
// client file and command service and the companion console service.
// Built by the service's network start, on the main event loop.
class LineServices : public QObject {
    Q_OBJECT
public:
    explicit LineServices(Service &service, QObject *parent = nullptr);
    ~LineServices() override;

    // Opens the ports of the settings; a port that cannot be opened leaves
    // its service off (the file service silently, as agents retry; the
    // companion port is reported to the cashier).
    void start();
    void stop();

    FileService *fileService() const { return m_files.get(); }
    CompanionService *companionService() const { return m_companion.get(); }

private:
    Service &m_service;
    QByteArray m_advert;  // the advertisement package, read at start
    std::unique_ptr<FileService> m_files;
    std::unique_ptr<CompanionService> m_companion;
};
