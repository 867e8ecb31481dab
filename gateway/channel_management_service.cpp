/*
 * Handles the requests with which a channel's owner and administrators run it, and keeps the
 * invitations that result. Handlers read the fields first, then test the channel and the sender's
 * rights, and only then act and answer. Roles and channel records live in the ChannelDirectory,
 * while invitations live in _invitations, where they start as pending and get one final status
 * without being removed. The hub sends an invitation out at once, and greet() repeats those still
 * open. Inviting changes no role and no dashboard; accepting does.
 */
#include "gateway/channel_management_service.h"

#include "gateway/channel_directory.h"
#include "gateway/client_connection.h"
#include "gateway/friend_service.h"
#include "gateway/gateway_logging.h"
#include "gateway/link_service.h"
#include "gateway/live_hub.h"
#include "gateway/preference_store.h"
#include "gateway/profile_service.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"

#include <QJsonArray>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");
// The one open status: invitations are listed, answered and cancelled only while they hold it.
// They leave it as accepted, declined or cancelled, and nothing here sets it again.
const QString pending = QStringLiteral("pending");

QJsonObject channelIds(const QString &channelId) {
    return {{QStringLiteral("channel_id"), channelId}};
}

// Expects the needle in lower case, since only the identity texts are lowered here. One hit in one
// field of one identity is enough: "berl" finds an identity with the city_state "Berlin", whatever
// its callsign. A missing field reads as empty text and matches nothing, but an empty needle
// accepts the account outright.
bool matchesQuery(const SeedAccount &account, const QString &needle) {
    if (needle.isEmpty())
        return true;
    for (const auto &identity : account.identities) {
        for (const char *key : {"callsign", "display_name", "city_state", "country"}) {
            if (identity.value(QLatin1String(key)).toString().toLower().contains(needle))
                return true;
        }
    }
    return false;
}

} // namespace

ChannelManagementService::ChannelManagementService(LiveHub &hub, ChannelDirectory &directory,
                                                   LinkService &links, FriendService &friends,
                                                   ProfileService &profiles, PreferenceStore &preferences,
                                                   QObject *parent)
    : QObject(parent), _hub(hub), _directory(directory), _links(links), _friends(friends),
      _profiles(profiles), _preferences(preferences) {
    using Method = void (ChannelManagementService::*)(ClientConnection *, const QJsonObject &);
    // A new request needs a line here and a method with this signature. The array is gone when the
    // constructor ends, so each handler copies the member pointer; it also keeps a bare this, so
    // the service must exist while the hub delivers messages.
    const std::pair<const char *, Method> routes[] = {
        {"update_channel", &ChannelManagementService::_updateChannel},
        {"get_channel_management", &ChannelManagementService::_management},
        {"get_channel_password", &ChannelManagementService::_password},
        {"add_channel_admin", &ChannelManagementService::_addAdmin},
        {"remove_channel_admin", &ChannelManagementService::_removeAdmin},
        {"transfer_channel_ownership", &ChannelManagementService::_transfer},
        {"cancel_channel_admin_invitation", &ChannelManagementService::_cancelInvitation},
        {"resolve_channel_admin_invitation", &ChannelManagementService::_resolveStaffInvitation},
        {"invite_friend_to_channel", &ChannelManagementService::_inviteFriend},
        {"resolve_channel_invitation", &ChannelManagementService::_resolveChannelInvitation},
        {"verified_account_search", &ChannelManagementService::_searchVerified},
    };
    for (const auto &[type, method] : routes) {
        hub.handle(QLatin1String(type),
                   [this, method](ClientConnection *connection, const QJsonObject &message) {
                       (this->*method)(connection, message);
                   });
    }
}

// Covers invitations made while the account had no connection. Both kinds go out in the order of
// their creation, and their status stays as it is, so another connection of the account gets them
// again until they are answered or cancelled.
void ChannelManagementService::greet(ClientConnection *connection) {
    for (const auto &invitation : _invitations) {
        if (invitation.invitedAccountId != connection->accountId() || invitation.status != pending)
            continue;
        connection->send(
            {{typeKey, invitation.kind == Kind::Staff ? QStringLiteral("channel_admin_invitation")
                                                      : QStringLiteral("channel_invitation")},
             {QStringLiteral("invitation"), _record(invitation)}});
    }
}

// Builds the management view afresh from the directory, the links and the invitations. Handlers
// that change staff or invitations and then send it must make their change first, or the answer
// would show the old state.
QJsonObject ChannelManagementService::_state(const QString &channelId) const {
    QJsonArray staff;
    const auto addStaff = [&](const QString &accountId, const char *role) {
        // An account id unknown to the seed store is left out of the list without an error.
        if (const SeedAccount *account = _hub.seed().accountById(accountId)) {
            // Without an identity for the account's callsign, the empty object gives an undefined
            // display name, and QJsonObject drops keys with undefined values.
            const auto identity = account->identity(account->callsign).value_or(QJsonObject());
            staff.append(
                QJsonObject{{QStringLiteral("account_id"), accountId},
                            {QStringLiteral("callsign"), account->callsign},
                            {QStringLiteral("display_name"), identity.value(QLatin1String("display_name"))},
                            {QStringLiteral("role"), QLatin1String(role)}});
        }
    };
    addStaff(_directory.ownerAccountId(channelId), "owner");
    for (const QString &accountId : _directory.adminAccountIds(channelId))
        addStaff(accountId, "admin");
    QJsonArray invitations;
    // Invitations of friends are not part of this view; only open administrator invitations are.
    for (const auto &invitation : _invitations) {
        if (invitation.kind == Kind::Staff && invitation.channelId == channelId &&
            invitation.status == pending) {
            invitations.append(QJsonObject{{QStringLiteral("invitation_id"), invitation.id},
                                           {QStringLiteral("invited_callsign"), invitation.invitedCallsign},
                                           {QStringLiteral("callsign"), invitation.invitedCallsign}});
        }
    }
    return {{typeKey, QStringLiteral("channel_management_state")},
            {QStringLiteral("channel_id"), channelId},
            {QStringLiteral("channel_name"), _directory.name(channelId)},
            {QStringLiteral("scheduled_links"), _links.scheduledLinks(channelId)},
            {QStringLiteral("active_manual_links"), _links.activeManualLinks(channelId)},
            {QStringLiteral("staff"), staff},
            {QStringLiteral("pending_admin_invitations"), invitations}};
}

// Reads the status and the owner at the moment of the call. A handler that resolves an invitation
// must therefore set the new status first, or the client would be told that it is still pending.
// The owner's callsign is empty if the account is not found.
QJsonObject ChannelManagementService::_record(const Invitation &invitation) const {
    const SeedAccount *owner = _hub.seed().accountById(_directory.ownerAccountId(invitation.channelId));
    return {{QStringLiteral("invitation_id"), invitation.id},
            {QStringLiteral("channel_id"), invitation.channelId},
            {QStringLiteral("channel_name"), _directory.name(invitation.channelId)},
            {QStringLiteral("invited_callsign"), invitation.invitedCallsign},
            {QStringLiteral("invited_by_callsign"), invitation.invitedBy},
            {QStringLiteral("owner_callsign"), owner ? owner->callsign : QString()},
            {QStringLiteral("status"), invitation.status}};
}

// Lets _addAdmin() and _inviteFriend() refuse a second invitation while one is open, so there is
// at most one per kind, channel and account; the two kinds do not block each other. The pointer
// leads into _invitations and must not be kept across an append, which may move the elements.
ChannelManagementService::Invitation *ChannelManagementService::_pending(Kind kind, const QString &channelId,
                                                                         const QString &accountId) {
    for (auto &invitation : _invitations) {
        if (invitation.kind == kind && invitation.channelId == channelId &&
            invitation.invitedAccountId == accountId && invitation.status == pending)
            return &invitation;
    }
    return nullptr;
}

// Decides only whether the channel exists and the sender owns it; the directory judges the values.
// Each check runs only while the fields are ok, so the first problem is the one reported. Success
// gets no answer from here.
void ChannelManagementService::_updateChannel(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("update_channel");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can change this channel."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));
    // These two keys address the request and are not channel fields, so they must not reach the
    // directory's check of every field.
    QJsonObject changes = message;
    changes.remove(QStringLiteral("type"));
    changes.remove(QStringLiteral("channel_id"));
    if (const QString problem = _directory.update(channelId, changes); !problem.isEmpty())
        return LiveHub::sendActionError(connection, action, problem, channelIds(channelId));
    qCInfo(lcServer).noquote() << "Channel" << channelId << "updated by" << connection->station();
}

// Administrators may read the state too, whereas changing the staff is left to the owner.
void ChannelManagementService::_management(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("get_channel_management");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isStaff(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the owner or an administrator can manage this channel."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));
    connection->send(_state(channelId));
}

// Tells the owner whether the channel is protected, not with which password. The request_id comes
// back in the answer and in the error alike, so the client can match either to its request.
void ChannelManagementService::_password(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("get_channel_password");
    RequestFields fields(message);
    const QString requestId = fields.text("request_id", RequestFields::maxIdLength);
    const QString channelId = fields.id("channel_id");
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can review its password."));
    if (!fields.ok()) {
        return LiveHub::sendActionError(
            connection, action, fields.error(),
            {{QStringLiteral("request_id"), requestId}, {QStringLiteral("channel_id"), channelId}});
    }
    // Only a salted hash is kept: the password itself can never be shown again.
    connection->send({{typeKey, QStringLiteral("channel_password")},
                      {QStringLiteral("request_id"), requestId},
                      {QStringLiteral("channel_id"), channelId},
                      {QStringLiteral("password_protected"), _directory.isProtected(channelId)},
                      {QStringLiteral("password"), QString()},
                      {QStringLiteral("recoverable"), false}});
}

// Adds no administrator yet: it records a pending invitation, and _resolveStaffInvitation() grants
// the role once the invited account accepts. The order of the checks matters, because those after
// the test for a missing target read through the pointer.
void ChannelManagementService::_addAdmin(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("add_channel_admin");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString callsign = fields.callsign("callsign");
    // Looked up early but judged only after the channel and ownership checks, so a sender without
    // rights is told about that and not whether the callsign exists.
    const SeedAccount *target = fields.ok() ? _hub.seed().accountByCallsign(callsign) : nullptr;
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can invite administrators."));
    if (fields.ok() && !target)
        fields.fail(QStringLiteral("No station %1 was found.").arg(callsign));
    if (fields.ok() && target->accountId == connection->accountId())
        fields.fail(QStringLiteral("You already own this channel."));
    if (fields.ok() && _directory.isAdmin(target->accountId, channelId))
        fields.fail(QStringLiteral("%1 is already an administrator of this channel.").arg(target->callsign));
    if (fields.ok() && _pending(Kind::Staff, channelId, target->accountId))
        fields.fail(
            QStringLiteral("An invitation to %1 is already waiting for an answer.").arg(target->callsign));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));

    // The values follow the member order of Invitation. Ids start at 1 and are shared by both
    // kinds: administrator invitation 1 may be followed by channel invitation 2.
    const Invitation invitation{_nextId++,        Kind::Staff,           channelId, target->accountId,
                                target->callsign, connection->station(), pending};
    _invitations.append(invitation);
    qCInfo(lcServer).noquote() << connection->station() << "invited" << target->callsign << "to administer"
                               << channelId;
    _hub.sendToAccount(target->accountId, {{typeKey, QStringLiteral("channel_admin_invitation")},
                                           {QStringLiteral("invitation"), _record(invitation)}});
    connection->send(_state(channelId));
}

// Takes effect at once and names the administrator by account id, not by callsign. The state is
// sent after the removal, so its staff list no longer has that role for the account.
void ChannelManagementService::_removeAdmin(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("remove_channel_admin");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString accountId = fields.text("account_id", 128);
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can remove administrators."));
    if (fields.ok() && !_directory.isAdmin(accountId, channelId))
        fields.fail(QStringLiteral("That account is not an administrator of this channel."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));
    _directory.removeAdmin(channelId, accountId);
    qCInfo(lcServer).noquote() << connection->station() << "removed administrator" << accountId << "of"
                               << channelId;
    connection->send(_state(channelId));
}

// Hands the channel over at once: the new owner is told, not asked. Since the account must already
// be an administrator, an outsider has to take that role first.
void ChannelManagementService::_transfer(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("transfer_channel_ownership");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString accountId = fields.text("account_id", 128);
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can transfer ownership."));
    if (fields.ok() && !_directory.isAdmin(accountId, channelId))
        fields.fail(QStringLiteral("Ownership can only go to an administrator of this channel."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));
    // These serve only the callsigns in the message. A missing account leaves its callsign empty
    // and does not stop the transfer.
    const SeedAccount *previous = _hub.seed().accountById(connection->accountId());
    const SeedAccount *next = _hub.seed().accountById(accountId);
    _directory.transferOwnership(channelId, accountId);
    qCInfo(lcServer).noquote() << "Ownership of" << channelId << "went from" << connection->station() << "to"
                               << accountId;
    _hub.sendToAccount(
        accountId,
        {{typeKey, QStringLiteral("channel_ownership_transferred")},
         {QStringLiteral("transfer"),
          QJsonObject{{QStringLiteral("channel_id"), channelId},
                      {QStringLiteral("channel_name"), _directory.name(channelId)},
                      {QStringLiteral("previous_owner_callsign"), previous ? previous->callsign : QString()},
                      {QStringLiteral("owner_callsign"), next ? next->callsign : QString()}}}});
    // The sender is no longer the owner but still gets the state, because the directory keeps the
    // previous owner as an administrator.
    connection->send(_state(channelId));
}

void ChannelManagementService::_cancelInvitation(ClientConnection *connection, const QJsonObject &message) {
    const QString action = QStringLiteral("cancel_channel_admin_invitation");
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    // The bound of 2^52 keeps the id where a JSON number held as a double represents every integer
    // exactly.
    const qint64 invitationId = fields.integer("invitation_id", 1, qint64(1) << 52);
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isOwner(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the channel owner can cancel administrator invitations."));
    Invitation *invitation = nullptr;
    // All four conditions must hold, so an owner cannot cancel another channel's invitation by its
    // id. Ids are unique, so at most one entry fits. The search also runs after a failed check,
    // but its result is used only if the fields are ok.
    for (auto &candidate : _invitations) {
        if (candidate.id == invitationId && candidate.kind == Kind::Staff &&
            candidate.channelId == channelId && candidate.status == pending)
            invitation = &candidate;
    }
    if (fields.ok() && !invitation)
        fields.fail(QStringLiteral("This invitation is no longer open."));
    if (!fields.ok())
        return LiveHub::sendActionError(connection, action, fields.error(), channelIds(channelId));
    // Has to come before _record(), which copies the status into the message. The entry stays in
    // the list but no longer counts as open: a late answer is refused, and the account can be
    // invited again.
    invitation->status = QStringLiteral("cancelled");
    _hub.sendToAccount(invitation->invitedAccountId,
                       {{typeKey, QStringLiteral("channel_admin_invitation_resolved")},
                        {QStringLiteral("invitation"), _record(*invitation)}});
    connection->send(_state(channelId));
}

// Common first half of both answers to invitations. It returns the stored entry itself, so the
// caller's status change lands in the list. On null the error has already been sent and the caller
// just stops; the accepted flag matters only with a non-null result.
ChannelManagementService::Invitation *ChannelManagementService::_resolvable(ClientConnection *connection,
                                                                            const QJsonObject &message,
                                                                            Kind kind, bool *accepted) {
    RequestFields fields(message);
    const QString invitationId = fields.id("invitation_id");
    *accepted = fields.boolean("accepted");
    if (!fields.ok()) {
        LiveHub::sendError(connection, fields.error());
        return nullptr;
    }
    for (auto &invitation : _invitations) {
        // The id arrives as text here and is compared with the plain decimal form: "7" finds
        // invitation 7, "07" does not. The account test lets only the invited account answer.
        if (QString::number(invitation.id) == invitationId && invitation.kind == kind &&
            invitation.invitedAccountId == connection->accountId() && invitation.status == pending)
            return &invitation;
    }
    // One sentence covers an unknown id, the wrong kind, another account's invitation and one that
    // is already closed.
    LiveHub::sendError(connection, QStringLiteral("This invitation is no longer open."));
    return nullptr;
}

void ChannelManagementService::_resolveStaffInvitation(ClientConnection *connection,
                                                       const QJsonObject &message) {
    bool accepted = false;
    Invitation *invitation = _resolvable(connection, message, Kind::Staff, &accepted);
    if (!invitation)
        return;
    invitation->status = accepted ? QStringLiteral("accepted") : QStringLiteral("declined");
    qCInfo(lcServer).noquote() << connection->station() << invitation->status << "administering"
                               << invitation->channelId;
    const QJsonObject resolved{{typeKey, QStringLiteral("channel_admin_invitation_resolved")},
                               {QStringLiteral("invitation"), _record(*invitation)}};
    // The owner at the time of the answer, not the inviter: after a transfer in between, the new
    // owner is told. With no owner, only the invited account is notified.
    const QString ownerId = _directory.ownerAccountId(invitation->channelId);
    if (accepted)
        _directory.addAdmin(invitation->channelId, invitation->invitedAccountId);
    _hub.sendToAccount(invitation->invitedAccountId, resolved);
    if (!ownerId.isEmpty())
        _hub.sendToAccount(ownerId, resolved);
}

// Open to administrators as well as the owner, and limited to the sender's own friends: an
// administrator cannot invite a friend of the owner who is not also theirs. Errors go out without
// an action name, and success is not confirmed to the sender.
void ChannelManagementService::_inviteFriend(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString channelId = fields.id("channel_id");
    const QString callsign = fields.callsign("callsign");
    const SeedAccount *target = fields.ok() ? _hub.seed().accountByCallsign(callsign) : nullptr;
    if (fields.ok() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (fields.ok() && !_directory.isStaff(connection->accountId(), channelId))
        fields.fail(QStringLiteral("Only the owner or an administrator can invite friends to this channel."));
    if (fields.ok() && !target)
        fields.fail(QStringLiteral("No station %1 was found.").arg(callsign));
    if (fields.ok() && target->accountId == connection->accountId())
        fields.fail(QStringLiteral("You cannot invite yourself."));
    if (fields.ok() && !_friends.areFriends(connection->accountId(), target->accountId))
        fields.fail(QStringLiteral("You can only invite friends to a channel."));
    if (fields.ok() && _pending(Kind::Channel, channelId, target->accountId))
        fields.fail(
            QStringLiteral("An invitation for %1 to this channel is already waiting.").arg(target->callsign));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    const Invitation invitation{_nextId++,        Kind::Channel,         channelId, target->accountId,
                                target->callsign, connection->station(), pending};
    _invitations.append(invitation);
    qCInfo(lcServer).noquote() << connection->station() << "invited" << target->callsign << "to" << channelId;
    _hub.sendToAccount(target->accountId, {{typeKey, QStringLiteral("channel_invitation")},
                                           {QStringLiteral("invitation"), _record(invitation)}});
}

// Accepting puts the channel on the account's dashboard. It neither joins the channel nor records
// the account as having given the password, so joining a protected channel follows the usual rule.
// Only the invited account hears of the answer.
void ChannelManagementService::_resolveChannelInvitation(ClientConnection *connection,
                                                         const QJsonObject &message) {
    bool accepted = false;
    Invitation *invitation = _resolvable(connection, message, Kind::Channel, &accepted);
    if (!invitation)
        return;
    invitation->status = accepted ? QStringLiteral("accepted") : QStringLiteral("declined");
    if (accepted)
        _preferences.addDashboardChannel(invitation->invitedAccountId, invitation->channelId);
    _hub.sendToAccount(invitation->invitedAccountId,
                       {{typeKey, QStringLiteral("channel_invitation_resolved")},
                        {QStringLiteral("invitation"), _record(*invitation)}});
}

// The sender never appears in the results. With a channel_id, that channel's owner and
// administrators are left out too; without one, nobody is dropped for a role.
void ChannelManagementService::_searchVerified(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const QString query = fields.text("query", 64, false);
    const QString channelId = fields.id("channel_id", false);
    if (fields.ok() && !channelId.isEmpty() && !_directory.contains(channelId))
        fields.fail(QStringLiteral("Channel not found."));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    // matchesQuery() needs lower case, while the answer returns the query as it was typed.
    const QString needle = query.toLower();
    QJsonArray results;
    for (const auto &account : _hub.seed().accounts()) {
        // Tested before each account, so the list ends at 20 records; the answer does not say
        // whether more would have matched.
        if (results.size() >= maxVerifiedResults)
            break;
        if (account.accountId == connection->accountId() || !matchesQuery(account, needle) ||
            (!channelId.isEmpty() && _directory.isStaff(account.accountId, channelId)))
            continue;
        QJsonObject record = _profiles.userRecord(account, false);
        record.insert(QStringLiteral("account_id"), account.accountId);
        results.append(record);
    }
    connection->send({{typeKey, QStringLiteral("verified_account_search_results")},
                      {QStringLiteral("query"), query},
                      {QStringLiteral("results"), results}});
}

} // namespace ostrel::gateway
