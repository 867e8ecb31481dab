#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel {

// The gateway operations the home screen's state calls; LiveHomeGateway maps
// them onto a LiveGateway, tests record them.
class HomeGateway {
public:
    virtual ~HomeGateway() = default;

    virtual void connect(const QString &identifier, const QString &password, const QString &sessionToken,
                         const QString &stationCallsign, bool takeoverExistingSession) = 0;
    virtual void reconnect() = 0;
    virtual void resumeConnection() = 0;
    virtual void maintainBackgroundConnection() = 0;
    virtual void configureNotifications(const QSet<QString> &kinds) = 0;
    virtual void configureNotificationOutputs(const QSet<QString> &kinds) = 0;
    // updateClientPreferences with only the favourite channel ids.
    virtual void updateFavoriteChannelIds(const QStringList &channelIds) = 0;
    virtual void setStationAudioMuted(const QString &callsign, bool muted) = 0;
    virtual void updatePresence(const QString &status) = 0;
    virtual void toggleListenOnly() = 0;
    virtual void joinChannel(const QString &channelId) = 0;
    virtual void leaveChannel(const QString &channelId) = 0;
    virtual void requestAvatar(const QString &callsign) = 0;
    // updateClientPreferences with only the dashboard channel ids.
    virtual void updateDashboardChannelIds(const QStringList &channelIds) = 0;
    virtual void requestChannelLink(const QString &sourceChannelId, const QString &targetChannelId) = 0;
    virtual void inviteFriendToChannel(const QString &channelId, const QString &callsign) = 0;
    // Floor control for the manual push-to-talk press.
    virtual void startPtt() = 0;
    virtual void stopPtt() = 0;
};

} // namespace ostrel
