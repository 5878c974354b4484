#pragma once
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

#include "clientlink/companionwire.h"
#include "storage/guardedsql.h"

#include <optional>

class CompanionPeer;
class CompanionServer;
class Service;
class TLlves;

// The companion console service: a phone app or a second desk logs in,
// reads the settings, packages and machine states, opens and closes PCs,
// tops up and moves card money, adds members and runs statements. Every
// request runs on the main event loop through the same operations as the
// console; every change of a session reaches each connected companion as a
// push (command 19).
//
// Every request must carry the connection password (`cipass`); statement
// commands and every command that changes something also need an operator
// logged in (command 23) from the requesting address.
class CompanionService : public QObject {
    Q_OBJECT
public:
    explicit CompanionService(Service &service, QObject *parent = nullptr);
    ~CompanionService() override;

    // Opens the port; false when it cannot be bound.
    bool start(quint16 port);
    void stop();
    CompanionServer *server() const { return m_server.get(); }

    // A companion logged in from an address.
    struct SessionRecord {
        QString operatorName;
        QString address;
        QDateTime loginTime;
    };
    const QHash<QString, SessionRecord> &sessions() const { return m_sessions; }

    // The 13 payload (settings, packages, levels, bonuses, machines) and
    // a machine's state record (tests, benchmarks).
    QByteArray snapshotPayload();
    QByteArray machineRecord(const TLlves &s);

    static QString wrongPasswordText() { return QStringLiteral("连接主收费机密码不对"); }
    static QString loginRequiredText() { return QStringLiteral("请先登录次收费机！"); }
    static QString portBusyText() { return QStringLiteral("8903端口被占用，需要重启动系统！"); }

private:
    using Header = CompanionWire::Header;
    void handle(CompanionPeer &peer, const CompanionWire::Message &m);
    bool passwordOk(const Header &h) const;
    const SessionRecord *loggedIn(const CompanionPeer &peer) const;
    // The rights of the operator `who` as stored now (an owner may change
    // them while the companion stays logged in); nullopt when the account
    // is gone.
    std::optional<int> storedRights(const SessionRecord &who);
    // The console's rights test for the operator of this request; the
    // refusal text lands in *refusal.
    bool allowed(int right, QString *refusal, const QString &refusalText = QString());
    GuardedTableCheck tableCheck(QString *refusal);
    void push(const TLlves &s, CompanionPeer *only = nullptr);
    // One statement of a statement command, guarded by `check`.
    bool runStatement(const QString &sql, SqlResult *rs, QString *error, const GuardedTableCheck &check, bool *refused);

    void statements(CompanionPeer &peer, const Header &h);             // 1
    void operatorCheck(CompanionPeer &peer, const Header &h);          // 5
    void markOperator(CompanionPeer &peer, const Header &h);           // 6
    void settingsFile(CompanionPeer &peer);                            // 9
    void addMember(CompanionPeer &peer, const Header &h);              // 10
    void openMachine(CompanionPeer &peer, const Header &h);            // 11
    void closeMachine(CompanionPeer &peer, const Header &h);           // 12
    void topUp(CompanionPeer &peer, const Header &h);                  // 14
    void transfer(CompanionPeer &peer, const Header &h);               // 15
    void cardDetails(CompanionPeer &peer, const Header &h);            // 16
    void passwordCheck(CompanionPeer &peer, const Header &h);          // 20
    void changeMachine(CompanionPeer &peer, const Header &h);          // 21
    void mainStatements(CompanionPeer &peer, const Header &h, int mili); // 22, 24
    void login(CompanionPeer &peer, const Header &h);                  // 23

    Service &m_service;
    std::unique_ptr<CompanionServer> m_server;
    QHash<QString, SessionRecord> m_sessions;  // by address
    QString m_lastAddress, m_lastUser;          // the last command 6
    int m_requestRights = 0;                    // of the operator of the request being handled
};
