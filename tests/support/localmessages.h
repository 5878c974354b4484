#pragma once
// Talking to a running copy over the program folder's local socket, for
// tests that run the event loop of the answering side themselves (or of
// nothing, when the copy is another process).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QtEndian>

#include <functional>
#include <thread>

#include "operations/companion.h"
#include "service/instance.h"

// Runs the event loop until `done` holds (at most `ms`).
inline bool waitFor(const std::function<bool()> &done, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Sends one message to the copy of the current program folder from another
// thread while this one keeps its event loop going; true when it was sent
// (and, when a reply is wanted, a 351 came back).
inline bool sendLocal(quint32 code, const QByteArray &payload, QByteArray *reply = nullptr)
{
    bool ok = false;
    bool done = false;
    std::thread t([&] {
        ok = SingleInstance::send(code, payload, reply, 3000);
        done = true;
    });
    waitFor([&] { return done; }, 5000);
    t.join();
    QCoreApplication::processEvents();
    return ok;
}

// The text of message 350: 21 UTF-16 units of a name, then 31 units of a
// card number ending in a carriage return.
inline QByteArray swipePayload(const QString &name, const QString &card)
{
    QString text = name.left(21);
    text += QString(21 - text.size(), QChar(0));
    text += (card + QLatin1Char('\r')).left(31);
    text += QString(52 - text.size(), QChar(0));
    QByteArray payload;
    for (QChar c : text) {
        char b[2];
        qToLittleEndian<quint16>(c.unicode(), b);
        payload.append(b, 2);
    }
    return payload;
}

// A companion's request 701 that adds `amount` to card `card`, signed by
// the seeded operator Admin (no password) with the check value `check`.
inline CompanionRequest companionTopUp(const QString &card, double amount, const QString &check)
{
    CompanionRequest q;
    q.check = check;
    q.operatorName = QStringLiteral("Admin");
    q.operatorPassword = QStringLiteral("-");
    q.card = card;
    q.mode = 1;
    q.amount = amount;
    return q;
}
