/*
 * Turns the notification lists of a snapshot into entries with finished wording, an id and the
 * answers still open. entries() walks the five lists and passes each record to the builder for its
 * kind. The builders share small helpers for trimmed text, fallbacks and the outcome line. For
 * invitations and link requests the "resolved" field decides both the outcome line and whether
 * answers remain, while a friend request stays open only as long as the pending list still holds
 * it. No state is kept here between calls.
 */
#include "app/screens/notifications_presentation.h"

#include "app/core/json_read.h"
#include "app/live/scheduled_link_request.h"

namespace ostrel::notifications {

namespace {

// Trimming makes a value of spaces count as empty, which the isEmpty() tests and the orElse()
// fallbacks in the builders depend on.
QString field(const QJsonObject &record, const char *key) {
    return json::text(record, QLatin1String(key)).trimmed();
}

QString orElse(const QString &value, const QString &fallback) {
    return value.isEmpty() ? fallback : value;
}

// Puts the outcome on a line of its own. An empty outcome leaves the text as it was, so callers
// need no test.
QString withResolution(QString text, const QString &resolved) {
    if (!resolved.isEmpty())
        text += QLatin1Char('\n') + resolved;
    return text;
}

Entry ownership(const QJsonObject &item) {
    Entry entry;
    entry.kind = Kind::Ownership;
    entry.title = QStringLiteral("Channel ownership transferred");
    entry.text = QStringLiteral("You are now the owner of ") +
                 orElse(field(item, "channel_name"), "a channel") +
                 QStringLiteral(". You can manage its details, administrators, moderation, and links.");
    // Kept as the raw JSON value, so a numeric id stays a number. The invitation and link builders
    // store trimmed text instead.
    entry.id = item.value(QLatin1String("channel_id"));
    return entry;
}

Entry channelInvitation(const QJsonObject &item) {
    Entry entry;
    entry.kind = Kind::ChannelInvitation;
    entry.title = QStringLiteral("Channel invitation");
    const QJsonObject invitation = json::map(item, QLatin1String("invitation"));
    const QString resolved = field(item, "resolved");
    entry.text = orElse(field(invitation, "invited_by_callsign"), QStringLiteral("A friend")) +
                 QStringLiteral(" invited you to add ") +
                 orElse(field(invitation, "channel_name"), QStringLiteral("a channel")) +
                 QStringLiteral(" to your channel list.");
    // Only "accepted" is replaced by a sentence. Another outcome is shown as the record words it,
    // and an empty one adds no line.
    entry.text = withResolution(
        entry.text, resolved == QLatin1String("accepted")
                        ? QStringLiteral("Added to your channel list. You were not connected automatically.")
                        : resolved);
    entry.id = field(item, "id");
    // Any recorded outcome removes the answers, so an invitation cannot be answered twice from its
    // card. The choice travels as the text "true" or "false" in the action's value.
    if (resolved.isEmpty())
        entry.actions = {{QStringLiteral("Accept invitation"), Operation::RespondChannelInvitation, "true"},
                         {QStringLiteral("Deny invitation"), Operation::RespondChannelInvitation, "false"}};
    return entry;
}

Entry staffInvitation(const QJsonObject &item) {
    Entry entry;
    entry.kind = Kind::StaffInvitation;
    entry.title = QStringLiteral("Channel staff invitation");
    const QJsonObject invitation = json::map(item, QLatin1String("invitation"));
    // The name is sought in three steps: the inviter's callsign, the owner's callsign, and, if
    // both are empty, the words "The channel owner" below.
    const QString inviter =
        orElse(field(invitation, "invited_by_callsign"), field(invitation, "owner_callsign"));
    const QString resolved = field(item, "resolved");
    entry.text = withResolution(orElse(inviter, QStringLiteral("The channel owner")) +
                                    QStringLiteral(" invited you to become an administrator of ") +
                                    orElse(field(invitation, "channel_name"), QStringLiteral("a channel")) +
                                    QStringLiteral("."),
                                resolved);
    entry.id = field(item, "id");
    if (resolved.isEmpty())
        entry.actions = {{QStringLiteral("Accept invitation"), Operation::RespondStaffInvitation, "true"},
                         {QStringLiteral("Decline invitation"), Operation::RespondStaffInvitation, "false"}};
    return entry;
}

Entry linkRequest(const QJsonObject &item) {
    Entry entry;
    entry.kind = Kind::LinkRequest;
    // A record without a kind is treated as a manual request.
    const QString kind = orElse(field(item, "kind"), QStringLiteral("manual"));
    const bool scheduled = kind == QLatin1String("scheduled");
    const bool manual = kind == QLatin1String("manual");
    entry.title =
        scheduled ? QStringLiteral("Scheduled link request") : QStringLiteral("Manual link request");
    // The details sit under "link" in a scheduled request and under "request" otherwise.
    const QJsonObject inner = json::map(item, QLatin1String(scheduled ? "link" : "request"));
    // Prefers the name on the outer record, then the name on the inner one, then the inner id, and
    // last the fallback. With no names and an inner source_channel_id of "north", the text starts
    // "north would like to link with".
    const auto channel = [&item, &inner](const char *name, const char *id, const QString &fallback) {
        return orElse(orElse(field(item, name), orElse(field(inner, name), field(inner, id))), fallback);
    };
    const QString source = channel("source_channel_name", "source_channel_id", QStringLiteral("A channel"));
    const QString target =
        channel("target_channel_name", "target_channel_id", QStringLiteral("your channel"));
    entry.text = source + QStringLiteral(" would like to link with ") + target;
    if (scheduled)
        entry.text += QLatin1Char('\n') +
                      orElse(field(inner, "link_name"), QStringLiteral("Scheduled event")) +
                      QStringLiteral(" · ") + scheduledLinkWhen(inner);
    const QString resolved = field(item, "resolved");
    // QString::replace() changes the string it is called on, so it gets a copy and the const
    // resolved stays as read. An outcome "always_allow" is shown as "always allow".
    entry.text = withResolution(entry.text, QString(resolved).replace(QLatin1Char('_'), QLatin1Char(' ')));
    entry.id = field(item, "id");
    if (!resolved.isEmpty())
        return entry;
    // The two forms differ in operation as well as in values, so whoever handles the action must
    // look at both. Setting menu makes the panel offer the manual answers behind one button.
    if (manual) {
        entry.menu = true;
        entry.actions = {{QStringLiteral("Accept Once"), Operation::ResolveManualLink, "accept_once"},
                         {QStringLiteral("Always Allow"), Operation::ResolveManualLink, "always_allow"},
                         {QStringLiteral("Deny"), Operation::ResolveManualLink, "deny"}};
    } else {
        entry.actions = {{QStringLiteral("Approve"), Operation::UpdateScheduledLink, "approve_channel_link"},
                         {QStringLiteral("Cancel"), Operation::UpdateScheduledLink, "cancel_channel_link"}};
    }
    return entry;
}

Entry friendRequest(const QJsonObject &item, const QJsonArray &pending) {
    Entry entry;
    entry.kind = Kind::FriendRequest;
    // May stay empty. The title then says "A user", while the notice functions below put in their
    // own word, so the fallback must not be stored here.
    entry.sender = orElse(field(item, "name"), field(item, "callsign"));
    entry.title = orElse(entry.sender, QStringLiteral("A user")) + QStringLiteral(" sent a friend request");
    const QString response = field(item, "_friend_response");
    // The display name fills the second line until the response reads "accepted" or "declined".
    entry.text = response == QLatin1String("accepted")   ? QStringLiteral("Friend request accepted")
                 : response == QLatin1String("declined") ? QStringLiteral("Friend request declined")
                                                         : field(item, "display_name");
    entry.id = item.value(QLatin1String("request_id"));
    const QString requestId = field(item, "request_id");
    bool open = false;
    // The answers depend on the pending list and not on the response text. An empty request id is
    // ruled out first, because two records without an id would otherwise compare equal and open
    // the wrong request.
    for (const QJsonObject &request : json::maps(pending))
        open = open || (!requestId.isEmpty() && field(request, "request_id") == requestId);
    if (open)
        entry.actions = {{QStringLiteral("Accept friend request"), Operation::RespondFriend, "true"},
                         {QStringLiteral("Deny friend request"), Operation::RespondFriend, "false"}};
    return entry;
}

} // namespace

// The order of these loops is the order of the cards. The panel compares whole lists, so a changed
// order counts as a change and rebuilds them.
QList<Entry> entries(const LiveSnapshot &snapshot) {
    QList<Entry> out;
    for (const QJsonObject &item : json::maps(snapshot.channelOwnershipNotifications()))
        out.append(ownership(item));
    for (const QJsonObject &item : json::maps(snapshot.channelInvitationNotifications()))
        out.append(channelInvitation(item));
    for (const QJsonObject &item : json::maps(snapshot.channelStaffNotifications()))
        out.append(staffInvitation(item));
    for (const QJsonObject &item : json::maps(snapshot.channelLinkNotifications()))
        out.append(linkRequest(item));
    for (const QJsonObject &item : json::maps(snapshot.friendNotifications()))
        out.append(friendRequest(item, snapshot.pendingFriends()));
    return out;
}

// The fallback is "User" here, where it starts the sentence, and "user" in the declined notice,
// where it stands in the middle.
QString friendAcceptedNotice(const QString &sender) {
    return (sender.isEmpty() ? QStringLiteral("User") : sender) + QStringLiteral(" is now your friend.");
}

QString friendDeclinedNotice(const QString &sender) {
    return QStringLiteral("Friend request from ") + (sender.isEmpty() ? QStringLiteral("user") : sender) +
           QStringLiteral(" declined.");
}

} // namespace ostrel::notifications
