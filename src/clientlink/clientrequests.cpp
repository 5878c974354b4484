// The customers' requests at the PC: login, password change, call for
// staff, checkout, overnight, session data, client settings, away password
// and the warning acknowledgement.
#include "clientlink/clientserver.h"

#include "billing/billingcache.h"
#include "billing/billingsweep.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "billing/packages.h"
#include "billing/sessionlifecycle.h"
#include "clientlink/textgrammar.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>

namespace {

constexpr int kColumnStart = 1;

QString lookupFailureText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("该卡或会员没找到。登录失败");
    case 2: return QStringLiteral("密码不对。登录失败");
    case 3: return QStringLiteral("卡上余费不足。登录失败");
    case 4: return QStringLiteral("该卡或会员已被删除。登录失败");
    case 5:
        return QStringLiteral("在查询时数据库出错，如用数据库服务器，请检查数据库服务器是否启动，"
                              "如果使用本地数据库，请检查数据库是否损坏！");
    case 6: return QStringLiteral("该会员已登录并在使用中,不能重复登录上机的");
    default: return QStringLiteral("用户名或密码不对，或者卡上余费不足。登录失败");
    }
}

// Clears the session's Locked flag on every way out of the login, except
// when the login waits for its commit (the commit's report clears it).
struct LoginLock {
    TLlves *s;
    bool keep = false;
    ~LoginLock()
    {
        if (!keep)
            s->unlockLogin();
    }
};

// The refusal after too many wrong passwords, with the minutes left.
QString TooManyWrongPasswordsText(qint64 waitMs)
{
    const qint64 minutes = std::max<qint64>(1, (waitMs + 59999) / 60000);
    return QStringLiteral("密码错误次数太多，请%1分钟后再试！").arg(minutes);
}

struct LoginFailure : std::exception {
    const char *what() const noexcept override { return "the login could not be stored"; }
};

constexpr int kStepStore = 10;

} // namespace

void ClientServer::dispatch(const ClientRecord &rec, TclentWSocket *from)
{
    if (rec.code == ClientCode::ProcessLine) {
        // Forwarded to the process manager only from the PC's own connection.
        TLlves *s = m_list.find(rec.name.trimmed());
        if (senderOwnsSession(s, from))
            Q_EMIT processLine(rec.name + QLatin1Char(';') + QString::number(rec.param) + QLatin1Char(',') + rec.text);
        return;
    }
    const int row = m_list.findRow(rec.name.trimmed());
    TLlves *s = m_list.session(row);
    if (!s || !senderOwnsSession(s, from))
        return;
    try {
        switch (rec.code) {
        case ClientCode::Login: login(rec, row, s, from); break;
        case ClientCode::ChangePassword: changePassword(rec, row, s, from); break;
        case ClientCode::CallStaff: callStaff(rec, s); break;
        case ClientCode::Checkout: checkout(s); break;
        case ClientCode::AdminLeft: adminLeft(row); break;
        case ClientCode::SessionData: sessionData(s); break;
        case ClientCode::Overnight: overnight(s); break;
        case ClientCode::Settings: clientSettings(s); break;
        case ClientCode::AwayPassword: awayPassword(rec, s); break;
        case ClientCode::WarningAck: s->acknowledgeWarning(); break;
        default: break;  // unknown codes are ignored
        }
    } catch (const std::exception &) {
        // The handlers keep no partial state beyond what they stored.
    }
}

// ----------------------------------------------------------------- login (49)

bool ClientServer::LoginFromConsole(const QString &mi, const QString &card, const QString &password)
{
    const int row = m_list.findRow(mi.trimmed());
    TLlves *s = m_list.session(row);
    if (!s)
        return false;
    ClientRecord rec;
    rec.code = ClientCode::Login;
    rec.name = s->mi;
    rec.text = card.trimmed() + QLatin1Char(';') + password.trimmed() + QStringLiteral(";0;");
    const QPointer<TLlves> session(s);
    try {
        if (!login(rec, row, s, nullptr))
            return false;
    } catch (const std::exception &) {
        return false;
    }
    // The cashier waits for the answer: the log-in is committed now.
    m_loginCommits.commitNow();
    return session && session->fupro;
}

bool ClientServer::login(const ClientRecord &rec, int row, TLlves *s, const TclentWSocket *from)
{
    const int n = row + 1;
    SendTextToMachine(s, LoginAckText(n), ServerCode::LoginReceived);
    if (!s->lockForLogin())
        return false;  // another login of this PC is in progress
    LoginLock unlock{s};
    int step = 3;
    try {
        const bool pending = loginSteps(rec, row, s, step, from);
        unlock.keep = pending;
        return pending;
    } catch (const std::exception &e) {
        loginError(s, n, step, e);
        return false;
    }
}

void ClientServer::loginError(TLlves *s, int n, int step, const std::exception &e)
{
    WriteErrorLog(QStringLiteral("ziqi_faOnFeiLogMessage 出错,错误号是：") + QString::number(step) + QStringLiteral(" :")
                  + QString::fromUtf8(e.what()));
    SendTextToMachine(s, QString::number(n) + QStringLiteral(";主机在验证卡号和密码时出错了，请和管理员联系！ ;0;NODJSS_53"),
                      ServerCode::LoginRefused);
}

bool ClientServer::loginSteps(const ClientRecord &rec, int row, TLlves *s, int &step, const TclentWSocket *from)
{
    const int n = row + 1;
    step = 4;
    const LoginText l = ParseLoginText(rec.text);
    if (l.card.isEmpty() || l.password.isEmpty())
        return false;

    // A PC that is billing is not logged in over: resetting its session
    // would drop the running charge without any record.
    step = 5;
    MainData &store = m_data.main();
    if (s->fupro) {
        SendTextToMachine(s, QString::number(n) + QStringLiteral(";这台电脑正在计费，不能登录！!;0;YESNODJSS_53"),
                          ServerCode::LoginRefused);
        return false;
    }

    step = 6;
    QString usedOn;
    if (store.TLiveFindUse(l.card, &usedOn) && !usedOn.isEmpty() && !s->mi.contains(usedOn, Qt::CaseInsensitive)) {
        SendTextToMachine(s, QString::number(n) + QStringLiteral(";这个卡号已被") + usedOn
                                 + QStringLiteral("登录使用了;;0;YESNODJSS_53"),
                          ServerCode::LoginRefused);
        return false;
    }

    step = 7;
    // Guessing is limited per card and per PC; the check comes before the
    // look-up, so a refused guess learns nothing.
    if (const qint64 wait = passwordRefusedFor(l.card, from); wait > 0) {
        SendTextToMachine(s, LoginMiddleText(n, TooManyWrongPasswordsText(wait), kCardWrongPassword),
                          ServerCode::LoginRefused);
        return false;
    }
    // Longer texts belong to no card (the reply carrying them would not
    // fit a record either).
    if (l.card.size() > kMaxCardChars || l.password.size() > kMaxCardChars) {
        const int tooLong = l.card.size() > kMaxCardChars ? kCardNotFound : kCardWrongPassword;
        passwordFailed(s, l.card, false, from);
        SendTextToMachine(s, LoginMiddleText(n, lookupFailureText(tooLong), tooLong), ServerCode::LoginRefused);
        return false;
    }
    Tfeica3 card;
    card.CAHO = l.card;
    card.MIMA = l.password;
    const bool found = m_data.cards().FindFeiCaho(card, 1);
    const int code = found ? 0 : (card.BenID > 0 ? card.BenID : 7);
    if (card.cisu < 0)
        card.cisu = 0;
    const QString middle = LoginMiddleText(n, found ? l.password : lookupFailureText(code), code);
    if (code == kCardWrongPassword || code == kCardNotFound || code == kCardNoNumber)
        passwordFailed(s, l.card, code == kCardWrongPassword, from);
    else if (from && (code == kCardFound || code == kCardNoMoney))
        m_passwords.succeeded(QStringLiteral("card:") + l.card);  // the password was right
    if (code > 0) {
        SendTextToMachine(s, middle, ServerCode::LoginRefused);
        return false;
    }

    step = 8;
    if (card.YesDenLu) {
        SendTextToMachine(s, QStringLiteral("该会员已登录并在使用中,不能重复登录上机的"), ServerCode::LoginRefused);
        return false;
    }
    step = 9;
    if (card.ICCaNo == 1) {
        SendTextToMachine(s, QString::number(n)
                                 + QStringLiteral(";这个卡已被禁用，请到网吧激活才能登录！！详情可到服务台查询！！;NODJSS_53"),
                          ServerCode::LoginRefused);
        return false;
    }

    // The session starts through the one lifecycle: the card's logged-in
    // mark and the stored session row are written in one transaction
    // before anything is sent: a login the stores did not take must not
    // start billing, and the PC is told so instead of "accepted". Logins
    // arriving together share that transaction and its commit (see
    // CommitGroup); the rest of the login follows the commit.
    step = kStepStore;
    if (!m_sweep)
        throw LoginFailure();
    SessionStart in;
    in.card = l.card;
    in.cardType = card.catype;
    in.cardClass = card.cfeiName;
    in.money = card.yufei;
    in.holderName = card.cName;
    in.documentType = card.zhentype;
    in.documentNumber = card.ZHENHAO;
    in.operatorName = m_operatorName ? m_operatorName() : QString();
    in.warningLead = m_sweep->settings().tisitime;
    const QPointer<TLlves> session(s);
    const QString balance = DecimalText(card.yufei);
    const auto onCommitted = [this, session, n, card = l.card, middle, balance](bool committed) {
        if (session)
            finishLogin(session, n, card, middle, balance, committed);
    };
    if (!m_sweep->lifecycle().startInGroup(*s, in, card, m_loginCommits, onCommitted))
        throw LoginFailure();
    return true;
}

void ClientServer::finishLogin(TLlves *s, int n, const QString &card, const QString &middle, const QString &balance,
                               bool committed)
{
    s->unlockLogin();
    int step = kStepStore;
    try {
        // Not committed: the lifecycle has put the session back already.
        if (!committed)
            throw LoginFailure();
        step = 11;
        SendTextToMachine(s, LoginAcceptText(n, card, middle, balance), ServerCode::LoginAccepted);
        const int row = m_list.findRow(s->mi);
        if (row >= 0)
            m_list.setIcon(row, MachineList::IconHourly);

        step = 12;
        // Billing starts (the lifecycle) once this reply is out.
        SendSessionToMachine(s, ServerCode::SessionStart, true);
    } catch (const std::exception &e) {
        // Reported from a commit that other work may have set off: nothing
        // is thrown beyond this login.
        loginError(s, n, step, e);
    }
}

// ------------------------------------------------------- password change (56)

qint64 ClientServer::passwordRefusedFor(const QString &card, const TclentWSocket *from) const
{
    if (!from)
        return 0;  // the cashier
    const qint64 now = m_clock.tickMs();
    return std::max(m_passwords.refusedFor(QStringLiteral("card:") + card, now),
                    m_passwords.refusedFor(QStringLiteral("pc:") + from->peerAddress(), now));
}

void ClientServer::passwordFailed(const TLlves *s, const QString &card, bool cardExists, const TclentWSocket *from)
{
    if (!from)
        return;
    const qint64 now = m_clock.tickMs();
    const int minutes = m_limits.passwordLockoutMinutes;
    if (cardExists && m_passwords.failed(QStringLiteral("card:") + card, now))
        notice(QStringLiteral("card:") + card,
               QStringLiteral("警告：卡号 %1 的密码错误次数太多，%2分钟内不能登录或修改密码（最后一次来自 %3 号机）")
                   .arg(card)
                   .arg(minutes)
                   .arg(s->mi),
               true);
    // A PC is counted by its address: a new machine name gains it nothing.
    if (m_passwords.failed(QStringLiteral("pc:") + from->peerAddress(), now))
        notice(QStringLiteral("pc:") + from->peerAddress(),
               QStringLiteral("警告：%1 号机（%2）密码错误次数太多，%3分钟内不能登录或修改密码")
                   .arg(s->mi, from->peerAddress())
                   .arg(minutes),
               true);
}

void ClientServer::changePassword(const ClientRecord &rec, int row, TLlves *s, const TclentWSocket *from)
{
    const PasswordChangeText p = ParsePasswordChangeText(rec.text);
    bool isNumber = false;
    p.n.trimmed().toInt(&isNumber);
    if (!isNumber)
        return;
    const QString oldPassword = p.oldPassword.trimmed();
    if (oldPassword.size() < 3 || oldPassword.size() > 12) {
        Q_EMIT logPageLine(QStringLiteral("试图修改别人正在上机的密码，修改失败"));
        Q_EMIT logPageLine(QStringLiteral("密码小于三位或大于12位，修改失败！"));
        SendTextToMachine(s, PasswordRefusedText(row + 1), ServerCode::PasswordRefused);
        return;
    }
    // The log-in trims what is typed, so the new password is kept trimmed;
    // and bounded like the old one, so a log-in reply carrying it fits.
    const QString newPassword = p.newPassword.trimmed();
    if (newPassword.size() < kMinPasswordChars || newPassword.size() > kMaxPasswordChars) {
        const QString refused = QStringLiteral("新密码小于三位或大于12位，修改失败！");
        Q_EMIT logPageLine(refused);
        SendTextToMachine(s, refused, ServerCode::PasswordResult);
        return;
    }
    if (const qint64 wait = passwordRefusedFor(p.card, from); wait > 0) {
        const QString refused = TooManyWrongPasswordsText(wait);
        Q_EMIT logPageLine(s->mi + QStringLiteral(" 机修改密码卡号是：") + p.card + QStringLiteral("，") + refused);
        SendTextToMachine(s, refused, ServerCode::PasswordResult);
        return;
    }
    Q_EMIT logPageLine(DateTimeText(m_clock.now()));
    Q_EMIT logPageLine(s->mi + QStringLiteral(" 机修改密码卡号是：") + p.card);
    Tfeica3 card;
    card.CAHO = p.card;
    card.MIMA = oldPassword;
    QString result;
    if (p.card.size() > kMaxCardChars || !m_data.cards().FindFeiCaho(card, 3)) {
        if (card.BenID != kCardNoMoney && card.BenID != kCardDbError)
            passwordFailed(s, p.card, card.BenID == kCardWrongPassword, from);
        result = QStringLiteral("旧密码不对，修改失败");
        Q_EMIT logPageLine(result);
    } else {
        m_passwords.succeeded(QStringLiteral("card:") + p.card);
        result = m_data.cards().xiaoetmima(newPassword, card) ? QStringLiteral("密码修改成功")
                                                              : QStringLiteral("修改失败");
    }
    SendTextToMachine(s, result, ServerCode::PasswordResult);
}

// ------------------------------------------------------------- other requests

void ClientServer::callStaff(const ClientRecord &rec, TLlves *s)
{
    Q_EMIT messagePageLine(QLatin1Char('[') + DateTimeText(m_clock.now()) + QLatin1Char(']'));
    Q_EMIT messagePageLine(s->mi + QStringLiteral("号机信息："));
    Q_EMIT messagePageLine(ParseCallMessage(rec.text));
    Q_EMIT messagePageLine(QStringLiteral("--------------------"));
    const qsizetype dash = s->mi.indexOf(QLatin1Char('-'));
    Q_EMIT callForStaff(dash >= 0 ? s->mi.mid(dash + 1) : s->mi);
}

void ClientServer::checkout(TLlves *s)
{
    // An idle PC has nothing to check out; logging it off would write an
    // empty usage record.
    if (!s->fupro || !m_sweep)
        return;
    const QString mi = s->mi;
    bool owing = false;
    if (!m_sweep->checkoutAtPc(s, &owing))
        return;
    if (owing) {
        // The customer owes more than was paid: the PC locks, the session
        // waits at the desk for the cashier to collect.
        SendCommandToMachine(s, ServerCode::NoSession);
        Q_EMIT lastEvent(mi + QStringLiteral(" 顾客自己下机了，欠费未结账!!"));
        return;
    }
    Q_EMIT lastEvent(mi + QStringLiteral(" 顾客自己下机结账了!!"));
}

void ClientServer::adminLeft(int row)
{
    m_list.setIcon(row, MachineList::IconAdminOut);
    m_list.setText(row, kColumnStart, QStringLiteral("管理员退出了"));
}

void ClientServer::sessionData(TLlves *s)
{
    Q_EMIT statusPanel(7, m_clock.now().time().toString(QStringLiteral("hh:mm:ss")));
    SendSessionToMachine(s, ServerCode::SessionData);
}

void ClientServer::overnight(TLlves *s)
{
    PackageContext ctx;
    ctx.lifecycle = m_sweep ? &m_sweep->lifecycle() : nullptr;
    ctx.cache = &m_cache;
    const QString reply = CustomerOvernightRequest(s, ctx);
    if (!reply.isEmpty())
        SendTextToMachine(s, reply, ServerCode::OvernightAnswer);
}

void ClientServer::clientSettings(TLlves *s)
{
    const Settings st;
    const QString cs = QStringLiteral("clientset");
    const QString ns = QStringLiteral("netse");
    ClientSettingsBlock b;
    b.strtimeex = st.boolean(cs, QStringLiteral("strtimeex"));
    b.strtimems = st.integer(cs, QStringLiteral("strtimems"));
    b.souscrtime = st.integer(cs, QStringLiteral("souscrtime"));
    b.Exitcom = st.boolean(cs, QStringLiteral("Exitcom"));
    b.rootcom = st.boolean(cs, QStringLiteral("rootcom"));
    b.baoclent = st.boolean(cs, QStringLiteral("baoclent"));
    b.baoclentOK = st.boolean(cs, QStringLiteral("baoclentOK"));
    b.ExitcomMima = st.boolean(cs, QStringLiteral("ExitcomMima"));
    b.exrunCheck = quint8(st.integer(ns, QStringLiteral("exrunCheck")));
    b.clientUseName = st.string(cs, QStringLiteral("clientUseName"));
    b.clientPassWord = st.string(cs, QStringLiteral("clientPassWord"));
    b.clientJpg = QFileInfo(st.string(cs, QStringLiteral("clientJpg")).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    // Completed for this machine.
    b.machineCount = m_list.count();
    b.unlockAll = m_unlockAll;
    quint8 options = SetOptionBit(s->clientOptions(), 2, st.boolean(cs, QStringLiteral("FNoNeted")) ? 1 : 0);
    options = SetOptionBit(options, 3, st.boolean(cs, QStringLiteral("NoExistUwed")) ? 1 : 0);
    s->setClientOptions(options);
    b.NoClientCheck = st.boolean(cs, QStringLiteral("NoClientCheck"));
    b.ClentadioCheck = st.boolean(ns, QStringLiteral("ClentadioCheck"));
    b.itbaoyao = s->clientOptions();
    ServerRecord rec;
    rec.code = ServerCode::Settings;
    rec.settings = b;
    SendToMachine(s, rec);
}

void ClientServer::awayPassword(const ClientRecord &rec, TLlves *s)
{
    s->setAwayPassword(rec.text);
    m_data.main().UpdateuseWajipassQueryTLlve(s->mi, s->useWajipass);
    SendSessionToMachine(s, ServerCode::SessionChanged);
}
