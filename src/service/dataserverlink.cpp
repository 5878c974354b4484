/*
 * Switches the card store over to the PostgreSQL route and keeps finishing card operations that
 * were left pending. A start that passes the connection test installs the route, settles once and
 * starts the timer, whose ticks settle again only when something is pending. The card store gets a
 * bare pointer to the route owned here, so the data modules must outlive this object.
 */
#include "service/dataserverlink.h"

#include "common/errorlog.h"
#include "storage/dataserver.h"
#include "storage/datamodules.h"

DataServerLink::DataServerLink(DataModules &data, DataServerConfig config, QObject *parent)
    : QObject(parent), m_data(data), m_route(std::make_unique<PgCardRoute>(std::move(config)))
{
    m_settleTimer.setInterval(30000);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { settleIfPending(); });
}

DataServerLink::~DataServerLink()
{
    // Takes the pointer back before m_route is destroyed; with the modules closed the store is not
    // touched.
    if (m_data.isOpen())
        m_data.cards().setRoute(nullptr);
}

QString DataServerLink::startFailureText()
{
    return QStringLiteral("不能连接数据库服务器，可有网络不或数据库服务器没有打开！");
}

QString DataServerLink::testConnection(const DataServerConfig &config)
{
    PgCardRoute route(config);
    return route.testConnection();
}

bool DataServerLink::start(QString *error)
{
    const QString problem = m_route->testConnection();
    if (!problem.isEmpty()) {
        // The password never reaches the log: only where and what failed.
        WriteErrorLog(QStringLiteral("DataServer %1: %2").arg(m_route->config().describe(), problem));
        *error = problem;
        return false;
    }
    m_data.cards().setRoute(m_route.get());
    // The result is not used: operations still pending do not fail the start, and the timer takes
    // them up later.
    settle();
    // An operation can be left pending at any time (the server failed it,
    // or its commit went unanswered): it is looked for while the desk runs,
    // not only at the next start.
    m_settleTimer.start();
    return true;
}

void DataServerLink::settleIfPending()
{
    // The open test comes first because the other two reach into the modules. A tick that meets an
    // open transaction is skipped, and the next one looks again.
    if (!m_data.isOpen() || m_data.db().inTransaction() || m_data.cards().pendingCardOperations() == 0)
        return;
    settle();
}

void DataServerLink::setServerGoneHandler(std::function<void()> handler)
{
    m_onGone = std::move(handler);
    m_route->setGoneHandler([this] {
        if (!m_settling && m_onGone)
            m_onGone();
    });
}

bool DataServerLink::settle()
{
    QStringList notes;
    m_settling = true;
    const bool done = m_data.cards().settleCardOperations(&notes);
    m_settling = false;
    for (const QString &n : notes)
        WriteErrorLog(QStringLiteral("DataServer: ") + n);
    return done;
}

void DataServerLink::releaseCardsExcept(const QStringList &held)
{
    int released = 0;
    QString error;
    if (!DataServer::releaseHeldCards(*m_route, held, &released, &error))
        WriteErrorLog(QStringLiteral("DataServer: cards of this desk not released: ") + error);
    else if (released > 0)
        WriteErrorLog(QStringLiteral("DataServer: %1 cards this desk left logged in were released").arg(released));
}
