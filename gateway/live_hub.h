#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>

namespace ostrel::gateway {

class ClientConnection;
class SeedStore;

// The authenticated live connections and the table of request handlers the
// services register. Services never keep a connection beyond offline().
class LiveHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(ClientConnection *, const QJsonObject &)>;
    using Now = std::function<QDateTime()>;

    explicit LiveHub(SeedStore &seed, QObject *parent = nullptr);

    // Hooks a new connection (from GatewayServer::clientConnected).
    void attach(ClientConnection *connection);
    // Requests of this type go to the handler; types nobody handles are ignored.
    void handle(const QString &type, Handler handler);

    SeedStore &seed() { return _seed; }
    const SeedStore &seed() const { return _seed; }

    // Authenticated connections, in sign-in order.
    const QList<ClientConnection *> &connections() const { return _online; }
    QList<ClientConnection *> accountConnections(const QString &accountId) const;
    bool isOnline(const ClientConnection *connection) const;

    void sendToAll(const QJsonObject &message) const;
    void sendToAccount(const QString &accountId, const QJsonObject &message,
                       const ClientConnection *except = nullptr) const;
    // The generic failure answer: {"type": "error", "message": ...}.
    static void sendError(ClientConnection *connection, const QString &message);
    // The failure answer of channel management requests: "channel_action_error"
    // with "action" (the request type), the given ids and "message".
    static void sendActionError(ClientConnection *connection, const QString &action, const QString &message,
                                const QJsonObject &ids = {});

    // Wall-clock time of the live services (chat stamps, link schedules).
    QDateTime now() const { return _now(); }
    void setNow(Now now) { _now = std::move(now); }

Q_SIGNALS:
    // After "authenticated" went out.
    void online(ClientConnection *connection);
    // The connection closed or was taken over; it may already be closing, so
    // nothing should be sent to it.
    void offline(ClientConnection *connection, const QString &accountId, const QString &station);

private:
    void _authenticated(ClientConnection *connection);
    void _dispatch(ClientConnection *connection, const QJsonObject &message);
    void _goOffline(ClientConnection *connection);

    struct Peer {
        QString accountId;
        QString station;
    };

    SeedStore &_seed;
    QHash<QString, Handler> _handlers;
    QList<ClientConnection *> _online;
    QHash<const ClientConnection *, Peer> _peers;
    Now _now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace ostrel::gateway
