#pragma once
#include <QString>
#include <functional>

class Clock;
class DataModules;

// Restoring the card database (cards, operators, card batches) from a
// backup file.
//
// While the card data lives on a data server (the card store's route is
// remote) no desk reads the local card file: a restore of it would tell the
// owner his cards are back while every balance on the server stays as it
// is. It is refused then, nothing local is touched, and the message says
// where the cards are and that they are restored on that server. The backup is first copied next to the live file and the
// copy is checked; only a sound copy replaces the live file. The replaced
// file is kept as "feidat/feidatw.dat" (or, when that name is taken, a
// name with the time of the restore), never merged into an older one.
// When the restored file cannot be opened the original goes back in place.

struct RestoreOutcome {
    bool ok = false;
    QString message;  // for the cashier: success text or why it failed
    QString keptAs;   // where the replaced card database now is
};

// The data server holding the card data ("user@host:port/database", or a
// general name when the route does not say), or "" when the cards are in
// the local card file.
QString cardDataServerOf(DataModules &data);
// For the owner, when the cards are on `server`: why a local restore does
// not restore them, and what a local backup holds.
QString cardsOnServerRestoreRefusal(const QString &server);
QString cardsOnServerBackupNote(const QString &server);

// Where the copy of the backup is prepared.
QString restorePartName();

// Copies `backup` to restorePartName() and checks the copy (syncs it,
// engine integrity check, card tables). Touches nothing live, so it may
// run on a worker thread. `progress` gets 0…100.
bool prepareRestore(const QString &backup, const std::function<void(int)> &progress, QString *error);

// Closes the databases, keeps the live card file aside, puts the prepared
// copy in its place and reopens (refused while the cards are on a data
// server). `reopen` opens the databases again
// (DataModules::open by default; tests inject failures through it).
RestoreOutcome swapInRestoredCardDatabase(DataModules &data, const Clock &clock,
                                          const std::function<bool(QString *)> &reopen = {});

// Both steps on the calling thread.
RestoreOutcome restoreCardDatabase(DataModules &data, const QString &backup, const Clock &clock,
                                   const std::function<void(int)> &progress = {},
                                   const std::function<bool(QString *)> &reopen = {});

// The texts shown at the end of a restore.
inline constexpr const char *kRestoreSucceeded = "恢复成功，现在可以正常使用了！";
