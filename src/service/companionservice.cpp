/*
 * Answers the companion devices and keeps them told of machine states. Requests come from
 * CompanionServer into handle, which checks the shared password, demands a log-in and the
 * operator's stored rights for a listed set of codes, and then picks a handler by the number in
 * mili. Money and session handlers run the desk's own operations with a SilentPrompter in place of
 * dialogs. In the other direction sessionChanged reaches push, which sends the machine's state
 * record to the connected peers. m_sessions, filled by login and keyed by peer address, lasts
 * between requests; m_requestRights belongs to the request being handled.
 */
#include "service/companionservice.h"

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "cards/members.h"
#include "clientlink/companionserver.h"
#include "common/ansi.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"
#include "service/service.h"
#include "shifts/rights.h"
#include "storage/guardedsql.h"
#include "storage/maindata.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <QtEndian>

using CompanionWire::Header;

namespace {

const QString kBossAccount = QStringLiteral("老板账号");

QByteArray utf16(const QString &text)
{
    // Two bytes per UTF-16 code unit in the byte order of this computer, with no length and no
    // terminator: "登录成功" gives 8 bytes.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray int32le(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> integer(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // Unreadable text and 0 stay apart: handle drops a request without a readable mili, while form
    // fields fall back to 0 with value_or.
    return ok ? std::optional<int>(v) : std::nullopt;
}

Header replyHeader(int mili)
{
    Header h;
    h.set(QStringLiteral("mili"), mili);
    return h;
}

// The last thing an operation told the person, or the fallback.
QString lastMessage(const SilentPrompter &p, const QString &fallback)
{
    return p.messages.isEmpty() ? fallback : p.messages.last();
}

} // namespace

CompanionService::CompanionService(Service &service, QObject *parent) : QObject(parent), m_service(service)
{
    // Every start, end, move and change of a session, whoever made it (the
    // console, the quick command line, a PC, the sweep or a companion),
    // comes through the lifecycle, which announces it on the machine list.
    connect(&m_service.machines(), &MachineList::sessionChanged, this, [this](TLlves *s) {
        if (s)
            push(*s);
    });
}

CompanionService::~CompanionService() { stop(); }

bool CompanionService::start(quint16 port)
{
    // An earlier server is destroyed by this assignment, before the new one starts to listen.
    m_server = std::make_unique<CompanionServer>();
    m_server->onRequest = [this](CompanionPeer &peer, const CompanionWire::Message &m) { handle(peer, m); };
    if (m_server->listen(port))
        return true;
    // push takes a null m_server to mean that there is nobody to tell, so a server that failed to
    // listen must not stay behind.
    m_server.reset();
    return false;
}

void CompanionService::stop()
{
    m_server.reset();
}

// ------------------------------------------------------------------ records

QByteArray CompanionService::machineRecord(const TLlves &s)
{
    // A session that is not in the list has a negative row; its record then carries icon 0.
    const int row = m_service.machines().findRow(s.mi);
    // An empty or "-" class is priced as the temporary card. snapshotPayload makes the same
    // substitution; keep the two alike, or a pushed record would show another rate than the
    // snapshot.
    const QString cardClass = s.cfeiName.trimmed() == QLatin1String("-") || s.cfeiName.trimmed().isEmpty()
                                  ? QStringLiteral("临时卡")
                                  : s.cfeiName;
    const QString rate = Getsaojifeistr(m_service.data().db(), s.qingyuName, cardClass);
    return CompanionWire::stateRecord(s, row >= 0 ? m_service.machines().icon(row) : 0, rate);
}

// With a null `only` the record goes to the connected peers, as after sessionChanged; with a peer
// given, that one alone gets it, as openMachine and closeMachine do when they did not succeed.
void CompanionService::push(const TLlves &s, CompanionPeer *only)
{
    if (!m_server)
        return;
    if (!only && m_server->connectionCount() == 0)
        return;  // nobody to tell: no record built
    const QByteArray bytes = CompanionWire::encodeReply(replyHeader(19), machineRecord(s));
    if (only)
        only->send(bytes);
    else
        m_server->broadcast(bytes);
}

QByteArray CompanionService::snapshotPayload()
{
    // The layout, in this order: the settings file with its length in front, three lists with a
    // count in front, then the machine records in row order. The last section has no count and so
    // has to stay at the end. Lengths and counts are little-endian 32-bit numbers.
    QByteArray out;
    const QByteArray ini = Settings::mainFileForPeers();
    out += int32le(qint32(ini.size())) + ini;
    const BillingCache &cache = m_service.cache();
    out += int32le(qint32(cache.FdinfeibaotimeList().size()));
    for (const Tdinfeibaotime &p : cache.FdinfeibaotimeList())
        out += p.toRecord();
    out += int32le(qint32(cache.FfeiyangdenjiList().size()));
    for (const Tfeiyangdenji &l : cache.FfeiyangdenjiList())
        out += l.toRecord();
    out += int32le(qint32(cache.FfeiAddfeiList().size()));
    for (const TfeiAddfei &b : cache.FfeiAddfeiList())
        out += b.toRecord();
    // One rate text per area and class, not one look-up per PC.
    QHash<QString, QString> rates;
    MachineList &list = m_service.machines();
    out.reserve(out.size() + qsizetype(list.count()) * CompanionWire::kStateRecordBytes);
    for (int row = 0; row < list.count(); ++row) {
        const TLlves &s = *list.session(row);
        const QString cardClass =
            s.cfeiName.trimmed() == QLatin1String("-") || s.cfeiName.trimmed().isEmpty() ? QStringLiteral("临时卡") : s.cfeiName;
        // The zero character keeps the two parts apart: area "A" with class "B1" and area "AB"
        // with class "1" would otherwise share the key "AB1" and one rate.
        const QString key = s.qingyuName + QChar(0) + cardClass;
        auto it = rates.find(key);
        if (it == rates.end())
            it = rates.insert(key, Getsaojifeistr(m_service.data().db(), s.qingyuName, cardClass));
        out += CompanionWire::stateRecord(s, list.icon(row), *it);
    }
    return out;
}

// ----------------------------------------------------------------- requests

bool CompanionService::passwordOk(const Header &h) const
{
    const Settings s;
    const QString key = s.secret("cipherkey");
    const QString stored = KeyedTextCipher(s.string(QStringLiteral("netse"), QStringLiteral("cipass")), key, 1);
    const QString given = KeyedTextCipher(h.value(QStringLiteral("cipass")), key, 1);
    return h.has(QStringLiteral("cipass")) && given == stored;
}

const CompanionService::SessionRecord *CompanionService::loggedIn(const CompanionPeer &peer) const
{
    // The pointer leads into m_sessions and holds until that table is next changed, so use it
    // within the request and do not keep it.
    const auto it = m_sessions.constFind(peer.address());
    return it == m_sessions.constEnd() ? nullptr : &*it;
}

std::optional<int> CompanionService::storedRights(const SessionRecord &who)
{
    // The rights are read from PASS on each call, not remembered from the log-in. A failed query
    // and a missing row both give no value, and handle ends the log-in on either.
    SqlResult rs;
    if (!m_service.data().cards().routedQuery(QStringLiteral("select jiexian from PASS where NAME=?1"), {who.operatorName},
                                              &rs)
        || rs.isEmpty())
        return std::nullopt;
    return rs.rows[0][0].toInt();
}

bool CompanionService::allowed(int right, QString *refusal, const QString &refusalText)
{
    // Tests m_requestRights, which handle sets just before the handler runs, so this belongs in
    // handlers whose code demands a log-in. *refusal is written on a refusal; on success the
    // caller's text stays as it was.
    SilentPrompter prompter;
    if (Rights::Check(m_requestRights, right, prompter, refusalText.isEmpty() ? Rights::refusalText() : refusalText))
        return true;
    *refusal = lastMessage(prompter, Rights::refusalText());
    return false;
}

GuardedTableCheck CompanionService::tableCheck(QString *refusal)
{
    // The check keeps the pointer `refusal`, so the string must outlive it; the statement handlers
    // declare both in one scope, the string first.
    return [this, refusal](GuardedAccess access, const QString &table, const QString &column) {
        return allowed(Rights::ForTable(access, table, column), refusal);
    };
}

// What a logged-in companion may do is what its operator may do at the
// desk, checked with the desk's own rights test against the rights stored
// now:
//   - opening (11), checkout (12), change of machine (21), a top-up (14)
//     and a new member (10) need no right at the desk, so none here;
//   - a negative top-up (14) needs "值班记录删除", as for every request
//     made with operator credentials from outside the desk;
//   - moving a card's money to another card (15) is a member-account
//     operation: "会员管理";
//   - statements (1, 22, 24) need, for each table they read or change, the
//     right of the viewer or dialog that shows or changes it at the desk.
void CompanionService::handle(CompanionPeer &peer, const CompanionWire::Message &m)
{
    const Header &h = m.header;
    // A wrong shared password is answered under code 23, the log-in code, whatever was asked.
    if (!passwordOk(h)) {
        Header r = replyHeader(23);
        r.set(QStringLiteral("error"), wrongPasswordText());
        peer.sendReply(r);
        return;
    }
    peer.authenticated = true;
    const std::optional<int> mili = integer(h.value(QStringLiteral("mili")));
    if (!mili)
        return;
    switch (*mili) {
    // These codes need a logged-in operator. markOperator, closeMachine and transfer use
    // loggedIn() without a null test, so 6, 12 and 15 must stay in this list, and a new handler
    // that relies on the operator or on m_requestRights has to be added here as well as below.
    // Code 23 cannot be listed, since it creates the log-in.
    case 1: case 6: case 10: case 11: case 12: case 14: case 15: case 21: case 22: case 24: {
        const SessionRecord *who = loggedIn(peer);
        const std::optional<int> rights = who ? storedRights(*who) : std::nullopt;
        if (who && !rights)
            m_sessions.remove(peer.address());  // the account was deleted: its log-in ends
        if (!rights) {
            // Nothing runs for a companion nobody logged in on.
            Header r = replyHeader(*mili);
            r.set(QStringLiteral("error"), loginRequiredText());
            peer.sendReply(r, utf16(loginRequiredText()));
            return;
        }
        // Set afresh for this request, so a change of rights at the desk holds from the operator's
        // next request, without a new log-in.
        m_requestRights = *rights;
        break;
    }
    default:
        break;
    }
    switch (*mili) {
    case 1: statements(peer, h); break;
    case 2:
        if (!m.payload.isEmpty())
            peer.sendReply(replyHeader(3));
        break;
    case 5: operatorCheck(peer, h); break;
    case 6: markOperator(peer, h); break;
    case 9: settingsFile(peer); break;
    case 10: addMember(peer, h); break;
    case 11: openMachine(peer, h); break;
    case 12: closeMachine(peer, h); break;
    case 13: peer.sendReply(replyHeader(13), snapshotPayload()); break;
    case 14: topUp(peer, h); break;
    case 15: transfer(peer, h); break;
    case 16: cardDetails(peer, h); break;
    case 20: passwordCheck(peer, h); break;
    case 21: changeMachine(peer, h); break;
    case 22:
    case 24: mainStatements(peer, h, *mili); break;
    case 23: login(peer, h); break;
    default: break;  // not ours: dropped
    }
}

// --------------------------------------------------------- operator checks

void CompanionService::operatorCheck(CompanionPeer &peer, const Header &h)
{
    const QString name = h.value(QStringLiteral("UseName")).trimmed();
    QString text;
    bool ok = false;
    // The name has to be the operator now at the desk, the reverse of login, which refuses that
    // name. Success here makes no entry in m_sessions.
    if (name != m_service.operatorSession().name()) {
        text = QStringLiteral("你的用户不是收费机正在登录的用户名，不能登录!");
    } else {
        ok = m_service.data().cards().VerifyOperatorPassword(name, h.value(QStringLiteral("PassWord")));
        text = ok ? QStringLiteral("登录成功") : QStringLiteral("密码不对!");
    }
    Header r = replyHeader(5);
    r.set(QStringLiteral("xing"), text);
    r.set(QStringLiteral("yesdenlu"), ok ? 1 : 0);
    r.set(QStringLiteral("UseName"), name);
    peer.sendReply(r, utf16(text));
}

void CompanionService::passwordCheck(CompanionPeer &peer, const Header &h)
{
    const QString name = h.value(QStringLiteral("UseName")).trimmed();
    const bool ok = !name.isEmpty()
                    && m_service.data().cards().VerifyOperatorPassword(name, h.value(QStringLiteral("PassWord")));
    Header r = replyHeader(20);
    r.set(QStringLiteral("xing"), ok ? QStringLiteral("登录成功") : QStringLiteral("密码不对!"));
    r.set(QStringLiteral("yesdenlu"), ok ? 1 : 0);
    peer.sendReply(r);
}

void CompanionService::login(CompanionPeer &peer, const Header &h)
{
    const QString name = h.value(QStringLiteral("UseName")).trimmed();
    QString adapter = h.value(QStringLiteral("NetMacAdr")).trimmed();
    if (adapter.isEmpty())
        adapter = peer.address();
    QString text;
    bool ok = false;
    CardData &cards = m_service.data().cards();
    if (m_service.operatorSession().loggedIn() && name == m_service.operatorSession().name()) {
        text = QStringLiteral("主收费机正在用这个用户名登录，次收费机不能登录！");
    } else if (name.isEmpty() || !cards.VerifyOperatorPassword(name, h.value(QStringLiteral("PassWord")))) {
        text = QStringLiteral("用户名或密码不对!");
    } else {
        SqlResult rs;
        cards.routedQuery(QStringLiteral("select Yesdenlued, NetMacAdr from PASS where NAME=?1"), {name}, &rs);
        const bool marked = !rs.isEmpty() && rs.rows[0][0].toInt() == 1;
        const QString markedFrom = rs.isEmpty() ? QString() : rs.rows[0][1].toString().trimmed();
        if (marked && !markedFrom.isEmpty() && markedFrom != QLatin1String("-") && markedFrom != adapter) {
            text = QStringLiteral("这个用户名已被登录了,不能重复登录!");
        } else if (!cards.routedExecute(QStringLiteral("Update PASS set Yesdenlued=1,NetMacAdr=?1 where NAME=?2"),
                                        {adapter.left(16), name})) {
            text = QStringLiteral("用户名或密码不对!");
            WriteErrorLog(QStringLiteral("Androidnet.login:") + cards.route().lastError());
        } else {
            // The entry is made after PASS has taken the mark, so a failed update leaves no log-in
            // behind. An older entry for the same address is replaced, which lets a companion
            // change its operator.
            ok = true;
            text = QStringLiteral("登录成功");
            m_sessions.insert(peer.address(), SessionRecord{name.left(50), peer.address().left(25),
                                                            m_service.clock().now()});
        }
    }
    if (!ok)
        WriteErrorLog(QStringLiteral("Androidnet.login:") + peer.address() + QStringLiteral(" ") + name
                      + QStringLiteral(": ") + text);
    Header r = replyHeader(23);
    r.set(QStringLiteral("xing"), text);
    r.set(QStringLiteral("yesdenlu"), ok ? 1 : 0);
    r.set(QStringLiteral("UseName"), ok ? name : QString());
    // The password is not sent back: the companion typed it.
    r.set(QStringLiteral("pass"), QString());
    peer.sendReply(r, utf16(text));
}

void CompanionService::markOperator(CompanionPeer &peer, const Header &h)
{
    const SessionRecord *who = loggedIn(peer);
    m_lastAddress = peer.address();
    m_lastUser = h.value(QStringLiteral("cuUseName")).trimmed();
    // login has already set Yesdenlued to 1, so the condition Yesdenlued=0 makes this act only
    // where the mark has been cleared since; it then sets it again with the time and bar name. The
    // row is found by the logged-in name, not by cuUseName from the header.
    m_service.data().cards().routedExecute(
        QStringLiteral("Update PASS set Yesdenlued=1,startdates=?1,barname=?2 where Yesdenlued=0 and NAME=?3"),
        {DateTimeText(m_service.clock().now()), h.value(QStringLiteral("barname")).left(20), who->operatorName});
    SqlResult rs;
    QByteArray payload;
    // The columns are sent as the table has them, so a change to TLlve changes this payload. If
    // the select fails, the reply still goes out, with an empty payload.
    if (m_service.data().db().select(QStringLiteral("select * from TLlve"), {}, &rs))
        DataSetToStream(rs, &payload, false);
    peer.sendReply(replyHeader(6), payload);
}

void CompanionService::settingsFile(CompanionPeer &peer)
{
    peer.sendReply(replyHeader(9), Settings::mainFileForPeers());
}

// -------------------------------------------------------------- statements

bool CompanionService::runStatement(const QString &sql, SqlResult *rs, QString *error, const GuardedTableCheck &check,
                                    bool *refused)
{
    // The card tables are where the card route keeps them: on the data
    // server in the shared card data mode, where every other desk reads them.
    DataModules &data = m_service.data();
    return RunGuardedStatement(data.db(), data.cards().route(), sql, rs, error, check, refused);
}

void CompanionService::statements(CompanionPeer &peer, const Header &h)
{
    const QString remili = h.value(QStringLiteral("remili")).trimmed();
    QByteArray payload;
    QString refusal;
    const GuardedTableCheck check = tableCheck(&refusal);
    // The text is cut at every "&", so a statement cannot contain that character, not even in a
    // quoted value.
    for (const QString &sql : h.value(QStringLiteral("SQL")).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        SqlResult rs;
        QString error;
        bool refused = false;
        // The first statement that does not succeed ends the request; nothing here takes back the
        // ones that ran before it.
        if (!runStatement(sql, &rs, &error, check, &refused)) {
            // `refusal` is filled when a right was missing. It is empty when the statement was
            // turned down for another reason, and then `error` has to explain it.
            if (refused) {
                // Told, unlike a failing statement: the operator should know why.
                const QString why = refusal.isEmpty() ? error : refusal;
                Header r;
                r.set(QStringLiteral("mili"), remili == QLatin1String("20") ? h.value(QStringLiteral("result")) : remili);
                r.set(QStringLiteral("TabIndex"), h.value(QStringLiteral("TabIndex")));
                r.set(QStringLiteral("error"), why);
                peer.sendReply(r, utf16(why));
                return;
            }
            WriteErrorLog(QStringLiteral("Androidnet.SQL:") + error);
            return;  // the request is dropped
        }
        // A statement without columns, such as an update, adds nothing; the result sets follow one
        // another in the order of the statements.
        if (!rs.columns.empty())
            DataSetToStream(rs, &payload, false);
    }
    // A remili of "20" is answered under the code given in `result`, and except for the owner's
    // account the area list follows the data sets, with its count in front. Other values serve as
    // the reply code themselves.
    if (remili == QLatin1String("20") && h.value(QStringLiteral("UseName")).trimmed() != kBossAccount) {
        const auto &areas = m_service.cache().FqingyuName();
        payload += int32le(qint32(areas.size()));
        for (const auto &a : areas)
            payload += CompanionWire::areaRecord(a.id, a.qingyuName);
    }
    Header r;
    r.set(QStringLiteral("mili"), remili == QLatin1String("20") ? h.value(QStringLiteral("result")) : remili);
    r.set(QStringLiteral("TabIndex"), h.value(QStringLiteral("TabIndex")));
    peer.sendReply(r, payload);
}

void CompanionService::mainStatements(CompanionPeer &peer, const Header &h, int mili)
{
    QByteArray payload;
    QString refusal;
    const GuardedTableCheck check = tableCheck(&refusal);
    // Statements are separated by line breaks here, not by "&", so each has to fit on one line.
    const QStringList lines = h.value(QStringLiteral("SQL")).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString &sql : lines) {
        if (sql.trimmed().isEmpty())
            continue;
        SqlResult rs;
        QString error;
        bool refused = false;
        if (!runStatement(sql, &rs, &error, check, &refused)) {
            // Unlike in statements, a failure is answered as well as logged; a refusal is answered
            // but not logged.
            if (!refused)
                WriteErrorLog(QStringLiteral("Androidnet.SQL:") + error);
            Header r = replyHeader(mili);
            r.set(QStringLiteral("error"), refused && !refusal.isEmpty() ? refusal : error);
            peer.sendReply(r);
            return;
        }
        if (!rs.columns.empty())
            DataSetToStream(rs, &payload, false);
    }
    peer.sendReply(replyHeader(mili), payload);
}

// ------------------------------------------------------------------- money

void CompanionService::addMember(CompanionPeer &peer, const Header &h)
{
    MemberForm form;
    form.card = h.value(QStringLiteral("caho")).trimmed();
    form.password = h.value(QStringLiteral("mima"));
    form.moneyText = h.value(QStringLiteral("yufei")).trimmed();
    form.name = h.value(QStringLiteral("Name"));
    form.documentType = integer(h.value(QStringLiteral("ZhenType"))).value_or(0);
    form.documentNumber = h.value(QStringLiteral("ZhenHao"));
    form.classIndex = integer(h.value(QStringLiteral("cajitype"))).value_or(0);
    QString text;
    if (form.card.isEmpty()) {
        text = QStringLiteral("加入失败！！,卡号不能空！！！");
    } else if (form.password.trimmed().isEmpty()) {
        text = QStringLiteral("加入失败！！,密码不能空！！！");
    } else {
        bool exists = false;
        SilentPrompter prompter;
        MemberOperations members(m_service.operations().context());
        // The order matters: the card step and the money step get the form before createMember
        // reads it. The comma expression throws away what moneyFieldLeft returns, so that step
        // cannot stop the chain, while cardFieldLeft and createMember can.
        if (m_service.data().cards().cardExists(form.card, &exists) && exists) {
            text = QStringLiteral("卡号已经有了，加入失败！！");
        } else if (members.cardFieldLeft(form, prompter) && (members.moneyFieldLeft(form), true)
                   && members.createMember(form, MemberOrigin::Companion, prompter)) {
            text = QStringLiteral("加入成功!");
        } else {
            text = QStringLiteral("加入失败！！,原因不明！！！");
            WriteErrorLog(QStringLiteral("Androidnet.addmember:") + form.card + QStringLiteral(": ")
                          + lastMessage(prompter, QString()));
        }
    }
    Header r = replyHeader(10);
    r.set(QStringLiteral("xing"), text);
    peer.sendReply(r, Ansi::fromUnicode(text));
}

void CompanionService::openMachine(CompanionPeer &peer, const Header &h)
{
    const QString mi = h.value(QStringLiteral("mi")).trimmed();
    TLlves *s = m_service.machines().find(mi);
    bool ok = false;
    const std::optional<double> deposit = number(h.value(QStringLiteral("yufei")));
    // The machine must exist and be free, and the deposit must be a readable number: "0" passes,
    // "" and "-5" do not.
    if (s && !s->fupro && deposit && *deposit >= 0) {
        OpeningValues v;
        v.deposit = *deposit;
        v.packageChosen = integer(h.value(QStringLiteral("usbaotimed"))).value_or(0) != 0;
        // Minutes count only with a package chosen, and "-30" becomes 0.
        v.packageMinutes = v.packageChosen ? std::max(0, integer(h.value(QStringLiteral("baoUstime"))).value_or(0)) : 0;
        v.name = h.value(QStringLiteral("szName")).trimmed();
        v.zhentype = integer(h.value(QStringLiteral("shenfentype"))).value_or(0);
        v.zhenhao = h.value(QStringLiteral("shenfenho")).trimmed();
        const QString cardClass = h.value(QStringLiteral("cfeiName")).trimmed();
        v.cardClass = cardClass.isEmpty() || cardClass == QLatin1String("-") ? QStringLiteral("临时卡") : cardClass;
        SilentPrompter prompter;
        const OpeningResult result = m_service.operations().opening().openMachines({s->mi}, v, prompter);
        ok = result.opened.contains(s->mi);
        if (ok)
            m_service.operations().context().messageLog(
                QStringLiteral("手机开机"),
                QStringLiteral("预交") + MoneyText(v.deposit) + QStringLiteral("元(优惠") + MoneyText(result.bonus)
                    + QStringLiteral("元)"),
                s->mi);
    }
    // The device asked for a change that did not happen, so it alone gets the current state back.
    // An unknown machine has no record to send and gets just the final line.
    if (s && !ok)
        push(*s, &peer);  // the state as it stays (a success was pushed by the lifecycle)
    peer.sendLine(ok ? QStringLiteral("OKOK_Goodbye!") : QStringLiteral("NONO_Goodbye!"));
}

void CompanionService::closeMachine(CompanionPeer &peer, const Header &h)
{
    const SessionRecord *who = loggedIn(peer);
    const QString mi = h.value(QStringLiteral("mi")).trimmed();
    TLlves *s = m_service.machines().find(mi);
    bool ok = false;
    if (s && s->fupro) {
        CashierOperations &ops = m_service.operations();
        SilentPrompter prompter;
        // Sessions with catype 0 are settled below with the figures from the companion; the others
        // go through feiyangExit, which gets none of them.
        if (s->catype != 0) {
            ok = ops.checkout().feiyangExit(s, prompter);
        } else {
            SessionEnd how;
            how.where = SessionEnd::Where::Companion;
            how.origin = h.value(QStringLiteral("NetMacadr")).trimmed().isEmpty()
                             ? peer.address().left(16)
                             : h.value(QStringLiteral("NetMacadr")).trimmed().left(16);
            how.operatorName = who->operatorName;
            // For a package session the amounts in the header are not read, and the charge and
            // change keep their defaults.
            if (s->usbaotimed) {
                how.remark = QStringLiteral("手机下机结账");
            } else {
                how.remark = QStringLiteral("手机结账");
                const std::optional<double> charged = number(h.value(QStringLiteral("xiji")));
                const std::optional<double> change = number(h.value(QStringLiteral("sifei")));
                // A missing, unreadable or negative xiji leaves how.charged at its default, and a
                // missing sifei counts as 0. With "12.5" and "7.5" the end gets charged 12.5 and
                // change 7.5.
                if (charged && *charged >= 0)
                    how.charged = *charged;
                how.change = change.value_or(0);
            }
            const EndResult r = ops.lifecycle().end(*s, how);
            ok = r.ended();
            if (ok) {
                ops.context().messageLog(QStringLiteral("手机下机"),
                                         QStringLiteral("消费金额：") + MoneyText2(r.charged) + QStringLiteral("元"), s->mi);
                if (ops.voice())
                    ops.voice()->checkoutDone();
            } else if (!r.error.isEmpty()) {
                WriteErrorLog(QStringLiteral("Androidnet.close:") + s->mi + QStringLiteral(": ") + r.error);
            }
        }
    }
    if (s && !ok)
        push(*s, &peer);
    peer.sendLine(ok ? QStringLiteral("YESOK") : QStringLiteral("NONO_NONO"));
}

void CompanionService::topUp(CompanionPeer &peer, const Header &h)
{
    const QString card = h.value(QStringLiteral("caho")).trimmed();
    const std::optional<double> amount = number(h.value(QStringLiteral("addfei")));
    const QString bonusText = h.value(QStringLiteral("yaofeis")).trimmed();
    const std::optional<double> bonus = bonusText.isEmpty() ? std::optional<double>(0) : number(bonusText);
    MoneyOperations &money = m_service.operations().money();
    Tfeica3 row;
    QString text;
    // The tests further down read `row`, so they rely on memberRow having succeeded. A catype of 0
    // or less is not accepted as a member card.
    if (card.isEmpty() || !m_service.data().cards().memberRow(card, &row) || row.catype <= 0) {
        text = QStringLiteral("没有这个会员卡，操作失败！");
    } else if (row.cajitype != 0) {
        text = QStringLiteral("只要计费卡才能加钱，计时卡，包时卡不能加钱，操作失败！");
    } else if (!amount || !bonus || RoundCents(*amount) == 0) {
        // The amount is rounded before the test: "0.004" comes to 0 and is refused.
        text = QStringLiteral("输入的金额不对！");
    } else {
        // The bounds of a companion program's top-up on this computer: a
        // bonus no larger than the bonus table's, a negative amount only
        // with the right for it.
        text = money.outsideTopUpRefusal(card, *amount, *bonus, m_requestRights);
        if (text.isEmpty()) {
            SilentPrompter prompter;
            // Addfeigong takes the bonus before the amount, the other way round than
            // outsideTopUpRefusal above. Both arguments are doubles, so a swap would compile
            // unnoticed.
            text = money.Addfeigong(card, *bonus, *amount, prompter)
                       ? QStringLiteral("充值成功！")
                       : lastMessage(prompter, CashierOperations::moneyFailureText());
        }
    }
    peer.sendLine(text);
}

void CompanionService::transfer(CompanionPeer &peer, const Header &h)
{
    const SessionRecord *who = loggedIn(peer);
    const QString from = h.value(QStringLiteral("caho")).trimmed();
    const QString to = h.value(QStringLiteral("newcaho")).trimmed();
    CardData &cards = m_service.data().cards();
    Tfeica3 a, b;
    QString text;
    // The first test that fails sets the text; allowed writes its own refusal into it. Later tests
    // rely on earlier ones: b is read only after a was found and its password matched.
    if (!allowed(Rights::Members, &text)) {
        // refused before anything is looked up
    } else if (from.isEmpty() || !cards.memberRow(from, &a) || a.catype <= 0) {
        text = QStringLiteral("没有这个会员卡，操作失败！");
    } else if (a.MIMA.compare(Md5Hex16(h.value(QStringLiteral("mima"))), Qt::CaseInsensitive) != 0) {
        // The typed password is hashed and compared with the stored text without regard to case,
        // since hex digits can be written either way.
        text = QStringLiteral("密码不对，操作失败！");
    } else if (to.isEmpty() || from.compare(to, Qt::CaseInsensitive) == 0 || !cards.memberRow(to, &b) || b.catype <= 0) {
        text = QStringLiteral("新卡号不存在，操作失败！");
    } else if (b.ICCaNo != 0 || a.ICCaNo != 0) {
        text = QStringLiteral("卡已停用，操作失败！");
    } else if (a.YesDenLu || b.YesDenLu || m_service.operations().findBillingSessionByCard(from)
               || m_service.operations().findBillingSessionByCard(to)) {
        // The flag in the row and the running sessions are both asked, for both cards; one sign of
        // use is enough to refuse.
        text = QStringLiteral("卡正在上机，不能转账，操作失败！");
    } else if (RoundCents(a.yufei) <= 0) {
        // A balance of 0.004 rounds to nothing and counts as empty; a negative one cannot be moved
        // either.
        text = QStringLiteral("卡上没有钱，操作失败！");
    } else if (QString error; TransferCardBalance(m_service.data(), a, b, who->operatorName, peer.address(), &error)) {
        text = QStringLiteral("充值成功！");
    } else {
        text = CashierOperations::moneyFailureText();
        // `error` was declared in the condition above and is still in scope in its else branch.
        WriteErrorLog(QStringLiteral("Androidnet.transfer:") + from + QStringLiteral("->") + to + QStringLiteral(": ")
                      + error);
    }
    peer.sendLine(text);
}

void CompanionService::cardDetails(CompanionPeer &peer, const Header &h)
{
    Tfeica3 c;
    QStringList lines;
    if (m_service.data().cards().memberRow(h.value(QStringLiteral("caho")).trimmed(), &c)) {
        lines << QStringLiteral("该卡详细情况：") << QStringLiteral("卡号：") + c.CAHO
              << QStringLiteral("余额：") + MoneyText2(c.yufei) + QStringLiteral("元(其中优惠") + MoneyText2(c.yaofei)
                     + QStringLiteral("元)")
              << QStringLiteral("上机次数：") + QString::number(c.cisu)
              << QStringLiteral("会员等级：") + DashIfEmpty(c.cfeiName) << QStringLiteral("积分：") + QString::number(c.jinfen)
              << QStringLiteral("状态：") + MemberOperations::stateText(c.ICCaNo);
    } else {
        lines << QStringLiteral("没有这个卡号！");
    }
    // The count in front is big-endian, unlike the little-endian counts of the snapshot. A found
    // card has 7 lines, so the bytes are 00 00 00 07; an unknown one has a single line. The whole
    // goes out through send, without a reply header.
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(lines.size()), out.data());
    for (const QString &l : lines)
        out += CompanionWire::line(l);
    peer.send(out);
}

void CompanionService::changeMachine(CompanionPeer &, const Header &h)
{
    // The two machines by row number (as the list shows them) or by name.
    MachineList &list = m_service.machines();
    auto rowOf = [&list](const QString &t) {
        // A number within the list is taken as a row, even if a machine bears that name: with 40
        // machines "5" is row 5, counted from 0, and "50" is looked up as a name.
        const std::optional<int> n = integer(t);
        if (n && *n >= 0 && *n < list.count())
            return *n;
        return list.findRow(t.trimmed());
    };
    const int from = rowOf(h.value(QStringLiteral("inv")));
    const int to = rowOf(h.value(QStringLiteral("ouv")));
    // The source must have a running session and the target none. A request that fails this gets
    // no answer.
    if (from < 0 || to < 0 || from == to || !list.session(from)->fupro || list.session(to)->fupro)
        return;
    // There is no reply here either; the companions learn of the move through the push that
    // follows sessionChanged.
    m_service.operations().machines().moveSession(from, to);
}
