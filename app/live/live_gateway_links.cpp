/*
 * Handles links between channels in both directions: server messages become notifications,
 * management data and error text in the snapshot, and user actions become outgoing messages. Two
 * calls wait for an answer. They open an entry in _requests under a fresh request id, send that id
 * along and suspend, until a message handler here answers the entry with the same id or the wait
 * ends without a result. The remaining actions are sent without waiting, and a few of them also
 * edit the snapshot once the send has succeeded.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/live/live_gateway_records.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
// Text made of spaces alone counts as empty too.
bool anyEmpty(std::initializer_list<QString> values) {
    return std::any_of(values.begin(), values.end(), [](const QString &v) { return v.trimmed().isEmpty(); });
}
} // namespace

// Creation and update share a handler, which looks at the type again where the two differ.
QHash<QString, LiveGateway::MessageHandler> LiveGateway::_linkMessageHandlers() {
    return {
        {u"manual_channel_link_request"_s, &LiveGateway::_handleManualLinkRequest},
        {u"channel_link_created"_s, &LiveGateway::_handleChannelLinkChanged},
        {u"channel_link_updated"_s, &LiveGateway::_handleChannelLinkChanged},
        {u"channel_link_request"_s, &LiveGateway::_handleChannelLinkRequest},
        {u"channel_password"_s, &LiveGateway::_handleChannelPassword},
        {u"channel_link_action_applied"_s, &LiveGateway::_handleLinkActionApplied},
        {u"channel_action_error"_s, &LiveGateway::_handleChannelActionError},
    };
}

QCoro::Task<> LiveGateway::_handleManualLinkRequest(QJsonObject message) {
    const QJsonValue request = message.value("request"_L1);
    const QString requestId = json::text(json::map(request), "request_id"_L1);
    if (!request.isObject() || requestId.isEmpty())
        co_return;
    // An older item with this id is taken out before the new one is appended, so a repeated
    // request shows once, at the end of the list. The new item has no "resolved" key, which means
    // a decision noted on the old one is gone.
    QJsonArray items = records::without(_snapshot.channelLinkNotifications(), "id"_L1, requestId);
    items.append(QJsonObject{{u"kind"_s, u"manual"_s}, {u"id"_s, requestId}, {u"request"_s, request}});
    _update(_snapshot.copyWith({.channelLinkNotifications = items}));
}

QCoro::Task<> LiveGateway::_handleChannelLinkChanged(QJsonObject message) {
    const QJsonValue value = message.value("link"_L1);
    // Without link data there is nothing to merge, but the revision still moves to signal that
    // links have changed.
    if (!value.isObject()) {
        _bumpChannelLinkRevision();
        co_return;
    }
    const QJsonObject link = value.toObject();
    const QString linkId = json::text(link, "link_id"_L1);

    const QString requestId = json::text(message, "request_id"_L1);
    // Only a creation that carries the id of a waiting request answers createScheduledChannelLink.
    // Updates, and creations with another id, go on to the snapshot part alone.
    if (json::str(message, "type"_L1) == "channel_link_created"_L1 && _requests.awaitsLinkReply(requestId)) {
        QString confirmation = json::text(message, "message"_L1);
        if (confirmation.isEmpty()) {
            const QString targetId = json::text(link, "target_channel_id"_L1);
            QString target = json::text(message, "target_channel_name"_L1);
            // The target's name comes from the message, else from the snapshot's channel list,
            // else the bare id stands in. For target "42" without a name in the message, a listed
            // channel 42 called "North" gives "Request sent to North."; if it is not listed, the
            // text is "Request sent to 42."
            for (const QJsonObject &channel : json::maps(_snapshot.channels())) {
                if (!target.isEmpty())
                    break;
                if (!targetId.isEmpty() && json::text(channel, "channel_id"_L1) == targetId)
                    target = json::text(channel, "name"_L1);
            }
            if (target.isEmpty())
                target = targetId.isEmpty() ? u"the target channel"_s : targetId;
            confirmation = u"Request sent to "_s + target + u'.';
        }
        // The second field is the error. Left empty, it tells the waiting coroutine that the
        // request succeeded.
        _requests.answerLinkRequest(requestId, {confirmation, QString()});
    }

    // A link without a status is treated as pending, and so as unresolved below.
    QString status = json::text(link, "status"_L1);
    if (status.isEmpty())
        status = u"pending"_s;
    QJsonObject management = _snapshot.channelManagement();
    const QString managed = json::text(management, "channel_id"_L1);
    // The managed channel may be either end of the link. The test for an empty id matters because,
    // with no channel under management, a link lacking an end id would otherwise match.
    if (!managed.isEmpty() && (managed == json::text(link, "source_channel_id"_L1) ||
                               managed == json::text(link, "target_channel_id"_L1))) {
        // Replaces the entry with the same link id, or adds it if there is none; either way it
        // ends up last.
        QJsonArray links =
            records::without(json::list(management, "scheduled_links"_L1), "link_id"_L1, linkId);
        links.append(link);
        management.insert(u"scheduled_links"_s, links);
    }
    // Pending becomes an empty string, meaning still open, and declined is shown as cancelled. Any
    // other status passes through, so "active" stays "active".
    QString resolved = status;
    if (status == "pending"_L1)
        resolved = QString();
    else if (status == "declined"_L1)
        resolved = u"cancelled"_s;
    // Matching items are changed in place, so the order holds. The kind is compared as well as the
    // id, because manual requests sit in the same list under ids of their own.
    QJsonArray notifications;
    for (const QJsonValue &entry : _snapshot.channelLinkNotifications()) {
        QJsonObject item = json::map(entry);
        if (entry.isObject() && json::text(item, "kind"_L1) == "scheduled"_L1 &&
            json::text(item, "id"_L1) == linkId) {
            item.insert(u"link"_s, link);
            item.insert(u"resolved"_s, resolved);
            notifications.append(item);
        } else {
            notifications.append(entry);
        }
    }
    _update(_snapshot.copyWith(
        {.channelLinkNotifications = notifications, .channelManagement = management, .error = QString()}));
    // The revision moves after the snapshot update, so whoever reacts to it finds the new link
    // already there.
    _bumpChannelLinkRevision();
}

QCoro::Task<> LiveGateway::_handleChannelLinkRequest(QJsonObject message) {
    const QJsonValue link = message.value("link"_L1);
    const QString linkId = json::text(json::map(link), "link_id"_L1);
    // A request that lacks a link or its id adds no notification, yet the revision below still
    // moves.
    if (link.isObject() && !linkId.isEmpty()) {
        QJsonArray items = records::without(_snapshot.channelLinkNotifications(), "id"_L1, linkId);
        items.append(QJsonObject{{u"kind"_s, u"scheduled"_s},
                                 {u"id"_s, linkId},
                                 {u"link"_s, link},
                                 {u"source_channel_name"_s, message.value("source_channel_name"_L1)},
                                 {u"target_channel_name"_s, message.value("target_channel_name"_L1)}});
        _update(_snapshot.copyWith({.channelLinkNotifications = items}));
    }
    _bumpChannelLinkRevision();
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelPassword(QJsonObject message) {
    // The whole message is the answer; a failure reaches the same waiting request as an empty
    // optional from _handleChannelActionError.
    _requests.answerPasswordRequest(json::text(message, "request_id"_L1), message);
    co_return;
}

QCoro::Task<> LiveGateway::_handleLinkActionApplied(QJsonObject message) {
    if (json::text(message, "action"_L1) == "channel_link_disconnect"_L1)
        _removeActiveChannelLink(json::text(message, "channel_id"_L1),
                                 json::text(message, "linked_channel_id"_L1));
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelActionError(QJsonObject message) {
    const QString action = json::text(message, "action"_L1);
    const QString text = json::text(message, "message"_L1);
    // The fallback text is needed here, not just for display: createScheduledChannelLink takes an
    // empty error for success, so a failure without a message has to be given some words.
    if (action == "create_channel_link"_L1)
        _requests.answerLinkRequest(json::text(message, "request_id"_L1),
                                    {QString(), text.isEmpty() ? u"The request could not be sent."_s : text});
    else if (action == "get_channel_password"_L1)
        _requests.answerPasswordRequest(json::text(message, "request_id"_L1), std::nullopt);
    // The error goes to the snapshot for every action, including those that also had a waiting
    // caller.
    _update(_snapshot.copyWith(
        {.error = text.isEmpty() ? u"The channel action could not be completed."_s : text}));
    co_return;
}

void LiveGateway::_removeActiveChannelLink(const QString &channelId, const QString &linkedChannelId) {
    const QJsonObject management = _snapshot.channelManagement();
    const QJsonValue active = management.value("active_manual_links"_L1);
    // The snapshot holds management data for one channel at a time, so a link of another channel
    // has nothing to remove here.
    if (channelId.isEmpty() || json::text(management, "channel_id"_L1) != channelId || !active.isArray())
        return;
    QJsonArray kept;
    for (const QJsonValue &entry : active.toArray()) {
        const QJsonObject link = json::map(entry);
        const QStringList ends{json::text(link, "source_channel_id"_L1),
                               json::text(link, "target_channel_id"_L1)};
        // Both ids must be among the ends, in either direction. For channels "1" and "2" this
        // drops 1 to 2 and 2 to 1 but keeps 1 to 3. Running it again for the same pair changes
        // nothing, which matters because disconnectChannelLink and the server's confirmation both
        // lead here.
        if (entry.isObject() && ends.contains(channelId) && ends.contains(linkedChannelId))
            continue;
        kept.append(entry);
    }
    QJsonObject next = management;
    next.insert(u"active_manual_links"_s, kept);
    _update(_snapshot.copyWith({.channelManagement = next}));
}

QCoro::Task<std::optional<QJsonObject>> LiveGateway::getChannelPassword(QString channelId) {
    QPointer<LiveGateway> self(this);
    if (channelId.isEmpty())
        co_return std::nullopt;
    const QString requestId = _requests.newPasswordRequestId();
    // The entry is opened before the message is sent, so an answer finds it in place. Each way out
    // while the gateway lives closes it again.
    LivePending<QJsonObject> pending = _requests.openPasswordRequest(requestId);
    if (!send(LiveMessage{{u"type"_s, u"get_channel_password"_s},
                          {u"channel_id"_s, channelId},
                          {u"request_id"_s, requestId}})) {
        _requests.closePasswordRequest(requestId);
        co_return std::nullopt;
    }
    // The answer is held in a local variable, so it can still be returned if the gateway was
    // destroyed during the wait; only the clean-up needs the gateway. An empty result can mean a
    // refusal as well as no answer.
    std::optional<QJsonObject> answer = co_await _requests.waitForPassword(pending);
    if (self)
        _requests.closePasswordRequest(requestId);
    co_return answer;
}

// Returns the confirmation text and reports failure by exception: LiveStateError if nothing was
// sent, LiveTimeoutError if no outcome came, and LiveRequestError with the server's text if it
// refused.
QCoro::Task<QString> LiveGateway::createScheduledChannelLink(LiveMessage fields) {
    QPointer<LiveGateway> self(this);
    const QString requestId = _requests.newLinkRequestId();
    LivePending<LiveRequests::LinkOutcome> pending = _requests.openLinkRequest(requestId);
    LiveMessage message{{u"type"_s, u"create_channel_link"_s}};
    // The caller's fields cannot replace the type or the request id; with a different id the reply
    // would never find its waiting entry.
    for (const QString &key : fields.keys()) {
        if (key != "type"_L1 && key != "request_id"_L1)
            message.insert(key, fields.value(key));
    }
    message.insert(u"request_id"_s, requestId);
    if (!send(message)) {
        _requests.closeLinkRequest(requestId);
        throw LiveStateError("The live connection is not ready.");
    }
    const std::optional<LiveRequests::LinkOutcome> outcome = co_await _requests.waitForLink(pending);
    if (self)
        _requests.closeLinkRequest(requestId);
    // The entry has been closed by now, so the exceptions below leave none behind.
    if (!outcome)
        throw LiveTimeoutError("The request timed out.");
    if (!outcome->error.isEmpty())
        throw LiveRequestError(outcome->error.toStdString());
    co_return outcome->message;
}

void LiveGateway::requestChannelLink(const QString &sourceChannelId, const QString &targetChannelId) {
    if (anyEmpty({sourceChannelId, targetChannelId}))
        return;
    send(LiveMessage{{u"type"_s, u"request_manual_channel_link"_s},
                     {u"source_channel_id"_s, sourceChannelId},
                     {u"target_channel_id"_s, targetChannelId}});
}

void LiveGateway::resolveManualChannelLink(const QString &requestId, const QString &decision) {
    // The decision must match one of these words exactly; anything else is dropped before sending.
    static const QStringList decisions{u"accept_once"_s, u"always_allow"_s, u"deny"_s};
    if (requestId.trimmed().isEmpty() || !decisions.contains(decision))
        return;
    if (!send(LiveMessage{{u"type"_s, u"resolve_manual_channel_link_request"_s},
                          {u"request_id"_s, requestId},
                          {u"decision"_s, decision}}))
        return;
    // The item is marked, not removed, and only after the send went through, so a decision that
    // was not sent leaves the request open.
    _update(_snapshot.copyWith(
        {.channelLinkNotifications =
             records::edited(_snapshot.channelLinkNotifications(), "id"_L1, requestId,
                             [&decision](QJsonObject &item) { item.insert(u"resolved"_s, decision); })}));
}

void LiveGateway::updateScheduledChannelLink(const QString &action, const QString &linkId) {
    // The action becomes the message type, so only the link actions may pass.
    static const QStringList actions{u"approve_channel_link"_s, u"cancel_channel_link"_s,
                                     u"disable_channel_link"_s};
    if (linkId.trimmed().isEmpty() || !actions.contains(action))
        return;
    send(LiveMessage{{u"type"_s, action}, {u"link_id"_s, linkId}});
}

void LiveGateway::muteChannelLink(const QString &channelId, const QString &linkedChannelId, bool muted) {
    if (anyEmpty({channelId, linkedChannelId}))
        return;
    send(LiveMessage{{u"type"_s, u"channel_link_mute"_s},
                     {u"channel_id"_s, channelId},
                     {u"linked_channel_id"_s, linkedChannelId},
                     {u"muted"_s, muted}});
}

void LiveGateway::disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) {
    if (anyEmpty({channelId, linkedChannelId}))
        return;
    // The link leaves the snapshot as soon as the message is sent, without waiting for the
    // server's confirmation.
    if (send(LiveMessage{{u"type"_s, u"channel_link_disconnect"_s},
                         {u"channel_id"_s, channelId},
                         {u"linked_channel_id"_s, linkedChannelId}}))
        _removeActiveChannelLink(channelId, linkedChannelId);
}

} // namespace ostrel
