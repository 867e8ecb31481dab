/*
 * Tracks which connections are signed in and routes their requests to the handlers registered by
 * message type. A connection is hooked by attach, enters both _online and _peers when it
 * authenticates, and leaves both when it closes, is taken over or is destroyed. The list keeps
 * sign-in order for sending, while the hash answers membership and holds the account and station
 * as they were at sign-in. Both are updated before the online or offline signal goes out, so slots
 * already see the new state.
 */
#include "gateway/live_hub.h"

#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/seed_store.h"

namespace ostrel::gateway {

LiveHub::LiveHub(SeedStore &seed, QObject *parent) : QObject(parent), _seed(seed) {}

void LiveHub::attach(ClientConnection *connection) {
    connect(connection, &ClientConnection::authenticated, this,
            [this, connection] { _authenticated(connection); });
    connect(connection, &ClientConnection::requestReceived, this,
            [this, connection](const QJsonObject &message) { _dispatch(connection, message); });
    connect(connection, &ClientConnection::closed, this, [this, connection] { _goOffline(connection); });
    // Only at shutdown does a connection go without closing first: forget it quietly.
    connect(connection, &QObject::destroyed, this, [this, connection] {
        // The ClientConnection part is already destroyed at this point, so the pointer serves only
        // as a key and must not be dereferenced.
        _online.removeAll(connection);
        _peers.remove(connection);
    });
}

void LiveHub::handle(const QString &type, Handler handler) {
    // A second registration for the same type replaces the first.
    _handlers.insert(type, std::move(handler));
}

QList<ClientConnection *> LiveHub::accountConnections(const QString &accountId) const {
    QList<ClientConnection *> result;
    for (ClientConnection *connection : _online) {
        if (_peers.value(connection).accountId == accountId)
            result.append(connection);
    }
    return result;
}

bool LiveHub::isOnline(const ClientConnection *connection) const {
    return _peers.contains(connection);
}

void LiveHub::sendToAll(const QJsonObject &message) const {
    for (ClientConnection *connection : _online)
        connection->send(message);
}

void LiveHub::sendToAccount(const QString &accountId, const QJsonObject &message,
                            const ClientConnection *except) const {
    for (ClientConnection *connection : accountConnections(accountId)) {
        if (connection != except)
            connection->send(message);
    }
}

void LiveHub::sendError(ClientConnection *connection, const QString &message) {
    qCInfo(lcServer).noquote() << "error to" << connection->station() << "-" << message;
    connection->send(
        {{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
}

void LiveHub::sendActionError(ClientConnection *connection, const QString &action, const QString &message,
                              const QJsonObject &ids) {
    qCInfo(lcServer).noquote() << action << "refused for" << connection->station() << "-" << message;
    QJsonObject answer{{QStringLiteral("type"), QStringLiteral("channel_action_error")},
                       {QStringLiteral("action"), action}};
    // The ids are merged before the message goes in, so an id named "message" is overwritten,
    // while one named "type" or "action" would replace the value set above.
    for (auto it = ids.begin(); it != ids.end(); ++it)
        answer.insert(it.key(), it.value());
    answer.insert(QStringLiteral("message"), message);
    connection->send(answer);
}

void LiveHub::_authenticated(ClientConnection *connection) {
    // A take-over leaves the older connection closing: it is gone for the services now.
    for (ClientConnection *other : QList<ClientConnection *>(_online)) {
        // The loop walks a copy because _goOffline removes entries from _online.
        if (other != connection && _peers.value(other).station == connection->station())
            _goOffline(other);
    }
    // A repeated authenticated signal must not list the connection twice or greet it again.
    if (_peers.contains(connection))
        return;
    _online.append(connection);
    _peers.insert(connection, {connection->accountId(), connection->station()});
    Q_EMIT online(connection);
}

void LiveHub::_dispatch(ClientConnection *connection, const QJsonObject &message) {
    // Requests are dropped before sign-in, and also after a take-over, when the older connection
    // may still deliver some.
    if (!_peers.contains(connection))
        return;
    const QString type = message.value(QLatin1String("type")).toString();
    const auto handler = _handlers.constFind(type);
    if (handler == _handlers.constEnd()) {
        qCDebug(lcServer).noquote() << "No service for" << type << "from" << connection->station();
        return;
    }
    (*handler)(connection, message);
}

void LiveHub::_goOffline(ClientConnection *connection) {
    const auto it = _peers.constFind(connection);
    if (it == _peers.constEnd())
        return;
    // The peer is copied out before the erase because the signal still needs its account and
    // station. A taken-over connection that closes later finds no entry above, so offline is
    // emitted once for each sign-in.
    const Peer peer = *it;
    _peers.erase(it);
    _online.removeAll(connection);
    Q_EMIT offline(connection, peer.accountId, peer.station);
}

} // namespace ostrel::gateway
