#pragma once
#include "shifts/operatorsession.h"

#include <QString>
#include <QStringList>
#include <optional>

class Clock;
class Prompter;
class HandoverUi;

// The automatic log-in settings: netse/Autodenlu, Autodenlu/denName and the
// enciphered Autodenlu/mima.
struct AutoLoginSettings {
    bool enabled = false;
    QString name;
    QString password;  // deciphered
    static AutoLoginSettings read();
    // Writes the name, netse/Autodenlu and netsecaho/Yesautosss. The
    // password is kept (enciphered, because the automatic log-in needs it
    // back) only while the automatic log-in is on; off removes it.
    static void write(const QString &name, const QString &password, bool enabled);
    // Switches the automatic log-in on or off (the settings dialog); off
    // removes the stored password.
    static void setEnabled(bool enabled);
};

// What the log-in dialog returns.
struct LoginAnswer {
    QString name;
    QString password;
    bool autoLogin = false;
};

// The log-in dialog ("登录:"), implemented by the console, scripted by tests.
class LoginUi {
public:
    virtual ~LoginUi() = default;
    // names: the operators offered; preselected: the operator on duty when
    // listed. nullopt when cancelled.
    virtual std::optional<LoginAnswer> askLogin(const QStringList &names, const QString &preselected) = 0;
};

// Reaching the operators before the log-in: with the data-server mode on
// they live on the data server. Implemented by the front end over the
// service; scripted by tests.
class DataServerUi {
public:
    virtual ~DataServerUi() = default;
    // Makes the operators readable (connects to the data server when its
    // mode is on). False with *why when the server cannot be used.
    virtual bool connect(QString *why) = 0;
    // The data-server dialog ("修改数据库服务器：") prefilled with the
    // stored values, `why` telling what failed. True when saved (the values
    // are stored and the next connect() uses them), false when cancelled.
    virtual bool askDataServer(const QString &why) = 0;
};

// How often the start-up log-in tries to reach the operators.
constexpr int kDataServerAttempts = 3;

// Loads the operator list (every PASS row but "moqing"); false on a query error.
bool LoadOperatorList(const ShiftStore &store, OperatorSession &session);

// The start-up log-in. Returns true with the session set, false when the
// process must end (the reason was shown through the prompter). With
// `dataServer`, the operators are reached through it: a failed try opens
// its dialog, and after kDataServerAttempts failed tries (or a cancelled
// dialog) the start ends.
bool denglu(ShiftStore &store, OperatorSession &session, LoginUi &loginUi, HandoverUi &handoverUi,
            Prompter &prompter, const Clock &clock, DataServerUi *dataServer = nullptr);

// The headless log-in: the stored automatic log-in name and password must
// match an operator (the Autodenlu switch is not needed without a window). No questions are asked and no hand-over is run. Returns an
// empty text on success, else the reason.
QString HeadlessLogin(ShiftStore &store, OperatorSession &session, const Clock &clock);

// --set-autologin: checks name and password against PASS and stores them as
// the automatic log-in. Returns an empty text on success, else the reason.
QString SetAutoLogin(ShiftStore &store, const QString &name, const QString &password);
