// The physical limit for the client-link benchmark: a loopback server that
// only reassembles client records, checks their markers and answers a login
// with the same three records the real server sends (49, 51, 126), without
// any storage, billing or machine list. Its CPU per record is printed next
// to the real server's by run-bench.sh. It uses the same TCP streams as the
// real server, so the difference between the two is the server's own work.
#include "clientlink/recordreassembler.h"
#include "clientlink/tcpstream.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"

#include <QCoreApplication>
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

void serve(TcpStream *stream, const AgentMarkers &markers)
{
    auto re = std::make_shared<RecordReassembler>(MakeClientRecordReassembler(markers));
    stream->setDataHandler([stream, re, markers](const char *data, qsizetype size) {
        re->feed(data, size, [&](const char *bytes) {
            const ClientRecord rec = ClientRecord::decode(bytes);
            if (!IsAcceptedRecord(rec, markers))
                return;
            ++g_records;
            if (rec.code == ClientCode::Login) {
                const LoginText l = ParseLoginText(rec.text);
                stream->write(reply(ServerCode::LoginReceived, rec.name, LoginAckText(1), markers));
                stream->write(reply(ServerCode::LoginAccepted, rec.name,
                                    LoginAcceptText(1, l.card, LoginMiddleText(1, l.password, 0), "50"), markers));
                stream->write(reply(ServerCode::SessionStart, rec.name, "0", markers));
            }
        });
    });
    QObject::connect(stream, &TcpStream::closed, stream, &QObject::deleteLater);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(QString::fromLatin1(argv[1]).toUInt()) : 0;
    const int seconds = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 60;
    TcpStreamListener server;
    server.setMaxPendingConnections(1000);
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "minimal server: cannot listen on %u\n", port);
        return 1;
    }
    const AgentMarkers markers;
    QObject::connect(&server, &TcpStreamListener::streamAccepted, &server,
                     [&](TcpStream *s) { serve(s, markers); });
    QTimer::singleShot(std::max(1, seconds) * 1000, &app, &QCoreApplication::quit);
    std::printf("listening %u\n", server.serverPort());
    std::fflush(stdout);
    const int rc = app.exec();
    std::printf("records %llu\n", static_cast<unsigned long long>(g_records));
    return rc;
}
