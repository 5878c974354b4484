// ltcompanion: a second desk on the command line. Speaks the companion
// console protocol to ltservice: log-in, machine snapshot, live pushes,
// opening and closing PCs, top-ups, card moves, card details, new members
// and statements. See --help.
#include "clientlink/companionwire.h"
#include "common/helpers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTextStream>
#include <QtEndian>

#include <cstdio>
#include <iostream>
#include <string>

using CompanionWire::Header;

namespace {

// A run goes one way: main() checks the arguments, reads the credentials, connects, sends one
// request (after a log-in for commands that change something or run SQL) and turns the reply into
// printed lines and one of these codes. kRefused means the server answered with something other
// than the expected success. kUsage also covers a failed connection and a damaged snapshot or
// result set, so a script cannot read 2 as a typing mistake alone.
enum Exit { kOk = 0, kRefused = 1, kUsage = 2 };

// Flushed line by line: stdout into a pipe is block-buffered, and a program reading "watch" would
// otherwise see changes long after they arrived.
void out(const QString &text) { std::printf("%s\n", text.toUtf8().constData()); std::fflush(stdout); }
void err(const QString &text) { std::fprintf(stderr, "ltcompanion: %s\n", text.toUtf8().constData()); }

// Who we are: the connection password and the operator, never from the
// command line (it shows in the process list).
struct Credentials {
    QString password;       // connection password ("次收费端连接密码")
    QString user;
    QString userPassword;
    QString cardPassword;   // the card's password for "move", the new member's for "add-member"
    // Applies only when the credentials hold no such key; an empty "cipherkey=" line replaces it
    // with an empty text.
    QString cipherKey = QStringLiteral("90417");
    QString adapter = QStringLiteral("ltcompanion");
};

// Keys match in any letter case and with blanks around them. The three passwords are stored
// exactly as given, since a blank may belong to them; the other values are trimmed. An unknown key
// is ignored without a message, and of a repeated key the last one wins.
void takeKey(Credentials &c, const QString &key, const QString &value)
{
    const QString k = key.trimmed().toLower();
    if (k == QLatin1String("password"))
        c.password = value;
    else if (k == QLatin1String("user"))
        c.user = value.trimmed();
    else if (k == QLatin1String("userpassword"))
        c.userPassword = value;
    else if (k == QLatin1String("cardpassword"))
        c.cardPassword = value;
    else if (k == QLatin1String("cipherkey"))
        c.cipherKey = value.trimmed();
    else if (k == QLatin1String("adapter"))
        c.adapter = value.trimmed();
}

// A file of key=value lines, or one line of stdin: the same keys separated
// by tabs ("password=…<TAB>user=…<TAB>userpassword=…").
bool loadCredentials(const QString &file, Credentials &c, QString *error)
{
    QString text;
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(file);
            return false;
        }
        text = QString::fromUtf8(f.readAll());
    } else {
        // Reads a single line and blocks until it comes or the input ends. With empty input
        // nothing is set and the function still returns true, so the defaults stay in place.
        std::string first;
        std::getline(std::cin, first);
        // Tabs become line ends so that both forms run through the loop below. A value given on
        // standard input therefore cannot contain a tab, while one in a file can.
        text = QString::fromStdString(first).replace(QLatin1Char('\t'), QLatin1Char('\n'));
    }
    for (const QString &l : text.split(QLatin1Char('\n'))) {
        QString line = l;
        // A file with Windows line ends leaves a CR here. It has to go before takeKey(), which
        // does not trim passwords and would make it their last character.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The first "=" divides key and value, so "password=a=b" gives the password "a=b". Lines
        // without "=", or with nothing before it, are passed over, as are those whose first
        // non-blank character is "#".
        if (eq > 0 && !line.trimmed().startsWith(QLatin1Char('#')))
            takeKey(c, line.left(eq), line.mid(eq + 1));
    }
    return true;
}

// One blocking conversation over one socket. request() writes, and next() or countedLines()
// collects the reply: both first use up what m_reader already holds and only then call wait(),
// which feeds it more bytes from the socket. open() comes first, and the caller picks the
// collecting method that fits the command it sent.
class Connection {
public:
    Connection(const Credentials &c, int timeoutMs) : m_cred(c), m_timeout(timeoutMs) {}

    bool open(const QString &host, quint16 port)
    {
        m_socket.connectToHost(host, port);
        return m_socket.waitForConnected(m_timeout);
    }

    // The header is taken by value because the connection password and the adapter are added to it
    // here. They go with every request, the log-in included, so callers never set them.
    void request(Header h, const QByteArray &payload = {})
    {
        h.set(QStringLiteral("cipass"), KeyedTextCipher(m_cred.password, m_cred.cipherKey, 0));
        h.set(QStringLiteral("NetMacadr"), m_cred.adapter);
        m_socket.write(CompanionWire::encodeRequest(h, payload));
        // No event loop runs in this program to send the buffered bytes later, so the write is
        // pushed out at once.
        m_socket.flush();
    }

    // The next message or line; pushes (19) go to `onPush` unless wanted.
    std::optional<CompanionWire::ReplyReader::Item> next(bool keepPushes = false, int timeoutMs = -1)
    {
        QElapsedTimer t;
        t.start();
        // The limit covers the whole call, not each read: with 10000 ms and 4000 already spent on
        // pushes, the next wait gets 6000. A steady stream of pushes thus cannot keep a caller
        // waiting without end.
        const int limit = timeoutMs < 0 ? m_timeout : timeoutMs;
        for (;;) {
            // One read may bring several items, so the reader is emptied before the socket is
            // waited on; otherwise a reply that is already here could sit until the time ran out.
            while (std::optional<CompanionWire::ReplyReader::Item> item = m_reader.take()) {
                if (!keepPushes && item->message && item->message->header.value(QStringLiteral("mili")) == QLatin1String("19"))
                    continue;
                return item;
            }
            // An unreadable stream, a lost connection and a timeout all give the same empty
            // result; a caller that must tell them apart needs its own clock, as "watch" has.
            if (m_reader.failed() || !wait(limit - int(t.elapsed())))
                return std::nullopt;
        }
    }

    // The reply of card details: pushes first, then the counted lines.
    std::optional<QStringList> countedLines()
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // Complete messages in front of the lines are dropped. When take() yields nothing, the
            // message has only partly arrived and the loop leaves to wait for the rest.
            while (m_reader.messageNext()) {
                if (!m_reader.take())
                    break;
            }
            // Asked again because the loop above may have stopped at a half-received message,
            // whose bytes must not be taken for counted lines.
            if (!m_reader.messageNext())
                if (std::optional<QStringList> l = m_reader.takeCountedLines())
                    return l;
            if (m_reader.failed() || !wait(m_timeout - int(t.elapsed())))
                return std::nullopt;
        }
    }

    // Logs the operator in (command 23); the server's text on a refusal.
    bool login(QString *text)
    {
        Header h;
        h.set(QStringLiteral("mili"), 23);
        h.set(QStringLiteral("UseName"), m_cred.user);
        h.set(QStringLiteral("PassWord"), m_cred.userPassword);
        h.set(QStringLiteral("NetMacAdr"), m_cred.adapter);
        request(h);
        // next() drops machine pushes, so one that arrives ahead of the answer is not mistaken for
        // it.
        const std::optional<CompanionWire::ReplyReader::Item> r = next();
        if (!r || !r->message) {
            *text = QStringLiteral("no answer to the log-in");
            return false;
        }
        const Header &rh = r->message->header;
        if (rh.has(QStringLiteral("error"))) {
            *text = rh.value(QStringLiteral("error"));
            return false;
        }
        *text = rh.value(QStringLiteral("xing"));
        // Only the exact value "1" counts as logged in. *text is filled on success too, and may be
        // empty on a refusal, for which main() has a text of its own.
        return rh.value(QStringLiteral("yesdenlu")) == QLatin1String("1");
    }

    QString errorString() const { return m_socket.errorString(); }

private:
    bool wait(int ms)
    {
        // The callers pass limit minus elapsed time, which can fall below zero, and Qt takes -1 as
        // "wait for ever"; hence the check before waitForReadyRead().
        if (ms <= 0 || m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        if (!m_socket.waitForReadyRead(ms))
            return false;
        m_reader.feed(m_socket.readAll());
        return true;
    }

    // A reference, not a copy: the credentials must outlive the connection. main() declares them
    // first, so they are destroyed after it.
    const Credentials &m_cred;
    int m_timeout;
    QTcpSocket m_socket;
    // Kept between calls, so bytes that came in behind one reply are still there for the next one,
    // for example after the log-in.
    CompanionWire::ReplyReader m_reader;
};

// The billing flag decides only for image 0 and for numbers not listed: 0 with billing set gives
// "billing", 9 without it gives "state9". For 1 to 6 the image alone counts.
QString stateText(int image, bool billing)
{
    switch (image) {
    case 0: return billing ? QStringLiteral("billing") : QStringLiteral("off");
    case 1: return QStringLiteral("idle");
    case 2: return QStringLiteral("billing");
    case 3: return QStringLiteral("special");
    case 4: return QStringLiteral("package");
    case 5: return QStringLiteral("billing?");
    case 6: return QStringLiteral("admin");
    default: return billing ? QStringLiteral("billing") : QStringLiteral("state%1").arg(image);
    }
}

QString machineLine(const CompanionWire::MachineState &m)
{
    // A machine that is not billing shows "-" for card and start and 0 for minutes and charge,
    // whatever its record holds. A billing one with an unreadable start also shows "-".
    const QString start = m.billing && m.start.isValid() ? m.start.toString(QStringLiteral("MM-dd hh:mm")) : QStringLiteral("-");
    // The order must match the heading that "machines" prints. All seven values go into one arg()
    // call, which replaces in a single pass, so a "%1" inside a card or area text stays as it is.
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
        .arg(m.mi, stateText(m.image, m.billing), m.billing ? m.card : QStringLiteral("-"), m.area, start,
             QString::number(m.billing ? m.usedMinutes : 0), MoneyText2(m.billing ? m.charged : 0));
}

void printTable(const CompanionWire::ResultTable &t)
{
    out(t.columns.join(QLatin1Char('\t')));
    for (const QStringList &row : t.rows)
        out(row.join(QLatin1Char('\t')));
}

// A reply that is the wrong-password refusal.
bool refusedConnection(const CompanionWire::ReplyReader::Item &item, QString *text)
{
    // Looks only for an "error" field, so it fits the reply to any command; *text is left alone
    // when there is none.
    if (item.message && item.message->header.has(QStringLiteral("error"))) {
        *text = item.message->header.value(QStringLiteral("error"));
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ltcompanion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LT_VERSION));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A second desk: speaks the companion console protocol to ltservice.\n"
        "Commands:\n"
        "  machines                       the machines (PC, state, card, area, start, minutes, charge)\n"
        "  watch                          print every machine change as it arrives\n"
        "  open PC --prepaid X [--package MIN] [--class C] [--name N] [--card C]\n"
        "  close PC [--charged X] [--change Y]\n"
        "  topup CARD AMOUNT [--bonus B]\n"
        "  move CARD NEWCARD              (the card's password: cardpassword of the credentials)\n"
        "  card CARD\n"
        "  add-member CARD [--money M] [--name N] [--class I] [--doc-type T] [--doc-number D]\n"
        "                                 (the member's password: cardpassword of the credentials)\n"
        "  sql \"STATEMENT\"                (one statement per line; prints result sets as tables)\n"
        "Credentials (never on the command line): --credentials FILE of key=value lines, or the\n"
        "first line of standard input with the same pairs separated by tabs. Keys: password\n"
        "(connection password), user, userpassword, cardpassword, cipherkey (default 90417), adapter.\n"
        "Exit status: 0 done, 1 refused (the server's text on stderr), 2 usage or connection error."));
    p.addHelpOption();
    p.addVersionOption();
    const QCommandLineOption server("server", "Server HOST:PORT (default 127.0.0.1:8903).", "host:port", "127.0.0.1:8903");
    const QCommandLineOption credentials("credentials", "File with the credentials.", "file");
    const QCommandLineOption timeout("timeout", "Milliseconds to wait for an answer.", "ms", "10000");
    const QCommandLineOption prepaid("prepaid", "Money paid in.", "yuan", "0");
    const QCommandLineOption package("package", "Package minutes (a package session).", "minutes", "0");
    const QCommandLineOption cardClass("class", "Card class (open) or class position (add-member).", "class");
    const QCommandLineOption name("name", "Holder name.", "name");
    const QCommandLineOption card("card", "Temporary card number.", "card");
    const QCommandLineOption charged("charged", "Amount collected (temporary cards).", "yuan");
    const QCommandLineOption change("change", "Change given back.", "yuan", "0");
    const QCommandLineOption bonus("bonus", "Bonus of a top-up.", "yuan", "0");
    const QCommandLineOption money("money", "Money of a new member.", "yuan", "0");
    const QCommandLineOption docType("doc-type", "Identity document type.", "n", "0");
    const QCommandLineOption docNumber("doc-number", "Identity document number.", "text", "-");
    const QCommandLineOption count("count", "watch: stop after this many changes.", "n", "0");
    const QCommandLineOption duration("duration", "watch: stop after this many seconds.", "s", "0");
    p.addOptions({server, credentials, timeout, prepaid, package, cardClass, name, card, charged, change, bonus, money,
                  docType, docNumber, count, duration});
    p.addPositionalArgument("command", "What to do (see above).");
    // Handles --help, --version and unknown options by itself and ends the program there; the code
    // below sees only a command line that parsed.
    p.process(app);

    const QStringList args = p.positionalArguments();
    if (args.isEmpty()) {
        err(QStringLiteral("no command (see --help)"));
        return kUsage;
    }
    const QString command = args.first();
    // The number of arguments after the command, options not included: "topup 1001 50" has two.
    // The check below rejects unknown commands and wrong counts together, so args[1] and args[2]
    // can be used further down without another test.
    static const QHash<QString, int> arity{{"machines", 0}, {"watch", 0}, {"open", 1}, {"close", 1}, {"topup", 2},
                                           {"move", 2},     {"card", 1},  {"add-member", 1}, {"sql", 1}};
    if (!arity.contains(command) || args.size() - 1 != arity.value(command)) {
        err(QStringLiteral("usage: %1 (see --help)").arg(command));
        return kUsage;
    }
    const QString address = p.value(server);
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const quint16 port = colon > 0 ? quint16(address.mid(colon + 1).toUInt(&portOk)) : 0;
    if (!portOk || port == 0) {
        err(QStringLiteral("--server must be HOST:PORT"));
        return kUsage;
    }
    Credentials cred;
    QString error;
    if (!loadCredentials(p.value(credentials), cred, &error)) {
        err(error);
        return kUsage;
    }

    // A value that is no number reads as 0, and the floor of 100 ms keeps such a timeout from
    // failing every wait at once.
    Connection c(cred, std::max(100, p.value(timeout).toInt()));
    if (!c.open(address.left(colon), port)) {
        err(QStringLiteral("cannot connect to %1: %2").arg(address, c.errorString()));
        return kUsage;
    }
    // This and refused() print the message and hand back the exit code, so a branch can end with a
    // single return.
    const auto noAnswer = [] {
        err(QStringLiteral("no answer from the server"));
        return kUsage;
    };
    const auto refused = [](const QString &text) {
        err(text);
        return kRefused;
    };
    QString text;

    // These two and "card" run without an operator log-in; the connection password in the request
    // is enough.
    if (command == QLatin1String("machines") || command == QLatin1String("watch")) {
        Header h;
        h.set(QStringLiteral("mili"), 13);
        c.request(h);
        std::optional<CompanionWire::ReplyReader::Item> r = c.next();
        if (!r)
            return noAnswer();
        if (refusedConnection(*r, &text))
            return refused(text);
        if (command == QLatin1String("machines")) {
            if (!r->message || r->payloadBroken)
                return noAnswer();
            const QByteArray &b = r->message->payload;
            qsizetype pos = 0;
            // Steps over one block: a 32-bit little-endian count, then that many records of a
            // fixed size. A count of 2 with 240-byte records moves pos by 4 + 480 = 484. A
            // negative count, or one that runs past the end, gives false.
            auto skip = [&](int recordSize) {
                if (pos + 4 > b.size())
                    return false;
                const qint32 n = qFromLittleEndian<qint32>(b.constData() + pos);
                pos += 4 + qsizetype(n) * recordSize;
                return n >= 0 && pos <= b.size();
            };
            // Four blocks stand before the machine states and must be passed in this order. The
            // first failure stops the chain, so pos is not used again after a bad count.
            if (!skip(1) || !skip(240) || !skip(128) || !skip(144)) {
                err(QStringLiteral("the snapshot is damaged"));
                return kUsage;
            }
            out(QStringLiteral("PC\tstate\tcard\tarea\tstart\tminutes\tcharge"));
            // The rest of the payload is state records without a count. A remainder shorter than
            // one record is left out, and a record that does not parse is skipped without ending
            // the list.
            for (; pos + CompanionWire::kStateRecordBytes <= b.size(); pos += CompanionWire::kStateRecordBytes)
                if (const auto m = CompanionWire::parseStateRecord(b.mid(pos, CompanionWire::kStateRecordBytes)))
                    out(machineLine(*m));
            return kOk;
        }
        const int wanted = p.value(count).toInt();
        const int seconds = p.value(duration).toInt();
        QElapsedTimer since;
        since.start();
        // Printed only after the first answer came without a refusal, so whoever started the
        // program can take it as the sign that the server accepted the connection. The snapshot in
        // that answer is not shown.
        out(QStringLiteral("watching"));
        for (int seen = 0; wanted <= 0 || seen < wanted;) {
            // With --duration 10 and 4 seconds gone, 6000 ms remain. Without a duration each wait
            // gets a day, counted afresh after every item.
            const int left = seconds > 0 ? int(seconds * 1000 - since.elapsed()) : 24 * 3600 * 1000;
            if (left <= 0)
                break;
            // Pushes are what is wanted here, so next() is told to keep them.
            r = c.next(true, left);
            if (!r) {
                // An empty result may mean that the time is up or that the connection is gone.
                // Only the first is a normal end, and the clock tells which it was.
                if (seconds > 0 && since.elapsed() >= seconds * 1000)
                    break;
                err(QStringLiteral("the connection ended"));
                return kUsage;
            }
            if (!r->message || r->message->header.value(QStringLiteral("mili")) != QLatin1String("19"))
                continue;
            if (const auto m = CompanionWire::parseStateRecord(r->message->payload)) {
                out(machineLine(*m));
                // Only printed changes count towards --count; other messages and records that do
                // not parse do not.
                ++seen;
            }
        }
        return kOk;
    }

    if (command == QLatin1String("card")) {
        Header h;
        h.set(QStringLiteral("mili"), 16);
        h.set(QStringLiteral("caho"), args[1]);
        c.request(h);
        const std::optional<QStringList> lines = c.countedLines();
        if (!lines)
            return noAnswer();
        for (const QString &l : *lines)
            out(l);
        // The lines are printed either way, but a reply of one line or none counts as a refusal.
        return lines->size() > 1 ? kOk : kRefused;
    }

    // Everything else changes something or reads statements: log in first.
    if (!c.login(&text))
        return refused(text.isEmpty() ? QStringLiteral("log-in refused") : text);

    Header h;
    if (command == QLatin1String("open")) {
        h.set(QStringLiteral("mili"), 11);
        h.set(QStringLiteral("mi"), args[1]);
        // Without --card the PC's own name goes out as the card number.
        h.set(QStringLiteral("caho"), p.isSet(card) ? p.value(card) : args[1]);
        const int minutes = p.value(package).toInt();
        // Flag and minutes both follow from --package: 120 sends 1 and 120, while the default
        // sends 0 and 0.
        h.set(QStringLiteral("usbaotimed"), minutes > 0 ? 1 : 0);
        h.set(QStringLiteral("baoUstime"), minutes);
        h.set(QStringLiteral("yufei"), p.value(prepaid));
        h.set(QStringLiteral("szName"), p.isSet(name) ? p.value(name) : QStringLiteral("-"));
        h.set(QStringLiteral("shenfentype"), p.value(docType));
        h.set(QStringLiteral("shenfenho"), p.value(docNumber));
        h.set(QStringLiteral("cfeiName"), p.isSet(cardClass) ? p.value(cardClass) : QStringLiteral("临时卡"));
    } else if (command == QLatin1String("close")) {
        h.set(QStringLiteral("mili"), 12);
        h.set(QStringLiteral("mi"), args[1]);
        // Sent only when given, so the server can tell "no amount stated" from an amount of 0; the
        // change below always goes out, as 0 by default.
        if (p.isSet(charged))
            h.set(QStringLiteral("xiji"), p.value(charged));
        h.set(QStringLiteral("sifei"), p.value(change));
        h.set(QStringLiteral("UseName"), cred.user);
    } else if (command == QLatin1String("topup")) {
        h.set(QStringLiteral("mili"), 14);
        h.set(QStringLiteral("caho"), args[1]);
        h.set(QStringLiteral("addfei"), args[2]);
        h.set(QStringLiteral("yaofeis"), p.value(bonus));
        h.set(QStringLiteral("catype"), 0);
    } else if (command == QLatin1String("move")) {
        h.set(QStringLiteral("mili"), 15);
        h.set(QStringLiteral("caho"), args[1]);
        h.set(QStringLiteral("newcaho"), args[2]);
        h.set(QStringLiteral("mima"), cred.cardPassword);
    } else if (command == QLatin1String("add-member")) {
        h.set(QStringLiteral("mili"), 10);
        h.set(QStringLiteral("caho"), args[1]);
        h.set(QStringLiteral("mima"), cred.cardPassword);
        h.set(QStringLiteral("yufei"), p.value(money));
        // The same --class option that names a card class for "open" is a position here, 0 when
        // left out.
        h.set(QStringLiteral("cajitype"), p.isSet(cardClass) ? p.value(cardClass) : QStringLiteral("0"));
        h.set(QStringLiteral("Name"), p.isSet(name) ? p.value(name) : QStringLiteral("-"));
        h.set(QStringLiteral("ZhenType"), p.value(docType));
        h.set(QStringLiteral("ZhenHao"), p.value(docNumber));
        h.set(QStringLiteral("UseName"), cred.user);
    } else {
        // Only "sql" can get here: the arity table let no unknown command through, and the
        // commands without log-in have already returned.
        h.set(QStringLiteral("mili"), 22);
        h.set(QStringLiteral("SQL"), args[1]);
    }
    c.request(h);
    const std::optional<CompanionWire::ReplyReader::Item> r = c.next();
    if (!r)
        return noAnswer();
    if (refusedConnection(*r, &text))
        return refused(text);
    if (command == QLatin1String("open")) {
        // Success is this exact line; any other is shown to the user as the reason. The commands
        // below work the same way, each with its own success text.
        if (r->line == QLatin1String("OKOK_Goodbye!")) {
            out(QStringLiteral("%1 opened").arg(args[1]));
            return kOk;
        }
        return refused(QStringLiteral("%1 not opened (%2)").arg(args[1], r->line));
    }
    if (command == QLatin1String("close")) {
        if (r->line == QLatin1String("YESOK")) {
            out(QStringLiteral("%1 closed").arg(args[1]));
            return kOk;
        }
        return refused(QStringLiteral("%1 not closed (%2)").arg(args[1], r->line));
    }
    if (command == QLatin1String("topup") || command == QLatin1String("move")) {
        if (r->line == QStringLiteral("充值成功！")) {
            out(r->line);
            return kOk;
        }
        return refused(r->line);
    }
    if (command == QLatin1String("add-member")) {
        // The answer may come as a message or as a bare line; either way the text is compared with
        // the success text and shown.
        const QString xing = r->message ? r->message->header.value(QStringLiteral("xing")) : r->line;
        if (xing == QStringLiteral("加入成功!")) {
            out(xing);
            return kOk;
        }
        return refused(xing);
    }
    // sql
    if (!r->message || r->payloadBroken)
        return noAnswer();
    const QByteArray &b = r->message->payload;
    qsizetype pos = 0;
    // readResultSet() moves pos past the set it has read, which is what ends this loop. An empty
    // payload prints no table, just the "OK".
    while (pos < b.size()) {
        const std::optional<CompanionWire::ResultTable> t = CompanionWire::readResultSet(b, pos);
        // Tables read before the damaged one are already printed; the missing "OK" at the end and
        // the exit code show that the output is incomplete.
        if (!t) {
            err(QStringLiteral("a result set is damaged"));
            return kUsage;
        }
        printTable(*t);
    }
    out(QStringLiteral("OK"));
    return kOk;
}
