#include "storage/cardjournal.h"

#include "common/errorlog.h"
#include "storage/cardroute_pg.h"
#include "storage/sqlitedb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace {

std::function<bool(CardJournal::Step)> &stepHook()
{
    static std::function<bool(CardJournal::Step)> hook;
    return hook;
}

bool stopsAt(CardJournal::Step step)
{
    return stepHook() && stepHook()(step);
}

const QString kAddOperation = QStringLiteral("insert into ltcardops (opid,desk,kind) values (?1,?2,?3)");

QString paramsText(const QVariantList &params)
{
    QVariantList plain;
    for (const QVariant &v : params)
        plain << (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate ? QVariant(v.toString()) : v);
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(plain)).toJson(QJsonDocument::Compact));
}

QVariantList paramsFrom(const QString &text)
{
    QVariantList out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.toUtf8()).array()) {
        if (v.isDouble()) {
            const double d = v.toDouble();
            // Whole numbers go back as integers (an integer column takes no "5.0").
            if (d == double(qint64(d)) && qAbs(d) < 1e15)
                out << QVariant(qint64(d));
            else
                out << QVariant(d);
        } else {
            out << v.toVariant();
        }
    }
    return out;
}

} // namespace

CardJournal::CardJournal(SqliteDb &db) : m_db(db) {}

CardJournal::~CardJournal()
{
    if (m_db.isOpen() && !m_db.inTransaction())
        forgetConfirmed();
}

// "?1,?2,..." for the confirmed operations, their ids appended to *params.
QString CardJournal::confirmedList(QVariantList *params) const
{
    QStringList marks;
    for (const QString &opid : m_confirmed + m_forgetting) {
        *params << opid;
        marks << QStringLiteral("?%1").arg(params->size());
    }
    return marks.join(QLatin1Char(','));
}

bool CardJournal::forgetConfirmed()
{
    if (m_confirmed.isEmpty())
        return true;
    QVariantList params;
    const QString list = confirmedList(&params);
    if (!m_db.execute(QStringLiteral("delete from fdn.ltcardjournal where opid in (") + list + QLatin1Char(')'), params))
        return false;
    m_confirmed.clear();
    return true;
}

void CardJournal::setStepHook(std::function<bool(Step)> hook)
{
    stepHook() = std::move(hook);
}

bool CardJournal::ensureTable(QString *error)
{
    if (m_tableReady)
        return true;
    const bool ok = m_db.execute(QStringLiteral("create table if not exists fdn.ltcardjournal (opid text not null,"
                                                "seq integer not null,sql text not null,params text,created text,"
                                                "primary key (opid,seq))"),
                                 {}, error);
    // Made inside a transaction, the table goes if that one rolls back.
    m_tableReady = ok && !m_db.inTransaction();
    return ok;
}

bool CardJournal::change(PgCardRoute &route, const QString &sql, const QVariantList &params, int *changes,
                         const QString &replaySql)
{
    *changes = 0;
    if (!m_open) {
        QString error;
        if (!ensureTable(&error)) {
            WriteErrorLog(QStringLiteral("CardJournal: ") + error);
            return false;
        }
        const QString opid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!route.beginBatch())
            return false;
        if (!route.execute(kAddOperation, {opid, route.config().desk, QStringLiteral("card")})) {
            route.rollbackBatch();
            return false;
        }
        m_open = true;
        m_failed = false;
        m_opid = opid;
        m_seq = 0;
        PgCardRoute *r = &route;
        m_db.whenOutermostDecided([this, r](bool committed) { finish(*r, committed); });
        // The rows of the operations confirmed before go with this
        // transaction; outside a savepoint only, so that a member undone
        // in a group does not take the deletion with it.
        if (!m_confirmed.isEmpty() && m_db.transactionDepth() == 1) {
            const QStringList ids = m_confirmed;
            if (forgetConfirmed())
                m_forgetting = ids;
        }
    }
    // Inside a savepoint of the local transaction (a member of a group of
    // log-ins): a savepoint on the server too, undone with the local one.
    const bool nested = m_db.transactionDepth() > 1;
    const QString savepoint = QStringLiteral("lt_card%1").arg(m_seq + 1);
    if (nested) {
        if (!route.run(QStringLiteral("SAVEPOINT ") + savepoint))
            return false;
        const QString opid = m_opid;
        PgCardRoute *r = &route;
        m_db.whenDecided([this, r, opid, savepoint](bool committed) {
            if (!committed && m_open && m_opid == opid)
                r->run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint);
        });
    }
    // The step is journalled before the server runs it: should the server
    // fail it while the caller keeps its local records all the same, the
    // journal still holds the whole operation for settle() to apply.
    ++m_seq;
    QString error;
    if (!m_db.execute(QStringLiteral("insert into fdn.ltcardjournal (opid,seq,sql,params,created) values "
                                     "(?1,?2,?3,?4,?5)"),
                      {m_opid, m_seq, replaySql.isEmpty() ? sql : replaySql, paramsText(params),
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                      &error)) {
        WriteErrorLog(QStringLiteral("CardJournal: ") + error);
        --m_seq;
        return false;
    }
    if (!route.execute(sql, params)) {
        // An error ends the server's transaction: nothing of this operation
        // can be applied any more, whatever the caller does locally.
        if (!nested) {
            m_failed = true;
        } else {
            // Undone on the server and gone from the operation it commits.
            route.run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint);
            m_db.execute(QStringLiteral("delete from fdn.ltcardjournal where opid=?1 and seq=?2"), {m_opid, m_seq});
        }
        return false;
    }
    *changes = route.changes();
    if (stopsAt(Step::ChangedOnServer))
        route.disconnect();
    return true;
}

void CardJournal::finish(PgCardRoute &route, bool committed)
{
    if (!m_open)
        return;
    m_open = false;
    if (!committed)
        m_confirmed += m_forgetting;
    m_forgetting.clear();
    const QString opid = m_opid;
    if (!committed || m_failed) {
        // A failed operation whose local records the desk kept stays in the
        // journal: the server gets all of it when it is settled.
        if (committed)
            WriteErrorLog(QStringLiteral("CardJournal: card operation %1 failed on the data server although the desk "
                                         "kept its records; kept to be settled: %2")
                              .arg(opid, route.lastError()));
        route.rollbackBatch();
        return;
    }
    if (stopsAt(Step::CommittedLocally)) {
        route.disconnect();
        return;
    }
    if (!route.commitBatch()) {
        // The server's answer is lost or it refused: the journal keeps the
        // operation and the next settle finds out.
        WriteErrorLog(QStringLiteral("CardJournal: card operation %1 not confirmed by the data server, kept to be "
                                     "settled: %2")
                          .arg(opid, route.lastError()));
        return;
    }
    if (stopsAt(Step::CommittedOnServer))
        return;
    m_confirmed << opid;
}

bool CardJournal::forget(const QString &opid)
{
    return m_db.execute(QStringLiteral("delete from fdn.ltcardjournal where opid=?1"), {opid});
}

int CardJournal::pendingCount()
{
    if (!ensureTable())
        return 0;
    SqlResult rs;
    QVariantList params;
    const QString confirmed = confirmedList(&params);
    const QString sql = QStringLiteral("select count(distinct opid) from fdn.ltcardjournal")
        + (confirmed.isEmpty() ? QString() : QStringLiteral(" where opid not in (") + confirmed + QLatin1Char(')'));
    if (!m_db.select(sql, params, &rs) || rs.isEmpty())
        return 0;
    return int(rs.rows[0].value(0).toLongLong());
}

bool CardJournal::readOperations(SqliteDb &db, std::vector<Operation> *out, QString *error)
{
    out->clear();
    SqlResult rs;
    if (!db.select(QStringLiteral("select count(*) as n from fdn.sqlite_master where type='table' and "
                                  "name='ltcardjournal'"),
                   {}, &rs, error))
        return false;
    if (rs.integer(0, QStringLiteral("n")) == 0)
        return true;
    rs = {};
    if (!db.select(QStringLiteral("select opid, sql, params from fdn.ltcardjournal j order by (select min(created) from "
                                  "fdn.ltcardjournal k where k.opid=j.opid), opid, seq"),
                   {}, &rs, error))
        return false;
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString opid = rs.text(i, QStringLiteral("opid"));
        if (out->empty() || out->back().opid != opid)
            out->push_back({opid, {}});
        out->back().steps.emplace_back(rs.text(i, QStringLiteral("sql")), paramsFrom(rs.text(i, QStringLiteral("params"))));
    }
    return true;
}

bool CardJournal::settle(PgCardRoute &route, QStringList *notes)
{
    if (m_open || !ensureTable())
        return false;
    // Known to be applied: no need to ask the server.
    if (!m_db.inTransaction())
        forgetConfirmed();
    std::vector<Operation> ops;
    if (!readOperations(m_db, &ops))
        return false;
    bool all = true;
    for (const Operation &op : ops) {
        const QString &opid = op.opid;
        SqlResult known;
        if (!route.query(QStringLiteral("select opid from ltcardops where opid=?1"), {opid}, &known)) {
            if (notes)
                notes->append(QStringLiteral("card operation %1: data server not reachable: %2").arg(opid, route.lastError()));
            return false;  // no server: the rest waits as well
        }
        if (!known.isEmpty()) {
            forget(opid);
            if (notes)
                notes->append(QStringLiteral("card operation %1 was applied").arg(opid));
            continue;
        }
        bool applied = route.beginBatch()
            && route.execute(kAddOperation, {opid, route.config().desk, QStringLiteral("card")});
        for (size_t s = 0; applied && s < op.steps.size(); ++s)
            applied = route.execute(op.steps[s].first, op.steps[s].second);
        applied = applied && route.commitBatch();
        if (!applied) {
            const QString error = route.lastError();
            route.rollbackBatch();
            all = false;
            if (notes)
                notes->append(QStringLiteral("card operation %1 still pending: %2").arg(opid, error));
            continue;
        }
        forget(opid);
        if (notes)
            notes->append(QStringLiteral("card operation %1 applied now").arg(opid));
    }
    return all;
}
