#include "app/screens/live_home_gateway.h"

#include "app/live/live_gateway.h"
#include "app/screens/detached_task.h"

namespace ostrel {

LiveHomeGateway::LiveHomeGateway(LiveGateway *gateway) : _gateway(gateway) {}

void LiveHomeGateway::connect(const QString &identifier, const QString &password, const QString &sessionToken,
                              const QString &stationCallsign, bool takeoverExistingSession) {
    if (!_gateway)
        return;
    LiveGateway::ConnectOptions options;
    options.takeoverExistingSession = takeoverExistingSession;
    runDetached(_gateway->connect(identifier, password, sessionToken, stationCallsign, options),
                "Connecting");
}

void LiveHomeGateway::reconnect() {
    if (_gateway)
        _gateway->reconnect();
}

void LiveHomeGateway::resumeConnection() {
    if (_gateway)
        runDetached(_gateway->resumeConnection(), "Resuming the connection");
}

void LiveHomeGateway::maintainBackgroundConnection() {
    if (_gateway)
        runDetached(_gateway->maintainBackgroundConnection(), "Keeping the connection in the background");
}

void LiveHomeGateway::configureNotifications(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotifications(kinds);
}

void LiveHomeGateway::configureNotificationOutputs(const QSet<QString> &kinds) {
    if (_gateway)
        _gateway->configureNotificationOutputs(kinds);
}

// Favourites, presence, local mutes and channel membership wait for the
// gateway's channel and preference operations; until then they stay local.
void LiveHomeGateway::updateFavoriteChannelIds(const QStringList &channelIds) {
    if (!_gateway)
        return;
    Q_UNUSED(channelIds);
}

void LiveHomeGateway::setStationAudioMuted(const QString &callsign, bool muted) {
    Q_UNUSED(callsign);
    Q_UNUSED(muted);
}

void LiveHomeGateway::updatePresence(const QString &status) {
    Q_UNUSED(status);
}

void LiveHomeGateway::toggleListenOnly() {
    if (_gateway)
        _gateway->toggleListenOnly();
}

void LiveHomeGateway::joinChannel(const QString &channelId) {
    Q_UNUSED(channelId);
}

void LiveHomeGateway::leaveChannel(const QString &channelId) {
    Q_UNUSED(channelId);
}

void LiveHomeGateway::requestAvatar(const QString &callsign) {
    if (_gateway)
        _gateway->requestAvatar(callsign);
}

} // namespace ostrel
