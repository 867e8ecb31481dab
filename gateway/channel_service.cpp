/*
 * Tracks which connection is in which channel and tells clients about it. A connection is in at
 * most one channel: _channelOf holds that channel, _members the reverse, and both change together
 * in _join() and _remove(). A protected channel needs the password accepted by _authorize() before
 * _join(), unless the directory already lets the account in. After a change, counts go to all
 * connections, and a full station list goes to the members of the channel and of the channels
 * linked to it. Activity order and mutes are kept per channel beside the membership.
 */
#include "gateway/channel_service.h"

#include "gateway/channel_directory.h"
#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/link_service.h"
#include "gateway/live_hub.h"
#include "gateway/preference_store.h"
#include "gateway/presence_service.h"
#include "gateway/profile_service.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QJsonArray>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");
// Activity lists mix stations and linked channels. The prefixes keep a callsign and a channel id
// apart even when their texts are equal.
const QString stationPrefix = QStringLiteral("station:");
const QString channelPrefix = QStringLiteral("channel:");

const QStringList &moderationActions() {
    static const QStringList actions{QStringLiteral("bump"), QStringLiteral("mute"),
                                     QStringLiteral("unmute")};
    return actions;
}

} // namespace

ChannelService::ChannelService(LiveHub &hub, ChannelDirectory &directory, LinkService &links,
                               ProfileService &profiles, PresenceService &presence,
                               PreferenceStore &preferences, QObject *parent)
    : QObject(parent), _hub(hub), _directory(directory), _links(links), _profiles(profiles),
      _presence(presence), _preferences(preferences) {
    hub.handle(QStringLiteral("authorize_channel"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _authorize(connection, message);
               });
    hub.handle(
        QStringLiteral("join_channel"),
        [this](ClientConnection *connection, const QJsonObject &message) { _join(connection, message); });
    hub.handle(
        QStringLiteral("leave_channel"),
        [this](ClientConnection *connection, const QJsonObject &message) { _leave(connection, message); });
    hub.handle(
        QStringLiteral("channel_moderate_station"),
        [this](ClientConnection *connection, const QJsonObject &message) { _moderate(connection, message); });
}

// Reaches the channel's own members only; linked channels have to be addressed separately.
void ChannelService::broadcast(const QString &channelId, const QJsonObject &message) const {
    for (ClientConnection *member : members(channelId))
        member->send(message);
}

// Moves the entry to the front: with A, B, C recorded, activity of C gives C, A, B. The entry must
// carry its station or channel prefix, because _activityOrder() compares whole texts. An unknown
// channel is turned away first, since the lookup with [] would create a list for it.
void ChannelService::noteActivity(const QString &channelId, const QString &entry) {
    if (!_directory.contains(channelId))
        return;
    QStringList &order = _activity[channelId];
    order.removeAll(entry);
    order.prepend(entry);
    refreshStations({channelId});
}

// Mutes belong to the callsign in a channel, not to the connection, and _remove() leaves them
// alone, so a muted station is still muted after leaving and joining again.
bool ChannelService::isTransmitMuted(const QString &channelId, const QString &callsign) const {
    return _transmitMuted.value(channelId).contains(callsign);
}

// Gives one connection the channel list first and then the counts, which refer to the channels by
// id.
void ChannelService::greet(ClientConnection *connection) {
    connection->send(
        {{typeKey, QStringLiteral("channel_list")}, {QStringLiteral("channels"), _directory.list()}});
    QJsonObject counts;
    for (const QString &id : _directory.ids()) {
        counts.insert(id, QJsonObject{{QStringLiteral("connected"), members(id).size()},
                                      {QStringLiteral("limit"), _directory.limit(id)}});
    }
    connection->send({{typeKey, QStringLiteral("channel_counts")}, {QStringLiteral("counts"), counts}});
}

// The guard matters because _remove() expects a member; otherwise it would report a departure from
// a channel with an empty id. Unlike _leave(), this keeps the stored last channel.
void ChannelService::forget(ClientConnection *connection) {
    if (_channelOf.contains(connection))
        _remove(connection);
}

void ChannelService::sendChannelList() const {
    _hub.sendToAll(
        {{typeKey, QStringLiteral("channel_list")}, {QStringLiteral("channels"), _directory.list()}});
}

// Each channel is served once however often it is listed, and channels without members are
// skipped: for a, b, a with b empty, only a gets one list.
void ChannelService::refreshStations(const QStringList &channelIds) const {
    QStringList done;
    for (const QString &channelId : channelIds) {
        if (done.contains(channelId) || members(channelId).isEmpty())
            continue;
        done.append(channelId);
        broadcast(channelId, _stationList(channelId));
    }
}

// An account can have several connections, in different channels or in the same one;
// refreshStations() removes the repeats.
void ChannelService::refreshAccount(const QString &accountId) const {
    QStringList channels;
    for (auto it = _channelOf.begin(); it != _channelOf.end(); ++it) {
        if (it.key()->accountId() == accountId)
            channels.append(it.value());
    }
    refreshStations(channels);
}

void ChannelService::refreshConnection(const ClientConnection *connection) const {
    if (const QString channelId = channelOf(connection); !channelId.isEmpty())
        refreshStations({channelId});
}

// Opens the way to a channel without joining it. A refusal is a normal channel_access answer with
// granted set to false; errors are kept for bad fields and unknown channels.
void ChannelService::_authorize(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const auto password = fields.optionalText("password", 128, false);
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    if (!_directory.contains(channelId))
        return LiveHub::sendError(connection, QStringLiteral("Channel not found."));

    QJsonObject answer{{typeKey, QStringLiteral("channel_access")},
                       {QStringLiteral("channel_id"), channelId},
                       {QStringLiteral("password_protected"), _directory.isProtected(channelId)}};
    bool granted = _directory.mayJoin(connection->accountId(), channelId);
    QString text = QStringLiteral("Access granted.");
    // Handles a missing and an empty password alike, and must come first: the next branch reads
    // the password through the optional.
    if (!granted && (!password || password->isEmpty())) {
        text = QStringLiteral("Password required.");
    } else if (!granted && _directory.checkPassword(channelId, *password)) {
        // Remembered for the account, so a later _join() passes mayJoin() without the password,
        // also from another connection of the account.
        _directory.authorize(connection->accountId(), channelId);
        granted = true;
    } else if (!granted) {
        text = QStringLiteral("Incorrect channel password.");
    }
    qCInfo(lcServer).noquote() << "Access to" << channelId << (granted ? "granted to" : "refused to")
                               << connection->station();
    answer.insert(QStringLiteral("granted"), granted);
    answer.insert(QStringLiteral("message"), text);
    connection->send(answer);
}

void ChannelService::_join(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    if (!_directory.contains(channelId))
        return LiveHub::sendError(connection, QStringLiteral("Channel not found."));
    const QString name = _directory.name(channelId);
    if (!_directory.mayJoin(connection->accountId(), channelId))
        return LiveHub::sendError(
            connection, QStringLiteral("%1 is password protected. Enter its password first.").arg(name));
    const QJsonObject joined{{typeKey, QStringLiteral("channel_joined")},
                             {QStringLiteral("channel"), _directory.record(channelId)}};
    // A repeated join only resends the current state. Testing this before the limit keeps a member
    // of a full channel from being told that it is full.
    if (channelOf(connection) == channelId) {
        connection->send(joined);
        connection->send(_stationList(channelId));
        return;
    }
    // Comes before the old channel is left, so a refused station stays where it was. With a limit
    // of 500, the 500th member gets in and the next is refused.
    if (members(channelId).size() >= _directory.limit(channelId))
        return LiveHub::sendError(connection, QStringLiteral("%1 is full.").arg(name));

    if (_channelOf.contains(connection))
        _remove(connection);
    _channelOf.insert(connection, channelId);
    _members[channelId].append(connection);
    QStringList &order = _activity[channelId];
    order.removeAll(stationPrefix + connection->station());
    order.prepend(stationPrefix + connection->station());
    _preferences.setLastChannel(connection->accountId(), connection->station(), channelId);
    qCInfo(lcServer).noquote() << connection->station() << "joined" << channelId;

    // The joining client learns of its new channel before the station list for it arrives. Linked
    // channels are refreshed too, since their lists show this channel's member count. The signal
    // comes last, when the membership is complete and these messages have been sent.
    connection->send(joined);
    _sendCounts();
    refreshStations(QStringList{channelId} + _links.linkedChannelIds(channelId));
    Q_EMIT memberJoined(connection, channelId);
}

void ChannelService::_leave(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    if (!_directory.contains(channelId))
        return LiveHub::sendError(connection, QStringLiteral("Channel not found."));
    // A request for a channel other than the current one changes nothing. A real departure also
    // clears the stored last channel.
    if (channelOf(connection) == channelId) {
        _remove(connection);
        _preferences.setLastChannel(connection->accountId(), connection->station(), QString());
        qCInfo(lcServer).noquote() << connection->station() << "left" << channelId;
    }
    // Also when not a member: the client's view may be older than ours.
    connection->send({{typeKey, QStringLiteral("channel_left")}, {QStringLiteral("channel_id"), channelId}});
}

void ChannelService::_moderate(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("channel_moderate_station");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString callsign = fields.callsign("callsign");
    const QString kind = fields.text("action", 16);
    const QJsonObject ids{{QStringLiteral("channel_id"), channelId}, {QStringLiteral("callsign"), callsign}};
    if (fields.ok() && !moderationActions().contains(kind))
        fields.fail(QStringLiteral("\"action\" must be bump, mute or unmute."));
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    // The lookup alone is not enough: the account found must also hold an identity for exactly
    // this callsign. The pointer is read only while the fields are ok and is known to be set after
    // the error return.
    const SeedAccount *target = _hub.seed().accountByCallsign(callsign);
    if (fields.ok() && (!target || !target->identity(callsign)))
        fields.fail(QStringLiteral("No station %1 was found.").arg(callsign));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), ids);

    // An owner may moderate administrators and users, an administrator only users, and a user
    // nobody. An account cannot moderate itself, not even through another of its callsigns.
    const QString myRole = _directory.roleOf(connection->accountId(), channelId);
    const QString theirRole = _directory.roleOf(target->accountId, channelId);
    const bool allowed = target->accountId != connection->accountId() &&
                         ((myRole == QLatin1String("owner") && theirRole != QLatin1String("owner")) ||
                          (myRole == QLatin1String("admin") && theirRole == QLatin1String("user")));
    if (!allowed)
        return LiveHub::sendActionError(
            connection, action, QStringLiteral("You cannot moderate %1 in this channel.").arg(callsign), ids);

    qCInfo(lcServer).noquote() << connection->station() << "moderated" << callsign << "in" << channelId << "-"
                               << kind;
    // Only a bump needs the station to be in the channel; mutes also work on an absent one. The
    // member is removed after the search loop, because _remove() changes the member list. No ban
    // is recorded.
    if (kind == QLatin1String("bump")) {
        ClientConnection *member = nullptr;
        for (ClientConnection *candidate : members(channelId)) {
            if (candidate->station() == callsign)
                member = candidate;
        }
        if (!member)
            return LiveHub::sendActionError(connection, action,
                                            QStringLiteral("%1 is not in this channel.").arg(callsign), ids);
        _remove(member);
        member->send({{typeKey, QStringLiteral("channel_left")}, {QStringLiteral("channel_id"), channelId}});
        LiveHub::sendError(member, QStringLiteral("You were removed from %1 by %2.")
                                       .arg(_directory.name(channelId), connection->station()));
        return;
    }
    QSet<QString> &muted = _transmitMuted[channelId];
    if (kind == QLatin1String("mute"))
        muted.insert(callsign);
    else
        muted.remove(callsign);
    // The station list carries the transmit_muted flag, so members see the change only through a
    // new list.
    refreshStations({channelId});
}

// Expects a connection that is in a channel. Both maps are updated before the signal, so directly
// connected listeners already find the member gone, and the counts and lists that follow no longer
// include it. Sending channel_left is up to the caller.
void ChannelService::_remove(ClientConnection *connection) {
    const QString channelId = _channelOf.take(connection);
    _members[channelId].removeAll(connection);
    if (_members[channelId].isEmpty())
        _members.remove(channelId);
    _activity[channelId].removeAll(stationPrefix + connection->station());
    Q_EMIT memberLeft(connection, channelId);
    _sendCounts();
    refreshStations(QStringList{channelId} + _links.linkedChannelIds(channelId));
}

// Sends the whole table, with empty channels as 0 connected, and not just the channel that
// changed.
void ChannelService::_sendCounts() const {
    QJsonObject counts;
    for (const QString &id : _directory.ids()) {
        counts.insert(id, QJsonObject{{QStringLiteral("connected"), members(id).size()},
                                      {QStringLiteral("limit"), _directory.limit(id)}});
    }
    _hub.sendToAll({{typeKey, QStringLiteral("channel_counts")}, {QStringLiteral("counts"), counts}});
}

// The stations array keeps the member order, while the profiles are keyed by callsign. Status
// comes from the connection, the role from its account and the mute from the callsign in this
// channel, so the same station can look different in another channel's list.
QJsonObject ChannelService::_stationList(const QString &channelId) const {
    QJsonArray stations;
    QJsonObject profiles;
    for (const ClientConnection *member : members(channelId)) {
        const QString callsign = member->station();
        QJsonObject profile = _profiles.stationProfile(callsign);
        profile.insert(QStringLiteral("status"), _presence.status(member));
        profile.insert(QStringLiteral("channel_role"), _directory.roleOf(member->accountId(), channelId));
        profile.insert(QStringLiteral("transmit_muted"), isTransmitMuted(channelId, callsign));
        stations.append(callsign);
        profiles.insert(callsign, profile);
    }
    QJsonArray linked;
    for (const QString &linkedId : _links.linkedChannelIds(channelId)) {
        const QJsonObject record = _directory.record(linkedId);
        linked.append(
            QJsonObject{{QStringLiteral("channel_id"), linkedId},
                        {QStringLiteral("name"), record.value(QLatin1String("name"))},
                        {QStringLiteral("connected"), members(linkedId).size()},
                        {QStringLiteral("capacity"), _directory.limit(linkedId)},
                        {QStringLiteral("incoming_muted"), _links.isIncomingMuted(channelId, linkedId)},
                        {QStringLiteral("country"), record.value(QLatin1String("country"))},
                        {QStringLiteral("country_code"), record.value(QLatin1String("country_code"))},
                        {QStringLiteral("location_scope"), record.value(QLatin1String("location_scope"))}});
    }
    return {{typeKey, QStringLiteral("station_list")},
            {QStringLiteral("channel_id"), channelId},
            {QStringLiteral("stations"), stations},
            {QStringLiteral("profiles"), profiles},
            {QStringLiteral("linked_channels"), linked},
            {QStringLiteral("activity_order"), QJsonArray::fromStringList(_activityOrder(channelId))}};
}

// Recorded activity may name stations or links that are gone, and present ones may have no
// activity yet. So recorded entries still present come first, newest first, and the rest follow.
// With A, B and channel x present and x, C, B recorded, the result is x, B, A.
QStringList ChannelService::_activityOrder(const QString &channelId) const {
    QStringList present;
    for (const ClientConnection *member : members(channelId))
        present.append(stationPrefix + member->station());
    for (const QString &linkedId : _links.linkedChannelIds(channelId))
        present.append(channelPrefix + linkedId);
    QStringList order;
    for (const QString &entry : _activity.value(channelId)) {
        if (present.contains(entry))
            order.append(entry);
    }
    for (const QString &entry : present) {
        if (!order.contains(entry))
            order.append(entry);
    }
    return order;
}

} // namespace ostrel::gateway
