/*
 * Covers running a channel: invitations, ownership, moderation, account search and the client's
 * stored preferences. Incoming messages are merged into lists in the snapshot, where an invitation
 * is kept under its id and later marked as resolved, not removed. Outgoing calls check their
 * arguments, build a message and send it without waiting for a reply; results come back as
 * separate messages through the handlers. The management state stored here is also what the link
 * code reads and edits.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/live/live_gateway_records.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
// An invitation list with the new invitation last, replacing an older item of the same id.
std::optional<QJsonArray> withInvitation(const QJsonArray &items, const QJsonObject &message) {
    // Returns no value when the message has no usable invitation, so the callers can tell that
    // apart from an emptied list and skip the update.
    const QJsonValue value = message.value("invitation"_L1);
    const QString id = json::text(json::map(value), "invitation_id"_L1);
    if (!value.isObject() || id.isEmpty())
        return std::nullopt;
    QJsonArray out = records::without(items, "id"_L1, id);
    out.append(QJsonObject{{u"id"_s, id}, {u"invitation"_s, value}});
    return out;
}

std::optional<QJsonArray> withResolvedInvitation(const QJsonArray &items, const QJsonObject &message) {
    const QJsonValue value = message.value("invitation"_L1);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject invitation = value.toObject();
    // A missing status becomes "resolved", so the item is never marked with an empty string.
    QString resolved = json::text(invitation, "status"_L1);
    if (resolved.isEmpty())
        resolved = u"resolved"_s;
    // Edits the items whose id equals the invitation's and swaps in the newer invitation data. The
    // list keeps its length, and an id that is not in it adds nothing.
    return records::edited(items, "id"_L1, json::text(invitation, "invitation_id"_L1),
                           [&](QJsonObject &item) {
                               item.insert(u"invitation"_s, invitation);
                               item.insert(u"resolved"_s, resolved);
                           });
}

bool anyEmpty(std::initializer_list<QString> values) {
    return std::any_of(values.begin(), values.end(), [](const QString &v) { return v.trimmed().isEmpty(); });
}
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_managementMessageHandlers() {
    return {
        {u"channel_admin_invitation"_s, &LiveGateway::_handleAdminInvitation},
        {u"channel_admin_invitation_resolved"_s, &LiveGateway::_handleAdminInvitationResolved},
        {u"channel_ownership_transferred"_s, &LiveGateway::_handleOwnershipTransferred},
        {u"channel_invitation"_s, &LiveGateway::_handleChannelInvitation},
        {u"channel_invitation_resolved"_s, &LiveGateway::_handleChannelInvitationResolved},
        {u"verified_account_search_results"_s, &LiveGateway::_handleVerifiedAccountResults},
        {u"channel_management_state"_s, &LiveGateway::_handleChannelManagementState},
    };
}

QCoro::Task<> LiveGateway::_handleAdminInvitation(QJsonObject message) {
    if (const auto items = withInvitation(_snapshot.channelStaffNotifications(), message))
        _update(_snapshot.copyWith({.channelStaffNotifications = *items}));
    // Moves even if the message held no usable invitation and the list stayed as it was. The
    // handlers for ordinary channel invitations do not touch this revision.
    _bumpChannelStaffRevision();
    co_return;
}

QCoro::Task<> LiveGateway::_handleAdminInvitationResolved(QJsonObject message) {
    if (const auto items = withResolvedInvitation(_snapshot.channelStaffNotifications(), message))
        _update(_snapshot.copyWith({.channelStaffNotifications = *items}));
    _bumpChannelStaffRevision();
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelInvitation(QJsonObject message) {
    if (const auto items = withInvitation(_snapshot.channelInvitationNotifications(), message))
        _update(_snapshot.copyWith({.channelInvitationNotifications = *items}));
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelInvitationResolved(QJsonObject message) {
    if (const auto items = withResolvedInvitation(_snapshot.channelInvitationNotifications(), message))
        _update(_snapshot.copyWith({.channelInvitationNotifications = *items}));
    co_return;
}

QCoro::Task<> LiveGateway::_handleOwnershipTransferred(QJsonObject message) {
    const QJsonValue value = message.value("transfer"_L1);
    const QString channelId = json::text(json::map(value), "channel_id"_L1);
    if (!value.isObject() || channelId.isEmpty())
        co_return;
    // Keyed by channel, not by transfer, so a second transfer of the same channel replaces the
    // first notice. Unlike the invitations, the transfer object is stored bare, and its own
    // "channel_id" serves as the key.
    QJsonArray items =
        records::without(_snapshot.channelOwnershipNotifications(), "channel_id"_L1, channelId);
    items.append(value);
    _update(_snapshot.copyWith({.channelOwnershipNotifications = items}));
}

QCoro::Task<> LiveGateway::_handleVerifiedAccountResults(QJsonObject message) {
    // Each reply replaces the previous results whole; nothing is merged from an earlier search.
    _update(_snapshot.copyWith({.verifiedAccountResults = records::mapsOf(message.value("results"_L1))}));
    co_return;
}

QCoro::Task<> LiveGateway::_handleChannelManagementState(QJsonObject message) {
    // The message itself becomes the management state, with its "channel_id" and link lists at the
    // top level, where the link handlers look for them. It replaces what was there, including
    // local edits to those lists.
    _update(_snapshot.copyWith({.channelManagement = message}));
    // The new state carries both staff and link data, so both revisions move, after the snapshot
    // has been updated.
    _bumpChannelStaffRevision();
    _bumpChannelLinkRevision();
    co_return;
}

void LiveGateway::updateChannel(const QString &channelId, const LiveMessage &fields) {
    if (channelId.isEmpty())
        return;
    LiveMessage message{{u"type"_s, u"update_channel"_s}, {u"channel_id"_s, channelId}};
    // Field values are passed on as given; nothing is checked here beyond the channel id, and the
    // snapshot is not changed.
    for (const QString &key : fields.keys()) {
        // The envelope keys are ours; a field never renames the request or its channel.
        if (key != "type"_L1 && key != "channel_id"_L1)
            message.insert(key, fields.value(key));
    }
    send(message);
}

void LiveGateway::getChannelManagement(const QString &channelId) {
    if (channelId.isEmpty())
        return;
    send(LiveMessage{{u"type"_s, u"get_channel_management"_s}, {u"channel_id"_s, channelId}});
}

void LiveGateway::moderateChannelStation(const QString &channelId, const QString &callsign,
                                         const QString &action) {
    if (anyEmpty({channelId, callsign, action}))
        return;
    send(LiveMessage{{u"type"_s, u"channel_moderate_station"_s},
                     {u"channel_id"_s, channelId},
                     {u"callsign"_s, callsign},
                     {u"action"_s, action}});
}

void LiveGateway::addChannelAdmin(const QString &channelId, const QString &callsign) {
    // Normalised once, so that the comparison with the search results and the message use the same
    // form: " ab1cd " becomes "AB1CD". A callsign of spaces alone turns empty and is refused
    // below.
    const QString upper = callsign.trimmed().toUpper();
    if (anyEmpty({channelId, upper}))
        return;
    // The chosen account is taken out of the search results before the message is sent, and
    // whether the send succeeds is not considered. The other entries keep their order.
    QJsonArray results;
    for (const QJsonValue &entry : _snapshot.verifiedAccountResults())
        if (json::text(json::map(entry), "callsign"_L1).trimmed().toUpper() != upper)
            results.append(entry);
    _update(_snapshot.copyWith({.verifiedAccountResults = results}));
    send(LiveMessage{
        {u"type"_s, u"add_channel_admin"_s}, {u"channel_id"_s, channelId}, {u"callsign"_s, upper}});
}

void LiveGateway::removeChannelAdmin(const QString &channelId, const QString &accountId) {
    if (anyEmpty({channelId, accountId}))
        return;
    send(LiveMessage{
        {u"type"_s, u"remove_channel_admin"_s}, {u"channel_id"_s, channelId}, {u"account_id"_s, accountId}});
}

void LiveGateway::transferChannelOwnership(const QString &channelId, const QString &accountId) {
    if (anyEmpty({channelId, accountId}))
        return;
    send(LiveMessage{{u"type"_s, u"transfer_channel_ownership"_s},
                     {u"channel_id"_s, channelId},
                     {u"account_id"_s, accountId}});
}

void LiveGateway::cancelChannelAdminInvitation(const QString &channelId, qint64 invitationId) {
    // Ids start at 1 as far as this call is concerned; zero and negative numbers are not sent.
    if (channelId.isEmpty() || invitationId <= 0)
        return;
    send(LiveMessage{{u"type"_s, u"cancel_channel_admin_invitation"_s},
                     {u"channel_id"_s, channelId},
                     {u"invitation_id"_s, invitationId}});
}

// Shared by both kinds of invitation. The type selects the server request, while staff selects
// which notification list is edited, so the two arguments have to belong together.
void LiveGateway::_respondInvitation(const QString &type, const QString &invitationId, bool accepted,
                                     bool staff) {
    if (invitationId.trimmed().isEmpty())
        return;
    // The id is text in the notification list but a number in the message, so "17" is sent as 17,
    // while the list is still searched for "17".
    qint64 number = 0;
    if (!json::parseInteger(QJsonValue(invitationId), &number))
        number = 0;
    // A failed send returns before the list is touched, so the invitation stays open and can be
    // answered again.
    if (!send(LiveMessage{{u"type"_s, type}, {u"invitation_id"_s, number}, {u"accepted"_s, accepted}}))
        return;
    const QString resolved = accepted ? u"accepted"_s : u"declined"_s;
    // Only the mark is set here. The invitation data in the item stays as it is until the server's
    // resolved message replaces it.
    const auto resolve = [&resolved](QJsonObject &item) { item.insert(u"resolved"_s, resolved); };
    if (staff)
        _update(_snapshot.copyWith(
            {.channelStaffNotifications =
                 records::edited(_snapshot.channelStaffNotifications(), "id"_L1, invitationId, resolve)}));
    else
        _update(_snapshot.copyWith(
            {.channelInvitationNotifications = records::edited(_snapshot.channelInvitationNotifications(),
                                                               "id"_L1, invitationId, resolve)}));
}

void LiveGateway::respondChannelAdminInvitation(const QString &invitationId, bool accepted) {
    _respondInvitation(u"resolve_channel_admin_invitation"_s, invitationId, accepted, true);
}

void LiveGateway::respondChannelInvitation(const QString &invitationId, bool accepted) {
    _respondInvitation(u"resolve_channel_invitation"_s, invitationId, accepted, false);
}

void LiveGateway::inviteFriendToChannel(const QString &channelId, const QString &callsign) {
    if (anyEmpty({channelId, callsign}))
        return;
    send(LiveMessage{
        {u"type"_s, u"invite_friend_to_channel"_s}, {u"channel_id"_s, channelId}, {u"callsign"_s, callsign}});
}

void LiveGateway::updateClientPreferences(const LiveClientPreferences &preferences) {
    // The test is for presence, not content. A list that is given but empty still goes out, which
    // is how a selection can be cleared, whereas a field that is not given is left out of the
    // message.
    if (!preferences.dashboardChannelIds && !preferences.favoriteChannelIds &&
        !preferences.notificationSettings)
        return;
    LiveMessage message{{u"type"_s, u"update_client_preferences"_s}};
    if (preferences.dashboardChannelIds)
        message.insert(u"dashboard_channel_ids"_s,
                       QJsonArray::fromStringList(*preferences.dashboardChannelIds));
    if (preferences.favoriteChannelIds)
        message.insert(u"favorite_channel_ids"_s,
                       QJsonArray::fromStringList(*preferences.favoriteChannelIds));
    if (preferences.notificationSettings) {
        // The switches are copied into a JSON object keyed by setting name. An empty map is sent
        // as an empty object.
        QJsonObject settings;
        for (auto it = preferences.notificationSettings->constBegin();
             it != preferences.notificationSettings->constEnd(); ++it)
            settings.insert(it.key(), it.value());
        message.insert(u"notification_settings"_s, settings);
    }
    send(message);
}

} // namespace ostrel
