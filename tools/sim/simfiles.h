#pragma once
#include "clientlink/fileservice.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <functional>

class QTcpSocket;
class QTimer;

// One simulated PC's conversation with the client file and command service:
// the upgrade (fetch the list of files on offer, fetch each file and check
// its size, report the machine upgraded), a change of machine, and the list
// of free PCs. It reports one line per result and deletes itself when done.
class SimFileClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString serverHost = QStringLiteral("127.0.0.1");
        quint16 port = 8993;
        QHostAddress bind;   // the PC's own address (null: any)
        int timeoutMs = 10000;
    };
    SimFileClient(QString machine, Options options, QObject *parent = nullptr);

    void upgrade();
    void changeMachine(const QString &target);
    void freeMachines();

    std::function<void(const QString &line)> report;

private:
    enum class Expect { Line, File, Names };
    void begin(const QString &request, Expect expect);
    void onData();
    void fileDone(const QByteArray &bytes);
    void finish(const QString &result);
    void send(const QString &line);

    QString m_mi;
    Options m_opt;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr;
    FileServiceReader m_reader;
    QString m_first;            // first request, sent once connected
    Expect m_expect = Expect::Line;
    // A file reply: its size once the head line is in; -1 before.
    qint64 m_size = -1;
    bool m_bytesIn = false;
    QByteArray m_body;
    int m_names = -1;           // names still to come
    QStringList m_nameList;
    // The upgrade: files still to fetch, and how many came.
    bool m_upgrading = false;
    bool m_reporting = false;  // UPDATEFILEOK sent
    bool m_gotList = false;
    QStringList m_files;
    int m_fetched = 0;
    QString m_current;
    bool m_done = false;
};
