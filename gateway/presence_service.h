#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace ostrel::gateway {

class ClientConnection;
class LiveHub;

// The presence status each connection announces ("presence_update").
class PresenceService : public QObject {
    Q_OBJECT
public:
    PresenceService(LiveHub &hub, QObject *parent = nullptr);

    // "available" until the station says otherwise.
    QString status(const ClientConnection *connection) const;
    // The most available status among the account's connections, "offline" without any.
    QString accountStatus(const QString &accountId) const;
    // Status shown for a station callsign: its connection's, else "offline".
    QString stationStatus(const QString &callsign) const;

    void forget(const ClientConnection *connection);

Q_SIGNALS:
    void presenceChanged(ClientConnection *connection);

private:
    void _update(ClientConnection *connection, const QJsonObject &message);

    LiveHub &_hub;
    QHash<const ClientConnection *, QString> _statuses;
};

} // namespace ostrel::gateway
