/*
 * Keeps session rows, usage and payment records and order numbers in the main SQLite database, and
 * packs query results into a fixed-layout byte stream. Session state travels as LlveData: a TLlve
 * row is created with defaults, loaded by column name, rewritten whole or in part while the
 * session lives, and copied into JILU or AddfeiJILU as a record. Order numbers tie these together,
 * because a new day's serial starts after the highest one found on records and open sessions.
 * Failures come back as false, 0 or an empty string. DataSetToStream stands apart from the
 * database and works on a finished SqlResult.
 */
#include "storage/maindata.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"

#include <QtEndian>

namespace {

// DefaultAreaID finds the area by exactly this text and AddADOTILivecom inserts it under the same
// text. With a changed name, a database that holds the old one would get a second default area.
const QString kDefaultArea = QStringLiteral("默认区域");

// Reads the persisted session fields of a TLlve row.
void fillFromRow(const SqliteStatement &st, LlveData *d)
{
    // Columns are looked up by name, so their order in the table does not matter. Fields without a
    // line here, such as gamefei or senrutime, keep whatever *d held before the call.
    d->mi = st.text(QStringLiteral("mi")).trimmed();
    d->statime = st.dateTime(QStringLiteral("statime"));
    d->Ustimes = st.integer(QStringLiteral("ustimes"));
    d->baoUstime = st.integer(QStringLiteral("baoUstime"));
    // The flag is stored as a number; any value other than zero counts as running.
    d->fupro = st.int64(QStringLiteral("fupro")) != 0;
    d->CAHO = st.text(QStringLiteral("CAHO"));
    d->catype = st.integer(QStringLiteral("catype"));
    d->yufei = st.real(QStringLiteral("yufei"));
    d->yaofeis = st.real(QStringLiteral("yaofeis"));
    d->Usfei = st.real(QStringLiteral("usfei"));
    d->xifei = st.real(QStringLiteral("xifei"));
    d->Startyufei = st.real(QStringLiteral("Startyufei"));
    d->fufei = st.real(QStringLiteral("fufei"));
    d->jifeitype = st.integer(QStringLiteral("jifeitype"));
    d->qingyuName = st.text(QStringLiteral("qingyuName"));
    d->qingyuNameID = st.integer(QStringLiteral("qingyuNameID"));
    d->Wintime = st.int64(QStringLiteral("Wintime"));
    d->cfeiName = st.text(QStringLiteral("cfeiName"));
    d->ShowsanNa = st.text(QStringLiteral("ShowsanNa"));
    d->cName = st.text(QStringLiteral("cName"));
    d->zhentype = st.integer(QStringLiteral("zhentype"));
    d->ZHENHAO = st.text(QStringLiteral("ZHENHAO"));
    d->IPadd = st.text(QStringLiteral("IPadd"));
    d->useWajipass = st.text(QStringLiteral("useWajipass"));
    d->wanID = st.text(QStringLiteral("wanID"));
    d->usbaotimed = st.int64(QStringLiteral("usbaotimed")) != 0;
    d->DanHo = st.text(QStringLiteral("DanHo"));
    d->NeMaxAdd = st.text(QStringLiteral("NeMaxAdd"));
    d->bazu = st.text(QStringLiteral("bazu"));
}

// The capacity counts UTF-16 units, not bytes: cut("12345", 3) gives "123", and a shorter text
// comes back unchanged.
QString cut(const QString &text, int capacity)
{
    return text.size() > capacity ? text.left(capacity) : text;
}

// Accepts ASCII 0 to 9 only, so signs, spaces and the digits of other scripts fail. Empty text
// fails too, which lets callers treat a missing serial as not a number.
bool allDigits(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

MainData::MainData(SqliteDb &db, const Clock &clock) : m_db(db), m_clock(clock) {}

void MainData::log(const QString &prefix, const QString &message) const
{
    WriteErrorLog(prefix + message);
}

// Runs a caller's statement with its values in params and logs the engine's message on failure.
// The vv argument has no effect.
bool MainData::JVUibQuexe1(const QString &sql, bool vv, const QVariantList &params)
{
    Q_UNUSED(vv);
    QString error;
    if (m_db.execute(sql, params, &error))
        return true;
    log(QStringLiteral("JVUibQuexe1: "), error);
    return false;
}

// ------------------------------------------------------------ session rows

int MainData::AddADOTILivecom(const QString &mi)
{
    // The result is the area ID given to the new row. It is 0 when the machine already has a row,
    // which is left untouched, and also when a step fails; only the failures reach the log.
    const QString prefix = QStringLiteral("DataModule1.AddADOTILivecom:");
    SqliteStatement exists(m_db, QStringLiteral("select * from TLlve where mi=?1"));
    exists.bind(1, mi);
    if (exists.next())
        return 0;
    // next() is false both for no row and for a failed read. Without this test a read error would
    // be taken for a new machine and lead to an insert.
    if (!exists.ok()) {
        log(prefix, exists.error());
        return 0;
    }
    int areaId = DefaultAreaID();
    // 0 means the default area was not found, so it is created and then looked up again to learn
    // the ID the database gave it.
    if (areaId == 0) {
        QString error;
        if (!m_db.execute(QStringLiteral("INSERT INTO qingyuSetName (qingyuName) VALUES(?1)"), {kDefaultArea}, &error)) {
            log(prefix, error);
            return 0;
        }
        areaId = DefaultAreaID();
    }
    QString error;
    if (!m_db.execute(QStringLiteral("INSERT INTO TLlve(mi,qingyuName,qingyuNameID,statime) VALUES(?1,?2,?3,?4)"),
                      {mi, kDefaultArea, areaId, DateTimeText(m_clock.now())}, &error)) {
        log(prefix, error);
        return 0;
    }
    return areaId;
}

// Rewrites most of the persisted session fields of the row whose mi matches. The order number, the
// area and useWajipass are left out on purpose of this statement's column list, so a change to
// them needs UpdateTLlveDanHo, UpdateTLlveArea or UpdateuseWajipassQueryTLlve.
bool MainData::UpdateTLlve(const LlveData &fw)
{
    SqliteStatement st(m_db, QStringLiteral(
        "Update TLlve set statime=?1,Ustimes=?2,baoUstime=?3,CAHO=?4,fupro=?5,yufei=?6,yaofeis=?7,xifei=?8,"
        "Usfei=?9,Startyufei=?10,fufei=?11,catype=?12,jifeitype=?13,cfeiName=?14,ShowsanNa=?15,cName=?16,"
        "zhentype=?17,ZHENHAO=?18,IPadd=?19,NeMaxAdd=?20,wanID=?21,usbaotimed=?22,bazu=?23 where mi=?24"));
    // The bind numbers follow the ?n marks in the text above, with the key last as ?24. A new
    // column needs its mark, its bind and a renumbered key together, or values land in the wrong
    // columns.
    st.bind(1, fw.statime).bind(2, fw.Ustimes).bind(3, fw.baoUstime).bind(4, fw.CAHO).bind(5, fw.fupro);
    st.bind(6, fw.yufei).bind(7, fw.yaofeis).bind(8, fw.xifei).bind(9, fw.Usfei).bind(10, fw.Startyufei);
    st.bind(11, fw.fufei).bind(12, fw.catype).bind(13, fw.jifeitype).bind(14, fw.cfeiName);
    st.bind(15, fw.ShowsanNa).bind(16, fw.cName).bind(17, fw.zhentype).bind(18, fw.ZHENHAO);
    st.bind(19, fw.IPadd).bind(20, fw.NeMaxAdd).bind(21, fw.wanID).bind(22, fw.usbaotimed);
    st.bind(23, fw.bazu).bind(24, fw.mi);
    if (st.run())
        return true;
    log(QStringLiteral("DataModule1.UpdateTLlve"), st.error());
    return false;
}

// Short form of UpdateTLlve: it writes the start, the used minutes, the accumulated time charge
// and the two network addresses. Card, prepaid amount and billing state in the row stay as they
// were.
bool MainData::TLiveXiaoWriet(const LlveData &fw)
{
    SqliteStatement st(m_db, QStringLiteral(
        "Update TLlve set statime=?1,Ustimes=?2,Usfei=?3,NeMaxAdd=?4,IPadd=?5 where mi=?6"));
    st.bindValues(fw.statime, fw.Ustimes, fw.Usfei, fw.NeMaxAdd, fw.IPadd, fw.mi);
    if (st.run())
        return true;
    log(QStringLiteral("DataModule1.TLiveXiaoWriet"), st.error());
    return false;
}

// Once stored here, the number counts as used: highestSerialUsed reads DanHo from TLlve as well as
// from the finished records.
bool MainData::UpdateTLlveDanHo(const LlveData &fw)
{
    QString error;
    if (m_db.execute(QStringLiteral("Update TLlve set DanHo=?1 where mi=?2"), {fw.DanHo, fw.mi}, &error))
        return true;
    log(QStringLiteral("DataModule1.UpdateTLlveDanHo:"), error);
    return false;
}

// Changes the ID alone and leaves the area name in the row; UpdateTLlveArea sets both in one
// statement. Neither logs a failure, so the caller has to look at the result.
bool MainData::UdateTLlvesqingyuNameID(const QString &mi, int ID)
{
    return m_db.execute(QStringLiteral("Update TLlve set qingyuNameID=?1 where mi=?2"), {ID, mi});
}

bool MainData::UpdateTLlveArea(const QString &mi, int areaId, const QString &areaName)
{
    return m_db.execute(QStringLiteral("Update TLlve set qingyuNameID=?1,qingyuName=?2 where mi=?3"),
                        {areaId, areaName, mi});
}

int MainData::UpdateuseWajipassQueryTLlve(const QString &mi, const QString &useWajipass)
{
    QString error;
    if (m_db.execute(QStringLiteral("Update TLlve set useWajipass=?1 where mi=?2"), {useWajipass, mi}, &error))
        return 1;
    log(QStringLiteral("FbDatams:DelADOQueryTLlve: "), error);
    return 0;
}

int MainData::DelADOQueryTLlve(const QString &aa)
{
    QString error;
    if (m_db.execute(QStringLiteral("delete from TLlve where mi=?1"), {aa}, &error))
        return 1;
    log(QStringLiteral("FbDatams:DelADOQueryTLlve: "), error);
    return 0;
}

// The row is chosen by card number, not by machine, so every row that carries the same caho gets
// this goods amount. AddrLiveswsend below selects its rows the same way for the prepaid amount.
bool MainData::UpdateLivesfufei(const LlveData &fw)
{
    return m_db.execute(QStringLiteral("Update TLlve set fufei=?1  where caho=?2"), {fw.fufei, fw.CAHO});
}

bool MainData::AddrLiveswsend(double re, const QString &ss)
{
    return m_db.execute(QStringLiteral("Update TLlve set yufei=?1  where caho=?2"), {re, ss});
}

// Tells whether a running session uses the card and, when mi is given, on which machine. *mi is
// cleared first, so it is empty after a miss or a failed read and never keeps an old name.
bool MainData::TLiveFindUse(const QString &caho, QString *mi)
{
    if (mi)
        mi->clear();
    SqliteStatement st(m_db, QStringLiteral("select * from TLlve where caho=?1 and fupro>0"));
    st.bind(1, caho);
    if (st.next()) {
        if (mi)
            *mi = st.text(QStringLiteral("mi")).trimmed();
        return true;
    }
    if (!st.ok())
        log(QStringLiteral("FbDatams.TLiveFindUse: "), st.error());
    return false;
}

// False stands for three cases: no row with this card, a row that is not billing, and a failed
// read. Only the last is logged.
bool MainData::TestListcahojifei(const QString &caho)
{
    SqliteStatement st(m_db, QStringLiteral("select * from TLlve where caho=?1"));
    st.bind(1, caho);
    if (st.next())
        return st.int64(QStringLiteral("fupro")) != 0;
    if (!st.ok())
        log(QStringLiteral("TDataModule1.TestListcahojifei: "), st.error());
    return false;
}

bool MainData::GetMiYesjifei(const QString &mi)
{
    SqliteStatement st(m_db, QStringLiteral("select * from TLlve where mi=?1"));
    st.bind(1, mi);
    if (st.next())
        return st.int64(QStringLiteral("fupro")) != 0;
    if (!st.ok())
        log(QStringLiteral("FbDatams.GetMiYesjifei: "), st.error());
    return false;
}

// Returns 0 both when the area is missing and when the read fails, without a log entry. Callers
// use 0 as the sign that there is no such area.
int MainData::DefaultAreaID()
{
    SqliteStatement st(m_db, QStringLiteral("select * from qingyuSetName where qingyuName=?1"));
    st.bind(1, kDefaultArea);
    return st.next() ? st.integer(QStringLiteral("ID")) : 0;
}

// With out null this is a plain test for the row's existence. On false *out is untouched, and
// nothing tells a missing row from a failed read.
bool MainData::LoadTLlve(const QString &mi, LlveData *out)
{
    SqliteStatement st(m_db, QStringLiteral("select * from TLlve where mi=?1"));
    st.bind(1, mi);
    if (!st.next())
        return false;
    if (out)
        fillFromRow(st, out);
    return true;
}

// Rows come in ID order. After an error in the middle the rows read so far are still returned, so
// a caller that needs the complete set must check *ok.
std::vector<LlveData> MainData::LoadAllTLlve(bool *ok)
{
    std::vector<LlveData> rows;
    SqliteStatement st(m_db, QStringLiteral("select * from TLlve order by ID"));
    while (st.next()) {
        // A fresh object for each row, so that fields fillFromRow does not set hold their defaults
        // and nothing carries over from the row before.
        LlveData d;
        fillFromRow(st, &d);
        rows.push_back(std::move(d));
    }
    if (!st.ok())
        log(QStringLiteral("DataModule1.LoadAllTLlve:"), st.error());
    if (ok)
        *ok = st.ok();
    return rows;
}

// ----------------------------------------------------------------- records

bool MainData::savejilu(const LlveData &fw, const QString &NetMacadr, const QString &NetUseName)
{
    // Some columns are named differently from their fields: dates takes the session start and
    // timedu the present moment, rufei takes yufei, xiji takes xifei and jilutype takes jifeitype.
    SqliteStatement st(m_db, QStringLiteral(
        "INSERT INTO JILU (mi,caho,catype,jilutype,dates,timedu,rufei,fufei,xiji,sifei,yaofeis,yestongjied,"
        "yesExited,cName,zhentype,ZHENHAO,bazu,DanHo,NetMacAdr,wali) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)"));
    st.bind(1, fw.mi).bind(2, DashIfEmpty(fw.CAHO)).bind(3, fw.catype).bind(4, fw.jifeitype);
    st.bind(5, fw.statime).bind(6, m_clock.now()).bind(7, fw.yufei).bind(8, fw.fufei).bind(9, fw.xifei);
    st.bind(10, fw.sifei).bind(11, fw.yaofeis).bind(12, fw.yestongjied).bind(13, fw.yesExited);
    st.bind(14, DashIfEmpty(fw.cName)).bind(15, fw.zhentype).bind(16, DashIfEmpty(fw.ZHENHAO));
    st.bind(17, DashIfEmpty(fw.bazu)).bind(18, DashIfEmpty(fw.DanHo)).bind(19, NetMacadr).bind(20, NetUseName);
    if (st.run())
        return true;
    log(QStringLiteral("DataModule1savejilu:"), st.error());
    return false;
}

// Writes a payment record from a session, dated now and not at the session start. The operator
// name goes into zibanwanli here, while savejilu puts the same argument into wali.
bool MainData::SaveAddfeiJILU(const LlveData &fw, const QString &NetMacadr, const QString &NetUseName)
{
    SqliteStatement st(m_db, QStringLiteral(
        "INSERT INTO AddfeiJILU (dates,caho,catype,mi,xiji,yaofei,fufei,qingyuNameID,yestongjied,zibanwanli,"
        "jitype,DanHo,NetMacAdr,bazu) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)"));
    st.bind(1, m_clock.now()).bind(2, DashIfEmpty(fw.CAHO)).bind(3, fw.catype).bind(4, DashIfEmpty(fw.mi));
    st.bind(5, fw.xifei).bind(6, fw.yaofeis).bind(7, fw.fufei).bind(8, fw.qingyuNameID).bind(9, fw.yestongjied);
    st.bind(10, DashIfEmpty(NetUseName)).bind(11, fw.jitype).bind(12, DashIfEmpty(fw.DanHo));
    st.bind(13, NetMacadr).bind(14, DashIfEmpty(fw.bazu));
    if (st.run())
        return true;
    log(QStringLiteral("DataModule1.SaveAddfeiJILU:"), st.error());
    return false;
}

// Payment record for a card without a session object. The card type is fixed at 1, the yufei
// argument is stored in xiji as the amount, and remark goes into bazu.
bool MainData::SaveAddfeiJILUFei(double yufei, double yaofei, int qingyuNameID, int jitype, const QString &caho,
                                 const QString &mi, const QString &operatorName, const QString &remark)
{
    QString error;
    if (m_db.execute(QStringLiteral(
                         "INSERT INTO AddfeiJILU (dates,caho,catype,mi,xiji,yaofei,qingyuNameID,zibanwanli,jitype,bazu) "
                         "VALUES(?1,?2,1,?3,?4,?5,?6,?7,?8,?9)"),
                     {DateTimeText(m_clock.now()), DashIfEmpty(caho), mi, yufei, yaofei, qingyuNameID, operatorName,
                      jitype, remark},
                     &error))
        return true;
    log(QStringLiteral("DataModule1.SaveAddfeiJILUFei:"), error);
    return false;
}

bool MainData::Save_AddfeiJILU(const TAddfeiJILU &hh, const QString &UseName)
{
    // The record's text fields hold at most their capacity (the fixed
    // areas of the record form); longer texts are cut the same way here.
    QString error;
    // The 16 characters for DanHo hold 8 date digits, a 3-digit serial and up to 5 characters of
    // prefix. A longer number would lose its last serial digits, which highestSerialUsed reads
    // back later.
    if (m_db.execute(QStringLiteral(
                         "INSERT INTO AddfeiJILU (dates,caho,mi,catype,xiji,fufei,yaofei,yestongjied,qingyuNameID,"
                         "zibanwanli,jitype,DanHo,NetMacadr,bazu) VALUES(?1,?2,?3,1,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)"),
                     {DateTimeText(m_clock.now()), DashIfEmpty(cut(hh.caho, 30)), cut(hh.mi, 30), hh.xiji, hh.fufei,
                      hh.yaofei, hh.yestongjied, hh.qingyuNameID, UseName, hh.jitype, cut(hh.DanHo, 16),
                      cut(hh.NetMacAdr, 16), cut(hh.bazu, 30)},
                     &error))
        return true;
    log(QStringLiteral("DataModule1.Save_AddfeiJILU:"), error);
    return false;
}

// ------------------------------------------------- order numbers, readers

bool MainData::highestSerialUsed(const QString &dayPart, qint64 *serial, QString *error)
{
    *serial = 0;
    // Runs once a day. A range on the column itself (the day's numbers sort
    // between the day part and the day part followed by ':', the character
    // after '9') lets the sales lines' index serve and reads the usage and
    // payment records without a function call a row: about 0.5 s on 6
    // million of them.
    SqliteStatement st(m_db, QStringLiteral(
        "select DanHo from ListSainbin where DanHo>=?1 and DanHo<?2 union all "
        "select DanHo from JILU where DanHo>=?1 and DanHo<?2 union all "
        "select DanHo from AddfeiJILU where DanHo>=?1 and DanHo<?2 union all "
        "select DanHo from TLlve where DanHo>=?1 and DanHo<?2"));
    // The four selects share the same two marks, so two binds serve them all. Duplicates from
    // union all do no harm, since only a maximum is taken.
    st.bind(1, dayPart);
    st.bind(2, dayPart + QLatin1Char(':'));
    while (st.next()) {
        // The serials are compared as numbers because text order would put "1000" before "999".
        // The range also admits tails such as "01x", which the digit test skips, and the limit of
        // 9 digits keeps the conversion far from overflow.
        const QString tail = st.text(0).trimmed().mid(dayPart.size());
        if (!tail.isEmpty() && tail.size() <= 9 && allDigits(tail))
            *serial = qMax(*serial, tail.toLongLong());
    }
    // After a failed read *serial may hold the maximum of only some rows, so it must not be used
    // when the result is false.
    if (!st.ok()) {
        *error = st.error();
        return false;
    }
    return true;
}

// Gives the next order number: the prefix sssa, the date as yyyyMMdd and a serial of at least
// three digits. zibiaoDanHo holds the last number issued for a prefix; an empty result means
// failure, and the reason is in the log.
QString MainData::binzhenhao(const QString &sssa, bool vv)
{
    const QString prefix = QStringLiteral("DataModule1.binzhenhao:");
    const QString today = sssa + m_clock.now().date().toString(QStringLiteral("yyyyMMdd"));
    SqliteStatement st(m_db, QStringLiteral(
        "select ID,DanHo from zibiaoDanHo where substr(DanHo,1,length(?1))=?1 order by ID limit 1"));
    st.bind(1, sssa);
    if (!st.next()) {
        if (!st.ok()) {
            log(prefix, st.error());
            return {};
        }
        // No number is stored for this prefix yet, so the serial continues from the records
        // already made today, or starts at 001 when there are none.
        qint64 used = 0;
        QString error;
        if (!highestSerialUsed(today, &used, &error)) {
            log(prefix, error);
            return {};
        }
        const QString first = today + QStringLiteral("%1").arg(used + 1, 3, 10, QLatin1Char('0'));
        if (!m_db.execute(QStringLiteral("INSERT INTO zibiaoDanHo (DanHo) VALUES(?1)"), {first}, &error)) {
            log(prefix, error);
            return {};
        }
        return first;
    }
    const qint64 rowId = st.int64(0);
    const QString last = st.text(1).trimmed();

    // Day part and serial. The serial is read by position (everything after
    // prefix + 8 date digits), so serial 1000 and beyond of a day continue
    // that day instead of looking like another day. A stored number of
    // another layout falls back to "the last three characters".
    QString dayPart;
    qint64 serial = 0;
    // With a one-character prefix dayLen is 9: "A202401051000" splits into "A20240105" and serial
    // 1000, and the next number that day ends in 1001.
    const int dayLen = int(sssa.size()) + 8;
    const QString tail = last.mid(dayLen);
    if (last.size() > dayLen && allDigits(tail) && tail.size() <= 9) {
        dayPart = last.left(dayLen);
        serial = tail.toLongLong();
    } else {
        // chopped() must not be asked to remove more characters than the text has, hence the lower
        // bound for stored texts under three characters.
        dayPart = last.chopped(qMin<qsizetype>(3, last.size()));
        serial = last.right(3).toLongLong();
    }
    if (dayPart != today) {
        // A new day starts after the highest number of that day already on
        // a record: normally none, but a clock set back (a date corrected
        // after a day ahead) would otherwise issue today's numbers again.
        QString error;
        // Overwrites the serial parsed above, starting again from 0, so yesterday's count does not
        // run on into today.
        if (!highestSerialUsed(today, &serial, &error)) {
            log(prefix, error);
            return {};
        }
    }
    // Three is a minimum width, not a limit: serial 6 gives "007" and serial 999 gives "1000".
    const QString number = today + QStringLiteral("%1").arg(serial + 1, 3, 10, QLatin1Char('0'));
    // Without vv the stored row stays as it is, so the number is only a preview and nothing
    // reserves it for the caller.
    if (vv) {
        QString error;
        if (!m_db.execute(QStringLiteral("Update zibiaoDanHo set DanHo=?1 where ID=?2"), {number, rowId}, &error)) {
            log(prefix, error);
            return {};
        }
    }
    return number;
}

// Operator name from the row with the highest ID. "Admin" stands in when the table is empty, the
// name is blank or the read fails.
QString MainData::GetOldUseName()
{
    SqliteStatement st(m_db, QStringLiteral(
        "Select * From walijianbai Where ID = (Select Max(ID) From walijianbai)"));
    QString name;
    if (st.next())
        name = st.text(QStringLiteral("wali")).trimmed();
    return name.isEmpty() ? QStringLiteral("Admin") : name;
}

// -------------------------------------------------------------- code lists

QStringList MainData::zhentypeList()
{
    return {QStringLiteral("身份证"), QStringLiteral("学生证"), QStringLiteral("军官证"), QStringLiteral("警官证"),
            QStringLiteral("士兵证"), QStringLiteral("护照"), QStringLiteral("其它")};
}

QStringList MainData::FfeizandaiList()
{
    return {QStringLiteral("正常"), QStringLiteral("禁用"), QStringLiteral("挂失"), QStringLiteral("作废")};
}

// The list is emptied before the read, so a repeated call does not double the entries; their
// positions follow the ID order.
void MainData::loadFcatypeList()
{
    m_catypeList.clear();
    SqliteStatement st(m_db, QStringLiteral("select cfeiName from feiyangdenji order by ID"));
    while (st.next())
        m_catypeList << st.text(0).trimmed();
}

// ------------------------------------------------------ result-set stream

namespace {

// Sizes of the stream's fixed areas. A descriptor is 508 name bytes, two 4-byte integers and a
// 4-byte tail, 520 in all; a value record is 508 + 510 = 1018. Changing one size means changing
// the totals and the reader at the other end.
constexpr int kNameBytes = 508;
constexpr int kValueBytes = 510;
constexpr int kDescriptorBytes = 520;
constexpr int kValueRecordBytes = 1018;

// These values are written into the stream as they stand, so renumbering them changes the format.
enum FieldTypeCode { kUnknown = 0, kText = 1, kInteger = 3, kFloat = 6, kMoney = 7, kDateTime = 11 };

int fieldType(const SqlColumn &c, const SqlResult &rs, int col)
{
    const QString t = c.declType.toUpper();
    // The tests look for parts of the declared type and the first match wins: "VARCHAR(20)" is
    // text, "BIGINT" an integer, "DATETIME" a date. A type that matches none, such as "BLOB", is
    // judged by its values like a column without a declared type.
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CLOB")))
        return kText;
    if (t.contains(QLatin1String("INT")))
        return kInteger;
    if (t.contains(QLatin1String("NUMERIC")) || t.contains(QLatin1String("DECIMAL")))
        return kMoney;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return kFloat;
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return kDateTime;
    // An expression column: judge by the first value present.
    for (const QVariantList &row : rs.rows) {
        const QVariant v = row.value(col);
        if (v.isNull())
            continue;
        if (v.typeId() == QMetaType::LongLong)
            return kInteger;
        if (v.typeId() == QMetaType::Double)
            return kFloat;
        return kText;
    }
    // No rows, or nothing but nulls: the field size is then 0 and valueText writes each null as
    // "0".
    return kUnknown;
}

// For text this is the declared length, so "VARCHAR(30)" gives 30; without a readable length it is
// 255. The figure only describes the column: the value area in the stream is the same size for
// every type.
int fieldSize(const SqlColumn &c, int type)
{
    const int open = int(c.declType.indexOf(QLatin1Char('(')));
    if (type == kText) {
        if (open >= 0) {
            bool ok = false;
            const int n = c.declType.mid(open + 1).section(QLatin1Char(')'), 0, 0).trimmed().toInt(&ok);
            if (ok)
                return n;
        }
        return 255;
    }
    if (type == kInteger)
        return 4;
    if (type == kFloat || type == kMoney || type == kDateTime)
        return 8;
    return 0;
}

// Writes `text` as UTF-16LE into a zero-filled area of `bytes` bytes,
// keeping room for the terminating zero character.
void putText(QByteArray *out, const QString &text, int bytes)
{
    // One character of two bytes is kept back for the terminator: 508 bytes hold 253 characters
    // and 510 hold 254.
    const int maxChars = bytes / 2 - 1;
    QString t = text.left(maxChars);
    // Never leave half of a surrogate pair at the cut.
    if (!t.isEmpty() && t.size() == maxChars && t.back().isHighSurrogate())
        t.chop(1);
    QByteArray area(bytes, '\0');
    for (int i = 0; i < t.size(); ++i)
        qToLittleEndian<quint16>(t.at(i).unicode(), area.data() + 2 * i);
    out->append(area);
}

// Appends the number as four bytes, lowest first, whatever the byte order of the machine.
void putInt(QByteArray *out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out->append(b, 4);
}

// Values travel as text, and a null is replaced according to the column type, so a reader cannot
// tell a null number from a real 0.
QString valueText(const QVariant &v, int type, const QDateTime &now)
{
    if (v.isNull()) {
        switch (type) {
        case kText:
            return QStringLiteral("-");
        case kDateTime:
            return DateTimeText(now);
        default:
            return QStringLiteral("0");
        }
    }
    // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 goes out as "0.3". From
    // 1e15 upwards this format switches to an exponent.
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

} // namespace

// Appends to *stream without clearing it: the column count, one descriptor per column, the row
// count, then one value record per cell, row by row. Three columns and two rows take 4 + 3 * 520 +
// 4 + 6 * 1018 = 7676 bytes. With daned set, only the row at currentRow is written.
void DataSetToStream(const SqlResult &rs, QByteArray *stream, bool daned, int currentRow)
{
    if (!stream)
        return;
    // Read once, so that all null dates in one stream show the same moment.
    const QDateTime now = appClock().now();
    const int n = int(rs.columns.size());
    std::vector<int> types(static_cast<size_t>(n), 0);
    putInt(stream, n);
    for (int c = 0; c < n; ++c) {
        const SqlColumn &col = rs.columns[size_t(c)];
        types[size_t(c)] = fieldType(col, rs, c);
        putText(stream, col.name, kNameBytes);
        putInt(stream, types[size_t(c)]);
        putInt(stream, fieldSize(col, types[size_t(c)]));
        QByteArray tail(kDescriptorBytes - kNameBytes - 8, '\0');
        tail[0] = col.required ? 1 : 0;
        stream->append(tail);
    }
    int first = 0;
    int count = rs.rowCount();
    if (daned) {
        // In single-row mode an empty result ends after the descriptors, without a row count; in
        // full mode a count of 0 follows them. The early return also keeps the upper bound below
        // from becoming -1.
        if (rs.isEmpty())
            return;
        // A row index out of range is moved to the nearest row: with four rows, 9 becomes 3 and -1
        // becomes 0.
        first = qBound(0, currentRow, rs.rowCount() - 1);
        count = 1;
    }
    putInt(stream, count);
    for (int r = first; r < first + count; ++r) {
        const QVariantList &row = rs.rows[size_t(r)];
        for (int c = 0; c < n; ++c) {
            const qsizetype before = stream->size();
            putText(stream, rs.columns[size_t(c)].name, kNameBytes);
            // value() gives a null for a cell the row lacks, so a short row still fills all its
            // records and the layout holds.
            putText(stream, valueText(row.value(c), types[size_t(c)], now), kValueBytes);
            Q_ASSERT(stream->size() - before == kValueRecordBytes);
            Q_UNUSED(before);
        }
    }
}
