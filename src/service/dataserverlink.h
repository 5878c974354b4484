#pragma once
#include "storage/cardroute_pg.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class DataModules;

// The desk's link to the shared card data on the data server: installs the
// PostgreSQL route into the card store, settles card operations left
// pending (at start, and whenever the half-minute look finds some), and gives
// back the cards a crashed run of this desk left logged in.
class DataServerLink : public QObject {
public:
    DataServerLink(DataModules &data, DataServerConfig config, QObject *parent = nullptr);
    ~DataServerLink() override;

    // Connects and installs the route. False (local route kept) with *error
    // when the server cannot be used.
    bool start(QString *error);
    // After the sessions are loaded: releases this desk's other cards.
    void releaseCardsExcept(const QStringList &held);
    PgCardRoute &route() { return *m_route; }
    // One settle now; false while operations stay pending.
    bool settle();
    // How often the desk looks for pending operations (30 s; tests shorten it).
    void setSettleIntervalMs(int ms) { m_settleTimer.setInterval(ms); }
    // Called when a card statement failed because the server is gone (not
    // for the settling, which runs on its own and tries again).
    void setServerGoneHandler(std::function<void()> handler);

    // The message the cashier sees when the server cannot be used at start.
    static QString startFailureText();
    // Tries `config` once (bounded by its connection time-out): empty when
    // the server answers and holds the card tables, else what failed.
    static QString testConnection(const DataServerConfig &config);

private:
    void settleIfPending();

    DataModules &m_data;
    std::unique_ptr<PgCardRoute> m_route;
    QTimer m_settleTimer;
    std::function<void()> m_onGone;
    bool m_settling = false;
};
