/*
 * Serves four message types from the hub: friend requests, answers to them, removals and user
 * searches. A set of pair keys holds the friendships and a list holds the open requests, and both
 * live in memory. The three handlers that change something check their input first, then update
 * the set or the list, and only then send both accounts a freshly built "friend_state", so each
 * side gets its full lists and not a difference. Searching reads the same state to label its hits
 * but changes nothing.
 */
#include "gateway/friend_service.h"

#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/live_hub.h"
#include "gateway/profile_service.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QJsonArray>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");

// The needle must already be in lower case, because only the field values are lowered here. One
// hit in one identity is enough. A missing field reads as empty text and cannot match, since
// _search never passes an empty needle.
bool matches(const SeedAccount &account, const QString &needle) {
    for (const auto &identity : account.identities) {
        for (const char *key : {"callsign", "display_name", "city_state", "country"}) {
            if (identity.value(QLatin1String(key)).toString().toLower().contains(needle))
                return true;
        }
    }
    return false;
}

} // namespace

// The handlers capture this object, so it has to exist for as long as the hub may dispatch these
// message types.
FriendService::FriendService(LiveHub &hub, ProfileService &profiles, QObject *parent)
    : QObject(parent), _hub(hub), _profiles(profiles) {
    hub.handle(
        QStringLiteral("friend_request"),
        [this](ClientConnection *connection, const QJsonObject &message) { _request(connection, message); });
    hub.handle(
        QStringLiteral("friend_response"),
        [this](ClientConnection *connection, const QJsonObject &message) { _respond(connection, message); });
    hub.handle(
        QStringLiteral("friend_remove"),
        [this](ClientConnection *connection, const QJsonObject &message) { _remove(connection, message); });
    hub.handle(
        QStringLiteral("user_search"),
        [this](ClientConnection *connection, const QJsonObject &message) { _search(connection, message); });
}

// Puts the smaller id first, so ("b", "a") and ("a", "b") both give "a|b" and one set entry covers
// both directions. refreshAccount() splits the key at the bar again, which relies on ids that
// contain no bar.
QString FriendService::_pairKey(const QString &accountA, const QString &accountB) {
    return accountA < accountB ? accountA + QLatin1Char('|') + accountB
                               : accountB + QLatin1Char('|') + accountA;
}

bool FriendService::areFriends(const QString &accountA, const QString &accountB) const {
    return _friendships.contains(_pairKey(accountA, accountB));
}

// Friendship is checked before the requests, which are then scanned in the order they were made.
// With a request open from A to B, A sees "sent" and B sees "received".
QString FriendService::friendship(const QString &accountId, const QString &otherAccountId) const {
    if (areFriends(accountId, otherAccountId))
        return QStringLiteral("friends");
    for (const auto &request : _requests) {
        if (request.fromAccountId == accountId && request.toAccountId == otherAccountId)
            return QStringLiteral("sent");
        if (request.fromAccountId == otherAccountId && request.toAccountId == accountId)
            return QStringLiteral("received");
    }
    return QStringLiteral("none");
}

// Goes to this one connection, whereas _sendState() addresses the whole account.
void FriendService::greet(ClientConnection *connection) {
    connection->send(_state(connection->accountId()));
}

// Collects the other side of each friendship and open request that involves the account. The set
// keeps an account from being sent its state twice. The account itself gets nothing here.
void FriendService::refreshAccount(const QString &accountId) const {
    QSet<QString> audience;
    for (const QString &pair : _friendships) {
        const QStringList parts = pair.split(QLatin1Char('|'));
        if (parts.contains(accountId))
            audience.insert(parts.value(0) == accountId ? parts.value(1) : parts.value(0));
    }
    for (const auto &request : _requests) {
        if (request.fromAccountId == accountId)
            audience.insert(request.toAccountId);
        if (request.toAccountId == accountId)
            audience.insert(request.fromAccountId);
    }
    for (const QString &other : audience) {
        // Building a state walks all seed accounts, so accounts with no connection are skipped.
        if (!_hub.accountConnections(other).isEmpty())
            _sendState(other);
    }
}

// Friends come out in seed order, not in the order the friendships were made, because the seed
// accounts are walked and each is looked up in the set. Requests are split by direction: those to
// the account are pending, those from it are outgoing.
QJsonObject FriendService::_state(const QString &accountId) const {
    QJsonArray friends;
    for (const auto &account : _hub.seed().accounts()) {
        if (account.accountId != accountId && areFriends(accountId, account.accountId))
            friends.append(_profiles.userRecord(account, true));
    }
    QJsonArray pending;
    QJsonArray outgoing;
    for (const auto &request : _requests) {
        const bool received = request.toAccountId == accountId;
        if (!received && request.fromAccountId != accountId)
            continue;
        const SeedAccount *other =
            _hub.seed().accountById(received ? request.fromAccountId : request.toAccountId);
        // A request whose other account is not in the seed is left out of the lists but stays
        // open.
        if (!other)
            continue;
        QJsonObject record = _profiles.userRecord(*other, true);
        // Clients need this id to answer: it goes out as a number, and _respond() compares it in
        // decimal text form.
        record.insert(QStringLiteral("request_id"), request.id);
        (received ? pending : outgoing).append(record);
    }
    return {{typeKey, QStringLiteral("friend_state")},
            {QStringLiteral("friends"), friends},
            {QStringLiteral("pending"), pending},
            {QStringLiteral("outgoing"), outgoing}};
}

void FriendService::_sendState(const QString &accountId) const {
    _hub.sendToAccount(accountId, _state(accountId));
}

// Drops requests between the two in either direction before storing the friendship, so a pair is
// not listed as friends and as pending at once. When _respond() calls this, the answered request
// is already gone from the list.
void FriendService::_befriend(const QString &accountA, const QString &accountB) {
    _requests.removeIf([&](const Request &request) {
        return _pairKey(request.fromAccountId, request.toAccountId) == _pairKey(accountA, accountB);
    });
    _friendships.insert(_pairKey(accountA, accountB));
}

// Each refusal returns before anything changes. Past those checks both accounts get a new state,
// even when the request was already open and nothing was added.
void FriendService::_request(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString callsign = fields.callsign("callsign");
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    const SeedAccount *target = _hub.seed().accountByCallsign(callsign);
    const QString me = connection->accountId();
    if (!target)
        return LiveHub::sendError(connection, QStringLiteral("No station %1 was found.").arg(callsign));
    if (target->accountId == me)
        return LiveHub::sendError(connection, QStringLiteral("You cannot add yourself as a friend."));
    if (areFriends(me, target->accountId))
        return LiveHub::sendError(connection,
                                  QStringLiteral("You are already friends with %1.").arg(target->callsign));

    // "friends" is ruled out above, so three values remain. "sent" matches neither branch below,
    // which keeps a repeated request from being listed twice.
    const QString state = friendship(me, target->accountId);
    if (state == QLatin1String("received")) {
        // Both asked: that is an answer.
        _befriend(me, target->accountId);
        qCInfo(lcServer).noquote() << connection->station() << "and" << target->callsign << "are now friends";
    } else if (state == QLatin1String("none")) {
        // Ids count up and are not reused while the service lives, so a late answer to a closed
        // request cannot hit a newer one.
        const Request request{_nextId++, me, target->accountId};
        _requests.append(request);
        qCInfo(lcServer).noquote() << connection->station() << "sent a friend request to" << target->callsign;
        // If the sender has no seed account, only this notice is dropped: the request stands and
        // the states still go out.
        if (const SeedAccount *sender = _hub.seed().accountById(me)) {
            QJsonObject record = _profiles.userRecord(*sender, true);
            record.insert(QStringLiteral("request_id"), request.id);
            _hub.sendToAccount(target->accountId, {{typeKey, QStringLiteral("friend_request")},
                                                   {QStringLiteral("request"), record}});
        }
    }
    _sendState(me);
    _sendState(target->accountId);
}

void FriendService::_respond(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString requestId = fields.id("request_id");
    const bool accepted = fields.boolean("accepted");
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    // The recipient is part of the match, so a sender cannot accept its own request. An id that
    // belongs to somebody else gets the same error as one that does not exist.
    const auto it = std::find_if(_requests.begin(), _requests.end(), [&](const Request &request) {
        return QString::number(request.id) == requestId && request.toAccountId == connection->accountId();
    });
    if (it == _requests.end())
        return LiveHub::sendError(connection, QStringLiteral("This friend request is no longer open."));
    // Copied because erase() invalidates the iterator, while the ids are still needed for the
    // friendship, the log and the two states.
    const Request request = *it;
    _requests.erase(it);
    // Declining leaves no trace beyond the erased request, so the same station may ask again.
    if (accepted)
        _befriend(request.fromAccountId, request.toAccountId);
    qCInfo(lcServer).noquote() << connection->station() << (accepted ? "accepted" : "declined")
                               << "friend request" << request.id;
    _sendState(request.fromAccountId);
    _sendState(request.toAccountId);
}

void FriendService::_remove(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString callsign = fields.callsign("callsign");
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    const SeedAccount *target = _hub.seed().accountByCallsign(callsign);
    const QString me = connection->accountId();
    // The null test has to come first, as the second half reads the target. "sent" and "received"
    // pass too, so this one message ends a friendship or an open request from either side.
    if (!target || friendship(me, target->accountId) == QLatin1String("none"))
        return LiveHub::sendError(connection, QStringLiteral("%1 is not on your friend list.").arg(callsign));
    // Removing also withdraws or declines a request between the two.
    _friendships.remove(_pairKey(me, target->accountId));
    _requests.removeIf([&](const Request &request) {
        return _pairKey(request.fromAccountId, request.toAccountId) == _pairKey(me, target->accountId);
    });
    qCInfo(lcServer).noquote() << connection->station() << "removed" << target->callsign
                               << "from its friends";
    _sendState(me);
    _sendState(target->accountId);
}

// Only a query that is not text gets an error message. An empty or overlong one is still answered
// with "user_search_results", holding an empty list.
void FriendService::_search(ClientConnection *connection, const QJsonObject &message) {
    const QJsonValue queryValue = message.value(QLatin1String("query"));
    if (!queryValue.isString())
        return LiveHub::sendError(connection, QStringLiteral("\"query\" must be text."));
    const QString query = queryValue.toString().trimmed();
    QJsonObject answer{{typeKey, QStringLiteral("user_search_results")}, {QStringLiteral("query"), query}};
    QJsonArray results;
    // Measured after trimming, in UTF-16 units: 64 pass, 65 are refused.
    if (query.size() > 64) {
        answer.insert(QStringLiteral("error"), QStringLiteral("Search text is longer than 64 characters."));
    } else if (!query.isEmpty()) {
        const QString needle = query.toLower();
        for (const auto &account : _hub.seed().accounts()) {
            // Stops the walk at the cap, so when more accounts match, those earliest in the seed
            // are returned.
            if (results.size() >= maxSearchResults)
                break;
            if (account.accountId == connection->accountId() || !matches(account, needle))
                continue;
            QJsonObject record = _profiles.userRecord(account, false);
            record.insert(QStringLiteral("friendship"),
                          friendship(connection->accountId(), account.accountId));
            results.append(record);
        }
    }
    // Inserted after all branches, so the answer carries a results array even next to an error.
    answer.insert(QStringLiteral("results"), results);
    connection->send(answer);
}

} // namespace ostrel::gateway
