// The physical limit for the client-link benchmark: a loopback server that
// only reassembles client records, checks their markers and answers a login
// with the same three records the real server sends (49, 51, 126), without
// any storage, billing or machine list. Its CPU per record is printed next
// to the real server's by run-bench.sh.
#include "clientlink/recordreassembler.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

quint64 g_records = 0;

QByteArray reply(quint16 code, const QString &name, const QString &text, const AgentMarkers &m)
{
    ServerRecord r;
    r.code = code;
    r.machineName = name;
    r.serverMarker = m.serverMarker();
    r.text = text;
    return r.encode();
}

void serve(QTcpSocket *socket, const AgentMarkers &markers)
{
    auto re = std::make_shared<RecordReassembler>(MakeClientRecordReassembler(markers));
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, re, markers] {
        const QByteArray data = socket->readAll();
        re->feed(data.constData(), data.size(), [&](const char *bytes) {
            const ClientRecord rec = ClientRecord::decode(bytes);
            if (!IsAcceptedRecord(rec, markers))
                return;
            ++g_records;
            if (rec.code == ClientCode::Login) {
                const LoginText l = ParseLoginText(rec.text);
                socket->write(reply(ServerCode::LoginReceived, rec.name, LoginAckText(1), markers));
                socket->write(reply(ServerCode::LoginAccepted, rec.name,
                                    LoginAcceptText(1, l.card, LoginMiddleText(1, l.password, 0), "50"), markers));
                socket->write(reply(ServerCode::SessionStart, rec.name, "0", markers));
            }
        });
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QString::fromLatin1(argv[1]).toUInt()) : 0;
    const int seconds = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 60;
    QTcpServer server;
    server.setMaxPendingConnections(1000);
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "minimal server: cannot listen on %u\n", port);
        return 1;
    }
    const AgentMarkers markers;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *s = server.nextPendingConnection())
            serve(s, markers);
    });
    QTimer::singleShot(std::max(1, seconds) * 1000, &app, &QCoreApplication::quit);
    std::printf("listening %u\n", server.serverPort());
    std::fflush(stdout);
    const int rc = app.exec();
    std::printf("records %llu\n", static_cast<unsigned long long>(g_records));
    return rc;
}
