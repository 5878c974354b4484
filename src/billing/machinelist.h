#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "billing/llves.h"

class Clock;

// The machine list: one row per customer PC, keyed by machine name, owning
// the PC's session object, its icon index and the texts of its columns. The
// console's list view shows it; the billing sweep walks it; the client link
// adds rows when a PC first reports.
//
// Columns: 0 machine name, 1 "开始时间", 2 "已用时间", 3 "用户帐号",
// 4 "预付款", 5 "已使用费", 6 "附加费", 7 "余额[余时分钟]", 8 "计费类型",
// 9 "区域", 10 "计费标准", 11 "姓名", 12 "证件号码", 13 "IP地址",
// 14 "加钱情况", 15-17 texts of the client's status report.
class MachineList : public QObject {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 18;

    // Icons of the rows.
    enum Icon {
        IconOff = 0,          // no client connected, not billing
        IconReady = 1,        // client connected, screen locked
        IconHourly = 2,       // billing hourly, confirmed by the client
        IconClientState3 = 3,
        IconPackage = 4,      // billing on a package
        IconUnconfirmed = 5,  // billing, not (yet) confirmed by the client
        IconAdminOut = 6,     // the administrator logged out at the PC
    };

    // What a row stands for, by which the console colours it.
    enum class RowState {
        Idle,     // no session
        Billing,  // a running hourly session
        Package,  // a running package session
        Owing,    // the customer checked out at the PC owing money: collect at the desk
    };

    explicit MachineList(const Clock &clock, QObject *parent = nullptr);
    ~MachineList() override;

    int count() const { return int(m_rows.size()); }
    TLlves *session(int row) const;
    int icon(int row) const;
    void setIcon(int row, int icon);
    RowState rowState(int row) const;
    QString text(int row, int column) const;
    void setText(int row, int column, const QString &text);
    QStringList texts(int row) const;

    // Upper-cases the name and finds the row whose name equals it, ignoring
    // case; -1 when none.
    int findRow(const QString &mi) const;
    TLlves *find(const QString &mi) const;

    // Creates a row with a new idle session named `mi` (icon 0, idle texts)
    // and returns its index; an existing row with that name is returned
    // unchanged. The session's four events are connected to the list.
    int addRow(const QString &mi);
    // Removes the row of a deleted machine (its session is destroyed).
    bool removeRow(const QString &mi);
    void clear();

    // Rewrites columns 1-14 from the session; a billing session gets icon 5.
    // The texts are formatted when they are next read, so refreshing every
    // row at every sweep costs nothing for rows nobody looks at.
    void refreshRow(TLlves *session);
    // The idle texts: columns 1-5 and 10-14 "-", 6 and 7 empty, 8 cfeiName,
    // 9 qingyuName; icon 0.
    void clearRow(int row);
    // Sets the session's area and column 9 (an area change in the areas tab).
    void setMachineArea(int row, int areaId, const QString &areaName);

    // The session lifecycle calls this after every start, end, move or
    // change of a session it stored (the companions are told).
    void announceSessionChange(TLlves *session) { Q_EMIT sessionChanged(session); }

    // Called for every session's event; the billing sweep and the console
    // connect to these rather than to each session.
Q_SIGNALS:
    void rowAdded(int row);
    void rowRemoved(int row);
    void rowChanged(int row);                 // texts or icon changed
    void sessionUpdated(TLlves *session);     // OnUpdateEvent
    void billingChanged(TLlves *session);     // OnSetEnabledEvent
    void sessionExhausted(TLlves *session);   // OnjifeiExitEvent
    void sessionNearlyUsedUp(TLlves *session);// OnExXingEvent
    // A session was started, ended, moved or changed and stored.
    void sessionChanged(TLlves *session);

private:
    struct Row {
        std::unique_ptr<TLlves> session;
        int icon = 0;
        mutable bool stale = false;  // columns 1-14 must be formatted from the session
        mutable QString texts[kColumnCount];
    };
    void formatRow(const Row &r) const;
    void rebuildIndex();
    void onUpdate(TLlves *s);
    int rowOf(const TLlves *s) const;

    const Clock &m_clock;
    std::vector<Row> m_rows;
    QHash<QString, int> m_index;  // upper-case name -> row
};
