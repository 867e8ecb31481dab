/*
 * Keeps friends, profiles, user search, presence and station muting in step between the server and
 * the snapshot. Server messages are turned into new JSON lists and published with _update, while
 * user actions validate their input, send a message and, in some cases, change the snapshot at
 * once without waiting for the reply. Searches also keep a pending query in _requests, which
 * outlives a reconnection and is sent again after authentication. Presence combines the user's
 * busy choice with the station list and with playback.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway_records.h"

namespace ostrel {

using namespace Qt::StringLiterals;

// Both avatar message types go to one handler, so a requested picture and an updated one are
// treated alike.
QHash<QString, LiveGateway::MessageHandler> LiveGateway::_socialMessageHandlers() {
    return {
        {u"profile_updated"_s, &LiveGateway::_handleProfileUpdated},
        {u"profile_error"_s, &LiveGateway::_handleProfileError},
        {u"profile_avatar"_s, &LiveGateway::_handleProfileAvatar},
        {u"profile_avatar_updated"_s, &LiveGateway::_handleProfileAvatar},
        {u"friend_request"_s, &LiveGateway::_handleFriendRequest},
        {u"friend_state"_s, &LiveGateway::_handleFriendState},
        {u"user_search_results"_s, &LiveGateway::_handleUserSearchResults},
    };
}

// A repeated request replaces the earlier one instead of adding a row. If the lists hold A with id
// 1 and B with id 2, a new request from A with id 3 leaves B followed by A with id 3.
QCoro::Task<> LiveGateway::_handleFriendRequest(QJsonObject message) {
    const QJsonValue value = message.value("request"_L1);
    if (!value.isObject())
        co_return;
    const QJsonObject request = value.toObject();
    const QString requestId = json::text(request, "request_id"_L1);
    const QString name = records::friendName(request);
    const auto others = [&](const QJsonArray &list) {
        QJsonArray kept;
        for (const QJsonValue &entry : list) {
            const QJsonObject item = json::map(entry);
            // Either a matching id or a matching name is enough to drop the old entry. Entries
            // that are not objects have neither and are kept as they are.
            if (entry.isObject() &&
                (json::text(item, "request_id"_L1) == requestId || records::friendName(item) == name))
                continue;
            kept.append(entry);
        }
        kept.append(request);
        return kept;
    };
    _update(_snapshot.copyWith({.pendingFriends = others(_snapshot.pendingFriends()),
                                .friendNotifications = others(_snapshot.friendNotifications())}));
    _requestAvatar(name);
}

// The message carries whole lists, so they replace the current ones, including the provisional
// entries addFriend put into sentFriendRequests. The friend notifications are left untouched.
QCoro::Task<> LiveGateway::_handleFriendState(QJsonObject message) {
    const QJsonArray friends = records::mapsOf(message.value("friends"_L1));
    const QJsonArray pending = records::mapsOf(message.value("pending"_L1));
    _update(_snapshot.copyWith({.friends = friends,
                                .pendingFriends = pending,
                                .sentFriendRequests = records::mapsOf(message.value("outgoing"_L1))}));
    for (const QJsonArray &list : {friends, pending})
        for (const QJsonValue &entry : list)
            _requestAvatar(records::friendName(entry.toObject()));
    co_return;
}

QCoro::Task<> LiveGateway::_handleUserSearchResults(QJsonObject message) {
    const QString query = json::text(message, "query"_L1).trimmed();
    // A search asked before a reconnection is still current although the new
    // connection's fresh snapshot no longer shows its query.
    if (query != _snapshot.userSearchQuery() && query != _requests.pendingUserSearchQuery())
        co_return;
    const QJsonArray results = records::mapsOf(message.value("results"_L1));
    // The search has been answered, so the next authentication must not send it again.
    _requests.setPendingUserSearchQuery(std::nullopt);
    _update(_snapshot.copyWith({.userResults = results,
                                .userSearchQuery = query,
                                .userSearchLoading = false,
                                .userSearchError = json::text(message, "error"_L1)}));
    for (const QJsonValue &result : results)
        _requestAvatar(json::text(result.toObject(), "callsign"_L1));
    co_return;
}

QCoro::Task<> LiveGateway::_handleProfileUpdated(QJsonObject message) {
    const QString station = json::text(message, "station_callsign"_L1).trimmed().toUpper();
    // Tells a field that was left out or null from one sent as an empty string. The empty string
    // counts as present and may clear a value.
    const auto present = [&message](QLatin1StringView key) {
        const QJsonValue value = message.value(key);
        return !value.isUndefined() && !value.isNull();
    };
    QJsonArray identities;
    for (const QJsonValue &entry : _snapshot.identities()) {
        QJsonObject identity = json::map(entry);
        if (!entry.isObject() || json::text(identity, "callsign"_L1).trimmed().toUpper() != station) {
            identities.append(entry);
            continue;
        }
        // Without a new display name the identity keeps its old one, rewritten as text so that the
        // key exists in either case.
        if (present("display_name"_L1))
            identity.insert(u"display_name"_s, json::text(message, "display_name"_L1));
        else
            identity.insert(u"display_name"_s, json::text(identity, "display_name"_L1));
        for (const auto *key : {"city_state", "country", "public_email"})
            identity.insert(QLatin1StringView(key), json::text(message, QLatin1StringView(key)));
        identities.append(identity);
    }
    LiveSnapshot::Changes changes{.identities = identities, .error = QString()};
    if (present("account_email"_L1))
        changes.accountEmail = json::text(message, "account_email"_L1);
    // activeCountry describes the active station alone, so an update for another identity of the
    // account must not change it. The check for an empty station stops a message without a
    // callsign from matching when no station is active.
    if (!station.isEmpty() && station == _snapshot.activeStation().toUpper() && present("country"_L1))
        changes.activeCountry = json::text(message, "country"_L1);
    _update(_snapshot.copyWith(changes));
    co_return;
}

// Sets the error text alone. The connection status and the identities stay as they were, because a
// rejected profile does not end the session.
QCoro::Task<> LiveGateway::_handleProfileError(QJsonObject message) {
    QString text = json::text(message, "error"_L1);
    if (text.isEmpty())
        text = u"Profile could not be saved."_s;
    _update(_snapshot.copyWith({.error = text}));
    co_return;
}

void LiveGateway::addFriend(const QString &callsign) {
    const QString upper = callsign.trimmed().toUpper();
    if (upper.isEmpty())
        return;
    // When the message cannot be sent the snapshot stays unchanged, so no request is shown as sent
    // that never left.
    if (!send(LiveMessage{{u"type"_s, u"friend_request"_s}, {u"callsign"_s, callsign}}))
        return;
    QJsonArray sent;
    // An earlier entry with the same name is left out before the new one is appended, so asking
    // twice does not list the station twice.
    for (const QJsonValue &entry : _snapshot.sentFriendRequests())
        if (records::friendName(json::map(entry)) != upper)
            sent.append(entry);
    sent.append(QJsonObject{{u"name"_s, upper}});
    QJsonArray matched;
    for (const QJsonValue &entry : _snapshot.userResults()) {
        QJsonObject result = json::map(entry);
        if (entry.isObject() && json::text(result, "callsign"_L1).trimmed().toUpper() == upper) {
            // Marks the station in the visible search results too, so that they agree with the
            // list of sent requests before the server replies.
            result.insert(u"friendship"_s, u"sent"_s);
            matched.append(result);
        } else {
            matched.append(entry);
        }
    }
    _update(_snapshot.copyWith({.sentFriendRequests = sent, .userResults = matched}));
}

// Only sends the removal. The friend list changes when the server reports a new friend state.
void LiveGateway::removeFriend(const QString &callsign) {
    const QString upper = callsign.trimmed().toUpper();
    if (upper.isEmpty())
        return;
    send(LiveMessage{{u"type"_s, u"friend_remove"_s}, {u"callsign"_s, upper}});
}

void LiveGateway::respondFriend(const QJsonValue &requestId, bool accepted) {
    const QString id = json::text(requestId);
    if (id.isEmpty())
        return;
    qint64 number = 0;
    // Ids are compared as text but sent as a number where possible: both "42" and 42 go out as 42,
    // while an id that does not parse is sent in its original form.
    const QJsonValue wire = json::parseInteger(QJsonValue(id), &number) ? QJsonValue(number) : requestId;
    if (!send(LiveMessage{
            {u"type"_s, u"friend_response"_s}, {u"request_id"_s, wire}, {u"accepted"_s, accepted}}))
        return;
    const QString response = accepted ? u"accepted"_s : u"declined"_s;
    // The answered request leaves the pending list, but its notification stays and is tagged with
    // the response, so the outcome can still be shown.
    _update(_snapshot.copyWith({
        .pendingFriends = records::without(_snapshot.pendingFriends(), "request_id"_L1, id),
        .friendNotifications =
            records::edited(_snapshot.friendNotifications(), "request_id"_L1, id,
                            [&response](QJsonObject &item) { item.insert(u"_friend_response"_s, response); }),
    }));
}

void LiveGateway::searchUsers(const QString &query) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        // Clearing the search forgets the last one; there is nothing to ask the server.
        _requests.setPendingUserSearchQuery(std::nullopt);
        _update(_snapshot.copyWith({.userResults = QJsonArray(),
                                    .userSearchQuery = QString(),
                                    .userSearchLoading = false,
                                    .userSearchError = QString()}));
        return;
    }
    // Recorded before the connection check, so a search made offline is kept and
    // _handleAuthenticated sends it later. Earlier results remain in the snapshot until new ones
    // arrive.
    _requests.setPendingUserSearchQuery(trimmed);
    _update(_snapshot.copyWith(
        {.userSearchQuery = trimmed, .userSearchLoading = true, .userSearchError = QString()}));
    if (_snapshot.status() == LiveStatus::connected)
        send(LiveMessage{{u"type"_s, u"user_search"_s}, {u"query"_s, trimmed}});
}

// Only the station is required; the other fields are trimmed and may be sent empty. The snapshot
// is not touched here, since the server answers with either an update or an error that has its own
// handler.
void LiveGateway::saveProfile(const QString &accountEmail, const QString &stationCallsign,
                              const QString &cityState, const QString &country, const QString &displayName,
                              const QString &publicEmail) {
    const QString station = stationCallsign.trimmed().toUpper();
    if (station.isEmpty())
        return;
    send(LiveMessage{{u"type"_s, u"profile_update"_s},
                     {u"station_callsign"_s, station},
                     {u"display_name"_s, displayName.trimmed()},
                     {u"city_state"_s, cityState.trimmed()},
                     {u"country"_s, country.trimmed()},
                     {u"account_email"_s, accountEmail.trimmed()},
                     {u"public_email"_s, publicEmail.trimmed()}});
}

void LiveGateway::uploadAvatar(const QString &callsign, const QString &imageBase64) {
    const QString station = callsign.trimmed().toUpper();
    if (station.isEmpty() || imageBase64.isEmpty())
        return;
    send(LiveMessage{
        {u"type"_s, u"avatar_upload"_s}, {u"callsign"_s, station}, {u"image_base64"_s, imageBase64}});
}

void LiveGateway::updatePresence(const QString &status) {
    // Anything other than "busy", in any letter case, counts as available: "BUSY" sets the flag
    // and "away" clears it.
    _presence.setManualBusy(status.compare(u"busy"_s, Qt::CaseInsensitive) == 0);
    _applyPresenceStatus({.forceSend = true});
}

// Returns a copy in which the active station's row carries the local presence status. Other rows,
// and entries that are not objects, pass through in their order.
QJsonArray LiveGateway::_stationsWithOwnStatus(const QJsonArray &stations) const {
    const QString own = _snapshot.activeStation();
    QJsonArray out;
    for (const QJsonValue &entry : stations) {
        QJsonObject station = json::map(entry);
        if (entry.isObject() && !own.isEmpty() &&
            json::text(station, "callsign"_L1).compare(own, Qt::CaseInsensitive) == 0) {
            station.insert(u"status"_s, _presence.presenceStatus());
            out.append(station);
        } else {
            out.append(entry);
        }
    }
    return out;
}

// When applyManualBusy reports a change, the snapshot is updated and, if the result is busy,
// playback stops. Without a change nothing happens unless forceSend is set. sendUpdate decides
// separately whether the server is told, so a caller can change the local state silently.
void LiveGateway::_applyPresenceStatus(LivePresenceOptions options) {
    const QString status = _presence.manualBusy() ? u"busy"_s : u"available"_s;
    if (_presence.applyManualBusy()) {
        if (_presence.busy()) {
            runDetached(_platform->resetPlaybackBuffer(), "Resetting playback for busy");
            runDetached(_platform->stopPlayback(), "Stopping playback for busy");
        }
        _update(_snapshot.copyWith({.stations = _stationsWithOwnStatus(_snapshot.stations())}));
    } else if (!options.forceSend) {
        return;
    }
    if (options.sendUpdate)
        send(LiveMessage{{u"type"_s, u"presence_update"_s}, {u"status"_s, status}});
}

void LiveGateway::setStationAudioMuted(const QString &callsign, bool muted) {
    const QString base = baseCallsign(callsign);
    if (base.isEmpty())
        return;
    _presence.setMuted(base, muted);
    // Audio is cut only if the station being heard is the one just muted. Muting another station
    // must not interrupt the current reception, and unmuting does not restart anything.
    if (muted && _snapshot.receiving() && baseCallsign(_snapshot.receivingStation()) == base) {
        runDetached(_platform->resetPlaybackBuffer(), "Resetting playback for a muted station");
        runDetached(_platform->stopPlayback(), "Stopping playback for a muted station");
    }
}

} // namespace ostrel
