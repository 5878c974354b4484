#pragma once
// A companion desk on loopback inside the test's own process: it sends
// requests with the connection password and collects every reply and push
// the service sends back.
#include "clientlink/companionwire.h"
#include "common/helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace companiontest {

using CompanionWire::Header;
using Item = CompanionWire::ReplyReader::Item;

// The connection password the tests give the service (netse/cipass).
inline const QString kLink = QStringLiteral("link-pw");

inline bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline Header req(int mili, std::initializer_list<std::pair<const char *, QString>> keys = {})
{
    Header h;
    h.set("mili", mili);
    for (const auto &k : keys)
        h.set(k.first, k.second);
    return h;
}

class Desk {
public:
    explicit Desk(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            reader.feed(socket.readAll());
            while (std::optional<Item> i = reader.take())
                items.push_back(*i);
        });
    }
    void send(Header h, bool password = true, const QByteArray &payload = {})
    {
        if (password)
            h.set("cipass", KeyedTextCipher(link, "90417", 0));
        socket.write(CompanionWire::encodeRequest(h, payload));
    }
    // The first item after `from` that is not a push (19).
    std::optional<Item> reply(size_t from, int ms = 5000)
    {
        std::optional<Item> found;
        waitUntil([&] {
            for (size_t i = from; i < items.size(); ++i)
                if (!items[i].message || items[i].message->header.value("mili") != "19") {
                    found = items[i];
                    return true;
                }
            return false;
        }, ms);
        return found;
    }
    std::optional<Item> ask(const Header &h, int ms = 5000, const QByteArray &payload = {})
    {
        const size_t from = items.size();
        send(h, true, payload);
        return reply(from, ms);
    }
    int pushesFor(const QString &mi) const
    {
        int n = 0;
        for (const Item &i : items)
            if (i.message && i.message->header.value("mili") == "19"
                && CompanionWire::parseStateRecord(i.message->payload)->mi == mi)
                ++n;
        return n;
    }
    QString link = kLink;  // the connection password sent with each request
    QTcpSocket socket;
    CompanionWire::ReplyReader reader;
    std::vector<Item> items;
};

} // namespace companiontest
