#pragma once
#include <QHash>
#include <QString>
#include <deque>

// What the PCs' side of the network may open, create and try. A café's own
// PCs stay far below every limit; a stranger on the network (or a broken
// agent) cannot fill the machine list, the open-file table or guess card
// passwords. The values come from the settings section "clientlink".
struct ClientLinkLimits {
    int maxMachines = 1000;         // machines in the list; new names beyond are refused
    int maxConnections = 4000;      // connections open at once
    int maxPerAddress = 8;          // connections open at once from one address
    int helloTimeoutSecs = 30;      // a connection without a valid hello is closed after this
    int passwordTries = 5;          // wrong passwords per card and per PC in the window ...
    int passwordWindowMinutes = 10;
    int passwordLockoutMinutes = 10;  // ... then refused this long

    static ClientLinkLimits fromSettings();
};

// Counts wrong passwords per key (a card, a PC) and refuses a key for a
// while once it had too many within the window. Times are the injected
// clock's millisecond tick.
class PasswordGuard {
public:
    void setLimits(int tries, qint64 windowMs, qint64 lockoutMs);
    // How long the key is still refused; 0 when it may try.
    qint64 refusedFor(const QString &key, qint64 nowMs) const;
    // A wrong password for the key. True when it starts the key's refusal.
    bool failed(const QString &key, qint64 nowMs);
    // The right password: the key's count starts again.
    void succeeded(const QString &key) { m_entries.remove(key); }
    int trackedKeys() const { return int(m_entries.size()); }

private:
    struct Entry {
        std::deque<qint64> failures;  // within the window, oldest first
        qint64 refusedUntil = 0;
    };
    void prune(qint64 nowMs);

    int m_tries = 5;
    qint64 m_windowMs = 600000;
    qint64 m_lockoutMs = 600000;
    QHash<QString, Entry> m_entries;
};
