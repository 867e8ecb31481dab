/*
 * Declares an abstract set of requests about friends, profiles, channel moderation, invitations
 * and channel links, so that callers need not depend on a concrete gateway. Every request returns
 * void, so a caller gets no result or failure from the return value.
 */
#pragma once

#include <QJsonValue>
#include <QString>

namespace ostrel {

// The gateway operations of the friends and profile screens, the home's
// station and channel actions and the notifications panel. LivePeopleGateway
// maps them onto a LiveGateway; tests record them.
class PeopleGateway {
public:
    virtual ~PeopleGateway() = default;

    virtual void searchUsers(const QString &query) = 0;
    virtual void addFriend(const QString &callsign) = 0;
    virtual void removeFriend(const QString &callsign) = 0;
    // The id is a JSON value, so a number or a string can be passed on without converting it.
    virtual void respondFriend(const QJsonValue &requestId, bool accepted) = 0;
    // All six arguments are strings, so the compiler accepts them in the wrong order.
    virtual void saveProfile(const QString &accountEmail, const QString &stationCallsign,
                             const QString &cityState, const QString &country, const QString &displayName,
                             const QString &publicEmail) = 0;
    virtual void uploadAvatar(const QString &callsign, const QString &imageBase64) = 0;
    virtual void addChannelAdmin(const QString &channelId, const QString &callsign) = 0;
    virtual void moderateChannelStation(const QString &channelId, const QString &callsign,
                                        const QString &action) = 0;
    virtual void respondChannelAdminInvitation(const QString &invitationId, bool accepted) = 0;
    virtual void respondChannelInvitation(const QString &invitationId, bool accepted) = 0;
    virtual void resolveManualChannelLink(const QString &requestId, const QString &decision) = 0;
    // The action comes before the id here, while resolveManualChannelLink takes the id first;
    // swapped strings would still compile.
    virtual void updateScheduledChannelLink(const QString &action, const QString &linkId) = 0;
    // One call serves both directions: true mutes the link, false unmutes it.
    virtual void muteChannelLink(const QString &channelId, const QString &linkedChannelId, bool muted) = 0;
    virtual void disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) = 0;
};

} // namespace ostrel
