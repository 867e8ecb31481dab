/*
 * Decides who may transmit in a channel: one holder per floor, the others waiting in order.
 * Presses, releases and keepalives arrive through the hub, and _start grants, queues, overrides or
 * refuses a press. The holder is set only in _grant and cleared only in _release, which keeps
 * timers, broadcasts and signals in step with it. _release does not touch the queue, so its
 * callers must follow it with _grant or _grantNext. Floors keep using the connections stored in
 * them, so a leaving member has to be reported through memberLeft while its connection still
 * exists.
 */
#include "gateway/floor_control.h"

#include "gateway/channel_directory.h"
#include "gateway/channel_service.h"
#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/live_hub.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QJsonArray>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");
const QString channelIdKey = QStringLiteral("channel_id");
const QString requestIdKey = QStringLiteral("ptt_request_id");
const QString reasonKey = QStringLiteral("reason");

// "10-minute" for the usual limit; test gateways run with seconds.
QString limitText(int limitMs) {
    // 600000 gives "10-minute", 90000 gives "90-second". Seconds are rounded up, so 1500 reads
    // "2-second" and 300 reads "1-second" rather than zero.
    if (limitMs % 60000 == 0)
        return QStringLiteral("%1-minute").arg(limitMs / 60000);
    return QStringLiteral("%1-second").arg((limitMs + 999) / 1000);
}

bool sameRequest(const QString &a, const QString &b) {
    // A client that sends no request ids means whatever press it has.
    return a.isEmpty() || b.isEmpty() || a == b;
}

} // namespace

FloorControl::FloorControl(LiveHub &hub, ChannelDirectory &directory, ChannelService &channels,
                           FloorOptions options, GatewayClock &clock, QObject *parent)
    : QObject(parent), _hub(hub), _directory(directory), _channels(channels), _options(options),
      _clock(clock) {
    // The handlers capture this object, so the hub must not call them after it is destroyed.
    hub.handle(QStringLiteral("ptt_start"), [this](ClientConnection *connection, const QJsonObject &message) {
        _start(connection, message);
    });
    hub.handle(QStringLiteral("ptt_stop"), [this](ClientConnection *connection, const QJsonObject &message) {
        _stop(connection, message);
    });
    hub.handle(QStringLiteral("ptt_keepalive"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _keepalive(connection, message);
               });
    connect(&channels, &ChannelService::memberJoined, this, &FloorControl::_memberJoined);
    connect(&channels, &ChannelService::memberLeft, this, &FloorControl::_memberLeft);
}

FloorControl::~FloorControl() = default;

bool FloorControl::holdsFloor(const ClientConnection *connection) const {
    // Looks only at the channel the connection is in now, so a connection without a channel holds
    // nothing.
    const Floor *floor = _find(connection);
    return floor && floor->holder && floor->holder->connection == connection;
}

int FloorControl::overridePriority(const ClientConnection *connection, const QString &channelId) const {
    const QJsonObject record = _directory.record(channelId);
    // 0 means the station cannot override. A record without the setting reads as false, so
    // overriding is off unless a channel enables it, and each role then needs its own switch as
    // well.
    if (!record.value(QLatin1String("ptt_override_enabled")).toBool())
        return 0;
    const QString role = _directory.roleOf(connection->accountId(), channelId);
    if (role == QLatin1String("owner"))
        return record.value(QLatin1String("ptt_override_owner")).toBool() ? 3 : 0;
    if (role == QLatin1String("admin"))
        return record.value(QLatin1String("ptt_override_admins")).toBool() ? 2 : 0;
    return record.value(QLatin1String("ptt_override_users")).toBool() ? 1 : 0;
}

// The order of the checks matters: a press is validated and the station's right to speak checked
// before a floor is created or its queue changed. Then come the cases of a holder pressing again,
// a station already waiting, a free floor, an override, and finally joining the queue.
void FloorControl::_start(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString requestId =
        fields.optionalText("ptt_request_id", RequestFields::maxIdLength).value_or(QString());
    const bool lease = fields.optionalBoolean("ptt_lease").value_or(false);
    const QString joined = _channels.channelOf(connection);
    // Refusals always answer, so that the press does not wait for nothing.
    if (!fields.ok())
        return _deny(connection, joined, QString(), fields.error());
    if (joined.isEmpty() || channelId != joined)
        return _deny(connection, channelId, requestId,
                     QStringLiteral("Join the channel before transmitting."));
    if (const QString reason = _denialReason(connection, joined); !reason.isEmpty())
        return _deny(connection, joined, requestId, reason);

    Floor &floor = _floorFor(connection, joined);
    const Request request{connection, requestId, lease};
    if (floor.holder && floor.holder->connection == connection) {
        // A new press from the holder is a new transmission.
        _release(floor);
        _grant(floor, request);
        return;
    }
    for (qsizetype i = 0; i < floor.queue.size(); ++i) {
        if (floor.queue.at(i).connection == connection) {
            // Pressing again keeps the place in the queue but takes over the new request id and
            // lease choice. The order is unchanged, so nothing is broadcast. Positions count from
            // 1.
            floor.queue[i] = request;
            QJsonObject queued = _reply(QStringLiteral("ptt_queued"), joined, requestId);
            queued.insert(QStringLiteral("position"), i + 1);
            connection->send(queued);
            return;
        }
    }
    // A free floor has nobody waiting, since a release is followed by a grant or by _grantNext,
    // which empties the queue until someone holds the floor. Nobody is passed over here.
    if (!floor.holder)
        return _grant(floor, request);

    const int priority = overridePriority(connection, joined);
    // Strictly greater, so equals wait: an owner (3) displaces an admin (2), but an admin does not
    // displace another admin.
    if (priority > 0 && priority > overridePriority(floor.holder->connection, joined)) {
        // A copy, because _release clears the holder this would otherwise refer to. The displaced
        // station is told before the release is broadcast.
        const Request displaced = *floor.holder;
        QJsonObject overridden = _reply(QStringLiteral("ptt_overridden"), joined, displaced.requestId);
        overridden.insert(QStringLiteral("station"), connection->station());
        overridden.insert(QStringLiteral("display_name"), _displayName(connection->station()));
        displaced.connection->send(overridden);
        qCInfo(lcServer).noquote() << connection->station() << "overrides" << displaced.connection->station()
                                   << "in" << joined;
        _release(floor);
        // The displaced press stays held: it gets the floor back first.
        floor.queue.prepend(displaced);
        // With A talking and B waiting, an override by C leaves C as holder and the queue as A, B.
        // A keeps its request id and lease choice for when its turn returns.
        _grant(floor, request);
        _sendQueueState(floor);
        return;
    }
    floor.queue.append(request);
    QJsonObject queued = _reply(QStringLiteral("ptt_queued"), joined, requestId);
    // The request is already appended, so the size is its position: the first to wait gets 1.
    queued.insert(QStringLiteral("position"), floor.queue.size());
    connection->send(queued);
    qCInfo(lcServer).noquote() << connection->station() << "waits for the floor of" << joined;
    _sendQueueState(floor);
}

void FloorControl::_stop(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString requestId =
        fields.optionalText("ptt_request_id", RequestFields::maxIdLength).value_or(QString());
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    Floor *floor = _find(connection);
    // A stop that matches nothing is dropped without an answer; the press may have ended by
    // timeout or denial before it arrived.
    if (!floor || floor->channelId != channelId)
        return;
    // Matching the request id keeps a delayed stop from ending a newer press of the same station.
    if (floor->holder && floor->holder->connection == connection &&
        sameRequest(floor->holder->requestId, requestId)) {
        _release(*floor);
        _grantNext(*floor);
        return;
    }
    for (qsizetype i = 0; i < floor->queue.size(); ++i) {
        const Request &waiting = floor->queue.at(i);
        // A connection waits at most once, because _start replaces its entry, and the holder is
        // not in the queue. The first match is therefore the only one.
        if (waiting.connection == connection && sameRequest(waiting.requestId, requestId)) {
            floor->queue.removeAt(i);
            _sendQueueState(*floor);
            return;
        }
    }
}

// Renews the lease but not the time limit, so no number of keepalives carries a transmission past
// limitMs.
void FloorControl::_keepalive(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString requestId =
        fields.optionalText("ptt_request_id", RequestFields::maxIdLength).value_or(QString());
    const bool confirm = fields.optionalBoolean("confirm").value_or(false);
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    Floor *floor = _find(connection);
    bool holds = floor && floor->channelId == channelId && floor->holder &&
                 floor->holder->connection == connection && sameRequest(floor->holder->requestId, requestId);
    if (holds) {
        // A station muted while talking loses the floor at its next keepalive.
        if (const QString reason = _denialReason(connection, channelId); !reason.isEmpty()) {
            // This may hand the floor to the next station at once. Clearing the flag makes the
            // confirmation below say that this press is no longer active.
            _endTransmission(*floor, QStringLiteral("ptt_denied"), reason);
            holds = false;
        } else if (floor->holder->lease) {
            // A press started without a lease stays without one; a keepalive does not give it a
            // deadline it never asked for.
            floor->lease->start(_options.leaseMs);
        }
    }
    // Answered even when the station holds nothing, so a client can find out that its press has
    // ended.
    if (confirm) {
        QJsonObject ack = _reply(QStringLiteral("ptt_lease_ack"), channelId, requestId);
        ack.insert(QStringLiteral("active"), holds);
        connection->send(ack);
    }
}

void FloorControl::_memberJoined(ClientConnection *connection, const QString &channelId) {
    // Looks up without creating, so joining a channel where nobody has transmitted leaves no floor
    // behind.
    const auto it = _floors.find(_floorKey(connection, channelId));
    if (it == _floors.end() || channelId == ChannelDirectory::audioTestId)
        return;
    // A station joining mid-transmission learns who talks and who waits.
    const Floor &floor = *it->second;
    if (floor.holder)
        connection->send(_pttState(floor, floor.holder->connection, true));
    if (!floor.queue.isEmpty())
        connection->send(_queueState(floor));
}

void FloorControl::_memberLeft(ClientConnection *connection, const QString &channelId) {
    // Uses the channel named by the signal, as the connection may no longer count as a member of
    // it. The key of an audio test floor also needs the callsign, which ClientConnection keeps
    // after it closes.
    const auto it = _floors.find(_floorKey(connection, channelId));
    if (it == _floors.end())
        return;
    Floor &floor = *it->second;
    if (floor.holder && floor.holder->connection == connection) {
        _release(floor);
        _grantNext(floor);
        return;
    }
    // removeIf returns how many entries went, so the queue is broadcast only when the leaving
    // station was waiting.
    if (floor.queue.removeIf(
            [connection](const Request &request) { return request.connection == connection; }))
        _sendQueueState(floor);
}

QString FloorControl::_floorKey(const ClientConnection *connection, const QString &channelId) const {
    // Stations testing their audio never wait for one another. Idle floors stay:
    // there are no more of them than channels and identities.
    if (channelId == ChannelDirectory::audioTestId)
        return channelId + QLatin1Char('#') + connection->station();
    return channelId;
}

FloorControl::Floor *FloorControl::_find(const ClientConnection *connection) const {
    const QString channelId = _channels.channelOf(connection);
    if (channelId.isEmpty())
        return nullptr;
    const auto it = _floors.find(_floorKey(connection, channelId));
    return it == _floors.end() ? nullptr : it->second.get();
}

FloorControl::Floor &FloorControl::_floorFor(ClientConnection *connection, const QString &channelId) {
    std::unique_ptr<Floor> &slot = _floors[_floorKey(connection, channelId)];
    if (!slot) {
        // The floor lives on the heap, so its address stays the same when the map grows. The timer
        // callbacks and the references held by callers depend on that.
        slot = std::make_unique<Floor>();
        Floor *floor = slot.get();
        // The plain channel id, not the map key: for audio tests the key also contains the
        // station, while comparisons and messages use the channel.
        floor->channelId = channelId;
        floor->lease = _clock.createTimer();
        floor->limit = _clock.createTimer();
        // The timers die with their floor, so the floor outlives every timeout.
        connect(floor->lease.get(), &GatewayTimer::timeout, this, [this, floor] {
            // _endTransmission reads the holder without checking, so a timeout that finds the
            // floor free must stop here.
            if (floor->holder)
                _endTransmission(
                    *floor, QStringLiteral("ptt_lease_expired"),
                    QStringLiteral("Transmission stopped: the push-to-talk lease was not renewed."));
        });
        connect(floor->limit.get(), &GatewayTimer::timeout, this, [this, floor] {
            if (floor->holder)
                _endTransmission(*floor, QStringLiteral("tx_timeout"),
                                 QStringLiteral("Transmission stopped after the %1 limit.")
                                     .arg(limitText(_options.limitMs)));
        });
    }
    return *slot;
}

// An empty text means the station may transmit. It is asked at the press, at keepalives and again
// when a waiting station gets its turn, because a mute can come in between. Listen-only belongs to
// the station identity, not to the whole account.
QString FloorControl::_denialReason(const ClientConnection *connection, const QString &channelId) const {
    const SeedAccount *account = _hub.seed().accountById(connection->accountId());
    const auto identity = account ? account->identity(connection->station()) : std::nullopt;
    if (identity && identity->value(QLatin1String("listen_only")).toBool())
        return QStringLiteral("%1 is a listen-only station and cannot transmit.").arg(connection->station());
    if (_channels.isTransmitMuted(channelId, connection->station()))
        return QStringLiteral("You are muted in %1.").arg(_directory.name(channelId));
    return {};
}

// Expects a free floor; callers release a previous holder first. The time limit always runs, the
// lease only when the press asked for one.
void FloorControl::_grant(Floor &floor, const Request &request) {
    floor.holder = request;
    floor.limit->start(_options.limitMs);
    if (request.lease)
        floor.lease->start(_options.leaseMs);
    else
        floor.lease->stop();
    QJsonObject ack = _reply(QStringLiteral("ptt_ack"), floor.channelId, request.requestId);
    ack.insert(QStringLiteral("state"), QStringLiteral("transmitting"));
    ack.insert(QStringLiteral("lease_confirmation"), request.lease);
    // The new holder gets its confirmation before the channel hears about the transmission.
    request.connection->send(ack);
    qCInfo(lcServer).noquote() << request.connection->station() << "has the floor of" << floor.channelId;
    if (floor.channelId != ChannelDirectory::audioTestId) {
        // Noted before the broadcast, because the state message carries the activity order and
        // should already include this transmission.
        _channels.noteActivity(floor.channelId, QStringLiteral("station:") + request.connection->station());
        _channels.broadcast(floor.channelId, _pttState(floor, request.connection, true));
    }
    Q_EMIT granted(request.connection, floor.channelId);
}

FloorControl::Request FloorControl::_release(Floor &floor) {
    // The floor must have a holder. It is copied and cleared first, so that slots of released
    // which ask holdsFloor already get false, while the messages below can still name the station.
    const Request holder = *floor.holder;
    floor.holder.reset();
    floor.lease->stop();
    floor.limit->stop();
    qCInfo(lcServer).noquote() << holder.connection->station() << "released the floor of" << floor.channelId;
    if (floor.channelId != ChannelDirectory::audioTestId)
        _channels.broadcast(floor.channelId, _pttState(floor, holder.connection, false));
    Q_EMIT released(holder.connection, floor.channelId);
    return holder;
}

// Does nothing to a floor that is held. Stations that left the channel are dropped silently, and
// those no longer allowed to speak are told why.
void FloorControl::_grantNext(Floor &floor) {
    const qsizetype waiting = floor.queue.size();
    while (!floor.holder && !floor.queue.isEmpty()) {
        const Request next = floor.queue.takeFirst();
        if (_channels.channelOf(next.connection) != floor.channelId)
            continue;
        if (const QString reason = _denialReason(next.connection, floor.channelId); !reason.isEmpty()) {
            _deny(next.connection, floor.channelId, next.requestId, reason);
            continue;
        }
        _grant(floor, next);
    }
    // One broadcast covers the whole pass. With B, C and D waiting and B muted, B is refused, C
    // gets the floor, and the channel then sees only D waiting.
    if (floor.queue.size() != waiting)
        _sendQueueState(floor);
}

void FloorControl::_endTransmission(Floor &floor, const QString &type, const QString &reason) {
    // The notice goes first: the client stops transmitting before anything else reaches it.
    QJsonObject notice = _reply(type, floor.channelId, floor.holder->requestId);
    notice.insert(reasonKey, reason);
    floor.holder->connection->send(notice);
    qCInfo(lcServer).noquote() << type << "for" << floor.holder->connection->station() << "-" << reason;
    _release(floor);
    _grantNext(floor);
}

// Only sends the refusal. A press that was waiting must already be out of the queue, as it is in
// _grantNext.
void FloorControl::_deny(ClientConnection *connection, const QString &channelId, const QString &requestId,
                         const QString &reason) const {
    QJsonObject denied = _reply(QStringLiteral("ptt_denied"), channelId, requestId);
    denied.insert(reasonKey, reason);
    qCInfo(lcServer).noquote() << "Floor refused to" << connection->station() << "-" << reason;
    connection->send(denied);
}

QJsonObject FloorControl::_reply(const QString &type, const QString &channelId,
                                 const QString &requestId) const {
    QJsonObject reply{{typeKey, type}, {channelIdKey, channelId}};
    // Clients that send no request ids get none back, rather than an empty one.
    if (!requestId.isEmpty())
        reply.insert(requestIdKey, requestId);
    return reply;
}

void FloorControl::_sendQueueState(const Floor &floor) const {
    // Each station has its own audio test floor, so its queue concerns nobody else there.
    if (floor.channelId != ChannelDirectory::audioTestId)
        _channels.broadcast(floor.channelId, _queueState(floor));
}

QJsonObject FloorControl::_queueState(const Floor &floor) const {
    QJsonArray waiting;
    // Listed in the order the floor will be offered. An empty list is sent too, which tells
    // clients that nobody waits any more.
    for (const Request &request : floor.queue) {
        waiting.append(
            QJsonObject{{QStringLiteral("station"), request.connection->station()},
                        {QStringLiteral("display_name"), _displayName(request.connection->station())},
                        {QStringLiteral("source_channel_id"), floor.channelId}});
    }
    return {{typeKey, QStringLiteral("ptt_queue_state")},
            {channelIdKey, floor.channelId},
            {QStringLiteral("waiting"), waiting},
            {QStringLiteral("activity_order"),
             QJsonArray::fromStringList(_channels.activityOrder(floor.channelId))}};
}

// The station is passed in rather than read from the floor, because _release calls this when the
// holder is already cleared.
QJsonObject FloorControl::_pttState(const Floor &floor, const ClientConnection *station, bool active) const {
    return {{typeKey, QStringLiteral("ptt_state")},
            {channelIdKey, floor.channelId},
            {QStringLiteral("station"), station->station()},
            {QStringLiteral("active"), active},
            {QStringLiteral("display_name"), _displayName(station->station())},
            {QStringLiteral("source_channel_id"), floor.channelId},
            {QStringLiteral("activity_order"),
             QJsonArray::fromStringList(_channels.activityOrder(floor.channelId))}};
}

QString FloorControl::_displayName(const QString &callsign) const {
    const SeedAccount *account = _hub.seed().accountByCallsign(callsign);
    const auto identity = account ? account->identity(callsign) : std::nullopt;
    // Empty when no account or identity has the callsign; the messages then carry an empty name.
    return identity ? identity->value(QLatin1String("display_name")).toString() : QString();
}

} // namespace ostrel::gateway
