/*
 * Declares the adapter that lets the home screen work against HomeGateway while a LiveGateway does
 * the work. The methods return nothing, so a caller cannot tell from a call whether it was carried
 * out.
 */
#pragma once

#include "app/screens/home_gateway.h"

#include <QPointer>

namespace ostrel {

// The name is enough for this header; the source file includes the full type, which the calls
// need.
class LiveGateway;

// The home's gateway operations on a LiveGateway. Asynchronous operations run
// to their end on their own; their outcome arrives in the snapshot.
class LiveHomeGateway final : public HomeGateway {
public:
    explicit LiveHomeGateway(LiveGateway *gateway);

    void connect(const QString &identifier, const QString &password, const QString &sessionToken,
                 const QString &stationCallsign, bool takeoverExistingSession) override;
    void reconnect() override;
    void resumeConnection() override;
    void maintainBackgroundConnection() override;
    void configureNotifications(const QSet<QString> &kinds) override;
    void configureNotificationOutputs(const QSet<QString> &kinds) override;
    void updateFavoriteChannelIds(const QStringList &channelIds) override;
    void setStationAudioMuted(const QString &callsign, bool muted) override;
    void updatePresence(const QString &status) override;
    void toggleListenOnly() override;
    void joinChannel(const QString &channelId) override;
    void leaveChannel(const QString &channelId) override;
    void requestAvatar(const QString &callsign) override;
    void updateDashboardChannelIds(const QStringList &channelIds) override;
    void requestChannelLink(const QString &sourceChannelId, const QString &targetChannelId) override;
    void inviteFriendToChannel(const QString &channelId, const QString &callsign) override;
    void startPtt() override;
    void stopPtt() override;

private:
    // Not owned. QPointer turns null when the gateway is destroyed, which is what the check in
    // each method relies on; a plain pointer would be left dangling.
    QPointer<LiveGateway> _gateway;
};

} // namespace ostrel
