#pragma once
#include <QObject>
#include <QString>
#include <memory>

class Clock;
class DataModules;

// Everything the program runs without a window: databases, settings, the
// client listener, the billing sweep and the line services. The console
// wraps the same object.
class HeadlessService : public QObject {
    Q_OBJECT
public:
    explicit HeadlessService(QObject *parent = nullptr);
    ~HeadlessService() override;

    // Opens (or creates, or upgrades) both databases and loads the settings.
    // On failure returns false and sets errorText().
    bool start();
    void stop();
    QString errorText() const { return m_error; }
    // Both databases; valid after a successful start().
    DataModules *dataModules() const { return m_data.get(); }

private:
    QString m_error;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<DataModules> m_data;
};
