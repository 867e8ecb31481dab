/*
 * Declares a people gateway that logs its operations instead of carrying them out. One public list
 * holds the lines, and a separate field holds the last uploaded image. No override returns a
 * value, so a caller learns nothing from a call and the recorded state is the sole effect.
 */
#pragma once

#include "app/screens/people_gateway.h"

#include <QStringList>

namespace ostrel::test {

// Records every call as one line: the operation and its arguments.
class RecordingPeopleGateway : public PeopleGateway {
public:
    // Lines stay in call order and pile up over the object's life, so repeated calls appear as
    // repeated lines.
    QStringList calls;

    void searchUsers(const QString &query) override;
    void addFriend(const QString &callsign) override;
    void removeFriend(const QString &callsign) override;
    // The answer is recorded even when the same request was answered before; no pending state is
    // kept.
    void respondFriend(const QJsonValue &requestId, bool accepted) override;
    void saveProfile(const QString &accountEmail, const QString &stationCallsign, const QString &cityState,
                     const QString &country, const QString &displayName, const QString &publicEmail) override;
    // Leaves its image in `lastAvatar`, so read that field before the next upload overwrites it.
    void uploadAvatar(const QString &callsign, const QString &imageBase64) override;
    void addChannelAdmin(const QString &channelId, const QString &callsign) override;
    void moderateChannelStation(const QString &channelId, const QString &callsign,
                                const QString &action) override;
    void respondChannelAdminInvitation(const QString &invitationId, bool accepted) override;
    void respondChannelInvitation(const QString &invitationId, bool accepted) override;
    void resolveManualChannelLink(const QString &requestId, const QString &decision) override;
    void updateScheduledChannelLink(const QString &action, const QString &linkId) override;
    void muteChannelLink(const QString &channelId, const QString &linkedChannelId, bool muted) override;
    void disconnectChannelLink(const QString &channelId, const QString &linkedChannelId) override;

    // The avatar data of the last uploadAvatar call.
    QString lastAvatar;
};

} // namespace ostrel::test
