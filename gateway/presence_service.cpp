/*
 * Tracks the presence status of live connections in memory and answers for one connection, a whole
 * account or a station callsign. _update() checks a client's announcement, stores it by connection
 * and signals the change. The queries combine that table with the hub's current connections, so
 * "offline" is never stored: it is the answer when the hub has no matching connection. Whoever
 * drops a connection has to call forget(), as the table is keyed by its pointer.
 */
#include "gateway/presence_service.h"

#include "gateway/client_connection.h"
#include "gateway/live_hub.h"
#include "gateway/request_fields.h"

#include <QStringList>

namespace ostrel::gateway {

namespace {

const QString available = QStringLiteral("available");

// Most available first.
const QStringList &statusOrder() {
    // The position in this list is the rank accountStatus() compares, and _update() accepts
    // exactly these words. A new status therefore needs the right place here, not just an entry.
    static const QStringList order{available, QStringLiteral("away"), QStringLiteral("busy")};
    return order;
}

} // namespace

PresenceService::PresenceService(LiveHub &hub, QObject *parent) : QObject(parent), _hub(hub) {
    hub.handle(
        QStringLiteral("presence_update"),
        [this](ClientConnection *connection, const QJsonObject &message) { _update(connection, message); });
}

QString PresenceService::status(const ClientConnection *connection) const {
    return _statuses.value(connection, available);
}

QString PresenceService::accountStatus(const QString &accountId) const {
    qsizetype best = -1;
    for (const ClientConnection *connection : _hub.accountConnections(accountId)) {
        const qsizetype rank = statusOrder().indexOf(status(connection));
        // A lower rank is more available, and -1 means no connection seen yet. Connections that
        // are away (1) and busy (2) give 1, so the account shows as away.
        if (best < 0 || rank < best)
            best = rank;
    }
    return best < 0 ? QStringLiteral("offline") : statusOrder().value(best, available);
}

QString PresenceService::stationStatus(const QString &callsign) const {
    for (const ClientConnection *connection : _hub.connections()) {
        // The comparison is exact, and the first match in the hub's order decides if several
        // connections use the callsign.
        if (connection->station() == callsign)
            return status(connection);
    }
    return QStringLiteral("offline");
}

// Without this, a later connection allocated at the same address would inherit the old status. No
// signal is emitted.
void PresenceService::forget(const ClientConnection *connection) {
    _statuses.remove(connection);
}

void PresenceService::_update(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString status = fields.text("status", 16).toLower();
    if (fields.ok() && !statusOrder().contains(status))
        fields.fail(QStringLiteral("\"status\" must be available, away or busy."));
    if (!fields.ok()) {
        LiveHub::sendError(connection, fields.error());
        return;
    }
    // Repeating the current status is silent. That includes a first "available", which is already
    // the default.
    if (this->status(connection) == status)
        return;
    // Stored before the signal, so a directly connected slot that asks for the status gets the new
    // one.
    _statuses.insert(connection, status);
    Q_EMIT presenceChanged(connection);
}

} // namespace ostrel::gateway
