/*
 * Passes the friend, profile, channel administration and channel link operations on to a
 * LiveGateway. Every method has the same shape: it checks the guarded pointer, then forwards its
 * arguments unchanged, and does nothing when the gateway is gone. No result is returned and no
 * argument is validated here.
 */
#include "app/screens/live_people_gateway.h"

#include "app/live/live_gateway.h"

namespace ostrel {

// Keeps a guarded pointer and takes no ownership; null is allowed.
LivePeopleGateway::LivePeopleGateway(LiveGateway *gateway) : _gateway(gateway) {}

void LivePeopleGateway::searchUsers(const QString &query) {
    if (_gateway)
        _gateway->searchUsers(query);
}

void LivePeopleGateway::addFriend(const QString &callsign) {
    if (_gateway)
        _gateway->addFriend(callsign);
}

void LivePeopleGateway::removeFriend(const QString &callsign) {
    if (_gateway)
        _gateway->removeFriend(callsign);
}

// The id stays a QJsonValue, so a number and a string remain distinct on the way through.
void LivePeopleGateway::respondFriend(const QJsonValue &requestId, bool accepted) {
    if (_gateway)
        _gateway->respondFriend(requestId, accepted);
}

// Six strings in a row: the compiler cannot catch two that are swapped, so the order must match
// the gateway's in both places.
void LivePeopleGateway::saveProfile(const QString &accountEmail, const QString &stationCallsign,
                                    const QString &cityState, const QString &country,
                                    const QString &displayName, const QString &publicEmail) {
    if (_gateway)
        _gateway->saveProfile(accountEmail, stationCallsign, cityState, country, displayName, publicEmail);
}

void LivePeopleGateway::uploadAvatar(const QString &callsign, const QString &imageBase64) {
    if (_gateway)
        _gateway->uploadAvatar(callsign, imageBase64);
}

void LivePeopleGateway::addChannelAdmin(const QString &channelId, const QString &callsign) {
    if (_gateway)
        _gateway->addChannelAdmin(channelId, callsign);
}

// The action is handed on as text; an unknown one is not caught here.
void LivePeopleGateway::moderateChannelStation(const QString &channelId, const QString &callsign,
                                               const QString &action) {
    if (_gateway)
        _gateway->moderateChannelStation(channelId, callsign, action);
}

void LivePeopleGateway::respondChannelAdminInvitation(const QString &invitationId, bool accepted) {
    if (_gateway)
        _gateway->respondChannelAdminInvitation(invitationId, accepted);
}

void LivePeopleGateway::respondChannelInvitation(const QString &invitationId, bool accepted) {
    if (_gateway)
        _gateway->respondChannelInvitation(invitationId, accepted);
}

// The decision is text, unlike the yes-or-no answers to invitations above.
void LivePeopleGateway::resolveManualChannelLink(const QString &requestId, const QString &decision) {
    if (_gateway)
        _gateway->resolveManualChannelLink(requestId, decision);
}

void LivePeopleGateway::updateScheduledChannelLink(const QString &action, const QString &linkId) {
    if (_gateway)
        _gateway->updateScheduledChannelLink(action, linkId);
}

// One operation covers both directions: true mutes the link, false lifts the mute.
void LivePeopleGateway::muteChannelLink(const QString &channelId, const QString &linkedChannelId,
                                        bool muted) {
    if (_gateway)
        _gateway->muteChannelLink(channelId, linkedChannelId, muted);
}

void LivePeopleGateway::disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) {
    if (_gateway)
        _gateway->disconnectChannelLink(channelId, linkedChannelId);
}

} // namespace ostrel
