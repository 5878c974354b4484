/*
 * Plays the connection of one simulated PC. Requests are built into a ClientRecord with the PC's
 * own name, MAC and markers and written to the current stream. Incoming bytes pass through the
 * reassembler, and each whole record is decoded, applied to the session state and then emitted.
 * The state code kept in the options links both directions: records from the server change it and
 * the next hello sends it. A separate function turns a record into one line of text.
 */
#include "simpc.h"

#include "clientlink/textgrammar.h"

// The markers are read from m_opt, as the options argument has already been moved from.
SimPc::SimPc(Options options, QObject *parent)
    : QObject(parent), m_opt(std::move(options)), m_reassembler(MakeServerRecordReassembler(m_opt.markers))
{
}

SimPc::~SimPc()
{
    // The stream would report its close to handlers that use members already gone.
    dropStream();
}

// The handlers go before close(), so a deliberate drop emits neither disconnected() nor
// connectFailed(). Does nothing without a stream.
void SimPc::dropStream()
{
    if (!m_stream)
        return;
    m_stream->disconnect(this);
    m_stream->setDataHandler({});
    m_stream->close();
    m_stream->deleteLater();
    m_stream = nullptr;
}

void SimPc::connectTo(const QString &host, quint16 port)
{
    dropStream();
    // Half a record left from the previous connection must not be joined to the first bytes of the
    // new one.
    m_reassembler.reset();
    TcpStream *stream = TcpStream::connectTo(host, port, this, m_opt.local);
    m_stream = stream;
    stream->setDataHandler([this](const char *data, qsizetype size) { onReceived(data, size); });
    // Cleared for each attempt, so a failed reconnect is reported as connectFailed() even if an
    // earlier connection had succeeded.
    m_everConnected = false;
    connect(stream, &TcpStream::connected, this, [this] {
        m_everConnected = true;
        Q_EMIT connected(this);
    });
    connect(stream, &TcpStream::closed, this, [this] {
        // Only the end of an established connection is a close worth
        // reporting; a connect that failed simply leaves the PC offline.
        m_reassembler.reset();
        if (m_everConnected)
            Q_EMIT disconnected(this);
        else
            Q_EMIT connectFailed(this);
    });
}

void SimPc::sendRequest(quint16 code, const QString &text, qint32 param)
{
    ClientRecord r;
    r.name = m_opt.name;
    r.code = code;
    r.param = param;
    r.text = text;
    r.mac = m_opt.mac;
    r.markerA = m_opt.markers.a;
    r.markerB = m_opt.markers.b;
    sendRaw(r.encode());
}

// Without a connection the bytes are dropped silently, not queued. m_sent counts only writes the
// stream accepted.
void SimPc::sendRaw(const QByteArray &bytes)
{
    if (!isConnected())
        return;
    if (m_stream->write(bytes))
        ++m_sent;
}

// The state travels in the record's param field: 2 after a SessionStart, 1 after a NoSession, and
// the configured value until either arrives.
void SimPc::sendHello()
{
    sendRequest(ClientCode::Hello, m_opt.helloText, m_opt.state);
}

void SimPc::login(const QString &card, const QString &password, int ic)
{
    sendRequest(ClientCode::Login, MakeLoginText(card, password, ic));
}

// A chunk may complete no record, one or several. The callback runs once for each complete one, so
// m_received counts records, not reads.
void SimPc::onReceived(const char *data, qsizetype size)
{
    m_reassembler.feed(data, size, [this](const char *bytes) {
        ++m_received;
        handle(ServerRecord::decode(bytes));
    });
}

void SimPc::handle(const ServerRecord &rec)
{
    switch (rec.code) {
    case ServerCode::SessionStart:
        // The agent shows its session window and reports billing from now on.
        m_sessionShown = true;
        m_opt.state = 2;
        break;
    case ServerCode::NoSession:
        m_sessionShown = false;
        m_opt.state = 1;
        break;
    case ServerCode::LowBalanceWarning:
        if (m_opt.ackWarnings)
            sendRequest(ClientCode::WarningAck);
        break;
    default:
        break;
    }
    // Emitted last, so receivers already see the new session state, and a warning acknowledgement
    // has been handed to the stream before they run.
    Q_EMIT received(this, rec);
}

// The shared fields of a record mean different things by code, so the switch picks both the fields
// and their labels: Ustimes is minutes for a session but colour for a message.
QString DescribeServerRecord(const QString &pcName, const ServerRecord &rec)
{
    QString line = QStringLiteral("RECV %1 code=%2 to=%3").arg(pcName).arg(rec.code).arg(rec.machineName);
    auto add = [&line](const char *key, const QString &value) {
        line += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + value;
    };
    switch (rec.code) {
    case ServerCode::SessionChanged:
    case ServerCode::SessionStart:
    case ServerCode::SessionData:
        add("caho", rec.caho);
        add("away", rec.useWajipass);
        add("catype", QString::number(rec.catype));
        add("jifeitype", QString::number(rec.jifeitype));
        add("statime", FromDayCount(rec.statime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        add("minutes", QString::number(rec.Ustimes));
        add("xifei", DecimalText(rec.xifei));
        add("gamefei", DecimalText(rec.gamefei));
        add("yufei", DecimalText(rec.yufei));
        add("v276", QString::number(rec.word276));
        break;
    case ServerCode::UnlockAll:
        add("value", QString::number(rec.catype));
        break;
    case ServerCode::Settings:
        // The block may be absent; the line then ends after the machine name.
        if (rec.settings) {
            const ClientSettingsBlock &s = *rec.settings;
            add("machines", QString::number(s.machineCount));
            add("unlockAll", QString::number(s.unlockAll));
            // Printed in hex so that single bits can be read off: 26 shows as 0x1a.
            add("options", QStringLiteral("0x") + QString::number(s.itbaoyao, 16));
            add("lockAfter", QString::number(s.souscrtime));
            add("admin", s.clientUseName);
            add("noClientCheck", QString::number(s.NoClientCheck));
            add("lowSound", QString::number(s.ClentadioCheck));
            add("jpg", s.clientJpg);
        }
        // Leaves early, so a settings line has no text field, unlike the other codes.
        return line;
    case ServerCode::Restart:
    case ServerCode::Shutdown:
    case ServerCode::ForcedRestart:
    case ServerCode::Message:
    case ServerCode::LowBalanceWarning:
        add("colour", QString::number(rec.Ustimes));
        add("flag", QString::number(rec.word276));
        break;
    default:
        break;
    }
    // Placed last because the text is not escaped and may itself contain spaces or quotes.
    line += QStringLiteral(" text=\"") + rec.text + QLatin1Char('"');
    return line;
}
