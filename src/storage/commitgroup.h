#pragma once
#include <functional>
#include <vector>

class SqliteDb;

// The writes of several requests that arrive together, committed together.
//
// A commit over both database files costs about nine disk syncs. When many
// PCs log in at the same moment, or the disk is slow, committing each login
// on its own makes the logins queue behind each other's syncs; in a group
// they share one transaction and one commit, so the wait stays about one
// commit long however many arrive.
//
// The owner ends the group with commitNow() once the requests that arrived
// together are handled. Any other write on the connection ends it earlier
// (SqliteDb::settleOpenGroup), so nothing else rides on, or is lost with,
// the group's commit.
class CommitGroup {
public:
    // Called once the group's commit is decided: true when the writes are
    // stored, false when the group was rolled back (every member's writes
    // are then undone).
    using Done = std::function<void(bool committed)>;

    explicit CommitGroup(SqliteDb &db);
    ~CommitGroup();  // commits what is pending
    CommitGroup(const CommitGroup &) = delete;
    CommitGroup &operator=(const CommitGroup &) = delete;

    // Runs `writes` (true when all its statements succeeded) in the group's
    // transaction. False when they failed: their part is undone at once and
    // `done` is never called. Otherwise `done` follows the group's commit.
    // Inside a transaction the caller already holds, the writes join it and
    // `done` follows that transaction's outcome (true only once its
    // outermost level commits).
    bool add(const std::function<bool()> &writes, Done done);
    // Commits the open group now and reports to every member.
    void commitNow();
    int pendingCount() const { return int(m_done.size()); }

private:
    void close();
    void report(bool committed);

    SqliteDb &m_db;
    std::vector<Done> m_done;
    bool m_open = false;
};
