/*
 * Moves the member cards from the local card file to the data server in stages that can be
 * resumed, with the table ltcardmove recording how far a move came. MoveCardsToDataServer() reads
 * that record first; without an open move it copies and empties FEICA, then in either case it
 * attaches the kept copy and works from that, not from the live table. The opid links the two
 * databases: the server is asked about it whenever the fate of a commit is unknown. The cards are
 * put back locally only after the server has answered that it does not hold the opid.
 */
#include "maintenance/cardmove.h"

#include "common/clock.h"
#include "common/helpers.h"
#include "common/errorlog.h"
#include "common/programfolder.h"
#include "maintenance/backupcopy.h"
#include "storage/cardroute_pg.h"
#include "storage/datamodules.h"
#include "storage/dataserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// Shared by the whole process. An empty function stops nowhere, which is the normal state.
std::function<bool(CardMoveStep)> g_stepHook;

bool stopsAt(CardMoveStep step)
{
    return g_stepHook && g_stepHook(step);
}

// The schema the kept copy is attached as while its rows go up or back.
const QString kCopySchema = QStringLiteral("movedcards");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// "feidat/feica_moved_<time>.fei", never an existing file.
QString copyName(const Clock &clock)
{
    const QString stamp = clock.now().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString name = ProgramFolder::resolve(QStringLiteral("feidat/feica_moved_%1.fei").arg(stamp));
    // If the name for 10:15:00 is taken, the next tried is "..._101500_2.fei", then "_3", so an
    // earlier kept copy is never overwritten.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = ProgramFolder::resolve(QStringLiteral("feidat/feica_moved_%1_%2.fei").arg(stamp).arg(n));
    return name;
}

// Returns -1 when the count fails. The number only goes into the report, so a failure here does
// not hold up the move.
qint64 countOf(SqliteDb &db, const QString &table)
{
    SqlResult rs;
    if (!db.select(QStringLiteral("select count(*) from %1").arg(table), {}, &rs) || rs.isEmpty())
        return -1;
    return rs.rows[0].value(0).toLongLong();
}

// Puts the cards of the attached copy back into the card file and forgets
// the move, in one transaction: the server did not take them.
bool putCardsBack(SqliteDb &db, const QString &opid, QString *error)
{
    // The column names come from the copy itself and are used on both sides of the insert, so the
    // rows return correctly even if the two tables order their columns differently.
    SqlResult columns;
    if (!db.select(QStringLiteral("PRAGMA %1.table_info(FEICA)").arg(kCopySchema), {}, &columns, error))
        return false;
    QStringList names;
    for (int r = 0; r < columns.rowCount(); ++r)
        names << QLatin1Char('"') + columns.text(r, QStringLiteral("name")) + QLatin1Char('"');
    const QString list = names.join(QLatin1Char(','));
    DbTransaction tx(db);
    // Clearing FEICA first leaves it with exactly the rows of the copy. The ltcardmove row goes in
    // the same transaction: if it stayed, the next run would resume a move whose cards are back in
    // place.
    if (!tx.ok() || !db.execute(QStringLiteral("delete from main.FEICA"), {}, error)
        || !db.execute(QStringLiteral("insert into main.FEICA (%1) select %1 from %2.FEICA").arg(list, kCopySchema), {},
                       error)
        || !db.execute(QStringLiteral("delete from main.ltcardmove where opid=?1"), {opid}, error)) {
        if (error && error->isEmpty())
            *error = tx.error();
        return false;
    }
    if (!tx.commit()) {
        if (error)
            *error = tx.error();
        return false;
    }
    return true;
}

} // namespace

void SetCardMoveStepHook(std::function<bool(CardMoveStep)> hook)
{
    g_stepHook = std::move(hook);
}

bool ReadCardMove(SqliteDb &db, CardMoveRecord *record, QString *error)
{
    *record = {};
    SqlResult rs;
    // A card file that never took part in a move has no such table. That is a success with state
    // None; false is kept for read errors.
    if (!db.select(QStringLiteral("select name from main.sqlite_master where type='table' and name='ltcardmove'"), {},
                   &rs, error))
        return false;
    if (rs.isEmpty())
        return true;
    // An unfinished move first: it is the one to finish.
    if (!db.select(QStringLiteral("select opid, copy, started, finished from main.ltcardmove "
                                  "order by finished is not null, started desc limit 1"),
                   {}, &rs, error))
        return false;
    if (rs.isEmpty())
        return true;
    // The query sorts by "finished is not null", which is 0 for an open move and 1 for a completed
    // one. Finished here therefore also means that no move is open.
    record->state = rs.isNull(0, QStringLiteral("finished")) ? CardMoveRecord::State::Unfinished
                                                               : CardMoveRecord::State::Finished;
    record->opid = rs.text(0, QStringLiteral("opid"));
    record->copy = rs.text(0, QStringLiteral("copy"));
    record->started = rs.text(0, QStringLiteral("started"));
    return true;
}

bool MoveCardsToDataServer(DataModules &data, PgCardRoute &server, const Clock &clock, QStringList *report,
                           QString *error)
{
    SqliteDb &db = data.db();
    const QString cardFile = native(DataModules::cardFileName());
    // Sets the message, logs it and returns false, so a refusal is a single return statement.
    // `error` must not be null.
    auto fail = [&](const QString &message) {
        *error = message;
        WriteErrorLog(QStringLiteral("MoveCardsToDataServer: ") + message);
        return false;
    };
    CardMoveRecord move;
    QString why;
    if (!ReadCardMove(db, &move, &why))
        return fail(QStringLiteral("%1 cannot be read (%2); nothing was moved").arg(cardFile, why));
    if (move.state == CardMoveRecord::State::Finished)
        return fail(QStringLiteral("the cards of %1 went to the data server on %2 already (the file as it was then is "
                                   "kept as %3); nothing was moved")
                        .arg(cardFile, move.started, native(move.copy)));

    const bool resuming = move.state == CardMoveRecord::State::Unfinished;
    if (resuming) {
        report->append(QStringLiteral("finishing the move begun on %1 (its cards are kept in %2)")
                           .arg(move.started, native(move.copy)));
    } else {
        // The usual refusal comes before anything changes.
        SqlResult rs;
        // Skipped when resuming, since FEICA was already emptied and would give no numbers to
        // check.
        if (!db.select(QStringLiteral("select CAHO from main.FEICA order by CAHO"), {}, &rs, &why))
            return fail(QStringLiteral("%1 cannot be read (%2); nothing was moved").arg(cardFile, why));
        QStringList numbers;
        for (int r = 0; r < rs.rowCount(); ++r)
            numbers << rs.text(r, QStringLiteral("CAHO"));
        QStringList present;
        if (!DataServer::cardsOnServer(server, numbers, &present, &why))
            return fail(why + QStringLiteral("; nothing was moved"));
        if (!present.isEmpty())
            return fail(QStringLiteral("the data server already holds %1 of these cards (%2%3); nothing was moved")
                            .arg(present.size())
                            .arg(present.mid(0, 10).join(QStringLiteral(", ")),
                                 present.size() > 10 ? QStringLiteral(", ...") : QString()));

        move.copy = copyName(clock);
        // The copy must be complete before the delete below, because from then on it is the only
        // local place that holds the cards.
        if (!copyDatabaseNow(db, QStringLiteral("main"), move.copy, cardDatabaseTables(), &why))
            return fail(QStringLiteral("%1 could not be copied (%2); nothing was moved").arg(cardFile, why));
        move.opid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        move.started = DateTimeText(clock.now());
        DbTransaction tx(db);
        // The chain stops at the first failure. SQLite can roll back a CREATE TABLE as well, so a
        // failed attempt leaves neither the record nor a newly made table.
        const bool removed =
            tx.ok()
            && db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS main.ltcardmove (opid TEXT PRIMARY KEY, "
                                      "copy TEXT NOT NULL, started TEXT NOT NULL, finished TEXT)"),
                       &why)
            && db.execute(QStringLiteral("insert into main.ltcardmove (opid,copy,started) values (?1,?2,?3)"),
                          {move.opid, move.copy, move.started}, &why)
            && db.execute(QStringLiteral("delete from main.FEICA"), {}, &why) && tx.commit();
        if (!removed) {
            // Rolled back before the copy is deleted, so the copy goes only when the rows are in
            // FEICA again. `why` is still empty if the transaction could not begin or commit,
            // hence the fallback to tx.error().
            tx.rollback();
            QFile::remove(move.copy);
            return fail(QStringLiteral("the cards could not be taken out of %1 (%2); nothing was moved")
                            .arg(cardFile, why.isEmpty() ? tx.error() : why));
        }
    }
    // From here on the cards are out of the local file, so a failure that leaves them out has to
    // carry this text.
    const QString runAgain =
        QStringLiteral("; the cards are out of %1 and kept in %2: run ltservice --move-cards-to-data-server again "
                       "to finish the move")
            .arg(cardFile, native(move.copy));
    if (stopsAt(CardMoveStep::LocalCardsRemoved))
        return fail(QStringLiteral("stopped") + runAgain);

    // The existence test comes first because attaching a missing file in SQLite can create an
    // empty database, which would pass for a copy without cards.
    if (!QFileInfo::exists(move.copy) || !db.attach(move.copy, kCopySchema, &why))
        return fail(QStringLiteral("%1 cannot be opened (%2)").arg(native(move.copy), why) + runAgain);
    // Detaches on each way out of the function, including the early returns below.
    struct Detach {
        SqliteDb &db;
        ~Detach() { db.detach(kCopySchema); }
    } detach{db};
    const qint64 cards = countOf(db, kCopySchema + QStringLiteral(".FEICA"));

    bool applied = false;
    // A new opid cannot be known to the server, so only a resumed move asks. If the server holds
    // it, sending is skipped and just the local record remains to be completed.
    if (resuming && !DataServer::isApplied(server, move.opid, &applied, &why))
        return fail(why + runAgain);
    QStringList serverReport;
    if (!applied && !DataServer::moveCards(db, server, &serverReport, &why, kCopySchema, move.opid)) {
        // The commit may have landed with its answer lost: ask.
        QString asked;
        // There are three outcomes. With no answer nothing is touched, since restoring could leave
        // the cards usable in both places; if the opid is there, the move goes on as a success; if
        // it is not, the cards go back.
        if (!DataServer::isApplied(server, move.opid, &applied, &asked))
            return fail(why + QStringLiteral("; whether the data server took the cards is not known") + runAgain);
        if (!applied) {
            QString back;
            if (!putCardsBack(db, move.opid, &back))
                return fail(why + QStringLiteral("; the cards could not be put back (%1)").arg(back) + runAgain);
            return fail(why + QStringLiteral("; the cards are back in %1, nothing was moved").arg(cardFile));
        }
    }
    if (stopsAt(CardMoveStep::CommittedOnServer))
        return fail(QStringLiteral("stopped after the data server took the cards") + runAgain);

    // If this update fails, the move stays unfinished although the server has the cards. The next
    // run finds the opid there and repeats only this step.
    if (!db.execute(QStringLiteral("update main.ltcardmove set finished=?2 where opid=?1"),
                    {move.opid, DateTimeText(clock.now())}, &why))
        return fail(why + runAgain);
    // The report is empty when nothing was sent in this run, so the count taken from the attached
    // copy stands in.
    if (serverReport.isEmpty())
        report->append(QStringLiteral("cards moved: %1 (the data server had taken them before)").arg(cards));
    else
        report->append(serverReport);
    report->append(QStringLiteral("local cards removed from %1: %2 (the file as it was is kept as %3; a desk on this "
                                  "folder without the data server has no member cards)")
                       .arg(cardFile)
                       .arg(cards)
                       .arg(native(move.copy)));
    return true;
}
