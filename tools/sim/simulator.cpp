/*
 * Runs a crowd of simulated PCs against one server, driven by timers in a single event loop. The
 * constructor builds the PCs, and start() sets off batched connecting, staggered hellos, the
 * script and, if a login rate is set, the login load. Answers come back through onReceived(),
 * which releases a waiting script action and matches load logins with their send times. Scripted
 * logins are sent but not measured. All ways of ending meet in finish(), which prints the summary
 * and emits finished() once.
 */
#include "simulator.h"

#include "clientlink/textgrammar.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kConnectBatch = 50;     // connections opened per connect tick
constexpr int kHelloTickMs = 50;      // granularity of the hello schedule

qint64 nowNs(const QElapsedTimer &t) { return t.nsecsElapsed(); }

// Picks the nearest rank without interpolating. With 5 values, p 90 gives 0.9 * 4 + 0.5 = 4.1, so
// index 4, the largest. The vector is taken by value because it gets sorted; an empty one gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t idx = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[idx];
}

} // namespace

Simulator::Simulator(Config config, QObject *parent) : QObject(parent), m_cfg(std::move(config))
{
    for (int i = 0; i < m_cfg.count; ++i) {
        SimPc::Options o;
        o.name = machineName(i);
        o.mac = macFor(i);
        o.state = m_cfg.state;
        o.helloText = m_cfg.helloText;
        o.markers = m_cfg.markers;
        o.ackWarnings = m_cfg.ackWarnings;
        o.local = bindFor(i);
        auto pc = std::make_unique<SimPc>(o);
        // Connected before the PC's services are created. Direct slots run in connection order, so
        // a record's own line is printed ahead of the "ACT" lines it causes.
        connect(pc.get(), &SimPc::received, this, &Simulator::onReceived);
        // A hello goes out as soon as a connection stands, also after a reconnect, rather than at
        // the PC's next slot in helloTick().
        connect(pc.get(), &SimPc::connected, this, [](SimPc *p) { p->sendHello(); });
        connect(pc.get(), &SimPc::disconnected, this, [this](SimPc *p) {
            if (!m_cfg.quiet)
                print(QStringLiteral("CLOSED %1").arg(p->name()));
            reconnectLater(p);
        });
        connect(pc.get(), &SimPc::connectFailed, this, [this](SimPc *p) { reconnectLater(p); });
        // Keys are upper case so that findPc() can ignore case.
        m_byName.insert(o.name.toUpper(), pc.get());
        if (m_cfg.pcServices) {
            SimPcServices::Options so = m_cfg.services;
            if (!o.local.isNull())
                so.address = o.local;  // each PC listens on its own address
            auto services = std::make_unique<SimPcServices>(pc.get(), so);
            services->report = [this](const QString &line) { print(line); };
            m_services.push_back(std::move(services));
        }
        m_pcs.push_back(std::move(pc));
    }
    for (const QString &s : m_cfg.script)
        m_pendingScript.push_back(s);
}

Simulator::~Simulator() = default;

QString Simulator::machineName(int i) const
{
    // The digits are a minimum width: with prefix "A-", first 1 and digits 2, index 0 is "A-01"
    // and index 99 is "A-100".
    return m_cfg.prefix + QStringLiteral("%1").arg(m_cfg.first + i, m_cfg.digits, 10, QLatin1Char('0'));
}

QString Simulator::macFor(int i) const
{
    if (!m_cfg.mac.isEmpty()) {
        const QByteArray base = QByteArray::fromHex(m_cfg.mac.toLatin1().replace('-', "").replace(':', ""));
        // The address is treated as one big number, so adding the index carries between bytes:
        // 00-11-22-33-44-FF plus 1 becomes 00-11-22-33-45-00.
        quint64 v = 0;
        for (char b : base)
            v = (v << 8) | quint8(b);
        v += quint64(i);
        QStringList parts;
        for (int k = 5; k >= 0; --k)
            parts << QStringLiteral("%1").arg((v >> (8 * k)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        return parts.join(QLatin1Char('-'));
    }
    // Without a configured base the PC's number fills the last three bytes: 300 is 0x12C and gives
    // 02-00-00-00-01-2C. The leading 02 marks a locally administered address.
    const int n = m_cfg.first + i;
    return QStringLiteral("02-00-00-%1-%2-%3")
        .arg((n >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((n >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(n & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QHostAddress Simulator::bindFor(int i) const
{
    if (m_cfg.bind.isNull())
        return {};
    return QHostAddress(m_cfg.bind.toIPv4Address() + quint32(i));
}

SimPc *Simulator::findPc(const QString &nameOrIndex) const
{
    bool isNumber = false;
    const int index = nameOrIndex.toInt(&isNumber);
    // Numbers count from 1 and win over names. One outside the range is still tried as a name, so
    // "100" among 50 PCs is looked up in m_byName.
    if (isNumber && index >= 1 && index <= int(m_pcs.size()))
        return m_pcs[size_t(index - 1)].get();
    return m_byName.value(nameOrIndex.toUpper(), nullptr);
}

void Simulator::print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // A piped stdout is buffered in blocks, so without the flush a program reading along would get
    // the lines late.
    std::fflush(stdout);
}

void Simulator::start()
{
    // The clock comes first because the script, the deadlines and the round trips are all measured
    // on it. The listeners open next, before any PC connects and could be sent a record that needs
    // them.
    m_clock.start();
    for (const auto &services : m_services)
        services->start();
    connect(&m_connectTimer, &QTimer::timeout, this, &Simulator::connectNext);
    m_connectTimer.start(10);
    connectNext();

    connect(&m_helloTimer, &QTimer::timeout, this, &Simulator::helloTick);
    m_helloTimer.start(kHelloTickMs);

    connect(&m_scriptTimer, &QTimer::timeout, this, &Simulator::runScript);
    m_scriptTimer.start(5);

    if (m_cfg.scriptFromStdin) {
        auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        auto buffer = std::make_shared<QByteArray>();
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, buffer] {
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // without pause.
                notifier->setEnabled(false);
                // The last action may end without a line break.
                const QString last = QString::fromUtf8(*buffer).trimmed();
                if (!last.isEmpty())
                    m_pendingScript.push_back(last);
                buffer->clear();
                m_stdinDone = true;
                return;
            }
            buffer->append(chunk, n);
            qsizetype nl;
            // Bytes are decoded a full line at a time, so a UTF-8 character split between two
            // reads stays whole.
            while ((nl = buffer->indexOf('\n')) >= 0) {
                m_pendingScript.push_back(QString::fromUtf8(buffer->left(nl)).trimmed());
                buffer->remove(0, nl + 1);
            }
        });
    }

    if (m_cfg.loginRate > 0) {
        connect(&m_loadTimer, &QTimer::timeout, this, &Simulator::loadTick);
        m_loadTimer.start(10);
    }
    // A script without a duration ends through "quit" or in runScript(). A run with neither stops
    // after 10 seconds.
    const bool scripted = !m_cfg.script.isEmpty() || m_cfg.scriptFromStdin;
    int duration = m_cfg.durationSec;
    if (duration <= 0 && !scripted)
        duration = 10;
    if (duration > 0)
        QTimer::singleShot(duration * 1000, this, &Simulator::finish);
}

void Simulator::reconnectLater(SimPc *pc)
{
    if (m_cfg.reconnectMs <= 0 || m_finished)
        return;
    // The PC may be gone, connected again or the run over by the time the timer fires, so all
    // three are checked then.
    QPointer<SimPc> guard(pc);
    QTimer::singleShot(m_cfg.reconnectMs, this, [this, guard] {
        if (guard && !m_finished && !guard->isConnected())
            guard->connectTo(m_cfg.host, m_cfg.port);
    });
}

// Opens a batch per tick instead of all at once: 1000 PCs take 20 calls, about 190 ms from the
// first.
void Simulator::connectNext()
{
    for (int k = 0; k < kConnectBatch && m_nextToConnect < int(m_pcs.size()); ++k)
        m_pcs[size_t(m_nextToConnect++)]->connectTo(m_cfg.host, m_cfg.port);
    if (m_nextToConnect >= int(m_pcs.size()))
        m_connectTimer.stop();
}

void Simulator::helloTick()
{
    // Every PC sends one hello per interval, spread evenly over the ticks.
    const int ticks = std::max(1, m_cfg.helloIntervalMs / kHelloTickMs);
    // With an interval of 1000 ms there are 20 slots, and slot 3 serves PCs 3, 23, 43 and so on.
    // Intervals are rounded down to whole ticks, with one tick as the minimum.
    const int slot = m_helloTick++ % ticks;
    for (size_t i = size_t(slot); i < m_pcs.size(); i += size_t(ticks))
        if (m_pcs[i]->isConnected())
            m_pcs[i]->sendHello();
}

void Simulator::onReceived(SimPc *pc, const ServerRecord &rec)
{
    if (!m_cfg.quiet)
        print(DescribeServerRecord(pc->name(), rec));
    // Only a record that arrives while the "expect" is active releases it; an earlier one doesn't
    // count.
    if (m_waiter && m_waiter->pc == pc && m_waiter->code == rec.code)
        m_waiter.reset();

    // Entries come from loadTick() alone. An answer later than the time-out finds none, so it
    // isn't counted a second time.
    auto it = m_pending.find(pc);
    if (it != m_pending.end()
        && (rec.code == ServerCode::LoginAccepted || rec.code == ServerCode::LoginRefused)) {
        m_roundTripsMs.push_back(double(nowNs(m_clock) - it->sentNs) / 1e6);
        m_pending.erase(it);
        if (rec.code == ServerCode::LoginAccepted) {
            ++m_accepted;
            // Ending the session makes the PC available to the load again, as loadTick() passes
            // over PCs that show one. Using the PC as context drops the call if it is destroyed
            // first.
            if (m_cfg.checkoutAfterMs > 0)
                QTimer::singleShot(m_cfg.checkoutAfterMs, pc, [pc] { pc->sendRequest(ClientCode::Checkout); });
        } else {
            ++m_refused;
        }
    }
}

// Polled every 5 ms. It goes on only when no "expect" is open and no "wait" is running, then works
// through actions until one of them has to pause.
void Simulator::runScript()
{
    const qint64 now = m_clock.elapsed();
    if (m_waiter) {
        if (now < m_waiter->deadline)
            return;
        // A missed record fails the run through the exit code, but the script carries on with the
        // next action.
        print(QStringLiteral("TIMEOUT %1 code=%2").arg(m_waiter->pc->name()).arg(m_waiter->code));
        m_exitCode = 1;
        m_waiter.reset();
    }
    if (now < m_sleepUntil)
        return;
    // Actions start once every PC has had its chance to connect.
    const bool allConnected = std::all_of(m_pcs.begin(), m_pcs.end(), [](const auto &p) { return p->isConnected(); });
    // During the first ten seconds a PC that isn't connected holds the script; after that it runs
    // regardless.
    if (!allConnected && now < 10000)
        return;
    while (!m_pendingScript.empty()) {
        const QString line = m_pendingScript.front();
        // Removed before it runs, because an action that returns false has been carried out and
        // must not be repeated on the next tick.
        m_pendingScript.pop_front();
        if (!runAction(line))
            return;
    }
    const bool scripted = !m_cfg.script.isEmpty() || m_cfg.scriptFromStdin;
    if (scripted && m_cfg.durationSec <= 0 && (!m_cfg.scriptFromStdin || m_stdinDone)) {
        // Stopped so that the end is scheduled once and not again on each tick of the delay.
        m_scriptTimer.stop();
        QTimer::singleShot(300, this, &Simulator::finish);  // let the last answers arrive
    }
}

// Returns false when the script has to pause, true when the next action may follow at once. Bad
// lines are reported, set exit code 2 and don't stop the script. Runs of spaces separate words, so
// an argument can't be empty.
bool Simulator::runAction(const QString &line)
{
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty() || w.first().startsWith(QLatin1Char('#')))
        return true;
    const QString verb = w.first().toLower();
    const qint64 now = m_clock.elapsed();
    if (verb == QLatin1String("wait")) {
        m_sleepUntil = now + w.value(1).toLongLong();
        return false;
    }
    if (verb == QLatin1String("quit")) {
        finish();
        return false;
    }
    // Every verb from here on takes a PC as its second word, so an unknown PC is reported before
    // an unknown verb.
    SimPc *pc = findPc(w.value(1));
    if (!pc) {
        print(QStringLiteral("ERROR unknown PC in: %1").arg(line));
        m_exitCode = 2;
        return true;
    }
    const QString rest = w.mid(2).join(QLatin1Char(' '));
    if (verb == QLatin1String("login")) {
        pc->login(w.value(2), w.value(3), w.value(4).toInt());
    } else if (verb == QLatin1String("checkout")) {
        pc->sendRequest(ClientCode::Checkout);
    } else if (verb == QLatin1String("overnight")) {
        pc->sendRequest(ClientCode::Overnight);
    } else if (verb == QLatin1String("away")) {
        pc->sendRequest(ClientCode::AwayPassword, w.value(2));
    } else if (verb == QLatin1String("call")) {
        pc->sendRequest(ClientCode::CallStaff, pc->name() + QLatin1Char(';') + rest + QLatin1Char(';'));
    } else if (verb == QLatin1String("passwd")) {
        // The request carries the PC's position counted from 1. For the third PC, "passwd 3 a b c"
        // sends "3;a;b;c;", the empty last element giving the closing semicolon.
        const int n = int(std::distance(m_pcs.begin(), std::find_if(m_pcs.begin(), m_pcs.end(),
                                                                    [pc](const auto &p) { return p.get() == pc; })));
        pc->sendRequest(ClientCode::ChangePassword,
                        QStringList{QString::number(n + 1), w.value(2), w.value(3), w.value(4), QString()}.join(';'));
    } else if (verb == QLatin1String("settings")) {
        pc->sendRequest(ClientCode::Settings);
    } else if (verb == QLatin1String("session")) {
        pc->sendRequest(ClientCode::SessionData);
    } else if (verb == QLatin1String("adminleft")) {
        pc->sendRequest(ClientCode::AdminLeft);
    } else if (verb == QLatin1String("ack")) {
        pc->sendRequest(ClientCode::WarningAck);
    } else if (verb == QLatin1String("state")) {
        pc->setState(w.value(2).toInt());
        // Sent at once so that the server learns the new state without waiting for the PC's slot.
        pc->sendHello();
    } else if (verb == QLatin1String("hello")) {
        pc->sendHello();
    } else if (verb == QLatin1String("raw")) {
        pc->sendRequest(quint16(w.value(2).toUInt()), w.mid(3).join(QLatin1Char(' ')));
    } else if (verb == QLatin1String("expect")) {
        // Without a fourth word the record has 3000 ms to arrive, counted from this moment.
        const int timeout = w.size() > 3 ? w.value(3).toInt() : 3000;
        m_waiter = Waiter{pc, quint16(w.value(2).toUInt()), now + timeout};
        return false;
    } else {
        print(QStringLiteral("ERROR unknown action: %1").arg(line));
        m_exitCode = 2;
    }
    return true;
}

void Simulator::loadTick()
{
    const qint64 ns = nowNs(m_clock);
    if (m_loadStartMs == 0)
        m_loadStartMs = m_clock.elapsed();
    // Logins that never got an answer count as time-outs.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (ns - it->sentNs > qint64(m_cfg.loginTimeoutMs) * 1000000) {
            ++m_timeouts;
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    // Credit builds up in fractions: a rate of 50 adds 0.5 per 10 ms tick, so a login goes out on
    // every second tick. The cap limits the burst after a stall to one second's worth.
    m_loginCredit = std::min(m_loginCredit + m_cfg.loginRate * 0.010, m_cfg.loginRate);
    const int n = int(m_pcs.size());
    while (m_loginCredit >= 1 && m_cfg.cardCount > 0) {
        SimPc *chosen = nullptr;
        // Goes round the PCs from where the last search stopped, one full turn at most. A PC has
        // at most one load login open, since m_pending is keyed by PC. If none is free, the credit
        // is kept for later ticks.
        for (int tries = 0; tries < n && !chosen; ++tries) {
            SimPc *pc = m_pcs[size_t(m_nextPc++ % n)].get();
            if (pc->isConnected() && !pc->sessionDisplayed() && !m_pending.contains(pc))
                chosen = pc;
        }
        if (!chosen)
            break;
        // Cards are reused in a circle: first 1000 and count 3 give 1000, 1001, 1002, then 1000
        // again.
        const QString card = m_cfg.cardPrefix + QString::number(m_cfg.cardFirst + (m_nextCard++ % m_cfg.cardCount));
        // Recorded ahead of the send, so that the answer finds its entry.
        m_pending.insert(chosen, PendingLogin{chosen, card, ns});
        chosen->login(card, m_cfg.cardPassword);
        m_loginCredit -= 1;
    }
}

void Simulator::finish()
{
    if (m_finished)
        return;
    // The duration timer, "quit" and the end of the script can all lead here. The flag lets the
    // first one through and also stops reconnects.
    m_finished = true;
    if (m_waiter) {
        print(QStringLiteral("TIMEOUT %1 code=%2").arg(m_waiter->pc->name()).arg(m_waiter->code));
        m_exitCode = 1;
    }
    report();
    for (auto &pc : m_pcs)
        pc->disconnect(this);
    Q_EMIT finished();
}

void Simulator::report()
{
    quint64 sent = 0, received = 0;
    int connected = 0;
    for (const auto &pc : m_pcs) {
        sent += pc->recordsSent();
        received += pc->recordsReceived();
        connected += pc->isConnected() ? 1 : 0;
    }
    // Kept above zero because the rates below divide by it.
    const double secs = std::max(0.001, m_clock.elapsed() / 1000.0);
    print(QStringLiteral("SUMMARY pcs=%1 connected=%2 sent=%3 received=%4 seconds=%5 sent_per_s=%6 received_per_s=%7")
              .arg(m_pcs.size())
              .arg(connected)
              .arg(sent)
              .arg(received)
              .arg(secs, 0, 'f', 1)
              .arg(double(sent) / secs, 0, 'f', 1)
              .arg(double(received) / secs, 0, 'f', 1));
    // Logins still unanswered at this point appear in none of the three counts. The 100th
    // percentile is the last sorted value, so it serves as the maximum.
    if (m_cfg.loginRate > 0) {
        print(QStringLiteral("LOGINS accepted=%1 refused=%2 timeouts=%3 p50_ms=%4 p90_ms=%5 p99_ms=%6 max_ms=%7")
                  .arg(m_accepted)
                  .arg(m_refused)
                  .arg(m_timeouts)
                  .arg(percentile(m_roundTripsMs, 50), 0, 'f', 2)
                  .arg(percentile(m_roundTripsMs, 90), 0, 'f', 2)
                  .arg(percentile(m_roundTripsMs, 99), 0, 'f', 2)
                  .arg(percentile(m_roundTripsMs, 100), 0, 'f', 2));
    }
}
