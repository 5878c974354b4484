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

// Loads the operator list (every PASS row but "moqing"); false on a query error.
bool LoadOperatorList(const ShiftStore &store, OperatorSession &session);

// The start-up log-in. Returns true with the session set, false when the
// process must end (the reason was shown through the prompter).
bool denglu(ShiftStore &store, OperatorSession &session, LoginUi &loginUi, HandoverUi &handoverUi,
            Prompter &prompter, const Clock &clock);

// The headless log-in: the stored automatic log-in name and password must
// match an operator (the Autodenlu switch is not needed without a window). No questions are asked and no hand-over is run. Returns an
// empty text on success, else the reason.
QString HeadlessLogin(ShiftStore &store, OperatorSession &session, const Clock &clock);

// --set-autologin: checks name and password against PASS and stores them as
// the automatic log-in. Returns an empty text on success, else the reason.
QString SetAutoLogin(ShiftStore &store, const QString &name, const QString &password);
