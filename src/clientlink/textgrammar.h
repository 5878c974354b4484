#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The small ';'-separated grammars carried in the text field of client
// records, and the reply texts the client agent expects.

// Hello text: A;B;C;D;E — C is the client version, D the self-test result
// (integer), E the operating-system text. Missing fields are empty, D then 0.
struct HelloText {
    QString a;
    QString b;
    QString version;
    int selfTest = 0;
    QString system;
};
// nullopt when D is present but not a number (the hello text counts as absent).
std::optional<HelloText> ParseHelloText(const QString &text);
// The status word shown with the client version: "不正常", "正常", "良好" or "".
QString SelfTestWord(int selfTest);

// Fields each terminated by ';': the text after the last ';' is ignored and
// at most maxFields fields are taken.
QStringList SplitTerminatedFields(const QString &text, int maxFields);

// Login text: card;password;ic; (ic 0 when missing or not a number).
struct LoginText {
    QString card;
    QString password;
    int ic = 0;
};
LoginText ParseLoginText(const QString &text);

// Password change: n;card;old;new; (a missing ';' makes the field empty).
struct PasswordChangeText {
    QString n;
    QString card;
    QString oldPassword;
    QString newPassword;
};
PasswordChangeText ParsePasswordChangeText(const QString &text);

// Call for staff: the message is the second ';'-terminated field.
QString ParseCallMessage(const QString &text);

// Reply texts of the login exchange; n is the 1-based row of the machine.
QString LoginAckText(int n);                                         // n;DJSS_49
QString LoginMiddleText(int n, const QString &message, int reason);  // n;message;reason;NODJSS_53
QString LoginAcceptText(int n, const QString &card, const QString &middle, const QString &balance);
QString PasswordRefusedText(int n);                                  // n;DJSS_58

// Shortest decimal text of a money value ("12.5", "0", "30").
QString DecimalText(double value);

// Hello text writer for the simulator: A;B;C;D;E.
QString MakeHelloText(const HelloText &h);
// Login text writer: card;password;ic;
QString MakeLoginText(const QString &card, const QString &password, int ic = 0);
