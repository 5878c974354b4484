#pragma once
#include <QString>
#include <functional>

class Clock;
class DataModules;

// Restoring the card database (cards, operators, card batches) from a
// backup file. The backup is first copied next to the live file and the
// copy is checked; only a sound copy replaces the live file. The replaced
// file is kept as "feidat/feidatw.dat" (or, when that name is taken, a
// name with the time of the restore), never merged into an older one.
// When the restored file cannot be opened the original goes back in place.

struct RestoreOutcome {
    bool ok = false;
    QString message;  // for the cashier: success text or why it failed
    QString keptAs;   // where the replaced card database now is
};

// Where the copy of the backup is prepared.
QString restorePartName();

// Copies `backup` to restorePartName() and checks the copy (syncs it,
// engine integrity check, card tables). Touches nothing live, so it may
// run on a worker thread. `progress` gets 0…100.
bool prepareRestore(const QString &backup, const std::function<void(int)> &progress, QString *error);

// Closes the databases, keeps the live card file aside, puts the prepared
// copy in its place and reopens. `reopen` opens the databases again
// (DataModules::open by default; tests inject failures through it).
RestoreOutcome swapInRestoredCardDatabase(DataModules &data, const Clock &clock,
                                          const std::function<bool(QString *)> &reopen = {});

// Both steps on the calling thread.
RestoreOutcome restoreCardDatabase(DataModules &data, const QString &backup, const Clock &clock,
                                   const std::function<void(int)> &progress = {},
                                   const std::function<bool(QString *)> &reopen = {});

// The texts shown at the end of a restore.
inline constexpr const char *kRestoreSucceeded = "恢复成功，现在可以正常使用了！";
