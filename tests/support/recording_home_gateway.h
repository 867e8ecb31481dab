/*
 * Declares a home gateway that performs no operation and keeps a readable log of what it was asked
 * to do. The overrides share one public list, which can be read whole or filtered by the leading
 * word of its lines.
 */
#pragma once

#include "app/screens/home_gateway.h"

#include <QSet>
#include <QStringList>

namespace ostrel::test {

// Records every call as one line, sets as sorted lists.
class RecordingHomeGateway : public HomeGateway {
public:
    // Grows in call order and is not emptied by the class; clear it to look at just the calls that
    // follow.
    QStringList calls;

    // Static so that other recorders can format sets the same way; the settings recorder uses it
    // too.
    static QString list(const QSet<QString> &set);
    // Returns copies of the matching lines, or an empty list when none match.
    QStringList callsStartingWith(const QString &prefix) const;

    void connect(const QString &identifier, const QString &password, const QString &sessionToken,
                 const QString &stationCallsign, bool takeover) override;
    void reconnect() override;
    void resumeConnection() override;
    void maintainBackgroundConnection() override;
    void configureNotifications(const QSet<QString> &kinds) override;
    void configureNotificationOutputs(const QSet<QString> &kinds) override;
    void updateFavoriteChannelIds(const QStringList &ids) override;
    void setStationAudioMuted(const QString &callsign, bool muted) override;
    void updatePresence(const QString &status) override;
    void toggleListenOnly() override;
    void joinChannel(const QString &id) override;
    void leaveChannel(const QString &id) override;
    void requestAvatar(const QString &callsign) override;
    void updateDashboardChannelIds(const QStringList &ids) override;
    void requestChannelLink(const QString &source, const QString &target) override;
    void inviteFriendToChannel(const QString &channelId, const QString &callsign) override;
    void startPtt() override;
    void stopPtt() override;
};

} // namespace ostrel::test
