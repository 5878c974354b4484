/*
 * Keeps one row per customer PC and turns the events of its session into row signals. An update
 * event only marks the row stale; the columns are formatted from the session when a text of that
 * row is next read or set. Rows are found through an index of upper-case names, which must be
 * rebuilt whenever row numbers shift.
 */
#include "billing/machinelist.h"

#include "common/helpers.h"

MachineList::MachineList(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

MachineList::~MachineList() = default;

TLlves *MachineList::session(int row) const
{
    return row >= 0 && row < count() ? m_rows[size_t(row)].session.get() : nullptr;
}

int MachineList::icon(int row) const { return row >= 0 && row < count() ? m_rows[size_t(row)].icon : -1; }

void MachineList::setIcon(int row, int icon)
{
    if (row < 0 || row >= count() || m_rows[size_t(row)].icon == icon)
        return;
    m_rows[size_t(row)].icon = icon;
    Q_EMIT rowChanged(row);
}

MachineList::RowState MachineList::rowState(int row) const
{
    const TLlves *s = session(row);
    if (!s || !s->fupro)
        return RowState::Idle;
    // Owing is tested before the package flag, so a session checked out owing shows as Owing
    // whatever usbaotimed holds.
    if (s->isOwing())
        return RowState::Owing;
    return s->usbaotimed ? RowState::Package : RowState::Billing;
}

QString MachineList::text(int row, int column) const
{
    if (row < 0 || row >= count() || column < 0 || column >= kColumnCount)
        return QString();
    const Row &r = m_rows[size_t(row)];
    if (r.stale)
        formatRow(r);
    return r.texts[column];
}

void MachineList::setText(int row, int column, const QString &text)
{
    if (row < 0 || row >= count() || column < 0 || column >= kColumnCount)
        return;
    const Row &r = m_rows[size_t(row)];
    // A stale row is formatted first; otherwise the next read would format it and overwrite the
    // new text in columns 1-14.
    if (r.stale)
        formatRow(r);
    r.texts[column] = text;
    Q_EMIT rowChanged(row);
}

QStringList MachineList::texts(int row) const
{
    QStringList out;
    if (row < 0 || row >= count())
        return out;
    const Row &r = m_rows[size_t(row)];
    if (r.stale)
        formatRow(r);
    for (const QString &t : r.texts)
        out << t;
    return out;
}

int MachineList::findRow(const QString &mi) const { return m_index.value(mi.toUpper(), -1); }

TLlves *MachineList::find(const QString &mi) const { return session(findRow(mi)); }

int MachineList::rowOf(const TLlves *s) const
{
    if (!s)
        return -1;
    const int row = findRow(s->mi);
    // The pointer is compared as well as the name, so a session that is not owned by this list
    // gives -1 even when a row has its name.
    return row >= 0 && m_rows[size_t(row)].session.get() == s ? row : -1;
}

int MachineList::addRow(const QString &mi)
{
    const int existing = findRow(mi);
    if (existing >= 0)
        return existing;
    Row r;
    r.session = std::make_unique<TLlves>(mi, m_clock);
    TLlves *s = r.session.get();
    connect(s, &TLlves::OnUpdateEvent, this, &MachineList::onUpdate);
    connect(s, &TLlves::OnSetEnabledEvent, this, &MachineList::billingChanged);
    connect(s, &TLlves::OnjifeiExitEvent, this, &MachineList::sessionExhausted);
    connect(s, &TLlves::OnExXingEvent, this, &MachineList::sessionNearlyUsedUp);
    r.texts[0] = mi;
    // Moving the row moves only the unique_ptr. The session stays at its address when the vector
    // grows, so the connections made above and pointers held elsewhere remain valid.
    m_rows.push_back(std::move(r));
    const int row = count() - 1;
    m_index.insert(mi.toUpper(), row);
    clearRow(row);
    Q_EMIT rowAdded(row);
    return row;
}

bool MachineList::removeRow(const QString &mi)
{
    const int row = findRow(mi);
    if (row < 0)
        return false;
    // The session is destroyed here and later rows move up: removing row 1 of 4 turns rows 2 and 3
    // into 1 and 2. The index is rebuilt before the signal so that handlers look up the new
    // numbers.
    m_rows.erase(m_rows.begin() + row);
    rebuildIndex();
    Q_EMIT rowRemoved(row);
    return true;
}

void MachineList::clear()
{
    // Goes from the last row down, so each number announced is the row just dropped and the rows
    // still present keep theirs.
    for (int row = count() - 1; row >= 0; --row) {
        m_rows.pop_back();
        Q_EMIT rowRemoved(row);
    }
    m_index.clear();
}

void MachineList::rebuildIndex()
{
    m_index.clear();
    for (int i = 0; i < count(); ++i)
        m_index.insert(m_rows[size_t(i)].session->mi.toUpper(), i);
}

void MachineList::onUpdate(TLlves *s)
{
    refreshRow(s);
    Q_EMIT sessionUpdated(s);
}

void MachineList::refreshRow(TLlves *s)
{
    const int row = rowOf(s);
    if (row < 0)
        return;
    Row &r = m_rows[size_t(row)];
    r.stale = true;
    // Every refresh of a running session puts the icon back to unconfirmed, so a caller that wants
    // another icon has to set it afterwards.
    if (s->fupro)
        r.icon = IconUnconfirmed;
    Q_EMIT rowChanged(row);
}

void MachineList::formatRow(const Row &r) const
{
    const TLlves *s = r.session.get();
    QString *t = r.texts;
    t[1] = DateTimeText(s->statime);
    // Ustimes is widened before the multiplication, so minutes become seconds without int
    // overflow: 90 gives 5400.
    t[2] = DurationHourMin(qint64(s->Ustimes) * 60);
    t[3] = s->CAHO;
    t[4] = MoneyText(s->yufei);
    t[5] = MoneyText2(s->xifei);
    t[6] = MoneyText2(s->fufei);
    t[7] = MoneyText2(s->yufei - s->xifei) + QStringLiteral("  [") + QString::number(s->senrutime)
           + QStringLiteral("]");
    t[8] = s->ShowsanNa;
    t[9] = s->qingyuName;
    t[10] = GridNumberText(s->gamefei) + QStringLiteral("元/小时");
    t[11] = s->cName;
    t[12] = s->ZHENHAO;
    t[13] = s->address();
    t[14] = s->bazu;
    r.stale = false;
}

void MachineList::clearRow(int row)
{
    if (row < 0 || row >= count())
        return;
    Row &r = m_rows[size_t(row)];
    // Without this a pending refresh would format the session's columns over the idle texts at the
    // next read.
    r.stale = false;
    const TLlves *s = r.session.get();
    const QString dash = QStringLiteral("-");
    for (int c : {1, 2, 3, 4, 5, 10, 11, 12, 13, 14})
        r.texts[c] = dash;
    r.texts[6].clear();
    r.texts[7].clear();
    r.texts[8] = s->cfeiName;
    r.texts[9] = s->qingyuName;
    r.icon = IconOff;
    Q_EMIT rowChanged(row);
}

void MachineList::setMachineArea(int row, int areaId, const QString &areaName)
{
    TLlves *s = session(row);
    if (!s)
        return;
    // The session is changed before the text, because a later formatting takes column 9 from the
    // session again.
    s->setFqingyuNameID(areaId);
    s->setFqingyuName(areaName);
    setText(row, 9, areaName);
}
