#pragma once
#include <QObject>
#include <QString>
#include <memory>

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

private:
    QString m_error;
};
