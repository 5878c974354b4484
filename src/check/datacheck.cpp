/*
 * Reads the card file and the main data file in one transaction and reports where marks, balances,
 * usage, payments, order numbers and stock contradict each other. Checker::run() calls the rules
 * in turn; each adds findings to a shared report, and a query that fails becomes a finding of its
 * own instead of ending the run. When the cards live on a data server, they are first copied into
 * a temporary table and the desk's pending journal operations are replayed on it, so the same SQL
 * serves both cases. OpenForCheck() has to come before CheckData(), which changes nothing
 * permanently. Clearing stale log-in marks is a separate step that tests each card again before
 * touching it.
 */
#include "check/datacheck.h"

#include "common/helpers.h"
#include "storage/cardjournal.h"
#include "storage/cardroute_pg.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QHash>
#include <QSet>

#include <cmath>
#include <functional>

namespace {

using Kind = CheckFinding::Kind;

// Long lists of rows are cut: the owner needs to find them, not read all.
constexpr int kMaxRowsShown = 12;

QString money(double v) { return MoneyText2(v); }

// "a、b、c" of the first kMaxRowsShown entries of a group_concat list.
QStringList splitRows(const QString &joined)
{
    // \x1f is char(31), the separator given to group_concat in the queries below; the two have to
    // stay the same.
    QStringList rows = joined.split(QLatin1Char('\x1f'), Qt::SkipEmptyParts);
    if (rows.size() > kMaxRowsShown) {
        // 15 rows give the first 12 and one closing entry that says 3 more exist.
        const qsizetype more = rows.size() - kMaxRowsShown;
        rows = rows.mid(0, kMaxRowsShown);
        rows << QStringLiteral("……另有 %1 行").arg(more);
    }
    return rows;
}

// The copy of the data server's cards the card rules read while the desk
// works on one; it lives in the check's transaction only. Named as the card
// table, so that the card statements of the desk's journal, replayed on it,
// change the copy (the temporary schema comes first) and never the files.
const QString kServerCards = QStringLiteral("temp.FEICA");

// The server's card rows (the rows of `rs` that are cards) into the copy,
// every column of the server's card table, typed as in the card file.
bool copyServerCards(SqliteDb &db, const SqlResult &rs, QString *error)
{
    // The declared types come from the local card table. SQLite compares and converts values by
    // the declared type, so without them a rule could behave differently on the copy than on the
    // card file. A column the local table lacks becomes TEXT.
    SqlResult local;
    if (!db.select(QStringLiteral("PRAGMA main.table_info(FEICA)"), {}, &local, error))
        return false;
    QHash<QString, QString> types;
    for (int i = 0; i < local.rowCount(); ++i)
        types.insert(local.text(i, QStringLiteral("name")).toLower(), local.text(i, QStringLiteral("type")));
    QStringList columns, marks;
    for (const SqlColumn &c : rs.columns) {
        // The marker column has to stay last in the server query: this loop stops at it, and the
        // insert below takes just as many leading values of each row.
        if (c.name == QLatin1String("ltcheck_applied"))
            break;  // the last column: not the card's
        // A quote inside a column name is doubled, as SQL requires for a quoted identifier.
        columns << QStringLiteral("\"%1\" %2")
                       .arg(QString(c.name).replace(QLatin1Char('"'), QStringLiteral("\"\"")),
                            types.value(c.name.toLower(), QStringLiteral("TEXT")));
        marks << QStringLiteral("?%1").arg(marks.size() + 1);
    }
    // Without IF NOT EXISTS a second copy on the same connection fails while the first still
    // exists; the rollback that ends the check removes it.
    if (!db.exec(QStringLiteral("CREATE TEMP TABLE FEICA (%1)").arg(columns.join(QLatin1Char(','))), error))
        return false;
    const QString insert = QStringLiteral("insert into %1 values (%2)").arg(kServerCards, marks.join(QLatin1Char(',')));
    const int caho = rs.indexOf(QStringLiteral("caho"));
    for (const QVariantList &row : rs.rows) {
        // The server query also returns rows that only say an operation was applied. Their card
        // columns are all null, and a null number tells them apart from cards.
        if (caho < 0 || row.value(caho).isNull())
            continue;  // an applied operation's row
        if (!db.execute(insert, row.mid(0, columns.size()), error))
            return false;
    }
    return true;
}

// One operation of the journal on the copy, as the server runs it at the
// next start: a log-in mark it sets carries the desk's name, one it clears
// none.
bool replay(SqliteDb &db, const CardJournal::Operation &op, const QString &desk, QString *error)
{
    // Saves the mark of each card before the operation, so that the final update can tell which
    // marks it changed. The table is created once and emptied for each further operation.
    if (!db.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ltcheck_marks (caho TEXT PRIMARY KEY, mark INTEGER)"),
                 error)
        || !db.exec(QStringLiteral("delete from temp.ltcheck_marks"), error)
        || !db.exec(QStringLiteral("insert into temp.ltcheck_marks select caho, YesDenLu from %1").arg(kServerCards), error))
        return false;
    // A failing step leaves the copy half changed. The caller then gives up the whole copy, so no
    // rule reads it.
    for (const auto &[sql, params] : op.steps)
        if (!db.execute(sql, params, error))
            return false;
    // Only changed marks get a new owner: 0 to 1 writes the desk's name, 1 to 0 writes null
    // because the case has no else, and 1 to 1 keeps the old desk. "is not" also treats null as a
    // value, so a card the operation has just inserted, with no saved mark, counts as changed.
    return db.execute(QStringLiteral("update %1 set ltdesk = case when YesDenLu<>0 then ?1 end where YesDenLu is not "
                                     "(select m.mark from temp.ltcheck_marks m where m.caho=%1.caho)")
                          .arg(kServerCards),
                      {desk}, error);
}

// Meant for one run: the report builds up in the object, and a second run() would add to the first
// one's findings.
class Checker {
public:
    Checker(SqliteDb &db, PgCardRoute *server) : m_db(db), m_server(server) {}

    CheckReport run()
    {
        // The temporary tables of the server case are created inside this transaction, so the
        // rollback at the end drops them together with the read.
        DbTransaction tx(m_db);
        if (!tx.ok()) {
            add(Kind::Unreadable, QStringLiteral("无法读取数据库：%1").arg(tx.error()));
            return m_report;
        }
        checkFiles();
        // If the server's cards cannot be loaded, the two card rules are skipped, because they
        // would have nothing valid to compare with. The rules after them read only the main data
        // file and still run.
        if (!m_server || loadServerCards()) {
            checkCardMarks();
            checkLedger();
        }
        checkUsageRecords();
        checkPayments();
        checkOrderNumbers();
        checkStock();
        tx.rollback();  // nothing was written; this only ends the read
        return m_report;
    }

private:
    // `card` is filled only for orphaned marks; CheckReport::orphanedCards() relies on it there.
    void add(Kind kind, const QString &text, const QStringList &rows = {}, const QString &card = {})
    {
        m_report.findings.push_back({kind, text, rows, card});
    }

    // Runs a query; on failure the check it belongs to is reported as not done.
    bool select(const QString &what, const QString &sql, SqlResult *rs, const QVariantList &params = {})
    {
        QString error;
        if (m_db.select(sql, params, rs, &error))
            return true;
        add(Kind::Unreadable, QStringLiteral("无法检查%1：%2").arg(what, error));
        return false;
    }

    void checkFiles()
    {
        // On this connection the schema "main" is the card file, and "fdn" is the attached main
        // data file. The rules below use the same names.
        const struct {
            const char *schema;
            QString name;
        } files[] = {{"main", QStringLiteral("feidat/feica.fei")}, {"fdn", QStringLiteral("feidat/feica.fdn")}};
        for (const auto &f : files) {
            SqlResult rs;
            if (!select(QStringLiteral("数据库文件 %1").arg(f.name),
                        QStringLiteral("PRAGMA %1.quick_check(20)").arg(QLatin1String(f.schema)), &rs))
                continue;
            QStringList problems;
            for (const QVariantList &row : rs.rows)
                if (row.value(0).toString() != QLatin1String("ok"))
                    problems << row.value(0).toString();
            if (!problems.isEmpty())
                add(Kind::DamagedFile, QStringLiteral("数据库文件 %1 已损坏").arg(f.name), problems);
        }
    }

    // The data server's cards, as the card rules need them, into a
    // temporary table of the check's transaction (see
    // CopyServerCardsAsSettled): the rules then read them as they read the
    // local card file.
    bool loadServerCards()
    {
        // Switches the card rules to the copy before it exists. That is harmless on failure, since
        // run() then skips the only two methods that use m_cards.
        m_cards = kServerCards;
        const QString server = m_server->config().describe();
        m_report.notes << QStringLiteral("会员卡数据在数据库服务器 %1 上，按服务器上的会员卡检查（本收银台：%2）")
                              .arg(server, m_server->config().desk);
        int replayed = 0;
        QString error;
        if (!CopyServerCardsAsSettled(m_db, *m_server, &replayed, &error)) {
            add(Kind::Unreadable, QStringLiteral("无法读取数据库服务器 %1 上的会员卡：%2").arg(server, error));
            return false;
        }
        if (replayed > 0)
            m_report.notes << QStringLiteral("本机有 %1 个会员卡操作尚未写到数据库服务器（下次启动时补写），"
                                             "会员卡按补写后的结果检查")
                                  .arg(replayed);
        // "is not" counts marks without a desk name too, where <> would drop them. These marks
        // become a note and not a finding, because this desk cannot tell whether a session
        // elsewhere belongs to them.
        SqlResult others;
        if (select(QStringLiteral("其他收银台的登录标记"),
                   QStringLiteral("select count(*) as n from %1 where YesDenLu<>0 and ltdesk is not ?1").arg(m_cards),
                   &others, {m_server->config().desk})
            && others.integer(0, QStringLiteral("n")) > 0)
            m_report.notes << QStringLiteral("数据库服务器上另有 %1 张卡由其他收银台标记为已登录，本机不检查")
                                  .arg(others.integer(0, QStringLiteral("n")));
        return true;
    }

    // Marks this desk answers for: all of the local card file, the ones it
    // made on a data server.
    QString ownMark() const
    {
        // An SQL condition for a query that names the card table f. With a server it contains ?1,
        // so it has to be used together with deskParams(), which supplies that value and is empty
        // otherwise.
        return m_server ? QStringLiteral("f.YesDenLu<>0 and f.ltdesk is ?1") : QStringLiteral("f.YesDenLu<>0");
    }
    QVariantList deskParams() const
    {
        return m_server ? QVariantList{m_server->config().desk} : QVariantList{};
    }

    void checkCardMarks()
    {
        // Compares marks and running sessions in both directions. This first query finds marked
        // cards without a session; only these are offered for release, because clearing a mark
        // that is in use would let the card log in twice.
        SqlResult rs;
        if (select(QStringLiteral("会员卡登录标记"),
                   QStringLiteral("select f.CAHO as caho, f.catype as catype, f.yufei as yufei, "
                                  "f.ExitDenluTime as since from %1 f where %2 and not exists "
                                  "(select 1 from fdn.TLlve t where t.fupro<>0 and t.CAHO=f.CAHO) order by f.CAHO")
                       .arg(m_cards, ownMark()),
                   &rs, deskParams())) {
            for (int i = 0; i < rs.rowCount(); ++i) {
                const QString card = rs.text(i, QStringLiteral("caho"));
                add(Kind::OrphanedCardMark,
                    QStringLiteral("卡号 %1 标记为已登录，但没有电脑在用这张卡计费").arg(card),
                    {QStringLiteral("FEICA CAHO=%1 YesDenLu=1 catype=%2 yufei=%3 ExitDenluTime=%4")
                         .arg(card)
                         .arg(rs.integer(i, QStringLiteral("catype")))
                         .arg(money(rs.number(i, QStringLiteral("yufei"))), rs.text(i, QStringLiteral("since")))},
                    card);
            }
        }

        // The result is reused, so rows of the previous query are cleared first.
        rs = {};
        // The other direction: member sessions whose card is missing or not marked by this desk.
        // The test for a missing card has to be separate, since the mark condition is null, not
        // false, when the join finds no card. The local card file has no desk name to read, so
        // NULL stands in for the holder.
        if (select(QStringLiteral("计费中的会员卡"),
                   QStringLiteral("select t.ID as id, t.mi as mi, t.CAHO as caho, t.catype as catype, "
                                  "t.statime as statime, f.CAHO as card, f.YesDenLu as marked, %1 as holder "
                                  "from fdn.TLlve t left join %2 f on f.CAHO=t.CAHO where t.fupro<>0 and t.catype>0 "
                                  "and (f.CAHO is null or not (%3)) order by t.mi")
                       .arg(m_server ? QStringLiteral("f.ltdesk") : QStringLiteral("NULL"), m_cards, ownMark()),
                   &rs, deskParams())) {
            for (int i = 0; i < rs.rowCount(); ++i) {
                const QString mi = rs.text(i, QStringLiteral("mi")).trimmed();
                const QString card = rs.text(i, QStringLiteral("caho"));
                const bool gone = rs.isNull(i, QStringLiteral("card"));
                const QString row = QStringLiteral("TLlve ID=%1 mi=%2 CAHO=%3 catype=%4 fupro=1 statime=%5")
                                        .arg(rs.integer(i, QStringLiteral("id")))
                                        .arg(mi, card)
                                        .arg(rs.integer(i, QStringLiteral("catype")))
                                        .arg(rs.text(i, QStringLiteral("statime")));
                const QString store = m_server ? QStringLiteral("数据库服务器") : QStringLiteral("卡库");
                // Three cases, in this order: no such card, marked by someone else, not marked.
                // Local cards cannot reach the second one, because there any mark counts as this
                // desk's own and the query has already dropped the row; hence its text speaks of
                // the server.
                if (gone)
                    add(Kind::UnmarkedSession,
                        QStringLiteral("%1 号机正在用会员卡 %2 计费，但%3里没有这张卡").arg(mi, card, store), {row});
                else if (rs.integer(i, QStringLiteral("marked")) != 0)
                    add(Kind::UnmarkedSession,
                        QStringLiteral("%1 号机正在用会员卡 %2 计费，但数据库服务器上这张卡是收银台 %3 标记的登录")
                            .arg(mi, card, rs.isNull(i, QStringLiteral("holder"))
                                               ? QStringLiteral("（不明）")
                                               : rs.text(i, QStringLiteral("holder"))),
                        {row, QStringLiteral("FEICA CAHO=%1 YesDenLu=1 ltdesk=%2")
                                  .arg(card, rs.text(i, QStringLiteral("holder")))});
                else
                    add(Kind::UnmarkedSession,
                        QStringLiteral("%1 号机正在用会员卡 %2 计费，但这张卡没有标记为已登录").arg(mi, card),
                        {row, QStringLiteral("FEICA CAHO=%1 YesDenLu=0").arg(card)});
            }
        }

        rs = {};
        // Needs only the session rows. An empty card number and "-" stand for no card, and without
        // the exclusion all such sessions would be grouped as one card on many machines.
        if (select(QStringLiteral("一卡多机"),
                   QStringLiteral("select CAHO as caho, count(*) as n, group_concat('TLlve ID=' || ID || ' mi=' || "
                                  "trim(mi), char(31)) as rows from fdn.TLlve where fupro<>0 and trim(CAHO) not in "
                                  "('', '-') group by CAHO having count(*)>1 order by CAHO"),
                   &rs)) {
            for (int i = 0; i < rs.rowCount(); ++i)
                add(Kind::CardOnTwoMachines,
                    QStringLiteral("卡号 %1 同时在 %2 台电脑上计费")
                        .arg(rs.text(i, QStringLiteral("caho")))
                        .arg(rs.integer(i, QStringLiteral("n"))),
                    splitRows(rs.text(i, QStringLiteral("rows"))));
        }
    }

    // The member-card ledger of docs/ledger.md: from the card's last opening
    // record on, balance = opening money and bonus + money and bonus of
    // later top-ups and refunds - charges of member sessions that ended
    // after the opening.
    void checkLedger()
    {
        if (m_server) {
            // Another desk's top-ups, refunds and charges are recorded in its
            // own files: with any of them the records here are not the
            // whole story of a card.
            SqlResult others;
            // Asks the server itself, not the copy, because the operations table is not copied. A
            // single operation by another desk ends the ledger check for all cards, with a note in
            // place of findings.
            if (!m_server->query(QStringLiteral("select count(*) as n, string_agg(distinct desk, ', ') as desks "
                                                "from ltcardops where desk <> ?1"),
                                 {m_server->config().desk}, &others)) {
                add(Kind::Unreadable, QStringLiteral("无法检查会员卡账目：%1").arg(m_server->lastError()));
                return;
            }
            if (others.integer(0, QStringLiteral("n")) > 0) {
                m_report.notes << QStringLiteral("其他收银台（%1）也改过数据库服务器上会员卡的钱，它们的记录不在本机，"
                                                 "会员卡余额不按本机记录核对")
                                      .arg(others.text(0, QStringLiteral("desks")));
                return;
            }
        }
        // The opening is the kind 1 record with the highest ID, so a card number sold again starts
        // over with its new opening. Later payments are chosen by ID within the same table; usage
        // records have IDs of their own and are chosen by end time against the opening's date.
        // total() gives 0 where sum() would give null for a card with no such records.
        SqlResult rs;
        if (!select(
                QStringLiteral("会员卡账目"),
                QStringLiteral(
                    "with opening as (select a.caho as caho, a.ID as id, a.dates as dates, a.xiji as xiji, "
                    "a.yaofei as yaofei from fdn.AddfeiJILU a where a.jitype=1 and a.ID=(select max(b.ID) from "
                    "fdn.AddfeiJILU b where b.jitype=1 and b.caho=a.caho)) "
                    "select f.CAHO as caho, f.yufei as yufei, o.id as oid, o.dates as odates, o.xiji as oxiji, "
                    "o.yaofei as oyaofei, "
                    "(select count(*) from fdn.AddfeiJILU p where p.caho=f.CAHO and p.jitype in (2,5) and p.ID>o.id) "
                    "as topups, "
                    "(select total(p.xiji) from fdn.AddfeiJILU p where p.caho=f.CAHO and p.jitype in (2,5) and "
                    "p.ID>o.id) as paid, "
                    "(select total(p.yaofei) from fdn.AddfeiJILU p where p.caho=f.CAHO and p.jitype in (2,5) and "
                    "p.ID>o.id) as bonus, "
                    "(select count(*) from fdn.JILU j where j.caho=f.CAHO and j.catype>0 and j.timedu>=o.dates) "
                    "as sessions, "
                    "(select total(j.xiji) from fdn.JILU j where j.caho=f.CAHO and j.catype>0 and j.timedu>=o.dates) "
                    "as charged "
                    "from %1 f left join opening o on o.caho=f.CAHO where f.catype>0 order by f.CAHO")
                    .arg(m_cards),
                &rs))
            return;
        int checked = 0;
        int withoutOpening = 0;
        for (int i = 0; i < rs.rowCount(); ++i) {
            // The left join leaves these columns null for a card without an opening record. Its
            // starting balance is unknown, so it is counted for the note and not reported as
            // wrong.
            if (rs.isNull(i, QStringLiteral("oid"))) {
                ++withoutOpening;
                continue;
            }
            ++checked;
            const QString card = rs.text(i, QStringLiteral("caho"));
            const double balance = rs.number(i, QStringLiteral("yufei"));
            const double openMoney = rs.number(i, QStringLiteral("oxiji"));
            const double openBonus = rs.number(i, QStringLiteral("oyaofei"));
            const double paid = rs.number(i, QStringLiteral("paid"));
            const double bonus = rs.number(i, QStringLiteral("bonus"));
            const double charged = rs.number(i, QStringLiteral("charged"));
            // Opening 50 with bonus 10, top-ups 30 with bonus 5 and charges of 42.50 give 52.50. A
            // stored balance of 50.00 is then reported with a difference of -2.50.
            const double expected = RoundCents(openMoney + openBonus + paid + bonus - charged);
            // Both sides are rounded to cents, and half a cent of tolerance absorbs what binary
            // fractions leave over; a difference of one cent is still reported.
            if (std::fabs(RoundCents(balance) - expected) < 0.005)
                continue;
            add(Kind::LedgerMismatch,
                QStringLiteral("会员卡 %1 余额 %2 元，按记录应为 %3 元（开卡 %4、开卡优惠 %5、充值 %6、优惠 %7、消费 %8），"
                               "相差 %9 元")
                    .arg(card, money(balance), money(expected), money(openMoney), money(openBonus), money(paid),
                         money(bonus), money(charged), money(balance - expected)),
                {QStringLiteral("FEICA CAHO=%1 yufei=%2").arg(card, money(balance)),
                 QStringLiteral("AddfeiJILU ID=%1 jitype=1 dates=%2 xiji=%3 yaofei=%4（开卡）")
                     .arg(rs.integer(i, QStringLiteral("oid")))
                     .arg(rs.text(i, QStringLiteral("odates")), money(openMoney), money(openBonus)),
                 QStringLiteral("AddfeiJILU 此后充值/退卡 %1 条，JILU 会员上机 %2 条")
                     .arg(rs.integer(i, QStringLiteral("topups")))
                     .arg(rs.integer(i, QStringLiteral("sessions")))});
        }
        // Counts the cards that could be compared, those with a mismatch included, and is added
        // even when it is 0.
        m_report.notes << QStringLiteral("按记录核对了 %1 张会员卡的余额").arg(checked);
        if (withoutOpening > 0)
            m_report.notes << QStringLiteral("%1 张会员卡没有开卡收费记录（导入或旧数据），余额无法按记录核对")
                                  .arg(withoutOpening);
    }

    void checkUsageRecords()
    {
        // Machine, card and start time identify a session, so two usage records sharing all three
        // mean it was settled twice. Trimming keeps padded and unpadded values in the same group.
        SqlResult rs;
        if (!select(QStringLiteral("上机记录"),
                    QStringLiteral("select trim(mi) as mi, trim(caho) as caho, dates, count(*) as n, "
                                   "group_concat('JILU ID=' || ID || ' timedu=' || timedu || ' xiji=' || xiji, "
                                   "char(31)) as rows from fdn.JILU group by trim(mi), trim(caho), dates "
                                   "having count(*)>1 order by dates"),
                    &rs))
            return;
        for (int i = 0; i < rs.rowCount(); ++i)
            add(Kind::DuplicateUsage,
                QStringLiteral("%1 号机卡号 %2 于 %3 开始的上机有 %4 条上机记录（一次上机结了多次账）")
                    .arg(rs.text(i, QStringLiteral("mi")), rs.text(i, QStringLiteral("caho")),
                         rs.text(i, QStringLiteral("dates")))
                    .arg(rs.integer(i, QStringLiteral("n"))),
                splitRows(rs.text(i, QStringLiteral("rows"))));
    }

    // Every end of a session not settled on a member card writes one usage
    // record and one payment record of kind 0 with the same card, machine
    // and card type.
    void checkPayments()
    {
        // Each usage record enters as (1, 0) and each payment record as (0, 1), so the two sums
        // count both kinds per card, machine and card type. The records are compared by number,
        // not by amount. With card type 0 the counts must be equal; with other types only a
        // surplus of payments is reported, because a session settled on the card writes no payment
        // record.
        SqlResult rs;
        if (!select(QStringLiteral("结账收费记录"),
                    QStringLiteral(
                        "select caho, mi, catype, sum(u) as uses, sum(p) as pays, group_concat(tag, char(31)) as rows "
                        "from (select trim(caho) as caho, trim(mi) as mi, catype, 1 as u, 0 as p, 'JILU ID=' || ID || "
                        "' timedu=' || timedu || ' xiji=' || xiji as tag from fdn.JILU "
                        "union all select trim(caho), trim(mi), catype, 0, 1, 'AddfeiJILU ID=' || ID || ' dates=' || "
                        "dates || ' xiji=' || xiji from fdn.AddfeiJILU where jitype=0) "
                        "group by caho, mi, catype having (catype=0 and uses<>pays) or (catype<>0 and pays>uses) "
                        "order by caho, mi"),
                    &rs))
            return;
        for (int i = 0; i < rs.rowCount(); ++i) {
            const qint64 uses = rs.integer(i, QStringLiteral("uses"));
            const qint64 pays = rs.integer(i, QStringLiteral("pays"));
            const QString who = QStringLiteral("%1 号机卡号 %2").arg(rs.text(i, QStringLiteral("mi")),
                                                                   rs.text(i, QStringLiteral("caho")));
            // Three usage records and two payments read as a session without payment record; two
            // and three read as a repeated payment. Equal counts never get here, since the query
            // leaves them out.
            const QString text =
                pays > uses ? QStringLiteral("%1 的结账收费记录有 %2 条，上机记录只有 %3 条（重复收费记录）")
                                  .arg(who)
                                  .arg(pays)
                                  .arg(uses)
                            : QStringLiteral("%1 的上机记录有 %2 条，结账收费记录只有 %3 条（下机未收费记录）")
                                  .arg(who)
                                  .arg(uses)
                                  .arg(pays);
            add(Kind::PaymentMismatch, text, splitRows(rs.text(i, QStringLiteral("rows"))));
        }
    }

    // One order number belongs to one order: one session (its usage record,
    // or its row while it bills) or one counter sale.
    void checkOrderNumbers()
    {
        // A running session is counted through its TLlve row and a finished one through its usage
        // record. From the payment table only kind 4, the counter sales, is taken. Empty numbers
        // and "-" are no order numbers and may repeat.
        SqlResult rs;
        if (select(QStringLiteral("订单号"),
                   QStringLiteral(
                       "select d, count(*) as n, group_concat(src, char(31)) as rows from ("
                       "select trim(DanHo) as d, 'JILU ID=' || ID || ' mi=' || trim(mi) || ' dates=' || dates as src "
                       "from fdn.JILU "
                       "union all select trim(DanHo), 'AddfeiJILU ID=' || ID || ' 商品 dates=' || dates "
                       "from fdn.AddfeiJILU where jitype=4 "
                       "union all select trim(DanHo), 'TLlve ID=' || ID || ' mi=' || trim(mi) || ' 计费中' "
                       "from fdn.TLlve where fupro<>0) "
                       "where d is not null and d not in ('', '-') group by d having count(*)>1 order by d"),
                   &rs)) {
            for (int i = 0; i < rs.rowCount(); ++i)
                add(Kind::OrderNumberTwice,
                    QStringLiteral("订单号 %1 被 %2 笔订单重复使用")
                        .arg(rs.text(i, QStringLiteral("d")))
                        .arg(rs.integer(i, QStringLiteral("n"))),
                    splitRows(rs.text(i, QStringLiteral("rows"))));
        }

        // The day serial holds the last number issued; a number of the same
        // day above it would be issued a second time.
        rs = {};
        if (!select(QStringLiteral("订单号流水"), QStringLiteral("select ID as id, trim(DanHo) as d from fdn.zibiaoDanHo"),
                    &rs))
            return;
        // Letters and eight digits form the day part, the remaining three or more digits the
        // serial: "AB20250301007" splits into "AB20250301" and 7.
        static const QRegularExpression form(QStringLiteral("^([A-Za-z]+\\d{8})(\\d{3,})$"));
        for (int i = 0; i < rs.rowCount(); ++i) {
            const QString last = rs.text(i, QStringLiteral("d"));
            const QRegularExpressionMatch m = form.match(last);
            // A stored value of another form has no serial to compare, so this row is passed over.
            if (!m.hasMatch())
                continue;
            const QString day = m.captured(1);
            // Compared as a number, because as text "1000" would sort before "999".
            const qint64 serial = m.captured(2).toLongLong();
            SqlResult used;
            // Searches each table that carries order numbers, goods lines included, since a number
            // is used up wherever it appears. The day part consists of letters and digits, so it
            // brings no wildcard of its own into the LIKE pattern.
            if (!select(QStringLiteral("订单号流水"),
                        QStringLiteral("select distinct d from (select trim(DanHo) as d from fdn.ListSainbin "
                                       "union all select trim(DanHo) from fdn.JILU "
                                       "union all select trim(DanHo) from fdn.AddfeiJILU "
                                       "union all select trim(DanHo) from fdn.TLlve) where d like ?1 order by d"),
                        &used, {day + QLatin1Char('%')}))
                return;
            QStringList above;
            for (int k = 0; k < used.rowCount(); ++k) {
                const QRegularExpressionMatch u = form.match(used.text(k, QStringLiteral("d")));
                // The day is compared again because LIKE ignores the case of ASCII letters and
                // would also return numbers that differ only in that.
                if (u.hasMatch() && u.captured(1) == day && u.captured(2).toLongLong() > serial)
                    above << u.captured(0);
            }
            // With the serial at 007 and 008 and 009 already in use, one finding lists both. The
            // number named in the text is the last one in text order.
            if (!above.isEmpty())
                add(Kind::OrderSerialBehind,
                    QStringLiteral("订单号流水停在 %1，但 %2 已经用过：以后会发出重复的订单号").arg(last, above.last()),
                    {QStringLiteral("zibiaoDanHo ID=%1 DanHo=%2").arg(rs.integer(i, QStringLiteral("id"))).arg(last),
                     QStringLiteral("已用订单号：%1").arg(above.join(QStringLiteral("、")))});
        }
    }

    // Only a stock below zero is reported; zero is an ordinary sold-out article.
    void checkStock()
    {
        SqlResult rs;
        if (!select(QStringLiteral("商品库存"),
                    QStringLiteral("select ID as id, cName as name, barcode, cinputsu as n from fdn.Sainbin "
                                   "where cinputsu<0 order by ID"),
                    &rs))
            return;
        for (int i = 0; i < rs.rowCount(); ++i)
            add(Kind::NegativeStock,
                QStringLiteral("商品 %1 的库存为 %2").arg(rs.text(i, QStringLiteral("name")).trimmed())
                    .arg(rs.integer(i, QStringLiteral("n"))),
                {QStringLiteral("Sainbin ID=%1 cName=%2 barcode=%3 cinputsu=%4")
                     .arg(rs.integer(i, QStringLiteral("id")))
                     .arg(rs.text(i, QStringLiteral("name")).trimmed(), rs.text(i, QStringLiteral("barcode")).trimmed())
                     .arg(rs.integer(i, QStringLiteral("n")))});
    }

    SqliteDb &m_db;
    // Null when the cards are in the local card file. Neither the database nor the route is owned
    // here; both have to outlive the run.
    PgCardRoute *m_server;
    QString m_cards = QStringLiteral("main.FEICA");  // where the card rules read the cards
    CheckReport m_report;
};

} // namespace

// Returns the card numbers in the order they were found, in the form ReleaseOrphanedCardMarks()
// takes them.
QStringList CheckReport::orphanedCards() const
{
    QStringList cards;
    for (const CheckFinding &f : findings)
        if (f.kind == CheckFinding::Kind::OrphanedCardMark)
            cards << f.card;
    return cards;
}

// Rows are indented under their finding and the notes follow. Notes do not count as problems, but
// a check that could not be carried out is a finding, so the closing line says all is normal only
// if each query worked.
QStringList CheckReport::lines() const
{
    QStringList out;
    for (const CheckFinding &f : findings) {
        out << f.text;
        for (const QString &row : f.rows)
            out << QStringLiteral("    ") + row;
    }
    out << notes;
    if (findings.empty())
        out << QStringLiteral("数据检查完成：全部正常。");
    else
        out << QStringLiteral("数据检查完成：发现 %1 处问题。").arg(findings.size());
    return out;
}

// A new Checker for each call, so the report starts empty. The database has to be open with the
// main data file attached.
CheckReport CheckData(SqliteDb &db, PgCardRoute *server)
{
    return Checker(db, server).run();
}

bool OpenForCheck(SqliteDb &db, QString *error)
{
    const QString card = DataModules::cardFileName();
    const QString main = DataModules::mainFileName();
    // Both files are tested before either is opened. SQLite would create a missing file and accept
    // an empty one as a valid empty database, and the check would then examine nothing.
    for (const QString &file : {card, main}) {
        const QFileInfo info(file);
        if (!info.exists() || info.size() == 0) {
            if (error)
                *error = QStringLiteral("找不到数据库文件 %1").arg(file);
            return false;
        }
    }
    // Opened for writing all the same: after a crash the engine must be
    // able to roll back what was left half-written before anything is read.
    QString why;
    // The card file is opened first and so becomes "main"; the other is attached under the schema
    // name the queries write as "fdn". If attaching fails, the connection is closed again, so the
    // caller does not keep a half-prepared one.
    if (!db.open(card, &why, true) || !db.attach(main, QString::fromLatin1(DataModules::kMainSchema), &why)) {
        db.close();
        if (error)
            *error = QStringLiteral("无法打开数据库：%1").arg(why);
        return false;
    }
    return true;
}

// Builds temp.FEICA as the server's cards will look once this desk's outstanding operations are
// written. Run it inside a transaction that is rolled back afterwards, or the temporary tables
// stay on the connection. `replayed` and `error` are written without a test and must not be null.
bool CopyServerCardsAsSettled(SqliteDb &db, PgCardRoute &server, int *replayed, QString *error)
{
    *replayed = 0;
    std::vector<CardJournal::Operation> journal;
    // The journal has to be read first, because its operation ids are part of the server query.
    if (!CardJournal::readOperations(db, &journal, error))
        return false;
    // The ids travel as one comma-separated parameter that the server splits again, so an id must
    // not contain a comma.
    QStringList opids;
    for (const CardJournal::Operation &op : journal)
        opids << op.opid;
    // Whether the server holds an operation is read in the same statement
    // as the cards: a desk committing meanwhile is seen wholly before or
    // wholly after.
    SqlResult cards;
    // The first half returns the cards with an empty marker. The second joins on false, so it
    // returns one row for each journal operation already on the server, with null card columns and
    // the id as marker. Both halves thus have the same columns and fit into one result.
    if (!server.query(QStringLiteral("select *, null as ltcheck_applied from feica union all select feica.*, opid from "
                                     "ltcardops left join feica on false where opid = any(string_to_array(?1, ','))"),
                      {opids.join(QLatin1Char(','))}, &cards)) {
        *error = server.lastError();
        return false;
    }
    if (!copyServerCards(db, cards, error))
        return false;
    QSet<QString> applied;
    for (int i = 0; i < cards.rowCount(); ++i)
        if (!cards.isNull(i, QStringLiteral("ltcheck_applied")))
            applied.insert(cards.text(i, QStringLiteral("ltcheck_applied")));
    // Replayed in the order of the journal, since a later operation may build on what an earlier
    // one left. Operations the server already holds are skipped; their effect is in the copied
    // cards, and a top-up would otherwise count twice.
    for (const CardJournal::Operation &op : journal) {
        if (applied.contains(op.opid))
            continue;
        QString why;
        // One operation that cannot be replayed ends the copy: from there on balances and marks
        // would no longer be those the server will have.
        if (!replay(db, op, server.config().desk, &why)) {
            *error = QStringLiteral("本机待补写的会员卡操作 %1 无法按服务器上的会员卡重放：%2").arg(op.opid, why);
            return false;
        }
        ++*replayed;
    }
    return true;
}

namespace {

// Clears the marks on the server in one batch: either all updates are committed or an empty list
// comes back with the reason. An empty list without an error means that no mark needed clearing.
QStringList releaseOnServer(SqliteDb &db, const QStringList &cards, QString *error, PgCardRoute &server)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return QStringList();
    };
    // The read keeps the desk from committing a new session meanwhile; a
    // card still marked cannot be logged in anyway (its mark is taken).
    DbTransaction tx(db);
    // The count itself is not used. SQLite may take its read lock only at the first read, so this
    // query makes the transaction hold the session table before the server is touched.
    SqlResult probe;
    QString why;
    // `why` is still empty if the transaction did not start, because the query is then not run;
    // the message is taken from the transaction instead.
    if (!tx.ok() || !db.select(QStringLiteral("select count(*) from fdn.TLlve"), {}, &probe, &why))
        return fail(why.isEmpty() ? tx.error() : why);
    if (!server.beginBatch())
        return fail(server.lastError());
    QStringList released;
    for (const QString &card : cards) {
        SqlResult session;
        // The list may be older than the sessions, so each card is looked up again. One that is in
        // use by now is skipped without an error.
        if (!db.select(QStringLiteral("select 1 from fdn.TLlve where fupro<>0 and CAHO=?1"), {card}, &session, &why)) {
            server.rollbackBatch();
            return fail(why);
        }
        if (!session.isEmpty())
            continue;
        // The desk condition protects marks made at other desks, whose sessions are not visible in
        // the local files.
        if (!server.execute(QStringLiteral("update feica set YesDenLu=0 where caho=?1 and YesDenLu<>0 and ltdesk=?2"),
                            {card, server.config().desk})) {
            // Saved before the rollback, which may replace the last error.
            const QString message = server.lastError();
            server.rollbackBatch();
            return fail(message);
        }
        // Zero changed rows mean the mark was gone already or belongs to another desk, so the card
        // is not reported as released.
        if (server.changes() > 0)
            released << card;
    }
    // The local read stays open until the server has committed; ending it earlier would let a
    // session start between the test and the commit.
    if (!server.commitBatch())
        return fail(server.lastError());
    tx.rollback();  // nothing local was written
    return released;
}

} // namespace

// With local cards both tables are on one connection, so a single transaction covers test and
// change. `error` may be null and is written only on failure.
QStringList ReleaseOrphanedCardMarks(SqliteDb &db, const QStringList &cards, QString *error, PgCardRoute *server)
{
    if (server)
        return releaseOnServer(db, cards, error, *server);
    QStringList released;
    DbTransaction tx(db);
    if (!tx.ok()) {
        if (error)
            *error = tx.error();
        return {};
    }
    for (const QString &card : cards) {
        QString why;
        // Test and update are one statement: a card listed as orphaned that has a running session
        // again keeps its mark, changes no row and is left out of the result.
        if (!db.execute(QStringLiteral("update main.FEICA set YesDenLu=0 where CAHO=?1 and YesDenLu<>0 and not exists "
                                       "(select 1 from fdn.TLlve t where t.fupro<>0 and t.CAHO=FEICA.CAHO)"),
                        {card}, &why)) {
            if (error)
                *error = why;
            return {};
        }
        if (db.changes() > 0)
            released << card;
    }
    // The list is handed back only after the commit succeeded, so the caller never sees a card as
    // released whose mark is still stored.
    if (!tx.commit()) {
        if (error)
            *error = tx.error();
        return {};
    }
    return released;
}
