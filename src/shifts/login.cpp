#include "shifts/login.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "shifts/handover.h"
#include "shifts/rights.h"

namespace {

QString cipherKey()
{
    return Settings().secret("cipherkey");
}

OperatorEntry *findEntry(OperatorSession &session, const QString &name)
{
    for (auto &e : session.operatorList)
        if (e.row.name == name)
            return &e;
    return nullptr;
}

// The accepting steps shared by both log-in paths: the hand-over question
// when someone else is on duty, the logged-in mark and OldUsseName.
bool acceptOperator(ShiftStore &store, OperatorSession &session, OperatorEntry &entry, HandoverUi &handoverUi,
                    Prompter &prompter, const Clock &clock)
{
    session.set(entry.row.name, entry.row.jiexian);
    if (entry.row.name != store.onDutyOperator()) {
        if (!prompter.askYesNo(QStringLiteral("原来值班的用户名还没有交班,确定要交班吗？")))
            return false;
        // The operator on duty hands over; whoever takes over is at the console.
        OperatorSession outgoing;
        outgoing.set(store.onDutyOperator(), 0);
        if (!Jiaoban(store, outgoing, handoverUi, prompter, clock))
            return false;
        session.set(outgoing.name(), outgoing.rights());
    }
    if (OperatorEntry *current = findEntry(session, session.name())) {
        current->loggedIn = true;
        current->loginTime = clock.now();
    }
    Settings().setString(QStringLiteral("SaJicajing"), QStringLiteral("OldUsseName"), session.name());
    return true;
}

// Reads the operators. Through a data server: up to kDataServerAttempts
// tries, its dialog after each failed one but the last, so the cashier can
// correct the address or password and the next try uses them.
bool reachOperators(ShiftStore &store, OperatorSession &session, DataServerUi *dataServer)
{
    if (!dataServer)
        return LoadOperatorList(store, session);
    for (int attempt = 1;; ++attempt) {
        QString why;
        if (dataServer->connect(&why)) {
            if (LoadOperatorList(store, session) && !session.operatorList.empty())
                return true;
            why = session.operatorList.empty() && store.lastError().isEmpty()
                ? QStringLiteral("数据库服务器上没有管理员账号！")
                : QStringLiteral("连接数据库服务器失败！") + store.lastError();
        }
        WriteErrorLog(QStringLiteral("DataModule2.connedDataesGetPass:") + why);
        if (attempt >= kDataServerAttempts || !dataServer->askDataServer(why))
            return false;
    }
}

} // namespace

AutoLoginSettings AutoLoginSettings::read()
{
    Settings s;
    AutoLoginSettings a;
    a.enabled = s.boolean(QStringLiteral("netse"), QStringLiteral("Autodenlu"));
    a.name = s.string(QStringLiteral("Autodenlu"), QStringLiteral("denName")).trimmed();
    const QString stored = s.string(QStringLiteral("Autodenlu"), QStringLiteral("mima"));
    a.password = stored.isEmpty() ? QString() : KeyedTextCipher(stored, cipherKey(), 1);
    return a;
}

void AutoLoginSettings::write(const QString &name, const QString &password, bool enabled)
{
    Settings s;
    s.setString(QStringLiteral("Autodenlu"), QStringLiteral("denName"), name);
    // The cipher can be undone by anyone who reads the file and the key, so
    // the password stays only where the automatic log-in needs it.
    s.setString(QStringLiteral("Autodenlu"), QStringLiteral("mima"),
                enabled ? KeyedTextCipher(password, cipherKey(), 0) : QString());
    s.setBoolean(QStringLiteral("netse"), QStringLiteral("Autodenlu"), enabled);
    s.setBoolean(QStringLiteral("netsecaho"), QStringLiteral("Yesautosss"), enabled);
}

void AutoLoginSettings::setEnabled(bool enabled)
{
    Settings s;
    s.setBoolean(QStringLiteral("netse"), QStringLiteral("Autodenlu"), enabled);
    if (!enabled)
        s.setString(QStringLiteral("Autodenlu"), QStringLiteral("mima"), QString());
}

bool LoadOperatorList(const ShiftStore &store, OperatorSession &session)
{
    session.operatorList.clear();
    const auto rows = store.operators();
    if (!rows)
        return false;
    for (const auto &r : *rows)
        if (r.name != OperatorNames::Hidden)
            session.operatorList.push_back({r, false, {}});
    return true;
}

bool denglu(ShiftStore &store, OperatorSession &session, LoginUi &loginUi, HandoverUi &handoverUi,
            Prompter &prompter, const Clock &clock, DataServerUi *dataServer)
{
    const AutoLoginSettings autoLogin = AutoLoginSettings::read();
    if (autoLogin.enabled && autoLogin.name.isEmpty()) {
        prompter.showMessage(QStringLiteral("设置自动登录，但又没有用户名，不能登录。请删除lterv.ini文件重新设置过！"));
        return false;
    }
    if (!reachOperators(store, session, dataServer)) {
        WriteErrorLog(QStringLiteral("DataModule4.DataModuleCreate: ") + store.lastError());
        prompter.showMessage(QStringLiteral("不能连接数据库服务器，可有网络不或数据库服务器没有打开！"));
        return false;
    }
    if (autoLogin.enabled) {
        for (auto &entry : session.operatorList) {
            if (entry.row.name == autoLogin.name && store.passwordMatches(entry.row, autoLogin.password))
                return acceptOperator(store, session, entry, handoverUi, prompter, clock);
        }
    }

    QStringList names;
    for (const auto &e : session.operatorList)
        names << e.row.name;
    const QString onDuty = store.onDutyOperator();
    const QString preselected = names.contains(onDuty) ? onDuty : names.value(0);
    const auto answer = loginUi.askLogin(names, preselected);
    if (!answer)
        return false;
    OperatorEntry *entry = findEntry(session, answer->name);
    if (!entry)
        return false;
    const QString stored = entry->row.mima.trimmed();
    if (stored.isEmpty()) {
        // An account without any stored password is let in as typed, without
        // the hand-over question and without touching the settings.
        session.set(entry->row.name, entry->row.jiexian);
        entry->loggedIn = true;
        entry->loginTime = clock.now();
        return true;
    }
    if (!store.passwordMatches(entry->row, answer->password)) {
        prompter.showMessage(QStringLiteral("用户名或密码不对！"));
        return false;
    }
    if (!acceptOperator(store, session, *entry, handoverUi, prompter, clock))
        return false;
    AutoLoginSettings::write(entry->row.name, answer->password.trimmed(), answer->autoLogin);
    return true;
}

QString HeadlessLogin(ShiftStore &store, OperatorSession &session, const Clock &clock)
{
    const AutoLoginSettings autoLogin = AutoLoginSettings::read();
    // Without a window there is no log-in dialog to fall back to: the stored
    // name and password are used whether or not the start-up log-in is automatic.
    if (autoLogin.name.isEmpty())
        return QStringLiteral("no automatic log-in name is set; run ltservice --set-autologin NAME first");
    if (!LoadOperatorList(store, session))
        return QStringLiteral("cannot read the operators: ") + store.lastError();
    for (auto &entry : session.operatorList) {
        if (entry.row.name == autoLogin.name && store.passwordMatches(entry.row, autoLogin.password)) {
            session.set(entry.row.name, entry.row.jiexian);
            entry.loggedIn = true;
            entry.loginTime = clock.now();
            return QString();
        }
    }
    return QStringLiteral("the automatic log-in settings do not match an operator (name \"%1\"); "
                          "run ltservice --set-autologin NAME again")
        .arg(autoLogin.name);
}

QString SetAutoLogin(ShiftStore &store, const QString &name, const QString &password)
{
    const auto row = store.findOperator(name);
    if (!row || row->name == OperatorNames::Hidden)
        return QStringLiteral("no operator named \"%1\"").arg(name);
    if (!store.passwordMatches(*row, password))
        return QStringLiteral("wrong password for operator \"%1\"").arg(name);
    AutoLoginSettings::write(row->name, password.trimmed(), true);
    return QString();
}
