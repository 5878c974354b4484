/*
 * Reads and changes cards (feica), operators (pass) and card batches (PRICAHO) through a route
 * that is either the local SQLite database or a PostgreSQL data server. Reads go straight to the
 * current route. Changes pass through routedExecute, which hands them to the journal when the
 * server is in use and a local transaction is open; routedChange adds the demand that a row was
 * really touched. Card passwords are stored as Md5Hex16 values, operator passwords as libsodium
 * hashes. Importing a card file ties these together: each line is parsed, turned into a card or a
 * batch row, and written inside one batch of the route.
 */
#include "storage/carddata.h"
#include "storage/cardroute_pg.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <sodium.h>

#include <cmath>

namespace {

bool sodiumReady()
{
    // The result is kept for the whole run, so a failed start of libsodium is not tried again and
    // hashing and checking keep failing.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool noPassword(const QString &stored)
{
    // Trimming makes " - " or a few blanks count as no password too.
    const QString t = stored.trimmed();
    return t.isEmpty() || t == QLatin1String("-");
}

// A number typed into a print form, bound as a number when it is one (so
// that it compares with the numeric column) and as text otherwise (which
// then matches nothing).
QVariant numberOrText(const QString &text)
{
    bool ok = false;
    // Whole numbers are tried first: " 50 " is bound as the integer 50, "2.5" as a double, and
    // "abc" stays text.
    const qint64 i = text.trimmed().toLongLong(&ok);
    if (ok)
        return QVariant(i);
    const double d = text.trimmed().toDouble(&ok);
    if (ok)
        return QVariant(d);
    return QVariant(text);
}

// A batch is keyed by numeric columns: a value that is no number names no
// batch. Such a value must not reach the statement: SQLite would compare it
// as text, PostgreSQL refuses the whole statement.
bool allNumbers(const QVariantList &values)
{
    for (const QVariant &v : values)
        if (v.typeId() == QMetaType::QString || !std::isfinite(v.toDouble()))
            return false;
    return true;
}

// The money a card file line puts on its card: the bonus is added when the
// line says so.
double lineMoney(const Tpingsanjica2008 &line)
{
    // With rufei 50 and yaofei 10 this gives 60 when yesyaofei is set and 50 when it is not.
    return line.rufei + (line.yesyaofei ? line.yaofei : 0.0);
}

// Money and bonus each read as a number may add up past what a card can
// hold, or to infinity.
bool cardHolds(double money)
{
    // Infinity and NaN are turned away before any rounding. The absolute value applies the limit
    // to negative amounts as well.
    return std::isfinite(money) && std::fabs(RoundCents(money)) <= CardData::kMaxCardMoney;
}

} // namespace

// Cards start on the local route, which works on the same database object as the journal; setRoute
// can switch to another one later.
CardData::CardData(SqliteDb &db, const Clock &clock)
    : m_db(db), m_clock(clock), m_local(std::make_unique<LocalCardRoute>(db)), m_route(m_local.get()), m_journal(db)
{
}

CardData::~CardData() = default;

void CardData::log(const QString &text) const
{
    WriteErrorLog(text);
}

void CardData::setRoute(CardRoute *route)
{
    // Null means back to the local route. The pointer is kept as it is and not owned, so a route
    // passed in must outlive its use here.
    m_route = route ? route : m_local.get();
    // The journal table is needed once changes can go to the server, so it is prepared at the
    // moment of switching.
    if (dynamic_cast<PgCardRoute *>(m_route))
        m_journal.ensureTable();
}

bool CardData::routedQuery(const QString &sql, const QVariantList &params, SqlResult *result)
{
    // Reads never pass through the journal, also while it is open.
    return m_route->query(sql, params, result);
}

bool CardData::routedExecute(const QString &sql, const QVariantList &params)
{
    return routedExecute(sql, params, QString());
}

bool CardData::routedExecute(const QString &sql, const QVariantList &params, const QString &replaySql)
{
    // On the server route, a change made while a local transaction or the journal is open goes
    // through the journal, so that it can be settled together with the local work. In every other
    // case it runs directly on the route, and replaySql is not used.
    auto *server = dynamic_cast<PgCardRoute *>(m_route);
    if (server && (m_db.hasTransactionLevel() || m_journal.isOpen())) {
        // The count is required by the call but not passed on; routedChange asks the route itself
        // for the number of changed rows.
        int changes = 0;
        return m_journal.change(*server, sql, params, &changes, replaySql);
    }
    return m_route->execute(sql, params);
}

bool CardData::routedChange(const QString &sql, const QVariantList &params)
{
    // A statement that runs but matches no row counts as a failure here, for instance an update
    // for an unknown card number. The count is read after success, since after a failed statement
    // it would say nothing about this change.
    return routedExecute(sql, params) && m_route->changes() > 0;
}

bool CardData::routedChange(const QString &sql, const QVariantList &params, const QString &replaySql)
{
    return routedExecute(sql, params, replaySql) && m_route->changes() > 0;
}

bool CardData::changesFollowLocalTransaction() const
{
    // True for the server route, the one on which routedExecute uses the journal during a local
    // transaction.
    return dynamic_cast<const PgCardRoute *>(m_route) != nullptr;
}

bool CardData::settleCardOperations(QStringList *notes)
{
    auto *server = dynamic_cast<PgCardRoute *>(m_route);
    // Without the server nothing can be settled, so the answer is true just when no operation is
    // waiting.
    if (!server)
        return m_journal.pendingCount() == 0;
    return m_journal.settle(*server, notes);
}

int CardData::pendingCardOperations()
{
    return m_journal.pendingCount();
}

void CardData::closingDatabase()
{
    // The journal lives in this database, so its clean-up is left out when the database is closed
    // already or a transaction is still running.
    if (m_db.isOpen() && !m_db.inTransaction())
        m_journal.forgetConfirmed();
}

bool CardData::JVUibQuexe1(const QString &sql, bool vv, const QVariantList &params)
{
    // The statement goes to the local database whatever the route is. A change to the card tables
    // made this way does not reach the data server.
    Q_UNUSED(vv);
    return m_db.execute(sql, params);
}

// ------------------------------------------------------------------- cards

bool CardData::FindFeiCaho(Tfeica3 &hh, int test, bool rest)
{
    Q_UNUSED(rest);
    // Kept aside because hh.MIMA is overwritten below with the stored hash, and the typed text is
    // still needed for the comparison.
    const QString typed = hh.MIMA;
    // Set before the length test, so a number of one character or none comes back with this code
    // and without a query.
    hh.BenID = kCardNoNumber;
    if (hh.CAHO.size() <= 1)
        return false;
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select * from feica where caho=?1"), {hh.CAHO}, &rs)) {
        hh.BenID = kCardDbError;
        log(QStringLiteral("DM.FindFeiCaho: ") + m_route->lastError());
        return false;
    }
    if (rs.isEmpty()) {
        hh.BenID = kCardNotFound;
        return false;
    }
    hh.MIMA = rs.text(0, QStringLiteral("mima")).trimmed();
    // Only the test values 1, 3 and 4 check the password; with any other value the card is looked
    // up without it. From here on hh.MIMA holds the stored hash, also when the password was wrong.
    if ((test == 1 || test == 3 || test == 4) && Md5Hex16(typed) != hh.MIMA) {
        hh.BenID = kCardWrongPassword;
        return false;
    }
    // The fields are filled before the balance is judged, so a caller told kCardNoMoney still has
    // the card's data to show.
    hh.CAHO = rs.text(0, QStringLiteral("CAHO"));
    hh.yufei = rs.number(0, QStringLiteral("yufei"));
    hh.cisu = int(rs.integer(0, QStringLiteral("cisu")));
    hh.catype = int(rs.integer(0, QStringLiteral("catype")));
    hh.cajitype = int(rs.integer(0, QStringLiteral("cajitype")));
    hh.jitype = int(rs.integer(0, QStringLiteral("jitype")));
    hh.jinfen = int(rs.integer(0, QStringLiteral("jinfen")));
    hh.yaofei = rs.number(0, QStringLiteral("yaofei"));
    hh.tongkofei = int(rs.integer(0, QStringLiteral("tongkofei")));
    hh.YesDenLu = rs.integer(0, QStringLiteral("YesDenLu")) != 0;
    hh.ICCaNo = int(rs.integer(0, QStringLiteral("ICCaNo")));
    hh.cfeiName = rs.text(0, QStringLiteral("cfeiName"));
    hh.zhentype = int(rs.integer(0, QStringLiteral("zhentype")));
    hh.cName = rs.text(0, QStringLiteral("cName"));
    hh.ZHENHAO = rs.text(0, QStringLiteral("ZHENHAO"));
    hh.ExitDenluTime = rs.dateTime(0, QStringLiteral("ExitDenluTime"));
    // Balances are whole cents; compare in cents so 0.30 stored as a
    // binary fraction still counts as 0.30.
    if (qRound64(hh.yufei * 100.0) <= 30) {
        // The limit itself is refused: 0.30 gives 30 cents and ends here, 0.31 gives 31 and
        // passes.
        hh.BenID = kCardNoMoney;
        return false;
    }
    hh.BenID = kCardFound;
    return true;
}

bool CardData::TestCahoYes(Tfeica3 &hh)
{
    if (hh.CAHO.size() <= 1)
        return false;
    SqlResult rs;
    // A failed query and a missing card both give false. Where the difference matters, cardExists
    // reports the two separately.
    return routedQuery(QStringLiteral("select * from feica where caho=?1"), {hh.CAHO}, &rs) && !rs.isEmpty();
}

bool CardData::AddADOchin(const Tfeica3 &hh)
{
    // hh.MIMA is the plain password here and is hashed on its way into the table, unlike in
    // restoreMember, where it is a stored hash already.
    if (routedExecute(QStringLiteral(
                          "insert into FEICA (caho,mima,jingban,yufei,yaofei,lagtaozi,catype,cajitype,jitype,cisu,dday,"
                          "fenzu) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)"),
                      {hh.CAHO, Md5Hex16(hh.MIMA), hh.jingban, RoundCents(hh.yufei), RoundCents(hh.yaofei),
                       RoundCents(hh.lagtaozi), hh.catype, hh.cajitype, hh.jitype, hh.cisu, hh.dday, hh.fenzu}))
        return true;
    log(QStringLiteral("FbDatams.AddADOchin: ") + m_route->lastError());
    return false;
}

bool CardData::xiaoet(const Tfeica3 &hh)
{
    // yufei is replaced by the value in hh, while cisu is counted up inside the database. A caller
    // therefore has to hold the current balance when it calls this.
    if (routedExecute(QStringLiteral(
                          "UPdate feica set yufei=?1,catype=?2,cisu=cisu+1,ExitDenluTime=?3,jinfen=?4,yaofei=?5 "
                          "where caho=?6"),
                      {RoundCents(hh.yufei), hh.catype, DateTimeText(m_clock.now()), hh.jinfen, hh.yaofei, hh.CAHO}))
        return true;
    log(QStringLiteral("FbDatams.xiaoet: ") + m_route->lastError());
    return false;
}

bool CardData::xiaoetdenlu(const Tfeica3 &hh)
{
    // Both branches depend on routedChange. The second of two log-ins finds YesDenLu at 1, or the
    // temporary card's row gone, changes no row and gets false.
    bool ok;
    if (hh.catype != 0)
        // Only a card not logged in yet: two log-ins of one card in the
        // same moment cannot both take it.
        ok = routedChange(QStringLiteral(
                              "UPdate feica set cisu=cisu+1,ExitDenluTime=?1,YesDenLu=1 where caho=?2 and YesDenLu=0"),
                          {DateTimeText(m_clock.now()), hh.CAHO});
    else
        // A temporary card is used up by its log-in; one already used up
        // cannot start a second session.
        ok = routedChange(QStringLiteral("delete from feica  where caho=?1"), {hh.CAHO});
    if (!ok)
        log(QStringLiteral("FbDatams.xiaoetdenlu: ") + m_route->lastError());
    return ok;
}

bool CardData::xiaoetmima(const QString &mima, const Tfeica3 &hh)
{
    // hh supplies the card number and nothing else; the new password comes in plain and is hashed
    // here.
    if (routedExecute(QStringLiteral("UPdate feica set mima=?1 where caho=?2"), {Md5Hex16(mima), hh.CAHO}))
        return true;
    // The new password never goes into the log.
    log(QStringLiteral("FbDatams.xiaoetmima: ") + m_route->lastError());
    return false;
}

bool CardData::savefeitable(LlveData &fw)
{
    // The charge is capped at the balance and written back to fw, so the caller sees what was
    // really taken: a charge of 12 against a balance of 10 becomes 10.
    if (fw.xifei > fw.yufei)
        fw.xifei = fw.yufei;
    // The two statements differ in one point: when the card number equals ZHENHAO, ICCaNo is set
    // to 1 as well.
    const QString sql = fw.CAHO != fw.ZHENHAO
        ? QStringLiteral("Update FEICA set yufei=yufei-?1,yaofei=0,baoUstime=0,tongkofei=0,YesDenLu=0 where caho=?2")
        : QStringLiteral(
              "Update FEICA set yufei=yufei-?1,yaofei=0,baoUstime=0,tongkofei=0,ICCaNo=1,YesDenLu=0 where caho=?2");
    // The charge is subtracted in the database instead of writing a new balance, so money added
    // during the session survives: 20 at the start, 10 topped up, 5 charged leaves 25. The same
    // statement clears YesDenLu, which lets xiaoetdenlu accept the card again.
    return routedChange(sql, {fw.xifei, fw.CAHO});
}

bool CardData::creditCard(const QString &caho, double money, double bonus, int points)
{
    // The bonus enters both columns: money 100 with bonus 20 raises yufei by 120 and yaofei by 20.
    // Adding inside the statement keeps two credits made close together from overwriting each
    // other.
    if (routedChange(QStringLiteral("Update FEICA set yufei=yufei+?1,jinfen=jinfen+?2,yaofei=yaofei+?3 where caho=?4"),
                     {RoundCents(money + bonus), points, RoundCents(bonus), caho}))
        return true;
    log(QStringLiteral("FbDatams.creditCard: ") + caho + QStringLiteral(" ") + m_route->lastError());
    return false;
}

bool CardData::UPdaterufeiusefeilin(const Tfeica3 &hh)
{
    // Clears the session fields and leaves the balance alone. Matched rows are counted even if
    // their values were zero before, so a false result means an unknown card or a failed
    // statement.
    if (routedChange(QStringLiteral("UPdate feica set baoUstime=0,tongkofei=0,lagtaozi=0,YesDenLu=0 where caho=?1"),
                     {hh.CAHO}))
        return true;
    log(QStringLiteral("FbDatams.UPdaterufeiusefeilin: ") + m_route->lastError());
    return false;
}

// The return value tells whether the query worked, and *exists carries the answer. After false,
// *exists has not been written and must not be read.
bool CardData::cardExists(const QString &caho, bool *exists)
{
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select CAHO from FEICA where caho=?1"), {caho}, &rs))
        return false;
    *exists = !rs.isEmpty();
    return true;
}

bool CardData::addTemporaryCard(const Tfeica3 &hh, const QString &password)
{
    // catype 0 is what marks the card as temporary for the other statements here, such as
    // deleteTemporaryCard and the log-in that uses the card up.
    if (routedChange(QStringLiteral("insert into FEICA (CAHO,MIMA,catype,cName,fenzu,ICCaNo,cfeiName,yufei,zhentype,"
                                    "ZHENHAO,jingban,ExitDenluTime) values (?1,?2,0,?3,-1,?4,?5,?6,?7,?8,?9,?10)"),
                     {hh.CAHO, Md5Hex16(password), DashIfEmpty(hh.cName), hh.ICCaNo, QStringLiteral("临时卡"),
                      RoundCents(hh.yufei), hh.zhentype, DashIfEmpty(hh.ZHENHAO), hh.jingban,
                      DateTimeText(m_clock.now())}))
        return true;
    log(QStringLiteral("mainForm.SpeedButton10Click:") + m_route->lastError());
    return false;
}

bool CardData::setCardState(const QString &caho, int state, bool temporaryOnly)
{
    // With temporaryOnly the catype condition keeps member cards out: a member's number then
    // matches no row and the result is false.
    return temporaryOnly
        ? routedChange(QStringLiteral("Update FEICA set ICCaNo=?1 where caho=?2 and catype=0"), {state, caho})
        : routedChange(QStringLiteral("Update FEICA set ICCaNo=?1 where caho=?2"), {state, caho});
}

bool CardData::deleteTemporaryCard(const QString &caho)
{
    // The catype condition protects members: given a member's number, nothing is deleted and the
    // result is false. deleteMember has the opposite condition.
    return routedChange(QStringLiteral("delete from FEICA where caho=?1 and catype=0"), {caho});
}

bool CardData::temporaryCards(std::vector<Tfeica3> *cards)
{
    // Cards are added behind what the list holds already, so the caller passes an empty one for a
    // fresh result. CAHO, yufei and ICCaNo are the fields filled in.
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select * from feica where catype=0"), {}, &rs))
        return false;
    for (int row = 0; row < rs.rowCount(); ++row) {
        Tfeica3 c;
        c.CAHO = rs.text(row, QStringLiteral("caho"));
        c.yufei = rs.number(row, QStringLiteral("yufei"));
        c.ICCaNo = int(rs.integer(row, QStringLiteral("ICCaNo")));
        cards->push_back(c);
    }
    return true;
}

QStringList CardData::cardsContaining(const QString &text)
{
    QStringList found;
    SqlResult rs;
    // At most ten numbers come back, the lowest in sort order. A failed query gives the same empty
    // list as no match.
    if (!routedQuery(QStringLiteral("select caho from feica where caho like ?1 order by caho limit 10"),
                     {QStringLiteral("%") + text + QStringLiteral("%")}, &rs))
        return found;
    for (int row = 0; row < rs.rowCount(); ++row)
        found << rs.text(row, QStringLiteral("caho"));
    return found;
}

bool CardData::cardDetails(const QString &caho, Tfeica3 *hh)
{
    SqlResult rs;
    // A failed query and an unknown number look the same to the caller, and hh keeps its old
    // content in both cases.
    if (!routedQuery(QStringLiteral("select * from feica where  caho=?1"), {caho}, &rs) || rs.isEmpty())
        return false;
    hh->CAHO = rs.text(0, QStringLiteral("CAHO"));
    hh->cfeiName = rs.text(0, QStringLiteral("cfeiName"));
    hh->cName = rs.text(0, QStringLiteral("cName"));
    hh->ZHENHAO = rs.text(0, QStringLiteral("ZhenHao"));
    hh->yufei = rs.number(0, QStringLiteral("yufei"));
    hh->catype = int(rs.integer(0, QStringLiteral("catype")));
    hh->YesDenLu = rs.integer(0, QStringLiteral("YesDenLu")) != 0;
    return true;
}

bool CardData::AutoDenLufeica(std::vector<Tfeica3> &hh, int v)
{
    hh.clear();
    SqlResult rs;
    if (!routedQuery(QStringLiteral(
                         "select caho,mima,yufei from feica where yufei>1 and YesDenLu=0 order by yufei desc"),
                     {}, &rs)) {
        log(QStringLiteral("FbDatams.AutoDenLufeica: ") + m_route->lastError());
        return false;
    }
    // v is the last index wanted, not a count: v = 0 gives one card and v = 2 up to three. The
    // query sorts by balance, so the richest free cards are taken first.
    for (int r = 0; r < rs.rowCount() && int(hh.size()) < v + 1; ++r) {
        // The query has this condition too; the repeat applies it to the number as read here, so a
        // stored value that converts to 1 or less is left out.
        if (rs.number(r, QStringLiteral("yufei")) <= 1)
            continue;
        Tfeica3 card;
        card.CAHO = rs.text(r, QStringLiteral("caho")).trimmed();
        // This is the stored hash, not a password that could be typed in.
        card.MIMA = rs.text(r, QStringLiteral("mima")).trimmed();
        card.yufei = rs.number(r, QStringLiteral("yufei"));
        hh.push_back(card);
    }
    return true;
}

// ----------------------------------------------------------------- members

namespace {

// Shared by memberPage, findMembers and memberRow, so a card looks the same from each of them. It
// reads every column that restoreMember writes; a column added there has to be read here too, or
// restoring a deleted card would lose it.
void fillMember(const SqlResult &rs, int row, Tfeica3 *hh)
{
    hh->CAHO = rs.text(row, QStringLiteral("CAHO"));
    hh->MIMA = rs.text(row, QStringLiteral("MIMA")).trimmed();
    hh->jingban = rs.text(row, QStringLiteral("jingban"));
    hh->catype = int(rs.integer(row, QStringLiteral("catype")));
    hh->cajitype = int(rs.integer(row, QStringLiteral("cajitype")));
    hh->YesDenLu = rs.integer(row, QStringLiteral("YesDenLu")) != 0;
    hh->yufei = rs.number(row, QStringLiteral("yufei"));
    hh->yaofei = rs.number(row, QStringLiteral("yaofei"));
    hh->cisu = int(rs.integer(row, QStringLiteral("cisu")));
    hh->ExitDenluTime = rs.dateTime(row, QStringLiteral("ExitDenluTime"));
    hh->ICCaNo = int(rs.integer(row, QStringLiteral("ICCaNo")));
    hh->cName = rs.text(row, QStringLiteral("cName"));
    hh->zhentype = int(rs.integer(row, QStringLiteral("zhentype")));
    hh->ZHENHAO = rs.text(row, QStringLiteral("ZHENHAO"));
    hh->jinfen = int(rs.integer(row, QStringLiteral("jinfen")));
    hh->fenzu = int(rs.integer(row, QStringLiteral("fenzu")));
    hh->cfeiName = rs.text(row, QStringLiteral("cfeiName"));
    hh->bazu = rs.text(row, QStringLiteral("bazu"));
}

} // namespace

const QStringList &CardData::MemberColumns()
{
    // A column name cannot be bound as a parameter, so memberPage puts it into the SQL text. It
    // takes the name from this list, which means each entry must be a real column of feica.
    static const QStringList columns = {
        QStringLiteral("caho"),    QStringLiteral("catype"),  QStringLiteral("cName"),  QStringLiteral("zhentype"),
        QStringLiteral("ZHENHAO"), QStringLiteral("yufei"),   QStringLiteral("yaofei"), QStringLiteral("jinfen"),
        QStringLiteral("ICCaNo"),  QStringLiteral("jingban"), QStringLiteral("ExitDenluTime"), QStringLiteral("bazu")};
    return columns;
}

const QStringList &CardData::MemberSearchColumns()
{
    // The same kind of list for findMembers, which builds its condition from these names. A column
    // missing here cannot be searched.
    static const QStringList columns = {QStringLiteral("caho"), QStringLiteral("cName"), QStringLiteral("ZHENHAO"),
                                        QStringLiteral("jingban"), QStringLiteral("bazu")};
    return columns;
}

bool CardData::addMember(const Tfeica3 &hh)
{
    // The password arrives plain and is trimmed before hashing, as in updateMember. ExitDenluTime
    // gets the current time, which puts a new member among the newest in the default order of
    // memberPage.
    if (routedChange(QStringLiteral(
                         "INSERT INTO FEICA(CAHO,MIMA,catype,cName,fenzu,cfeiName,yufei,yaofei,zhentype,ZHENHAO,jinfen,"
                         "jingban,ICCaNo,ExitDenluTime) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)"),
                     {hh.CAHO, Md5Hex16(hh.MIMA.trimmed()), hh.catype, DashIfEmpty(hh.cName), hh.fenzu, hh.cfeiName,
                      RoundCents(hh.yufei), RoundCents(hh.yaofei), hh.zhentype, DashIfEmpty(hh.ZHENHAO), hh.jinfen,
                      hh.jingban, hh.ICCaNo, DateTimeText(m_clock.now())}))
        return true;
    log(QStringLiteral("mainForm.NewSpeedButton7Click:") + m_route->lastError());
    return false;
}

bool CardData::updateMember(const Tfeica3 &hh, bool newPassword, double shownYufei, double shownYaofei)
{
    // The balances are written as full amounts, so the row must still hold what the user was
    // shown. With 20.00 shown the statement looks for 2000 cents; if a top-up has made it 3000 in
    // the meantime, no row matches, the result is false and the top-up is kept.
    QString sql = QStringLiteral("Update feica set cName=?1,ICCaNo=?2,yufei=?3,yaofei=?4,zhentype=?5,cfeiName=?6,"
                                 "ZHENHAO=?7,jinfen=?8,catype=1");
    // The order follows the placeholder numbers: the card number is ?9 and the shown amounts are
    // ?10 and ?11. Both amounts are compared as whole cents, so binary fractions cannot cause a
    // mismatch.
    QVariantList params = {DashIfEmpty(hh.cName), hh.ICCaNo, RoundCents(hh.yufei), RoundCents(hh.yaofei), hh.zhentype,
                           hh.cfeiName, DashIfEmpty(hh.ZHENHAO), hh.jinfen, hh.CAHO, qRound64(shownYufei * 100.0),
                           qRound64(shownYaofei * 100.0)};
    if (newPassword) {
        // This is placeholder ?12, so its value has to be appended last. Without a new password
        // the column is not mentioned and the old hash stays.
        sql += QStringLiteral(",mima=?12");
        params << Md5Hex16(hh.MIMA.trimmed());
    }
    sql += QStringLiteral(" where caho=?9 and round(yufei*100)=?10 and round(yaofei*100)=?11");
    if (routedChange(sql, params))
        return true;
    // No match because the balance has moved on is an answer for the caller; the log gets an entry
    // when the route has an error text.
    if (!m_route->lastError().isEmpty())
        log(QStringLiteral("TVipForm.updateMember: ") + m_route->lastError());
    return false;
}

bool CardData::deleteMember(const QString &caho)
{
    // A temporary card is not removed by this: its catype is 0, so no row matches and the result
    // is false.
    if (routedChange(QStringLiteral("delete from feica where caho=?1 and catype>0"), {caho}))
        return true;
    log(QStringLiteral("TVipForm.deleteMember: ") + caho + QStringLiteral(" ") + m_route->lastError());
    return false;
}

bool CardData::restoreMember(const Tfeica3 &row)
{
    // Puts back a row read earlier through fillMember. MIMA goes in unchanged because it is a hash
    // already, and hashing it again would lock the owner out. ExitDenluTime, cisu and bazu also
    // return with their old values, where addMember would start afresh.
    if (routedChange(QStringLiteral(
                         "INSERT INTO FEICA(CAHO,MIMA,catype,cName,fenzu,cfeiName,yufei,yaofei,zhentype,ZHENHAO,jinfen,"
                         "jingban,ICCaNo,ExitDenluTime,cisu,bazu) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,"
                         "?15,?16)"),
                     {row.CAHO, row.MIMA, row.catype, row.cName, row.fenzu, row.cfeiName, RoundCents(row.yufei),
                      RoundCents(row.yaofei), row.zhentype, row.ZHENHAO, row.jinfen, row.jingban, row.ICCaNo,
                      row.ExitDenluTime, row.cisu, row.bazu}))
        return true;
    log(QStringLiteral("TVipForm.restoreMember: ") + row.CAHO + QStringLiteral(" ") + m_route->lastError());
    return false;
}

int CardData::memberCount()
{
    SqlResult rs;
    // A failure gives -1, which keeps it apart from 0, an empty member list.
    if (!routedQuery(QStringLiteral("select count(*) from feica where catype>0"), {}, &rs) || rs.isEmpty())
        return -1;
    return int(rs.rows[0][0].toLongLong());
}

bool CardData::memberPage(const QString &column, bool descending, int offset, int limit, std::vector<Tfeica3> *out)
{
    out->clear();
    // An unknown column name is no error here: the page is then sorted by ExitDenluTime.
    // findMembers treats the same case as a failure.
    QString order = QStringLiteral("ExitDenluTime");
    for (const QString &c : MemberColumns())
        if (c.compare(column, Qt::CaseInsensitive) == 0)
            order = c;  // the name comes from our own list, never from the caller
    SqlResult rs;
    // The card number breaks ties, so pages never overlap or miss a row.
    if (!routedQuery(QStringLiteral("select * from feica where catype>0 ORDER BY %1 %2, caho %2 limit ?1 offset ?2")
                         .arg(order, descending ? QStringLiteral("desc") : QStringLiteral("asc")),
                     {limit, offset}, &rs)) {
        log(QStringLiteral("TVipForm.memberPage: ") + m_route->lastError());
        return false;
    }
    // Sized once so that fillMember can write into each element in place, in the order of the
    // query.
    out->resize(size_t(rs.rowCount()));
    for (int r = 0; r < rs.rowCount(); ++r)
        fillMember(rs, r, &(*out)[size_t(r)]);
    return true;
}

bool CardData::findMembers(const QString &column, const QString &text, std::vector<Tfeica3> *out)
{
    out->clear();
    QString field;
    for (const QString &c : MemberSearchColumns())
        if (c.compare(column, Qt::CaseInsensitive) == 0)
            field = c;
    // Without a known column there is nothing sensible to search, so the call ends with an empty
    // list and no query.
    if (field.isEmpty())
        return false;
    SqlResult rs;
    // The text must equal the whole column value; a part of a name finds nothing. Temporary cards
    // are left out by their catype.
    if (!routedQuery(QStringLiteral("select * from feica where catype>0 and %1=?1").arg(field), {text}, &rs)) {
        log(QStringLiteral("TVipForm.findMembers: ") + m_route->lastError());
        return false;
    }
    out->resize(size_t(rs.rowCount()));
    for (int r = 0; r < rs.rowCount(); ++r)
        fillMember(rs, r, &(*out)[size_t(r)]);
    return true;
}

bool CardData::memberRow(const QString &caho, Tfeica3 *out)
{
    SqlResult rs;
    // There is no catype condition, so a temporary card is found as well. On false, out is left as
    // it was.
    if (!routedQuery(QStringLiteral("select * from feica where caho=?1"), {caho}, &rs) || rs.isEmpty())
        return false;
    fillMember(rs, 0, out);
    return true;
}

bool CardData::cardNumbersStartingWith(const QString &prefix, QStringList *out)
{
    out->clear();
    SqlResult rs;
    // The start of the number is compared through substr and not like, so a % or _ in the prefix
    // stands for itself. The prefix "A1" compares the first two characters of each number.
    if (!routedQuery(QStringLiteral("select caho from feica where substr(caho,1,?2)=?1"), {prefix, prefix.size()},
                     &rs))
        return false;
    for (int r = 0; r < rs.rowCount(); ++r)
        *out << rs.text(r, QStringLiteral("caho"));
    return true;
}

// --------------------------------------------------------------- operators

QString CardData::HashOperatorPassword(const QString &password)
{
    // There are three results: "-" for no password, the hash, or an empty string when hashing
    // failed. Callers must stop on the empty string, because once stored it would read as no
    // password.
    const QString t = password.trimmed();
    if (noPassword(t))
        return QStringLiteral("-");
    if (!sodiumReady())
        return {};
    char out[crypto_pwhash_STRBYTES];
    const QByteArray utf8 = t.toUtf8();
    // Each call uses a new random salt, so the same password gives a different text every time.
    // Two hashes can therefore not be compared as strings; crypto_pwhash_str_verify has to do it.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool CardData::IsPasswordHash(const QString &stored)
{
    // The prefix covers the Argon2 variants libsodium writes, such as $argon2id$ and $argon2i$.
    return stored.trimmed().startsWith(QLatin1String("$argon2"));
}

bool CardData::ATinyTablepassReadPassl(const QString &pas, bool *hasPassword, int *jeixien)
{
    // Both outputs are optional and are reset first, so every early return leaves them at no
    // password and no rights.
    if (hasPassword)
        *hasPassword = false;
    if (jeixien)
        *jeixien = 0;
    if (pas.isEmpty())
        return false;
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select * from pass where name=?1"), {pas}, &rs)) {
        log(QStringLiteral("FbDatams:ATinyTablepassReadPassl ") + m_route->lastError());
        return false;
    }
    if (rs.isEmpty())
        return false;
    // The caller learns whether a password is set, not its stored value.
    if (hasPassword)
        *hasPassword = !noPassword(rs.text(0, QStringLiteral("MIMA")));
    if (jeixien)
        *jeixien = int(rs.integer(0, QStringLiteral("jiexian")));
    return true;
}

bool CardData::VerifyOperatorPassword(const QString &name, const QString &typed, int *jeixien)
{
    // The rights start at 0 and are filled in after a match alone, so a refused log-in never
    // returns an operator's rights.
    if (jeixien)
        *jeixien = 0;
    if (name.isEmpty())
        return false;
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select * from pass where name=?1"), {name}, &rs)) {
        log(QStringLiteral("FbDatams:ATinyTablepassReadPassl ") + m_route->lastError());
        return false;
    }
    if (rs.isEmpty())
        return false;
    const QString stored = rs.text(0, QStringLiteral("MIMA")).trimmed();
    // Trimmed because HashOperatorPassword trims before hashing; without it a trailing blank would
    // make the right password fail.
    const QString given = typed.trimmed();
    bool match;
    if (noPassword(stored)) {
        // An operator without a password is matched by an empty entry or "-". Any other typed text
        // is refused.
        match = noPassword(given);
    } else if (IsPasswordHash(stored)) {
        // The hash is plain ASCII, while the password must be in UTF-8, the form in which it was
        // hashed.
        const QByteArray h = stored.toLatin1();
        const QByteArray p = given.toUtf8();
        match = sodiumReady() && crypto_pwhash_str_verify(h.constData(), p.constData(), quint64(p.size())) == 0;
    } else {
        // A plain value left by an old database: verify once, then store
        // its hash so it never stays readable.
        match = stored == given;
        // The result does not depend on the replacement. If hashing or the update fails, the
        // log-in still counts, the old value stays and the next log-in tries again.
        if (match) {
            const QString hash = HashOperatorPassword(given);
            if (!hash.isEmpty())
                routedExecute(QStringLiteral("UPDATE pass set mima=?1 where name=?2"), {hash, name});
        }
    }
    if (match && jeixien)
        *jeixien = int(rs.integer(0, QStringLiteral("jiexian")));
    return match;
}

bool CardData::SetOperatorPassword(const QString &name, const QString &password)
{
    // The name is looked up first because the update alone would report success even if it matched
    // no row.
    SqlResult rs;
    if (!routedQuery(QStringLiteral("select ID from pass where name=?1"), {name}, &rs) || rs.isEmpty())
        return false;
    const QString hash = HashOperatorPassword(password);
    // Stops before the update, so the old password stays valid when hashing fails.
    if (hash.isEmpty())
        return false;
    return routedExecute(QStringLiteral("UPDATE pass set mima=?1 where name=?2"), {hash, name});
}

int CardData::GetUseNameID(const QString &UseName)
{
    SqlResult rs;
    // An unknown name and a failed query both give 0, whereas GetPassID uses -1.
    if (!routedQuery(QStringLiteral("select * from pass where name=?1"), {UseName}, &rs) || rs.isEmpty())
        return 0;
    return int(rs.integer(0, QStringLiteral("ID")));
}

int CardData::GetPassID()
{
    SqlResult rs;
    // The query has no order, so this is the ID of whichever row the database returns first.
    if (!routedQuery(QStringLiteral("select * from pass"), {}, &rs) || rs.isEmpty())
        return -1;
    return int(rs.integer(0, QStringLiteral("ID")));
}

bool CardData::Savepass(const QString &name, const QString &password, int JIANXIAN, const QString &bazu,
                        int cljiexian, int jiexian)
{
    SqlResult rs;
    // Hashing comes before any access to the table, so a failure there leaves the operator
    // unchanged. An empty password becomes "-".
    const QString hash = HashOperatorPassword(DashIfEmpty(password));
    bool ok = !hash.isEmpty() && routedQuery(QStringLiteral("select * from pass where name=?1"), {name}, &rs);
    // A new name is inserted and a known one is overwritten, including its password and rights.
    // SavepassIfMissing is the variant that leaves an existing operator alone.
    if (ok && rs.isEmpty())
        ok = routedExecute(QStringLiteral(
                               "INSERT INTO pass (name,mima,jiexian,cljiexian,bazu,JIANXIAN) VALUES(?1,?2,?3,?4,?5,?6)"),
                           {name, hash, jiexian, cljiexian, bazu, JIANXIAN});
    else if (ok)
        ok = routedExecute(QStringLiteral(
                               "UPDATE pass  set mima=?1,jiexian=?2,cljiexian=?3,bazu=?4,jianxian=?5 where name=?6"),
                           {hash, jiexian, cljiexian, bazu, JIANXIAN, name});
    if (!ok)
        log(QStringLiteral("FbDatams.Savepass"));
    return ok;
}

bool CardData::SavepassIfMissing(const QString &name, const QString &password, int JIANXIAN, const QString &bazu,
                                 int cljiexian, int jiexian)
{
    SqlResult rs;
    bool ok = routedQuery(QStringLiteral("select * from pass where name=?1"), {name}, &rs);
    // An operator who exists already counts as success and stays untouched. The hash, slow by
    // design, is worked out only when a row is to be written.
    if (ok && rs.isEmpty()) {
        const QString hash = HashOperatorPassword(DashIfEmpty(password));
        ok = !hash.isEmpty()
            && routedExecute(QStringLiteral(
                                 "INSERT INTO pass (name,mima,jiexian,cljiexian,bazu,JIANXIAN) VALUES(?1,?2,?3,?4,?5,?6)"),
                             {name, hash, jiexian, cljiexian, bazu, JIANXIAN});
    }
    if (!ok)
        log(QStringLiteral("FbDatams.Savepass"));
    return ok;
}

QString CardData::EnsureFullRightsOperator()
{
    SqlResult rs;
    // Sorted by rights, the first row holds the highest value; if that is below kFullRights,
    // nobody has full rights. Savepass then creates Admin, or raises an Admin already there and
    // sets its password to "-", which is why the message asks for a new one.
    if (routedQuery(QStringLiteral("select * from pass order by jiexian desc"), {}, &rs) && !rs.isEmpty()
        && rs.integer(0, QStringLiteral("jiexian")) < kFullRights) {
        Savepass(QStringLiteral("Admin"), QString(), 0, QStringLiteral("超级管理员"), kFullRights, kFullRights);
        return QStringLiteral(
            "必需有一个所有权限的管理员！已为你自动加了个有所有权限的管理员：Admin，请自己修改这个管理员密码！");
    }
    // An empty table does not enter the branch above, which needs a row to look at. Here it gets
    // its first Admin, with full rights and no password, and the caller gets no message.
    SqlResult all;
    if (routedQuery(QStringLiteral("select * from pass"), {}, &all) && all.isEmpty())
        routedExecute(QStringLiteral(
                          "INSERT INTO pass (name,mima,jiexian,cljiexian,JIANXIAN) VALUES('Admin','-',?1,?1,0)"),
                      {kFullRights});
    return {};
}

// ------------------------------------------------ card batches, card files

bool CardData::GetPringExcaho(int *caho, const Tprinadd &hh, QString *excaho)
{
    // The outputs are cleared first, so a false result always leaves 0 and an empty text in them.
    if (caho)
        *caho = 0;
    if (excaho)
        excaho->clear();
    // The order must match ?2 to ?5 in the query; the year is put in front as ?1.
    const QVariantList keys{numberOrText(hh.wanID), numberOrText(hh.usfei), numberOrText(hh.catype),
                            numberOrText(hh.catjiype)};
    if (!allNumbers(keys))
        return false;
    // Only batches of the current year count. The highest EXCAHOSU comes first, so a highest value
    // of 7 returns 8 as the next one, together with that batch's EXCAHO. The first batch of a year
    // finds no row and ends in false.
    SqlResult rs;
    if (!routedQuery(QStringLiteral(
                         "select * from Pricaho where substr(PRIDATE,1,4)=?1 and wanID=?2 and "
                         "cahotype=?3 and catype=?4 and catjiype=?5 order by EXCAHOSU desc"),
                     QVariantList{QString::number(m_clock.now().date().year())} + keys, &rs)) {
        log(QStringLiteral("FbDatams.GetPringExcaho: ") + m_route->lastError());
        return false;
    }
    if (rs.isEmpty())
        return false;
    if (caho)
        *caho = int(rs.integer(0, QStringLiteral("EXCAHOSU"))) + 1;
    if (excaho)
        *excaho = rs.text(0, QStringLiteral("EXCAHO")).trimmed();
    return true;
}

bool CardData::ADDTinydatepintlu(const Tscahosu &hh, const QString &wanID)
{
    const QVariant series = numberOrText(wanID);
    if (!allNumbers({series})) {
        // Stored as text it would break the numeric column (and a later
        // move of the batches to a data server).
        log(QStringLiteral("FbDatams.ADDTinydatepintlu: the series code is not a number: ") + wanID);
        return false;
    }
    // A batch is the same when series, cahotype, excaho, catype and catjiype all agree. It is then
    // refused without a log entry, which is how AddADOPrintcaho notices a file it has imported
    // before.
    SqlResult rs;
    if (!routedQuery(QStringLiteral(
                         "select * from PRICAHO where  wanID=?1 and CAHOTYPE=?2 and EXCAHO=?3 and catype=?4 and "
                         "catjiype=?5"),
                     {series, RoundCents(hh.cahotype), hh.excaho, int(hh.catype), int(hh.catjiype)}, &rs)) {
        log(QStringLiteral("FbDatams.ADDTinydatepintlu: ") + m_route->lastError());
        return false;
    }
    if (!rs.isEmpty())
        return false;
    if (routedExecute(QStringLiteral(
                          "insert into PRICAHO (PRIDATE,CAHOTYPE,CASU,STARHO ,EXCAHO,CAHOFEI,EXCAHOSU,wanID,catype,"
                          "catjiype,WALI) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'打卡')"),
                      {DateTimeText(hh.pridate), RoundCents(hh.cahotype), hh.casu, hh.starho, hh.excaho,
                       RoundCents(hh.cahofei), hh.excahosu, series, int(hh.catype), int(hh.catjiype)}))
        return true;
    log(QStringLiteral("FbDatams.ADDTinydatepintlu: ") + m_route->lastError());
    return false;
}

bool CardData::copysv(Tfeica3 &hh, const Tpingsanjica2008 &bb, QStringList *congca)
{
    Q_UNUSED(congca);
    // Starts from an empty card, so nothing from an earlier line can carry over.
    hh = Tfeica3();
    hh.CAHO = bb.caho;
    hh.MIMA = bb.mima;
    // A line without number or password makes no card. hh is partly filled by then and should not
    // be used after false.
    if (hh.CAHO.isEmpty() || hh.MIMA.isEmpty())
        return false;
    hh.catype = bb.catype;
    hh.cajitype = bb.cajitype;
    hh.ExitDenluTime = bb.prindate;
    hh.yufei = lineMoney(bb);
    if (!cardHolds(hh.yufei))
        return false;
    // Any bonus is inside yufei already through lineMoney, so it is not recorded a second time
    // here.
    hh.yaofei = 0;
    hh.dday = bb.dday;
    hh.cfeiName = QStringLiteral("临时卡");
    // The text must be exactly "1"; every other value, an empty one included, gives 0.
    hh.ICCaNo = bb.dentime == QLatin1String("1") ? 1 : 0;
    return true;
}

bool CardData::AddADOPrintcaho(const QString &ss, const Progress &progress, QStringList *congca, bool yesjai)
{
    // The file is opened before the batch begins, so an unreadable file leaves no batch open on
    // the route.
    QFile file(ss);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("FbDatams.AddADOPrintcaho: ") + file.errorString());
        return false;
    }
    const qint64 size = file.size();
    if (progress)
        progress(0, size);
    // From here all lines belong to one batch: they are kept together by commitBatch or dropped
    // together by the rollback.
    if (!m_route->beginBatch()) {
        log(QStringLiteral("FbDatams.AddADOPrintcaho: ") + m_route->lastError());
        return false;
    }
    // Becomes true with the first complete line, even one that is refused or already known. A true
    // result therefore means the file had content, not that cards were added.
    bool handled = false;
    int tooMuchMoney = 0;  // said once in the log, not once a line
    QString firstTooMuch;
    while (true) {
        const QByteArray bytes = file.read(Tpingsanjica2008::kSize);
        if (bytes.size() < Tpingsanjica2008::kSize)
            break;  // end of file (a cut-off last line is not a line)
        Tpingsanjica2008 line;
        Tpingsanjica2008::parse(bytes, &line);
        if (!line.isBatchHeader()) {
            Tfeica3 card;
            if (!copysv(card, line, congca)) {
                // copysv also fails for an empty number or password, so the money is tested again
                // to count this reason alone. The increment after the comparison lets just the
                // first refused line set firstTooMuch.
                if (!cardHolds(lineMoney(line)) && tooMuchMoney++ == 0)
                    firstTooMuch = line.caho;
            } else {
                // A number present already is skipped, not an error: on the
                // data server an error would end the whole import.
                const bool inserted = routedChange(
                    QStringLiteral("insert into FEICA (caho,mima,ExitDenluTime,yufei,catype,ICCaNo,cajitype,yaofei,"
                                   "cfeiName,dday) values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) on conflict (caho) do nothing"),
                    {card.CAHO, Md5Hex16(card.MIMA), card.ExitDenluTime.isValid() ? DateText(card.ExitDenluTime.date()) : QString(),
                     RoundCents(card.yufei), card.catype, card.ICCaNo, card.cajitype, RoundCents(card.yaofei),
                     card.cfeiName, card.dday});
                // A number already in the table changes no row, so routedChange gives false and
                // the card is listed in congca for the caller.
                if (!inserted && congca)
                    congca->append(card.CAHO);
            }
        } else {
            // A header line has the layout of a card line, but its fields carry batch data: caho
            // goes to starho, mima to excaho, yaofei to cahotype and rufei to cahofei.
            Tscahosu batch;
            batch.pridate = line.prindate;
            batch.starho = line.caho;
            batch.excaho = line.mima;
            batch.casu = int(line.headerCount);
            batch.cahotype = line.yaofei;
            batch.cahofei = line.rufei;
            // The number stands behind the first colon: "x:12" gives 12. Without a colon the part
            // is empty and the result is 0.
            batch.excahosu = line.dentime.section(QLatin1Char(':'), 1).trimmed().toInt();
            batch.bazu = line.bazu;
            // With yesjai set, the batch row is not written and the import simply goes on. Without
            // it, a batch that is refused does not stop the cards that follow; their lines are
            // still read and inserted.
            if (!yesjai && !ADDTinydatepintlu(batch, QString::number(line.wanID))) {
                handled = true;
                continue;  // recorded before: the progress bar stays
            }
        }
        handled = true;
        if (progress)
            progress(file.pos(), size);
    }
    if (tooMuchMoney > 0)
        log(QStringLiteral("FbDatams.AddADOPrintcaho: %1 cards refused, their money is more than a card can hold "
                           "(the first: %2)")
                .arg(tooMuchMoney)
                .arg(firstTooMuch));
    if (!m_route->commitBatch()) {
        // The error text is logged before the rollback, which is another call on the same route
        // and could replace it.
        log(QStringLiteral("FbDatams.AddADOPrintcaho: ") + m_route->lastError());
        m_route->rollbackBatch();
        return false;
    }
    return handled;
}

bool CardData::clearfilet(const QString &pass, const QString &ss)
{
    Q_UNUSED(pass);
    // An existing file is never touched; the caller has to choose a new name.
    if (QFileInfo::exists(ss))
        return false;
    // A database object of its own, so the open card database in m_db is not affected.
    SqliteDb db;
    QString error;
    if (!db.open(ss, &error))
        return false;
    // An empty database is written to disk only by its first change.
    const bool ok = db.exec(QStringLiteral("PRAGMA user_version=0"));
    db.close();
    return ok;
}
